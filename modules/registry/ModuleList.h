#pragma once
// The engine's concrete module classes: oscillators, effects and filters, modulators. The engine
// core only knows the module kinds (engine/factory/PluginFactory.h); this list names the classes,
// so it is compiled here, above both. Whoever makes modules by id (the engine plug-in, tests)
// calls it after PluginFactory::instance().

namespace Krv {

// Registers every module class in the factory of its kind. Safe to call again: a class already
// registered keeps its first registration.
void registerModuleClasses();

} // namespace Krv
