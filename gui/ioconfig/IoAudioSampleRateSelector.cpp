/*
 * Shows the model's current rate as text and fills the menu from the model's rate entries, leaving
 * the chosen rate in the model.
 */
#include "gui/ioconfig/IoAudioSampleRateSelector.h"

#include "gui/widgets/TreeStructure.h"

namespace Krv {

IoAudioSampleRateSelector::IoAudioSampleRateSelector(AudioEffectX& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    setText(model.sampleRateLabel());
}

void IoAudioSampleRateSelector::setSupportedRates(const picojson::value& rates)
{
    model.setSupportedRates(rates);
    // The label is read again because the model may have changed the rate: with 96000 configured
    // and only 44100 and 48000 supported, it now names 44100.
    setText(model.sampleRateLabel());
}

void IoAudioSampleRateSelector::fillMenu(MenuData& data)
{
    for (const auto& entry : model.sampleRateMenu())
        data.addEntry(entry.enabled ? entry.label : Sunfold::kMenuDisabledPrefix + entry.label, entry.value);
}

void IoAudioSampleRateSelector::applyMenuValue(const int& rate, const std::string& label)
{
    model.chooseSampleRate(rate);
    setText(label);
}

std::int32_t IoAudioSampleRateSelector::getCurrentMenuIndex(MenuData&)
{
    return model.currentSampleRateIndex();
}

} // namespace Krv
