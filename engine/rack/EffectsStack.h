#pragma once
// A rack of effects and filters. Its JSON form is an object whose "a" member is the array of
// effect states; a bare array is read as well. The effects process a buffer set in place, one
// after the other.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/Collapsible.h"
#include "engine/rack/KrvPluginRack.h"

namespace Krv {

class EffectsStack : public KrvPluginRack<KrvEffect>, public Collapsible {
public:
    using KrvPluginRack<KrvEffect>::KrvPluginRack;

    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Runs every effect that is not bypassed over the buffers in place, in rack order, under the
    // rack's lock. False only when the input was silent and no effect ran (silence stays silence).
    // zeroed (when given): whether the last effect that ran wrote +0.0 to every frame.
    bool processInPlace(float** buffers, int offset, int frames, bool silentInput, bool* zeroed = nullptr);

    // Puts the effect in front of the others, under the rack's lock.
    void insertFront(KrvEffect* effect);
};

} // namespace Krv
