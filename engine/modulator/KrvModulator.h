#pragma once
// The base of modulators. (Links and outputs build on this.)

#include "engine/plugin/KrvPlugin.h"

namespace Krv {

class KrvModulator : public KrvPlugin {
public:
    using KrvPlugin::KrvPlugin;
};

} // namespace Krv
