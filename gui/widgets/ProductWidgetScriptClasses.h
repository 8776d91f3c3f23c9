#pragma once
// The script classes of the product's own widgets, registered after the panel-item classes
// (PanelItemScriptClasses.h), in this order: "VuLed", "VuMeter", "Keyboard", "Pad", "Modwheel",
// "Pitchwheel", "Waveform", "XYPad", "MidiInputLed", "MidiLearnButton". Constructors, lifetime and
// attaching are those of the panel items. Everything here runs on the main thread.
#include "duktape.h"

namespace Krv {

// The plug-in's script set-up calls it once per context, right after
// registerPanelItemScriptClasses.
void registerProductWidgetScriptClasses(duk_context* ctx);

} // namespace Krv
