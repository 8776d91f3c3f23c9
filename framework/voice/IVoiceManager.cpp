/*
 * Moves voices between a free pool and a packed list of active ones. A note takes a voice from the
 * pool, starts it and lists it; rendering walks the list and releases voices that are killed or
 * report false. The last voice fills a freed slot, so the list keeps no order. MIDI calls pick
 * voices from that list by channel, and note-offs by note as well, with one pedal state per
 * channel.
 */
#include "framework/voice/IVoiceManager.h"

#include <algorithm>

namespace Sunfold {

// Negative counts become 0. active_ and pool_ are sized from capacity_, so it must stay declared
// before them in the class.
IVoiceManager::IVoiceManager(int numOutputs, int capacity)
    : numOutputs_(numOutputs > 0 ? numOutputs : 0),
      capacity_(capacity > 0 ? capacity : 0),
      active_(std::make_unique<IVoice*[]>(static_cast<size_t>(capacity_))),
      pool_(capacity_)
{
}

IVoiceManager::~IVoiceManager()
{
    // Stop without calling overrides (they are gone by now), then the pool deletes every voice.
    for (int i = 0; i < activeCount_; ++i) {
        active_[i]->stop();
        pool_.giveBack(active_[i]);
    }
    activeCount_ = 0;
}

bool IVoiceManager::renderReplacing(float** inputs, float** outputs, int offset, int count)
{
    if (count > 0) {
        for (int ch = 0; ch < numOutputs_; ++ch)
            if (outputs[ch])
                std::fill(outputs[ch] + offset, outputs[ch] + offset + count, 0.0f);
    }
    return renderAdding(inputs, outputs, offset, count);
}

bool IVoiceManager::renderAdding(float** inputs, float** outputs, int offset, int count)
{
    if (activeCount_ == 0)
        return false;
    const int before = activeCount_;
    int rendered = 0;
    for (int i = 0; i < activeCount_;) {
        IVoice* v = active_[i];
        rendered = v->getNumOutputChannels();
        // A killed voice is dropped without rendering this block. The last voice moves into the
        // freed slot, so i stays: with A, B, C active and B done, C takes slot 1 and renders next.
        if (v->kill || !v->render(inputs, outputs, offset, count)) {
            releaseVoice(v);
            removeActiveAt(i);
        } else {
            ++i;
        }
    }
    if (activeCount_ != before)
        publishActiveCount();
    // With 2 rendered channels and 6 outputs, channels 2 to 5 copy 0, 1, 0, 1. The channel count
    // is that of the last voice visited.
    if (rendered > 0 && rendered < numOutputs_ && count > 0) {
        for (int ch = rendered; ch < numOutputs_; ++ch) {
            const float* src = outputs[ch % rendered];
            float* dst = outputs[ch];
            if (src && dst)
                std::copy(src + offset, src + offset + count, dst + offset);
        }
    }
    return activeCount_ > 0;
}

IVoice* IVoiceManager::createVoice(uint8_t, uint8_t, uint8_t)
{
    return nullptr;
}

void IVoiceManager::resetVoices()
{
    for (int i = 0; i < activeCount_; ++i)
        active_[i]->reset();
    for (int i = 0; i < pool_.getFreeCount(); ++i)
        pool_.at(i)->reset();
}

void IVoiceManager::parameterChanged(int index, float value)
{
    for (int i = 0; i < activeCount_; ++i)
        active_[i]->parameterChanged(index, value);
}

IVoice* IVoiceManager::noteOn(uint8_t note, uint8_t velocity, uint8_t channel, IVoice* owner)
{
    IVoice* v = pool_.take();
    if (!v) {
        v = createVoice(note, velocity, channel);
        if (!v)
            return nullptr;
        if (!v->manager)
            v->manager = this;
    }
    v->owner = owner;
    v->start();
    // 100 stays a note-on; 156 reads as -100 and starts a voice released with velocity 100; 0
    // gives release velocity 0.
    const auto signedVelocity = static_cast<int8_t>(velocity);
    if (signedVelocity > 0) {
        v->noteOn(channel, note, velocity);
    } else {
        // Released at once, but it still sounds this note on this channel: later note-offs, pitch
        // bends and all-notes-off find it by them, not by what the voice played before.
        v->note = note;
        v->channel = channel;
        v->noteOff(channel, note, static_cast<uint8_t>(-signedVelocity));
    }
    activateVoice(v);
    return v;
}

void IVoiceManager::noteOff(uint8_t note, uint8_t velocity, uint8_t channel)
{
    if (isSustained(channel)) {
        for (int i = 0; i < activeCount_; ++i) {
            IVoice* v = active_[i];
            // 0 means not held, so a release velocity of 0 is kept as 1; otherwise lifting the
            // pedal would skip this voice.
            if (v->channel == channel && v->note == note)
                v->heldVelocity = velocity ? velocity : 1;
        }
        return;
    }
    for (int i = 0; i < activeCount_; ++i) {
        IVoice* v = active_[i];
        if (v->gate && v->channel == channel && v->note == note)
            v->noteOff(channel, note, velocity);
    }
}

void IVoiceManager::allNotesOff(uint8_t channel)
{
    for (int i = 0; i < activeCount_; ++i) {
        IVoice* v = active_[i];
        // Gate and pedal are not consulted: a voice held by the pedal is released too, and
        // IVoice::noteOff clears its held mark.
        if (channel == kAllChannels || v->channel == channel)
            v->noteOff(channel, v->note, 127);
    }
}

void IVoiceManager::pitchBend(uint8_t channel, float value)
{
    for (int i = 0; i < activeCount_; ++i) {
        IVoice* v = active_[i];
        if (v->channel == channel)
            static_cast<MidiEventsProcessor*>(v)->pitchBend(channel, value);
    }
}

void IVoiceManager::sustainPedal(uint8_t channel, bool down)
{
    if (channel >= kNumChannels || sustain_[channel] == down)
        return;
    sustain_[channel] = down;
    if (down)
        return;
    for (int i = 0; i < activeCount_; ++i) {
        IVoice* v = active_[i];
        if (v->channel == channel && v->heldVelocity != 0)
            v->noteOff(channel, v->note, v->heldVelocity);
    }
}

void IVoiceManager::stopAllVoices(bool)
{
    stopVoices(false);
}

void IVoiceManager::releaseVoice(IVoice* voice)
{
    voice->stop();
    pool_.giveBack(voice);
}

void IVoiceManager::activateVoice(IVoice* voice)
{
    // The alert runs before the new voice is listed, so an override that walks the active list to
    // steal cannot pick it.
    if (activeCount_ >= getUsageAlertThreshold())
        voicesUsageAlert();
    if (activeCount_ < capacity_)
        active_[activeCount_++] = voice;
    publishActiveCount();
}

void IVoiceManager::stopVoices(bool immediately)
{
    if (!immediately) {
        for (int i = 0; i < activeCount_; ++i)
            active_[i]->kill = true;
        return;
    }
    for (int i = 0; i < activeCount_; ++i) {
        active_[i]->stop();
        pool_.giveBack(active_[i]);
    }
    activeCount_ = 0;
    publishActiveCount();
}

void IVoiceManager::finishVoice(IVoice* voice)
{
    // A voice that is not listed is ignored. releaseVoice is not called, so an override that parks
    // voices has no part here.
    for (int i = 0; i < activeCount_; ++i) {
        if (active_[i] == voice) {
            voice->stop();
            pool_.giveBack(voice);
            removeActiveAt(i);
            publishActiveCount();
            return;
        }
    }
}

IVoice* IVoiceManager::takeFreeVoice()
{
    return pool_.take();
}

bool IVoiceManager::adoptVoice(IVoice* voice)
{
    if (!voice)
        return false;
    voice->manager = this;
    if (!pool_.adopt(voice)) {
        // The pool refused it, so it is deleted here; after false the caller must not use the
        // pointer.
        delete voice;
        return false;
    }
    return true;
}

} // namespace Sunfold
