#pragma once
// The live VST 2 shells of the process, keyed by their address. Used on the main thread: the
// shells enter at construction and leave at destruction, and scripts reach the other instances
// through it.
#include "framework/core/Registry.h"

#include <cstddef>
#include <string>

namespace Sunfold {

class VstPlugin;

class VstInstancesTracker : public Registry<VstPlugin*> {
public:
    // The process-wide tracker, made on first use unless onlyLook is true.
    static VstInstancesTracker* instance(bool onlyLook = false);

    static std::string keyOf(const VstPlugin* plugin);

    bool add(VstPlugin* plugin) { return Registry::add(keyOf(plugin), plugin); }
    bool remove(VstPlugin* plugin) { return Registry::remove(keyOf(plugin), plugin); }
};

} // namespace Sunfold
