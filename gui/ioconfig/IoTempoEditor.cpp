#include "gui/ioconfig/IoTempoEditor.h"

#include "framework/host/IEditedShell.h"
#include "plugin/vst/AudioEffectX.h"

namespace Krv {

ioTempoEditor::ioTempoEditor(AudioEffectX& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    refreshText();
    editable = true;
}

void ioTempoEditor::refreshText()
{
    model.clampTempo();
    setText(model.tempoText());
}

void ioTempoEditor::textEdited(const std::string& text, bool commit)
{
    // Keystrokes only show in the field; Return decides.
    if (!commit)
        return;
    if (const std::optional<double> tempo = model.enterTempo(text, true)) {
        // The engine plug-in's tempo follows (a plug-in that is not the shell keeps its own).
        if (auto* shell = dynamic_cast<Sunfold::IEditedShell*>(&plugin))
            shell->setTempo(static_cast<float>(*tempo));
    }
    // Text without a number brings the configured tempo back.
    refreshText();
}

} // namespace Krv
