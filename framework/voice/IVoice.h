#pragma once
// The per-note state of a module. Voices live in their voice manager's pool from its construction
// and move to its active list while they play.

#include "framework/midi/MidiEventsProcessor.h"
#include "framework/voice/IGenerator.h"

#include <cstdint>

namespace Sunfold {

class IVoiceManager;
class InternalSynth;

class IVoice : public IGenerator, public MidiEventsProcessor {
public:
    explicit IVoice(InternalSynth* provider = nullptr) : provider(provider) {}
    ~IVoice() override;

    // New start stamp, kill cleared.
    void start() override;
    // Stops the voice and hands it back to its manager's pool, when it is active there.
    void finish() override;

    // Only a voice that knows when it is done (an envelope) answers true.
    virtual bool isFinished() { return false; }
    // Tells the owner (the voice that started this one) that this one stopped, and forgets it.
    virtual void stop();
    virtual void childDestroyed(IVoice* child) { (void)child; }
    virtual void childStopped(IVoice* child) { (void)child; }

    // Takes note, velocity and channel; gate on, not held.
    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    // Gate off, not held, new release stamp. Note and channel are not compared.
    void noteOff(uint8_t channel, uint8_t note, uint8_t velocity) override;

    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool gate = false;
    bool kill = false;
    // Release velocity kept while the sustain pedal holds the note; 0 = not held.
    uint8_t heldVelocity = 0;
    int32_t releaseStamp = 0;
    int32_t startStamp = 0;
    IVoice* owner = nullptr;
    InternalSynth* provider = nullptr;
    // The manager whose pool holds this voice (set by the manager).
    IVoiceManager* manager = nullptr;
};

// A voice that its manager can fade in and out (the layer's manager steals and crossfades with it).
class IVoiceWithFadeout : public IVoice {
public:
    using IVoice::IVoice;

    void start() override
    {
        IVoice::start();
        fading = false;
        fadeGain = 1.0f;
        fadeStep = 0.0f;
    }
    // A voice whose release is quiet enough to be cut without a fade.
    virtual bool isQuietRelease() { return false; }

    // Set by the voice when a fade-out has reached 0 (the voice is done).
    bool fading = false;
    float fadeGain = 1.0f;
    // Per-frame change of fadeGain; 0 = steady.
    float fadeStep = 0.0f;
    // The list of voices a mono-mode manager keeps parked (VoiceManagerWithMonoMode.h).
    IVoiceWithFadeout* heldPrevious = nullptr;
    IVoiceWithFadeout* heldNext = nullptr;
};

} // namespace Sunfold
