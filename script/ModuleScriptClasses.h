#pragma once
// The script classes of engine modules: the members of the module base, layers, modulators, the
// free-draw curve and the FX group. Their registrations (KrvPlugin::registerScriptClass and the
// others) live here, in the script layer, so the engine never sees the script engine; the list
// that calls them all is gui/widgets/ScriptClasses.h.
//
// Index arguments are checked: a step, link, output or parameter index outside its list raises a
// RangeError and changes nothing. So are values: a module's normalised value (a parameter, a curve
// step) is held to 0..1 as a state's values are, and a NaN raises a RangeError naming the member
// (stored, it silenced the module and saved as 0); a value without a range of its own (a link's
// amount and ends, a fractal amount) raises one for a NaN or an infinity.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "duktape.h"

#include <cstdint>

namespace Krv {

// Throws ScriptBinding::ScriptError, a RangeError naming `what`, unless 0 <= index < count.
void requireScriptIndex(std::int32_t index, std::int32_t count, const char* what);
// A normalised value of the member `member`, held to 0..1; throws a RangeError for a NaN.
float requireScriptValue(float value, const char* member);
// A value of the member `member` that must be a finite number; throws a RangeError otherwise.
float requireFiniteScriptValue(float value, const char* member);

} // namespace Krv
