/*
 * Passes device choices to the model and shows the model's device label as the widget's text.
 * Rates come back through a callback set in the constructor, which hands them to a sibling
 * selector.
 */
#include "gui/ioconfig/IoAudioDevicesList.h"

#include "gui/ioconfig/IoAudioSampleRateSelector.h"
#include "gui/view/CViewContainer.h"

namespace Krv {

IoAudioDevicesList::IoAudioDevicesList(AudioEffectX& plugin, picojson::value& configuration)
    : IoConfigWidget(plugin, configuration)
{
    // The callback captures a bare this, so it must not run once this widget is destroyed.
    model.setRatesReceiver([this](const picojson::value& rates) { updateSampleRates(rates); });
}

void IoAudioDevicesList::updateSampleRates(const picojson::value& rates)
{
    VSTGUI::CView* parent = getParentView();
    VSTGUI::CViewContainer* siblings = parent ? parent->asViewContainer() : nullptr;
    // Without a parent container the rates are dropped, not kept for later.
    if (!siblings)
        return;
    for (std::size_t i = 0; i < siblings->getNbViews(); ++i) {
        if (auto* selector = dynamic_cast<IoAudioSampleRateSelector*>(siblings->getView(i))) {
            selector->setSupportedRates(rates);
            return;
        }
    }
}

bool IoAudioDevicesList::attached(VSTGUI::CView* parent)
{
    // The base attaches first, because rates arriving during attachDevices() need the parent view
    // to find the selector.
    const bool done = WidgetWithMenu::attached(parent);
    model.attachDevices();
    setText(model.deviceLabel());
    return done;
}

void IoAudioDevicesList::fillMenu(MenuData& data)
{
    queryDevices();
    // Until a request has been answered the list is null, and the menu gets no entries.
    if (!model.deviceList().is<picojson::array>())
        return;
    for (const auto& entry : model.deviceMenu())
        data.addEntry(entry.label, Poco::Tuple<int, int>(entry.value.position, entry.value.firstChannel));
}

void IoAudioDevicesList::applyMenuValue(const Poco::Tuple<int, int>& output, const std::string& label)
{
    model.chooseDevice({output.get<0>(), output.get<1>()}, label);
    setText(model.deviceLabel());
}

std::int32_t IoAudioDevicesList::getCurrentMenuIndex(MenuData&)
{
    return model.deviceList().is<picojson::array>() ? model.currentDeviceIndex() : -1;
}

} // namespace Krv
