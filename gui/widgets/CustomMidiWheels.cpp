/*
 * Brings both wheels to the engine's current position when the editor configures them. Each
 * configure first runs the knob's own setup, then follows the plug-in's hub and reads the starting
 * value from the host behind it. Without a hub, or with a hub that has no host, the knob keeps the
 * value its setup left.
 */
#include "gui/widgets/CustomMidiWheels.h"

#include "framework/host/IHostPlugin.h"

namespace Krv {

CustomModWheel::CustomModWheel(const std::string& name) : CustomKrvItem(name, -1) {}

VSTGUI::CView* CustomModWheel::configure(const picojson::value& description, const std::string& folder,
                                         const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomKnob::configure(description, folder, name, newRoot);
    if (PluginEvents* events = getPluginEvents()) {
        setEventHub(events);
        if (const Sunfold::IHostPlugin* host = events->getHostPlugin())
            Sunfold::CustomKnob::setValue(host->currentModWheel());
    }
    return view;
}

CustomPitchWheel::CustomPitchWheel(const std::string& name) : PitchWheel(name, -1) {}

VSTGUI::CView* CustomPitchWheel::configure(const picojson::value& description, const std::string& folder,
                                           const std::string& name, Sunfold::CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomKnob::configure(description, folder, name, newRoot);
    if (PluginEvents* events = getPluginEvents()) {
        setEventHub(events);
        if (const Sunfold::IHostPlugin* host = events->getHostPlugin())
            Sunfold::CustomKnob::setValue(host->currentPitchBend());
    }
    return view;
}

} // namespace Krv
