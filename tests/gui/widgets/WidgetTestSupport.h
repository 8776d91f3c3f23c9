#pragma once
// A fresh style sheet and a transparent offscreen frame per test: widgets are added to the frame
// and the rendered image is probed.
#include "../style/StyleTestSupport.h"
#include "gui/GuiTestSupport.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"

namespace KrvTest {

class WidgetTest : public StyleTest {
protected:
    // Opens a frame of that size; the frame draws no background of its own.
    void openFrame(VSTGUI::CCoord width = 100, VSTGUI::CCoord height = 100)
    {
        closeFrame();
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, width, height), &editor_);
        frame_->setTransparency(true);
        ASSERT_TRUE(frame_->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        platform_ = static_cast<VSTGUI::OffscreenPlatformFrame*>(frame_->getPlatformFrame());
    }
    void closeFrame()
    {
        if (frame_)
            frame_->close();
        frame_ = nullptr;
        platform_ = nullptr;
    }
    ~WidgetTest() override { closeFrame(); }

    // Everything redrawn.
    VSTGUI::CBitmap& render()
    {
        platform_->render(true);
        return *platform_->getImage();
    }

    VSTGUI::VSTGUIEditorInterface editor_;
    VSTGUI::CFrame* frame_ = nullptr;
    VSTGUI::OffscreenPlatformFrame* platform_ = nullptr;
};

// Colours as the tests write them.
inline const VSTGUI::CColor kRed(255, 0, 0);
inline const VSTGUI::CColor kGreen(0, 255, 0);
inline const VSTGUI::CColor kBlue(0, 0, 255);

// A strip of `frames` bands, each `bandHeight` high, band i filled with colours[i].
inline void writeStrip(const std::string& path, int width, int bandHeight, const std::vector<VSTGUI::CColor>& colours)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    VSTGUI::CBitmap image(width, bandHeight * static_cast<int>(colours.size()));
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (int y = 0; y < bandHeight; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, static_cast<int>(i) * bandHeight + y, colours[i]);
    ASSERT_TRUE(image.writePng(path));
}

} // namespace KrvTest
