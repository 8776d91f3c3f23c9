#pragma once
// The layer voice: one per note a layer sounds. For now it is silent: it follows its note's gate
// and is handed back to the pool when the note ends. (Starting, linking and rendering the voices of
// the layer's modules builds on this.)

#include "engine/plugin/KrvVoice.h"

namespace Krv {

class Voice : public KrvPlugin::KrvVoice {
public:
    using KrvVoice::KrvVoice;

    int getNumOutputChannels() override { return 2; }
    // Adds nothing; true while the gate is on.
    bool render(float** inputs, float** outputs, int offset, int count) override;
};

} // namespace Krv
