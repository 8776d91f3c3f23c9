#include "gui/ioconfig/IoTempoEditor.h"

#include "plugin/shell/VstPlugin.h"

namespace Krv {

ioTempoEditor::ioTempoEditor(Sunfold::VstPlugin& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    refreshText();
    editable = true;
}

void ioTempoEditor::refreshText()
{
    setText(model.tempoText());
}

void ioTempoEditor::textEdited(const std::string& text, bool commit)
{
    // Keystrokes only show in the field; Return decides.
    if (!commit)
        return;
    if (const std::optional<double> tempo = model.enterTempo(text, true))
        plugin.setTempo(static_cast<float>(*tempo));
    // Text without a number brings the configured tempo back.
    refreshText();
}

} // namespace Krv
