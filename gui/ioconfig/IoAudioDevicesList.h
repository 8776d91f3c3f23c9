#pragma once
// The I/O panel's audio output selector: a device and the first channel of a stereo pair. When
// the panel is shown it asks the host for its devices ('krv3'), shows the configured one and hands
// its rates to the panel's sample-rate selector; a choice stores "audioOut" and "firstChannel"
// and sends the configuration. GUI thread only.
#include "gui/ioconfig/IoConfigWidget.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/TextVectorBox.h"
#include "gui/widgets/WidgetWithMenu.h"

#include <Poco/Tuple.h>

namespace Krv {

class IoAudioDevicesList
    : public Sunfold::WidgetWithMenu<Sunfold::TextVectorBox<&ioAudioDevicesListClassName>, Poco::Tuple<int, int>>,
      public IoConfigWidget {
public:
    // The device list starts null and the label empty.
    IoAudioDevicesList(AudioEffectX& plugin, picojson::value& configuration);

    // Asks the host for the device list; an unanswered request keeps the previous one.
    void queryDevices() { model.queryDevices(); }
    const picojson::value& getDeviceList() const { return model.deviceList(); }
    // "audioOut" when it holds an integer, else -1.
    int getAudioOut() const { return model.getAudioOut(); }
    // "firstChannel" when it holds an integer, else 0.
    int getFirstChannel() const { return model.getFirstChannel(); }
    // Hands a device's "sr" value to the first sample-rate selector beside this widget, if any.
    void updateSampleRates(const picojson::value& rates);

    bool attached(VSTGUI::CView* parent) override;
    void fillMenu(MenuData& data) override;
    void applyMenuValue(const Poco::Tuple<int, int>& output, const std::string& label) override;
    std::int32_t getCurrentMenuIndex(MenuData& data) override;
};

} // namespace Krv
