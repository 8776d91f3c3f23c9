/*
 * Shows hub MIDI activity as a button value: configure subscribes to the hub, and events set 1 or
 * 0 on the main thread.
 */
#include "gui/widgets/CustomMidiInputLed.h"

#include <Poco/Delegate.h>

namespace Krv {

CustomMidiInputLed::CustomMidiInputLed(const std::string& name) : CustomKrvItem(name, -1)
{
    // Keeps clicks from changing the value, which should follow the hub.
    setMouseEnabled(false);
}

CustomMidiInputLed::~CustomMidiInputLed()
{
    if (subscribed_)
        subscribed_->midiActivity -= Poco::delegate(this, &CustomMidiInputLed::midiActivity);
}

VSTGUI::CView* CustomMidiInputLed::configure(const picojson::value& description, const std::string& folder,
                                             const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomKrvItem::configure(description, folder, name, newRoot);
    PluginEvents* events = getPluginEvents();
    // Configuring again with the same hub must not subscribe twice.
    if (events != subscribed_) {
        if (subscribed_)
            subscribed_->midiActivity -= Poco::delegate(this, &CustomMidiInputLed::midiActivity);
        subscribed_ = events;
        if (subscribed_)
            subscribed_->midiActivity += Poco::delegate(this, &CustomMidiInputLed::midiActivity);
    }
    return view;
}

void CustomMidiInputLed::midiActivity(const void*, const bool& active)
{
    // Copied because the referenced flag may be gone when a posted call runs.
    const bool on = active;
    onMainThread([this, on] { setValue(on ? 1.0f : 0.0f); });
}

} // namespace Krv
