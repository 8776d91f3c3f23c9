#pragma once
// The script classes of the concrete module classes and of what they hand out: the free-draw
// curve, the FX group and the sampler's regions. The plug-in's script set-up calls this once per
// context, after the module base classes and their base links, inside its protected registration
// call.
#include "duktape.h"

namespace Krv {

void registerModuleScriptClasses(duk_context* ctx);

} // namespace Krv
