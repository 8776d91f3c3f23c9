// A content's "ui" folder read through its file system: which style files become layers, which
// images are preloaded, which fonts are registered, the precedence of skin and contents, and a
// second run adding nothing.
#include "StyleTestSupport.h"

#include "gui/editor/ContentUiFileSource.h"
#include "gui/style/UiFolderLoader.h"
#include "gui/view/FontFileSet.h"
#include "sampler/fs/PhysicalFileSystem.h"

using namespace Sunfold;

namespace {

// The root UI's rule: every base name but "mac" (compared with case).
struct RefusesMac : GuiProperties::PropertiesMergeChecker {
    // The base name is the file name without its last extension: "mac.win.properties" is passed as
    // "mac.win" and accepted, and "Mac" differs from "mac" by case.
    bool acceptPropertiesFile(const std::string& baseName) override { return baseName != "mac"; }
};

// The tests copy real fonts from this folder. copy_file throws when a source is missing, so these
// fonts must be installed on the machine.
const std::string dejavu = "/usr/share/fonts/truetype/dejavu/";

class UiFolderLoaderTest : public KrvTest::StyleTest {
protected:
    // The StyleTest constructor has already run and made the temporary folders. Nothing here calls
    // sheet(), so skin.properties is in place when a test first makes the sheet.
    UiFolderLoaderTest()
    {
        const std::string ui = dataFolder() + "/product/ui/";
        KrvTest::writeText(ui + "look.properties", "P.k = product\nP.only = product\nP.img = a.png\nP.big = B.PNG\n");
        KrvTest::writeText(ui + "mac.properties", "M.mac = lower\n");
        // Differs from the previous file only by case, so both exist only on a file system that
        // keeps case apart.
        KrvTest::writeText(ui + "Mac.properties", "M.Mac = upper\n");
        KrvTest::writeText(ui + "mac.win.properties", "M.win = win\n");
        KrvTest::writeText(ui + "UPPER.PROPERTIES", "M.upper = 1\n");
        KrvTest::writeText(ui + "sub/deep.properties", "M.deep = 1\n");
        KrvTest::writePng(ui + "a.png", 2, 2);
        KrvTest::writePng(ui + "B.PNG", 3, 3);
        std::filesystem::create_directories(ui + "fonts");
        std::filesystem::copy_file(dejavu + "DejaVuMathTeXGyre.ttf", ui + "fonts/f.ttf");
        // This file and g.ttf each break one rule: this one has the wrong extension inside the
        // fonts folder, the other the right extension outside it. Both hold the same family, so
        // one check covers the two.
        std::filesystem::copy_file(dejavu + "DejaVuSansMono-BoldOblique.ttf", ui + "fonts/h.otf");
        std::filesystem::copy_file(dejavu + "DejaVuSansMono-Oblique.ttf", ui + "g.ttf");
        KrvTest::writeText(dataFolder() + "/later/ui/later.properties", "P.k = later\nP.only = later\nP.late = later\n");
        skinFile("skin.properties", "P.k = skin\n");
    }

    // The file system and the file source live only for this call, so whatever a test reads from
    // the sheet afterwards must have been taken in during the load.
    bool load(const std::string& content)
    {
        Krv::PhysicalFileSystem fs(dataFolder() + "/" + content + "/");
        Krv::ContentUiFileSource files(fs);
        return loadFromFileSystem(sheet(), files, content, checker_);
    }

    RefusesMac checker_;
};

TEST_F(UiFolderLoaderTest, MergesTheAcceptedTopLevelStyleFiles)
{
    // This call makes the sheet, with its skin layer, before the load, so the difference counts
    // the content's layers alone.
    const std::size_t before = sheet().layerCount();
    EXPECT_TRUE(load("product"));
    EXPECT_EQ(sheet().layerCount(), before + 3); // look, Mac, mac.win
    EXPECT_EQ(sheet().getString("M", "mac", "-"), "-");
    EXPECT_EQ(sheet().getString("M", "Mac", "-"), "upper");
    EXPECT_EQ(sheet().getString("M", "win", "-"), "win");
    // UPPER.PROPERTIES fails on the case of its extension, and the next key on being in a
    // subfolder.
    EXPECT_EQ(sheet().getString("M", "upper", "-"), "-");
    EXPECT_EQ(sheet().getString("M", "deep", "-"), "-");
}

TEST_F(UiFolderLoaderTest, PreloadsPngValuesOnly)
{
    load("product");
    EXPECT_EQ(sheet().getString("P", "img", ""), "a.png"); // values stay as written
    VSTGUI::CBitmap* image = sheet().getBitmap("P", "img", nullptr);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 2);
    EXPECT_EQ(sheet().getBitmap("P", "big", nullptr), nullptr); // "PNG" is looked for in the skin
    // The earlier null must not be remembered: once the skin has the file, the same lookup finds
    // it. The width of 7, not 3, shows that it is the skin's image and not the content's.
    KrvTest::writePng(skinFolder() + "B.PNG", 7, 7);
    ASSERT_NE(sheet().getBitmap("P", "big", nullptr), nullptr);
    EXPECT_EQ(sheet().getBitmap("P", "big", nullptr)->getWidth(), 7);
}

TEST_F(UiFolderLoaderTest, RegistersOnlyTtfFilesOfTheFontsFolder)
{
    // The font set is process-wide and may already hold this font, so the test checks an upper
    // bound and the family names instead of an exact count.
    const std::size_t before = VSTGUI::FontFileSet::instance().fileCount();
    load("product");
    EXPECT_LE(VSTGUI::FontFileSet::instance().fileCount(), before + 1); // other tests may have added it
    EXPECT_TRUE(VSTGUI::FontFileSet::instance().hasFamily("DejaVu Math TeX Gyre"));
    EXPECT_FALSE(VSTGUI::FontFileSet::instance().hasFamily("DejaVu Sans Mono"));
}

TEST_F(UiFolderLoaderTest, SkinOverridesProductOverridesLaterContent)
{
    // The order of the loads is the order of the layers. The skin's layer is there first because
    // the sheet is made before anything is merged, so P.k stays "skin"; P.only is in both contents
    // and the first one loaded wins.
    load("product");
    load("later");
    EXPECT_EQ(sheet().getString("P", "k", ""), "skin");
    EXPECT_EQ(sheet().getString("P", "only", ""), "product");
    EXPECT_EQ(sheet().getString("P", "late", ""), "later");
}

TEST_F(UiFolderLoaderTest, SecondRunAddsNothing)
{
    load("product");
    const std::size_t layers = sheet().layerCount();
    const std::size_t fonts = VSTGUI::FontFileSet::instance().fileCount();
    // False means this content was already merged into the current sheet, so neither layers nor
    // fonts may grow.
    EXPECT_FALSE(load("product"));
    EXPECT_EQ(sheet().layerCount(), layers);
    EXPECT_EQ(VSTGUI::FontFileSet::instance().fileCount(), fonts);
    EXPECT_EQ(sheet().getString("P", "k", ""), "skin");
    // A fresh sheet (after a teardown) merges the content again.
    destroyExecutionners();
    EXPECT_TRUE(load("product"));
    EXPECT_EQ(sheet().getString("P", "only", ""), "product");
}

TEST_F(UiFolderLoaderTest, ContentWithoutUiFolderAddsNothing)
{
    std::filesystem::create_directories(dataFolder() + "/bare");
    const std::size_t layers = sheet().layerCount();
    // True even though nothing was added: the result tells a first run from a repeated one, not
    // whether files were found.
    EXPECT_TRUE(load("bare"));
    EXPECT_EQ(sheet().layerCount(), layers);
}

} // namespace
