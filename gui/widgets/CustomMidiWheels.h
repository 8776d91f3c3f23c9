#pragma once
// The product's wheels (script types "Modwheel" and "Pitchwheel"): knob items that drive and
// mirror the instrument's modulation wheel and pitch bend. Configured, they follow the engine
// plug-in's hub and show its current wheel value. GUI thread only.
#include "gui/widgets/CustomKnob.h"
#include "gui/widgets/CustomKrvItem.h"
#include "gui/widgets/MidiWheels.h"

namespace Krv {

class CustomModWheel : public CustomKrvItem<ModWheel<Sunfold::CustomKnob>> {
public:
    explicit CustomModWheel(const std::string& name = std::string());

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;
};

class CustomPitchWheel : public PitchWheel<Sunfold::CustomKnob> {
public:
    explicit CustomPitchWheel(const std::string& name = std::string());

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             Sunfold::CustomPluginUI* root) override;

    // The engine plug-in's hub (the root UI supplies it), or null.
    PluginEvents* getPluginEvents() const { return pluginEvents; }
    void setPluginEvents(PluginEvents* events) { pluginEvents = events; }

private:
    PluginEvents* pluginEvents = nullptr; // not owned; outlives the item
};

} // namespace Krv
