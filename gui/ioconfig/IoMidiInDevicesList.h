#pragma once
// The I/O panel's MIDI input selector: its label is the configured input of the host's list, its
// menu the list asked afresh at each opening; a choice stores the input's position as
// "internalMidiIn" and sends the configuration. GUI thread only.
#include "gui/ioconfig/IoConfigWidget.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/TextVectorBox.h"
#include "gui/widgets/WidgetWithMenu.h"

namespace Krv {

class IoMidiInDevicesList : public Sunfold::WidgetWithMenu<Sunfold::TextVectorBox<&ioMidiInDevicesListClassName>, int>,
                            public IoConfigWidget {
public:
    // Asks the host for its MIDI inputs ('krv1') to show the configured one.
    IoMidiInDevicesList(AudioEffectX& plugin, picojson::value& configuration);

    // "internalMidiIn" when it holds an integer, else -1.
    int getSelectedIndex() const { return model.getSelectedIndex(); }

    void fillMenu(MenuData& data) override;
    void applyMenuValue(const int& position, const std::string& label) override;
    std::int32_t getCurrentMenuIndex(MenuData& data) override;
};

} // namespace Krv
