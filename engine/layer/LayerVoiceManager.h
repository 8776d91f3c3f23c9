#pragma once
// The layer's voice allocator: 96 layer voices made at construction, stealing by fades, mono mode
// with return to held keys, and a voice limit of 16 above which quiet released voices are faded.

#include "engine/layer/KrvLayer.h"
#include "engine/layer/Voice.h"
#include "framework/voice/VoiceManagerWithMonoMode.h"

namespace Krv {

class KrvLayer::LayerVoiceManager : public Sunfold::VoiceManagerWithMonoMode<Voice> {
public:
    static constexpr int kVoiceLimit = 16;

    using VoiceManagerWithMonoMode<Voice>::VoiceManagerWithMonoMode;

    int getVoiceLimit() override { return kVoiceLimit; }
};

} // namespace Krv
