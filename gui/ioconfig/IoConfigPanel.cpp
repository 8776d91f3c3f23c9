/*
 * Fetches a fresh configuration from the host and builds the widgets that edit it in place. All
 * five are given the same member by reference, so a change made in one is part of what the next
 * one sends.
 */
#include "gui/ioconfig/IoConfigPanel.h"

#include "gui/ioconfig/IoAudioBufferSizeSlider.h"
#include "gui/ioconfig/IoAudioDevicesList.h"
#include "gui/ioconfig/IoAudioSampleRateSelector.h"
#include "gui/ioconfig/IoConfigExchange.h"
#include "gui/ioconfig/IoMidiInDevicesList.h"
#include "gui/ioconfig/IoTempoEditor.h"

#include <string>

namespace Krv {

IoConfigPanel::IoConfigPanel(AudioEffectX& plugin, const picojson::value& configuration)
    : configuration_(configuration)
{
    // Added before the query so that the panel can be closed even when the constructor returns
    // early.
    addView(new Sunfold::CloseModalPanelButton<&ioConfigCloseButton>());
    std::string error;
    // Both tests are needed: false means no answer, while an answer that did not parse returns
    // true with a message.
    if (!IoConfigExchange::queryConfigInto(plugin, configuration_, error) || !error.empty())
        return;
    addView(new IoMidiInDevicesList(plugin, configuration_));
    addView(new IoAudioSampleRateSelector(plugin, configuration_));
    addView(new IoAudioDevicesList(plugin, configuration_));
    addView(new ioAudioBufferSizeSlider(plugin, configuration_));
    addView(new ioTempoEditor(plugin, configuration_));
}

IoConfigPanel::~IoConfigPanel()
{
    // The widgets hold the configuration's address: they go (and end their edits) before it.
    removeAll();
}

} // namespace Krv
