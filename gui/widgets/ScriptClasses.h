#pragma once
// The one list of the script classes a script context has: the classes of the engine's objects that
// scripts are handed (content packages, modules and their kinds, file systems, modulators, layers,
// the concrete modules with members of their own and what they hand out), then the editor's panel
// items and the product's widgets, which UI scripts construct. It names classes of every layer up
// to the editor, so it is compiled here. The engine plug-in's script set-up calls it (and adds the
// members of "plugin", and the product its own module's class), and so do the module script fuzz
// target, the script classes' tests and their benchmark: a class added here is in all of them.
//
// Runs on the thread that runs the script context (the main thread), inside a protected call: a
// registration that fails raises a script error.
#include "duktape.h"

namespace Krv {

// Registers every class once per context.
void registerScriptClasses(duk_context* ctx);

} // namespace Krv
