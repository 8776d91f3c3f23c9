#pragma once
// A rack of oscillators.

#include "engine/osc/KrvOsc.h"
#include "engine/rack/KrvPluginRack.h"

namespace Krv {

class OscsStack : public KrvPluginRack<KrvOsc> {
public:
    using KrvPluginRack<KrvOsc>::KrvPluginRack;
};

} // namespace Krv
