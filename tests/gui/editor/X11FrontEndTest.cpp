// The product's editor on a real X server (Xvfb of our own): the render host's screenshot of the
// product library's editor shows, pixel for pixel in RGB, what the same front end renders on an
// image in-process; a long message of a package's script is shown whole over it.
#include "tests/gui/editor/FrontEndSupport.h"
#include "tests/gui/editor/XvfbServer.h"

#include "gui/editor/NoticeBox.h"
#include "gui/ioconfig/IoPopupButton.h"
#include "gui/view/CBitmap.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>

namespace FrontEndTest {
namespace {

VSTGUI::CView* addIoButtonOnX11(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin)
{
    return Krv::addIoPopupButton(frontEnd, plugin);
}

class X11FrontEnd : public FrontEndFixture {
protected:
    void SetUp() override
    {
        if (EditorTest::XvfbServer::instance() == nullptr)
            GTEST_SKIP() << EditorTest::XvfbServer::missingReason();
        FrontEndFixture::SetUp();
    }
    // Runs the render host with the test's data root; its exit status, its output into `output`.
    int runMinihost(const std::string& arguments, std::string& output)
    {
        return KrvTest::runCommand("KRV_DATA_ROOT='" + dataRoot_->path() + "' KRV_HEADLESS=0 " + MINIHOST_EXE + " " +
                                       arguments + " 2>&1",
                                   output);
    }
};

TEST_F(X11FrontEnd, TheMinihostScreenshotEqualsTheOffscreenRenderInRgb)
{
    // In-process, as the render host has it: the mini host's answers bring the I/O button.
    answersKrvHost() = true;
    Krv::FrontEndEditor::setIoButtonMaker(&addIoButtonOnX11);
    makeProduct(PRODUCT_ARCHIVE);
    ASSERT_TRUE(openEditor());
    for (int i = 0; i < 3; ++i)
        hostIdle();
    platform()->render(true);
    // Kept beyond the frame it belongs to.
    const VSTGUI::SharedPointer<VSTGUI::CBitmap> image(platform()->getImage());
    const VSTGUI::CBitmap& offscreen = *image;
    closeEditor();
    Krv::FrontEndEditor::setIoButtonMaker(nullptr);

    const std::string png = dataRoot_->path() + "/editor.png";
    std::string output;
    ASSERT_EQ(runMinihost(std::string("editor '") + PRODUCT_LIBRARY_SO + "' '" + png + "' --idle 3", output), 0)
        << output;
    const VSTGUI::CBitmap shot(png);
    ASSERT_EQ(shot.getWidth(), offscreen.getWidth());
    ASSERT_EQ(shot.getHeight(), offscreen.getHeight());
    int differing = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < offscreen.getHeight(); ++y) {
        for (int x = 0; x < offscreen.getWidth(); ++x) {
            const VSTGUI::CColor a = offscreen.getPixel(x, y);
            const VSTGUI::CColor b = shot.getPixel(x, y);
            if (a.red == b.red && a.green == b.green && a.blue == b.blue)
                continue;
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at (" << firstX << ", " << firstY << ")";
}

// A package whose UI script says something long: the render host's screenshot shows the notice
// grown to several lines, each drawn, none running over the notice's edges (it was one line,
// cut at both ends).
TEST_F(X11FrontEnd, ALongMessageOfAPackageShowsWholeOverTheEditor)
{
    const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "config.properties");
    std::filesystem::copy_file(PRODUCT_ARCHIVE, folder + "Plinkette 2.krvz");
    KrvTest::TempDir package("long-message-package");
    std::filesystem::create_directories(package.path() + "/ui/scripts");
    std::ofstream(package.file("contentDescription.json"))
        << R"({"name": "Talkative", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "TlkX"})";
    std::ofstream(package.file("ui/scripts/talk.js"))
        << "alert('This message is longer than one line of the notice: it names a package, a script and what "
           "went wrong with it, and the user has to read all of it to know what to remove.');";
    std::string output;
    ASSERT_EQ(KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + package.path() + "' '" + folder +
                                      "Talkative.krvz' 2>&1",
                                  output),
              0)
        << output;

    const std::string png = dataRoot_->path() + "/editor.png";
    ASSERT_EQ(runMinihost(std::string("editor '") + PRODUCT_LIBRARY_SO + "' '" + png + "' --idle 3", output), 0)
        << output;
    ASSERT_NE(output.find("longer than one line"), std::string::npos) << output;
    const VSTGUI::CBitmap shot(png);
    // The notice is centred and at most 480 pixels wide; its fill is the colour inside its left
    // margin at the editor's middle, and it reaches as far up and down as that colour does.
    const int width = std::min(static_cast<int>(shot.getWidth()) - 20, 480);
    const int left = (static_cast<int>(shot.getWidth()) - width) / 2;
    const int right = left + width;
    const int margin = static_cast<int>(Sunfold::NoticeBox::kMargin);
    const int middle = static_cast<int>(shot.getHeight()) / 2;
    const VSTGUI::CColor fill = shot.getPixel(left + margin / 2, middle);
    const auto same = [](const VSTGUI::CColor& a, const VSTGUI::CColor& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue;
    };
    int top = middle;
    while (top > 0 && same(shot.getPixel(left + margin / 2, top - 1), fill))
        --top;
    int bottom = middle;
    while (bottom + 1 < shot.getHeight() && same(shot.getPixel(left + margin / 2, bottom + 1), fill))
        ++bottom;
    EXPECT_GT(bottom - top, Sunfold::NoticeBox::kOneLineHeight)
        << "the notice did not grow: " << top << " to " << bottom;

    // Rows with text, in bands: one per line; and no text in the margins.
    int bands = 0;
    int inMargins = 0;
    bool inBand = false;
    for (int y = top; y <= bottom; ++y) {
        bool text = false;
        for (int x = left + 1; x < right - 1; ++x) {
            if (same(shot.getPixel(x, y), fill))
                continue;
            inMargins += x < left + margin / 2 || x >= right - margin / 2;
            text = true;
        }
        bands += text && !inBand;
        inBand = text;
    }
    EXPECT_GE(bands, 3) << "lines drawn";
    EXPECT_EQ(inMargins, 0) << "pixels of text in the notice's margins";
}

} // namespace
} // namespace FrontEndTest
