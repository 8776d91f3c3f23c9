#pragma once
// The MIDI-learn button (script type "MidiLearnButton"): a latching button item that passes the
// engine's note-filter learn results to its script: "whenMidiNoteFilterMinNoteLearned" and
// "whenMidiNoteFilterMaxNoteLearned", each with the text the engine sent, unchanged. The hooks
// run on the main thread, whatever thread raised the event, and never after the button is gone.
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/GenericCustomButton.h"

namespace Krv {

class CustomMidiLearnButton : public CustomKrvItem<Sunfold::CustomButton> {
public:
    explicit CustomMidiLearnButton(const std::string& name = std::string());
    ~CustomMidiLearnButton() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;

    void minNoteLearned(const void* sender, const std::string& text);
    void maxNoteLearned(const void* sender, const std::string& text);

private:
    void unsubscribe();

    PluginEvents* subscribed_ = nullptr;
};

} // namespace Krv
