/*
 * Passes a module's MIDI, parameter changes, control ticks and rendering to its voice manager,
 * which is made on attach and destroyed on detach. Without a manager the MIDI and parameter calls
 * do nothing, and the process calls return false with the outputs untouched. Note-ons and
 * note-offs arrive channel first and are passed on note first.
 */
#include "framework/voice/InternalSynth.h"

namespace Sunfold {

void InternalSynth::attachToEvents(LocalEvents* hub)
{
    InternalPlugin::attachToEvents(hub);
    // A repeated attach keeps the manager and the voices playing in it.
    if (!voiceManager_)
        voiceManager_.reset(createVoiceManager());
}

void InternalSynth::detachFromEvents()
{
    InternalPlugin::detachFromEvents();
    voiceManager_.reset();
}

void InternalSynth::parameterChanged(int index, float value)
{
    if (voiceManager_)
        voiceManager_->parameterChanged(index, value);
}

bool InternalSynth::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    return voiceManager_ ? voiceManager_->renderReplacing(inputs, outputs, offset, frames) : false;
}

bool InternalSynth::processAdding(float** inputs, float** outputs, int offset, int frames)
{
    return voiceManager_ ? voiceManager_->renderAdding(inputs, outputs, offset, frames) : false;
}

void InternalSynth::controlTick()
{
    if (!voiceManager_ || isBypassed())
        return;
    // The count is read once, so a voice must not leave the active list from its controlTick.
    const int n = voiceManager_->getActiveCount();
    for (int i = 0; i < n; ++i)
        voiceManager_->getActiveVoice(i)->controlTick();
}

void InternalSynth::recreateVoiceManager()
{
    // The old manager and its voices go before new ones are made, so two sets never exist
    // together.
    voiceManager_.reset();
    voiceManager_.reset(createVoiceManager());
}

void InternalSynth::stopAllVoices(bool immediately)
{
    if (voiceManager_)
        voiceManager_->stopAllVoices(immediately);
}

void InternalSynth::noteOn(uint8_t channel, uint8_t note, uint8_t velocity)
{
    if (voiceManager_)
        voiceManager_->noteOn(note, velocity, channel, nullptr);
}

void InternalSynth::noteOff(uint8_t channel, uint8_t note, uint8_t velocity)
{
    if (voiceManager_)
        voiceManager_->noteOff(note, velocity, channel);
}

void InternalSynth::allNotesOff(uint8_t channel)
{
    if (voiceManager_)
        voiceManager_->allNotesOff(channel);
}

void InternalSynth::sustainPedal(uint8_t channel, bool down)
{
    if (voiceManager_)
        voiceManager_->sustainPedal(channel, down);
}

void InternalSynth::pitchBend(uint8_t channel, float value)
{
    if (voiceManager_)
        voiceManager_->pitchBend(channel, value);
}

} // namespace Sunfold
