#pragma once
// The script classes of engine modules: the members of the module base, layers, modulators, the
// free-draw curve and the FX group. Their registrations (KrvPlugin::registerScriptClass and the
// others) live here, in the script layer, so the engine never sees the script engine.
//
// Index arguments are checked: a step, link, output or parameter index outside its list raises a
// RangeError and changes nothing.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "duktape.h"

#include <cstdint>

namespace Krv {

// The script classes of the concrete module classes and of what they hand out: the sampler
// module (linked to the oscillator base) and its regions, the free-draw curve and the FX group
// (linked to the effect base). The plug-in's script
// set-up calls this once per context, after the module base classes and their base links, inside
// its protected registration call.
void registerModuleScriptClasses(duk_context* ctx);

// Throws ScriptBinding::ScriptError, a RangeError naming `what`, unless 0 <= index < count.
void requireScriptIndex(std::int32_t index, std::int32_t count, const char* what);

} // namespace Krv
