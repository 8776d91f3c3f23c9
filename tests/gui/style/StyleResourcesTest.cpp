// The sheet's bitmaps and fonts: one object per name or font text, the path rule of image
// names, and the registered font files.
#include "StyleTestSupport.h"

#include "gui/view/FontFileSet.h"
#include "gui/view/PlatformFont.h"

#include <Poco/Exception.h>

#include <cstdlib>

using namespace Sunfold;

namespace {

class StyleResourcesTest : public KrvTest::StyleTest {};

TEST_F(StyleResourcesTest, BitmapNamesDifferingInCaseGiveOneObject)
{
    KrvTest::writePng(skinFolder() + "Knob.PNG", 8, 4);
    VSTGUI::CBitmap* first = sheet().loadBitmap("Knob.PNG");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getWidth(), 8);
    EXPECT_EQ(sheet().loadBitmap("knob.png"), first);
    // A name that only differs in case is not opened on a case-sensitive system: it is found
    // only through the cache.
    destroyExecutionners();
    EXPECT_EQ(sheet().loadBitmap("knob.png"), nullptr);
}

TEST_F(StyleResourcesTest, MissingBitmapIsFoundOncePresent)
{
    EXPECT_EQ(sheet().loadBitmap("later.png"), nullptr);
    KrvTest::writePng(skinFolder() + "later.png", 3, 3);
    EXPECT_NE(sheet().loadBitmap("later.png"), nullptr);
}

TEST_F(StyleResourcesTest, NoneAndEmptyNamesGiveNone)
{
    KrvTest::writePng(skinFolder() + "none", 3, 3);
    EXPECT_EQ(sheet().loadBitmap("none"), nullptr);
    EXPECT_EQ(sheet().loadBitmap("NONE"), nullptr);
    EXPECT_EQ(sheet().loadBitmap(""), nullptr);
}

TEST_F(StyleResourcesTest, NamesThatEscapeTheirFoldersGiveNone)
{
    KrvTest::writePng(dataFolder() + "/x.png", 2, 2);
    KrvTest::writePng(dataFolder() + "/UiAssets/a/y.png", 2, 2);
    EXPECT_EQ(sheet().loadBitmap("../x.png"), nullptr);
    EXPECT_EQ(sheet().loadBitmap("..\\x.png"), nullptr);
    EXPECT_EQ(sheet().loadBitmap("/etc/x.png"), nullptr);
    EXPECT_EQ(sheet().loadBitmap("C:/x.png"), nullptr);
    EXPECT_EQ(sheet().loadBitmap(dataFolder() + "/UiAssets/a/../../x.png"), nullptr);
    // Absolute names inside the data folder are what asset layers hold: they open.
    EXPECT_NE(sheet().loadBitmap(dataFolder() + "/UiAssets/a/y.png"), nullptr);
}

TEST_F(StyleResourcesTest, CachedNameIgnoresNewBytes)
{
    const std::string red = KrvTest::pngBytes(2, 2, VSTGUI::kRedCColor);
    const std::string blue = KrvTest::pngBytes(5, 5, VSTGUI::kBlueCColor);
    VSTGUI::CBitmap* first = sheet().loadBitmapFromMemory("img/k.png", red.data(), red.size());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sheet().loadBitmapFromMemory("IMG/K.png", blue.data(), blue.size()), first);
    EXPECT_EQ(first->getWidth(), 2);
    EXPECT_EQ(first->getPixel(0, 0), VSTGUI::kRedCColor);
    // Bytes that do not decode leave none, and the name is tried again.
    EXPECT_EQ(sheet().loadBitmapFromMemory("bad.png", "xx", 2), nullptr);
    EXPECT_NE(sheet().loadBitmapFromMemory("bad.png", blue.data(), blue.size()), nullptr);
}

TEST_F(StyleResourcesTest, BitmapHeldByAViewOutlivesTheSheet)
{
    KrvTest::writePng(skinFolder() + "k.png", 3, 3);
    VSTGUI::SharedPointer<VSTGUI::CBitmap> held(sheet().loadBitmap("k.png"));
    ASSERT_TRUE(held);
    destroyExecutionners();
    EXPECT_EQ(held->getNbReference(), 1);
    EXPECT_EQ(held->getWidth(), 3);
}

TEST_F(StyleResourcesTest, MakeFontAddsOneReferencePerCall)
{
    VSTGUI::CFontDesc* a = sheet().makeFont("k", "arial-12");
    const std::int32_t count = a->getNbReference();
    VSTGUI::CFontDesc* b = sheet().makeFont("k", "arial-12");
    EXPECT_EQ(a, b);
    EXPECT_EQ(b->getNbReference(), count + 1);
    VSTGUI::CFontDesc* c = sheet().makeFont("k", "Arial-12");
    EXPECT_NE(c, a);
    EXPECT_EQ(a->getSize(), 12);
    a->forget();
    b->forget();
    c->forget();
    EXPECT_EQ(sheet().getDefaultFont().get(), a); // "arial-12" under the key "default"
}

TEST_F(StyleResourcesTest, UnknownRegisteredFaceRaisesWithTheKeyAndIsRetried)
{
    try {
        sheet().makeFont("Box.font", "@No Such Face-12");
        ADD_FAILURE() << "no raise";
    } catch (const Poco::SyntaxException& e) {
        EXPECT_EQ(e.message(), "Box.font");
    }
    EXPECT_THROW(sheet().makeFont("Box.font", "@No Such Face-12"), Poco::SyntaxException);
}

TEST_F(StyleResourcesTest, RegisteredFacesResolveBeforeAndAfterTheFirstUse)
{
    // Private copies of Debian's files, so that these faces come from the registered set and
    // not from fontconfig.
    const std::string sans = KrvTest::readBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    const std::string serif = KrvTest::readBytes("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    ASSERT_FALSE(sans.empty());
    ASSERT_FALSE(serif.empty());

    // The registered bytes stay in memory: nothing is written to the temporary folder.
    KrvTest::TempDir tmp("krv-tmp");
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string saved = oldTmp ? oldTmp : "";
    setenv("TMPDIR", tmp.path().c_str(), 1);
    EXPECT_TRUE(GuiProperties::registerFontData("sans", sans.data(), sans.size()));
    const FontRef first(sheet().makeFont("k", "@DejaVu Sans-14"), true);
    EXPECT_TRUE(GuiProperties::registerFontData("serif", serif.data(), serif.size()));
    const std::size_t files = VSTGUI::FontFileSet::instance().fileCount();
    EXPECT_TRUE(GuiProperties::registerFontData("sans again", sans.data(), sans.size()));
    EXPECT_EQ(VSTGUI::FontFileSet::instance().fileCount(), files); // the same bytes count once
    const FontRef second(sheet().makeFont("k", "@DejaVu Serif-14"), true);
    const FontRef third(sheet().makeFont("k", "@DejaVu Sans-10"), true);
    if (oldTmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

    ASSERT_NE(first->getPlatformFont(), nullptr);
    EXPECT_EQ(first->getPlatformFont()->getFamily(), "DejaVu Sans");
    ASSERT_NE(second->getPlatformFont(), nullptr);
    EXPECT_EQ(second->getPlatformFont()->getFamily(), "DejaVu Serif");
    ASSERT_NE(third->getPlatformFont(), nullptr);
}

TEST_F(StyleResourcesTest, SkinFontsFolderRegistersOnlyTtfFiles)
{
    std::filesystem::create_directories(skinFolder() + "fonts");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-Bold.ttf", skinFolder() + "fonts/m.ttf");
    std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed-BoldItalic.ttf",
                               skinFolder() + "fonts/c.TTF");
    const std::size_t before = VSTGUI::FontFileSet::instance().fileCount();
    sheet();
    EXPECT_EQ(VSTGUI::FontFileSet::instance().fileCount(), before + 1); // these bytes are used nowhere else
}

} // namespace
