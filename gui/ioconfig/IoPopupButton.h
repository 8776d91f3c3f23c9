#pragma once
// The I/O popup button the front end shows when its host is the maker's mini host. Its release
// asks the host for the configuration and opens the I/O panel as the frame's modal view; a right
// click offers "Reset Audio Engine", which sends the host's configuration back unchanged.
// GUI thread only; it lives as long as the front-end view holding it.
#include "gui/style/StyleNames.h"
#include "gui/widgets/BitmapButton.h"
#include "gui/widgets/WidgetWithMenu.h"

#include "framework/json/Json.h"

namespace VSTGUI {
class CViewContainer;
} // namespace VSTGUI

class AudioEffectX;

namespace Krv {

class IoPopupButton : public Sunfold::WidgetWithMenu<Sunfold::BitmapKickButton<&ioPopupButtonClassName>, int> {
public:
    static constexpr const char* kResetAudioEngine = "Reset Audio Engine";

    explicit IoPopupButton(AudioEffectX& plugin);

    // The right button alone, of the five.
    bool isMenuClick(const VSTGUI::CButtonState& buttons) const override;
    void fillMenu(MenuData& data) override;
    // Whatever the value: the audio engine reset.
    void applyMenuValue(const int& value, const std::string& label) override;
    // Frame n; the release (0) opens the panel.
    void setState(std::int32_t state) override;

    // The host's configuration ('krv4'); an empty object without an answer.
    picojson::value queryConfig();
    void resetAudioEngine();

private:
    AudioEffectX& plugin_; // not owned
};

// What the front end calls once its scripted UI exists: when the host answers "isKrvHost" with a
// non-zero value, the I/O popup button is made and added as the front end's last child. The
// button, or null when the host is another one.
IoPopupButton* addIoPopupButton(VSTGUI::CViewContainer& frontEnd, AudioEffectX& plugin);

} // namespace Krv
