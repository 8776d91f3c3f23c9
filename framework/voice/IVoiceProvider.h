#pragma once
// What other objects use of a module's voices (macro voices start and stop the voices of the
// modules of a note through it). The provider owns the module's voice manager; every operation does
// nothing (or answers null) while there is none.

#include "framework/voice/IVoiceManager.h"

#include <memory>

namespace Sunfold {

class IVoiceProvider {
public:
    virtual ~IVoiceProvider() = default;

    // The manager's noteOn.
    virtual IVoice* startVoice(uint8_t note, uint8_t velocity, uint8_t channel, IVoice* owner)
    {
        return voiceManager_ ? voiceManager_->noteOn(note, velocity, channel, owner) : nullptr;
    }
    // Releases the gated voices of the voice's note and channel (or holds them under the pedal).
    virtual void stopVoice(IVoice* voice)
    {
        if (voiceManager_ && voice)
            voiceManager_->noteOff(voice->note, 0, voice->channel);
    }
    // A free voice out of the pool, neither started nor listed; null when none is free.
    virtual IVoice* takeFreeVoice() { return voiceManager_ ? voiceManager_->takeFreeVoice() : nullptr; }

    IVoiceManager* getVoiceManager() const { return voiceManager_.get(); }

protected:
    std::unique_ptr<IVoiceManager> voiceManager_;
};

} // namespace Sunfold
