#pragma once
// The base of oscillators. An oscillator runs per note only.

#include "engine/plugin/KrvPlugin.h"

namespace Krv {

class KrvOsc : public KrvPlugin {
public:
    using KrvPlugin::KrvPlugin;

    bool canBeGlobal() override { return false; }
};

} // namespace Krv
