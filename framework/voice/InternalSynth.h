#pragma once
// A module with voices: it owns a voice manager from its first attach to its detach, feeds it the
// MIDI it receives, and renders through it.

#include "framework/module/InternalPlugin.h"
#include "framework/voice/IVoiceProvider.h"

namespace Sunfold {

class InternalSynth : public InternalPlugin, public IVoiceProvider {
public:
    using InternalPlugin::InternalPlugin;

    // The base attach, then a voice manager when there is none yet.
    void attachToEvents(LocalEvents* hub) override;
    // The base detach, then the voice manager goes.
    void detachFromEvents() override;
    void parameterChanged(int index, float value) override;
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override;
    // Ticks every active voice unless bypassed.
    void controlTick() override;

    virtual void recreateVoiceManager();
    virtual void stopAllVoices(bool immediately);
    // The module's manager, made on attach; the engine's modules use 96 voices (1 when global).
    virtual IVoiceManager* createVoiceManager() = 0;

    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void noteOff(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void allNotesOff(uint8_t channel) override;
    void sustainPedal(uint8_t channel, bool down) override;
    void pitchBend(uint8_t channel, float value) override;
};

} // namespace Sunfold
