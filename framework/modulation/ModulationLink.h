#pragma once
// A live modulation connection: one output of a source drives one parameter of a target.
//
// Links are made and changed on the main thread and applied on the audio thread at control rate.
// The target's lock serialises its link list and the links' settings between the two threads;
// the source's lock guards the source's own list of links. The two locks are never held at the
// same time.

#include "framework/modulation/ModulationLinkSettings.h"

#include <cstdint>

namespace Sunfold {

class ModulationLinkPool;
class ModulationSource;
class ModulationTarget;

struct ModulationLink {
    ModulationSource* source = nullptr;
    ModulationTarget* target = nullptr;
    std::uint32_t parameter = 0;
    std::int32_t output = 0;
    // settings.enabled is the link's active flag.
    ModulationLinkSettings settings;

    // Lists the link at its source (under the source's lock), then at its target.
    void connect();
    // Switches the link off, takes it out of its source and its target (the target resets the
    // parameter when this was its last link) and forgets both. Harmless when repeated.
    void disconnect();
    // Replaces the settings (re-arming a once link when they say enabled), under the target's lock.
    void updateSettings(const ModulationLinkSettings& newSettings);
    // Folds the link into a running scale and offset; a once link switches itself off. Called with
    // the target's lock held.
    void apply(float& scale, float& offset);

    // Ends a disconnected link: back to its pool when it came from one, else deleted.
    static void destroy(ModulationLink* link);

    // The pool the link came from (null for a link made with new) and its place in the list of
    // links that took it from there; owned by the pool (ModulationLinkPool.h).
    ModulationLinkPool* pool = nullptr;
    ModulationLink* poolPrevious = nullptr;
    ModulationLink* poolNext = nullptr;
    void* poolList = nullptr;
};

} // namespace Sunfold
