#pragma once
// The MIDI-input lamp (script type "MidiInputLed"): a two-frame button item that takes no mouse
// and lights (frame 1) while the editor reports MIDI input from the host, dark (frame 0) after.
// GUI thread only; an activity event raised elsewhere reaches it on the main thread.
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/GenericCustomButton.h"

namespace Krv {

class CustomMidiInputLed : public CustomKrvItem<Sunfold::CustomButton> {
public:
    explicit CustomMidiInputLed(const std::string& name = std::string());
    ~CustomMidiInputLed() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;

    void midiActivity(const void* sender, const bool& active);

private:
    PluginEvents* subscribed_ = nullptr;
};

} // namespace Krv
