#pragma once
// A rack of modulators.

#include "engine/modulator/KrvModulator.h"
#include "engine/rack/KrvPluginRack.h"

namespace Krv {

class ModulatorsStack : public KrvPluginRack<KrvModulator> {
public:
    using KrvPluginRack<KrvModulator>::KrvPluginRack;
};

} // namespace Krv
