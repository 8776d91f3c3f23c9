#pragma once
// The script classes of engine modules: the members of the module base, layers, modulators, the
// free-draw curve and the FX group. Their registrations (KrvPlugin::registerScriptClass and the
// others) live here, in the script layer, so the engine never sees the script engine; the list
// that calls them all is gui/widgets/ScriptClasses.h.
//
// Index arguments are checked: a step, link, output or parameter index outside its list raises a
// RangeError and changes nothing.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "duktape.h"

#include <cstdint>

namespace Krv {

// Throws ScriptBinding::ScriptError, a RangeError naming `what`, unless 0 <= index < count.
void requireScriptIndex(std::int32_t index, std::int32_t count, const char* what);

} // namespace Krv
