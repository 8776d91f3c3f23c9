#pragma once
// The I/O panel's sample-rate selector: the six offered rates, those the chosen device does not
// support disabled; a choice stores "sampleRate" and sends the configuration. The audio output
// selector hands it the device's rates. GUI thread only.
#include "gui/ioconfig/IoConfigWidget.h"
#include "gui/style/StyleNames.h"
#include "gui/widgets/TextVectorBox.h"
#include "gui/widgets/WidgetWithMenu.h"

namespace Krv {

class IoAudioSampleRateSelector
    : public Sunfold::WidgetWithMenu<Sunfold::TextVectorBox<&ioAudioSampleRateClassName>, int>,
      public IoConfigWidget {
public:
    IoAudioSampleRateSelector(AudioEffectX& plugin, picojson::value& configuration);

    // "sampleRate" when it holds an integer, else 44100.
    int getSampleRate() const { return model.getSampleRate(); }
    // The integers of a device's "sr" array; a configured rate not among them falls back to 44100,
    // which is shown and sent at once.
    void setSupportedRates(const picojson::value& rates);
    const std::vector<int>& getSupportedRates() const { return model.supportedRates(); }

    void fillMenu(MenuData& data) override;
    void applyMenuValue(const int& rate, const std::string& label) override;
    std::int32_t getCurrentMenuIndex(MenuData& data) override;
};

} // namespace Krv
