/*
 * Shows and changes the configured MIDI input. The host's list is not kept: it is asked for the
 * label and again for each menu, while the choice itself lives in the shared configuration.
 */
#include "gui/ioconfig/IoMidiInDevicesList.h"

#include "gui/ioconfig/IoConfigExchange.h"

namespace Krv {

IoMidiInDevicesList::IoMidiInDevicesList(AudioEffectX& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    setText(model.midiLabel(IoConfigExchange::queryMidiInputs(plugin)));
}

void IoMidiInDevicesList::fillMenu(MenuData& data)
{
    for (const auto& entry : IoConfigModel::midiMenu(IoConfigExchange::queryMidiInputs(plugin)))
        data.addEntry(entry.label, entry.value);
}

void IoMidiInDevicesList::applyMenuValue(const int& position, const std::string& label)
{
    setText(label);
    model.chooseMidiInput(position);
}

std::int32_t IoMidiInDevicesList::getCurrentMenuIndex(MenuData& data)
{
    // Entries are list positions, except that an element which is no name is not offered.
    const int selected = getSelectedIndex();
    // Row and position can differ: if position 1 is no text, position 2 is row 1. An unset input
    // is -1, which matches no row.
    for (std::int32_t i = 0; i < data.size(); ++i)
        if (data.valueAt(i) == selected)
            return i;
    return -1;
}

} // namespace Krv
