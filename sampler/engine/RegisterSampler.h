#pragma once
// The sampler's module classes ("@Sampler"), registered in the oscillator factory. The sampler
// sits above the modules, so its list is its own; whoever makes modules by id calls it after
// registerModuleClasses().

namespace Krv {

// Safe to call again: a class already registered keeps its first registration.
void registerSamplerClasses();

} // namespace Krv
