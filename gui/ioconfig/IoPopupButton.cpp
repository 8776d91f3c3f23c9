/*
 * Adds a button to the front end on a mini host and opens the configuration panel when the button
 * is released. Control starts in addIoPopupButton(), then setState() handles presses and the menu
 * methods handle the reset.
 */
#include "gui/ioconfig/IoPopupButton.h"

#include "gui/ioconfig/IoConfigExchange.h"
#include "gui/ioconfig/IoConfigPanel.h"
#include "gui/view/CFrame.h"
#include "gui/view/CViewContainer.h"

#include <string>

namespace Krv {

// Tag -1: the button's press is an edit of no host parameter.
IoPopupButton::IoPopupButton(AudioEffectX& plugin) : WidgetWithMenu(2, -1), plugin_(plugin) {}

bool IoPopupButton::isMenuClick(const VSTGUI::CButtonState& buttons) const
{
    // An exact comparison, so the right button held together with another one opens no menu.
    return buttons.getButtonState() == VSTGUI::kRButton;
}

void IoPopupButton::fillMenu(MenuData& data)
{
    data.addEntry(kResetAudioEngine, 0);
}

void IoPopupButton::applyMenuValue(const int&, const std::string&)
{
    resetAudioEngine();
}

void IoPopupButton::setState(std::int32_t state)
{
    setFrame(state);
    // Only the return to frame 0 goes on to open the panel; other states just change the picture.
    if (state != 0)
        return;
    VSTGUI::CFrame* frame = getFrame();
    if (!frame)
        return;
    // This local can end with the method because the panel copies it, then asks the host again for
    // itself.
    const picojson::value config = queryConfig();
    auto* panel = new IoConfigPanel(plugin_, config);
    // A frame that refuses the view leaves it to us.
    if (!frame->setModalView(panel))
        panel->forget();
}

picojson::value IoPopupButton::queryConfig()
{
    return IoConfigExchange::queryConfig(plugin_);
}

void IoPopupButton::resetAudioEngine()
{
    IoConfigExchange::resetAudioEngine(plugin_);
}

IoPopupButton* addIoPopupButton(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin)
{
    // On another host nothing is created, so callers must expect null.
    if (!IoConfigExchange::isMiniHost(plugin))
        return nullptr;
    auto* button = new IoPopupButton(plugin);
    frontEnd.addView(button);
    return button;
}

} // namespace Krv
