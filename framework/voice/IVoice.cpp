/*
 * Keeps a voice's note, gate and stamps, and tells the voice that started it when it stops or is
 * destroyed.
 */
#include "framework/voice/IVoice.h"

#include "framework/voice/IVoiceManager.h"

namespace Sunfold {

IVoice::~IVoice()
{
    if (owner)
        owner->childDestroyed(this);
}

void IVoice::start()
{
    if (manager)
        startStamp = manager->nextStamp();
    kill = false;
}

void IVoice::finish()
{
    if (manager)
        manager->finishVoice(this);
}

void IVoice::stop()
{
    if (owner)
        owner->childStopped(this);
    // Forgotten after the call, so neither a second stop nor the destructor reports to the same
    // owner again.
    owner = nullptr;
}

void IVoice::noteOn(uint8_t channel_, uint8_t note_, uint8_t velocity_)
{
    channel = channel_;
    note = note_;
    velocity = velocity_;
    gate = true;
    heldVelocity = 0;
}

void IVoice::noteOff(uint8_t, uint8_t, uint8_t)
{
    gate = false;
    heldVelocity = 0;
    if (manager)
        releaseStamp = manager->nextStamp();
}

} // namespace Sunfold
