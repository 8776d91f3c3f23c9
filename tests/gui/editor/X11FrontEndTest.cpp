// The product's editor on a real X server (Xvfb of our own): the render host's screenshot of the
// product library's editor shows, pixel for pixel in RGB, what the same front end renders on an
// image in-process.
#include "tests/gui/editor/FrontEndSupport.h"
#include "tests/gui/editor/XvfbServer.h"

#include "gui/ioconfig/IoPopupButton.h"
#include "gui/view/CBitmap.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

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

} // namespace
} // namespace FrontEndTest
