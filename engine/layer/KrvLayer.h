#pragma once
// A layer of an instrument: the module that owns the oscillators, effects, modulators and MIDI
// players of one sound. Modules point to their layer.

#include "engine/plugin/KrvPlugin.h"

namespace Krv {

class KrvLayer : public KrvPlugin {
public:
    using KrvPlugin::KrvPlugin;
};

} // namespace Krv
