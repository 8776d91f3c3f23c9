#pragma once
// The script classes of engine modules: the members of the module base, layers, modulators, the
// free-draw curve and the FX group. Their registrations (KrvPlugin::registerScriptClass and the
// others) live here, in the script layer, so the engine never sees the script engine; the list
// that calls them all is gui/widgets/ScriptClasses.h.
//
// Index arguments are checked: a step, link, output or parameter index outside its list raises a
// RangeError and changes nothing. So are values. A parameter's value is held to 0..1, as a state's
// parameter values are, and a NaN raises a RangeError naming the member (stored, it silenced the
// module and saved as 0). A curve step is stored as given, as the curve's state keeps it (a
// bipolar shape is mapped onto 0..1 by normalize(); only the steps a stroke walks are held to
// 0..1), and so are a link's amount and ends and a fractal amount: for these a NaN or an infinity
// raises a RangeError naming the member.
//
// Everything here runs on the thread that runs the script context (the main thread).
#include "duktape.h"

#include <cstdint>

namespace Krv {

// Throws ScriptBinding::ScriptError, a RangeError naming `what`, unless 0 <= index < count.
void requireScriptIndex(std::int32_t index, std::int32_t count, const char* what);
// A parameter's value of the member `member`, held to 0..1; throws a RangeError for a NaN.
float requireScriptValue(float value, const char* member);
// A value of the member `member` that must be a finite number; throws a RangeError otherwise.
float requireFiniteScriptValue(float value, const char* member);

} // namespace Krv
