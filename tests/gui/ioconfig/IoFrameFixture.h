#pragma once
// What the I/O panel's view tests share: a plug-in shell fixture with a skin holding the
// product's own I/O style entries (and two plain strips for the buttons), a headless editor frame
// with a front end filling it, and injected clicks and keys.
#include "gui/ioconfig/IoConfigPanel.h"
#include "gui/style/GuiProperties.h"
#include "gui/view/CFrame.h"
#include "gui/view/OffscreenPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"
#include "tests/gui/style/StyleTestSupport.h"
#include "tests/gui/widgets/ControlTestSupport.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <filesystem>
#include <string>

namespace IoConfigTest {

class IoFrameFixture : public ShellTest::ShellFixture {
protected:
    static constexpr double kWidth = 400, kHeight = 300;
    // Where the skin puts the panel (320 x 236, centred in the frame) and its widgets.
    static constexpr double kPanelLeft = 40, kPanelTop = 32;
    static constexpr VSTGUI::CPoint kButton{10, 10};
    static constexpr VSTGUI::CPoint kClose{kPanelLeft + 295, kPanelTop + 12};
    static constexpr VSTGUI::CPoint kMidiList{kPanelLeft + 40, kPanelTop + 52};
    static constexpr VSTGUI::CPoint kDevices{kPanelLeft + 40, kPanelTop + 84};
    static constexpr VSTGUI::CPoint kRates{kPanelLeft + 40, kPanelTop + 116};
    static constexpr VSTGUI::CPoint kTempo{kPanelLeft + 60, kPanelTop + 192};
    static constexpr VSTGUI::CPoint kPanelBlank{kPanelLeft + 200, kPanelTop + 20};

    // The skin goes into `folder` (made when missing).
    void makeSkin(const std::string& folder)
    {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(PRODUCT_UI "/ioconfig.properties", folder + "/ioconfig.properties",
                                   std::filesystem::copy_options::overwrite_existing);
        KrvTest::writeStrip(folder + "/ioPopupButton.png", 32, 20, {KrvTest::kRed, KrvTest::kGreen});
        KrvTest::writeStrip(folder + "/ioCloseButton.png", 20, 20, {KrvTest::kRed, KrvTest::kGreen});
        destroyExecutionners();
        Sunfold::GuiProperties::setResourcesFolder(folder);
    }
    void TearDown() override
    {
        if (frame_)
            frame_->close();
        frame_ = nullptr;
        ShellFixture::TearDown();
        destroyExecutionners();
        Sunfold::GuiProperties::setResourcesFolder("");
    }

    // The editor's frame with a front end filling it.
    void openEditor()
    {
        frame_ = new VSTGUI::CFrame(VSTGUI::CRect(0, 0, kWidth, kHeight), &editor_);
        ASSERT_TRUE(frame_->open(nullptr, VSTGUI::PlatformType::kOffscreen));
        platform_ = static_cast<VSTGUI::OffscreenPlatformFrame*>(frame_->getPlatformFrame());
        frontEnd_ = new VSTGUI::CViewContainer(VSTGUI::CRect(0, 0, kWidth, kHeight));
        frame_->addView(frontEnd_);
    }
    void click(const VSTGUI::CPoint& where, std::int32_t buttons = VSTGUI::kLButton)
    {
        platform_->mouseDown(where, buttons);
        platform_->mouseUp(where, buttons);
    }
    // The frame's modal view as the I/O panel, after a click on the I/O button.
    Krv::IoConfigPanel* openPanel()
    {
        click(kButton);
        return dynamic_cast<Krv::IoConfigPanel*>(frame_->getModalView());
    }
    template <class T>
    static T* child(VSTGUI::CViewContainer* panel)
    {
        for (std::size_t i = 0; panel && i < panel->getNbViews(); ++i)
            if (auto* found = dynamic_cast<T*>(panel->getView(i)))
                return found;
        return nullptr;
    }
    void type(const std::string& text)
    {
        for (char c : text) {
            VSTGUI::KeyCode key;
            key.character = static_cast<unsigned char>(c);
            platform_->keyDown(key);
        }
    }
    void press(VSTGUI::VirtualKey k)
    {
        VSTGUI::KeyCode key;
        key.virt = k;
        platform_->keyDown(key);
    }
    // Clears the open field with Backspace, types the text and presses Return.
    void typeAndReturn(const std::string& text)
    {
        for (int i = 0; i < 8; ++i)
            press(VSTGUI::VKEY_BACK);
        type(text);
        press(VSTGUI::VKEY_RETURN);
    }

    VSTGUI::VSTGUIEditorInterface editor_;
    VSTGUI::CFrame* frame_ = nullptr;
    VSTGUI::OffscreenPlatformFrame* platform_ = nullptr;
    VSTGUI::CViewContainer* frontEnd_ = nullptr;
};

} // namespace IoConfigTest
