/*
 * Connects a meter bar and a lamp from the style system to the level sources they show. configure
 * takes size, channel and gain from the style; the source is bound only on attachment, when the
 * plugin can be asked for it. The bar finds its source by name and looks it up again when the
 * state changes, whereas the lamp follows the host's output meter.
 */
#include "gui/widgets/CustomChannelVuMeter.h"

#include "engine/instrument/KrvInstrument.h"
#include "framework/display/VuMeterProviderInterface.h"
#include "framework/host/IHostPlugin.h"
#include "framework/module/InternalPlugin.h"

#include <algorithm>

namespace Krv {

namespace {

// These two names are looked up at the host; other names go to the active instrument's plugins.
const std::string kPluginInput = "plugin.input";
const std::string kPluginOutput = "plugin.output";

// The meter's look and channel from the style under its name; its size is one frame of the strip
// (frames frames high), 1 × 1 without a strip.
template <class Meter>
void configureMeter(Meter& meter, std::int32_t frames)
{
    VSTGUI::CBitmap* strip = meter.getBitmapForVariant(Sunfold::VARIANT_NONE);
    const VSTGUI::CPoint position = meter.Sunfold::Named::template getProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0));
    meter.hasHoverStyle(meter.Sunfold::Named::template getProperty<bool>("hasHover", false));
    meter.channel = meter.Sunfold::Named::template getProperty<std::int32_t>("channel", 0);
    meter.gain = meter.Sunfold::Named::template getProperty<float>("scaling", 1.0f);
    VSTGUI::CRect rect(0, 0, 1, 1);
    // One frame's height by integer division: a strip 101 high with 2 frames gives 50. The lower
    // bound of 1 keeps a frame count of 0 from the style from dividing by zero.
    if (strip)
        rect = VSTGUI::CRect(0, 0, strip->getWidth(), static_cast<std::int32_t>(strip->getHeight()) / std::max(frames, 1));
    rect.offset(position);
    meter.setViewSize(rect, true);
    meter.refreshFrames();
}

} // namespace

CustomChannelVuMeter::CustomChannelVuMeter(const std::string& name) : CustomKrvItemWithStateWatch(name, -1)
{
    setValue(0.0f);
}

CustomChannelVuMeter::~CustomChannelVuMeter()
{
    // The qualified call is needed because this class's setProvider takes a name and hides the one
    // that takes a provider. It leaves the source before the meter is gone.
    ChannelVuMeterBase::setProvider(nullptr);
    leaveRoot();
}

VSTGUI::CView* CustomChannelVuMeter::configure(const picojson::value& description, const std::string& folder,
                                               const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    CustomKrvItemWithStateWatch::configure(description, folder, name, newRoot);
    configureMeter(*this, 2);
    return this;
}

VSTGUI::CBitmap* CustomChannelVuMeter::getBitmapForVariant(const char* variant) const
{
    return getNamedProperties<StripProperties>(variant)->backgroundBitmap.get();
}

// Resolves a name to a source, or null when there is no plugin, host or active instrument, or the
// name is empty.
VuMeterProvider* CustomChannelVuMeter::findProvider(const std::string& name)
{
    PluginEvents* events = getPluginEvents();
    if (!events || name.empty())
        return nullptr;
    if (name == kPluginInput || name == kPluginOutput) {
        const Sunfold::IHostPlugin* host = events->getHostPlugin();
        if (!host)
            return nullptr;
        return name == kPluginInput ? host->getInputVuMeter() : host->getOutputVuMeter();
    }
    KrvInstrument* instrument = events->lookupActiveInstrument();
    if (!instrument)
        return nullptr;
    // The cast gives null both for a name that is not registered and for a plugin that has no
    // meter to offer.
    auto* source = dynamic_cast<VuMeterProviderInterface*>(instrument->getPluginsRegistry()->find(name));
    return source ? source->getVuMeterProvider() : nullptr;
}

void CustomChannelVuMeter::setProvider(const std::string& name)
{
    // Before attachment the name is only remembered, and attached resolves it later.
    if (!isAttached()) {
        sourceName = name;
        return;
    }
    VuMeterProvider* provider = findProvider(name);
    // A name that finds nothing is forgotten, so stateChanged does not try it again.
    sourceName = provider ? name : std::string();
    ChannelVuMeterBase::setProvider(provider);
}

bool CustomChannelVuMeter::attached(VSTGUI::CView* parent)
{
    // The base has to attach first, since setProvider merely stores the name while the view is
    // detached. Removal drops the source but keeps sourceName, so attaching again restores the
    // connection.
    if (!ChannelVuMeter<&Sunfold::CustomClassName>::attached(parent))
        return false;
    // Passes a copy because setProvider rewrites sourceName while its argument is still a
    // reference.
    setProvider(std::string(sourceName));
    return true;
}

void CustomChannelVuMeter::stateChanged()
{
    // The same name may now belong to a plugin of another active instrument, so the source is
    // looked up afresh.
    if (!sourceName.empty())
        setProvider(std::string(sourceName));
}

CustomChannelVuLed::CustomChannelVuLed(const std::string& name) : CustomKrvItem(name, -1)
{
    setValue(0.0f);
}

CustomChannelVuLed::~CustomChannelVuLed()
{
    ChannelVuMeterBase::setProvider(nullptr);
    leaveRoot();
}

VSTGUI::CView* CustomChannelVuLed::configure(const picojson::value& description, const std::string& folder,
                                             const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    CustomPanelItem::configure(description, folder, name, newRoot);
    // Unlike the bar with its fixed two frames, the lamp reads its frame count from the style.
    configureMeter(*this, Named::getProperty<std::int32_t>("numFrames", 2));
    return this;
}

VSTGUI::CBitmap* CustomChannelVuLed::getBitmapForVariant(const char* variant) const
{
    return getNamedProperties<StripProperties>(variant)->backgroundBitmap.get();
}

bool CustomChannelVuLed::attached(VSTGUI::CView* parent)
{
    if (!ChannelVuLed<&Sunfold::CustomClassName>::attached(parent))
        return false;
    PluginEvents* events = getPluginEvents();
    const Sunfold::IHostPlugin* host = events ? events->getHostPlugin() : nullptr;
    // With no plugin or host the lamp gets a null source, which also replaces an earlier one.
    ChannelVuMeterBase::setProvider(host ? host->getOutputVuMeter() : nullptr);
    return true;
}

} // namespace Krv
