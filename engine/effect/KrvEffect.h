#pragma once
// The base of effects and filters. (The effect layer proper, with its common block of parameters
// and level changes through the engine hub, builds on this.)

#include "engine/plugin/KrvPlugin.h"

namespace Krv {

class KrvEffect : public KrvPlugin {
public:
    using KrvPlugin::KrvPlugin;
};

} // namespace Krv
