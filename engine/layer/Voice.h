#pragma once
// The layer voice: one per note a layer sounds. It owns no sound of its own: it starts a voice in
// every per-note module of the layer (and the layer's global oscillator parameters), links them,
// renders the oscillator voices through the per-voice effects in 128-frame chunks, shapes the sum
// with the layer's main envelope and its fade gain, and adds it to the layer output.
//
// Fade state (IVoiceWithFadeout): fadeStep above 0 fades out, below 0 fades in; `fading` is set
// when a fade-out reaches 0, after which render reports false.
//
// Threads: audio thread, inside the layer's render, tick and MIDI handling (under the instrument's
// lock). reserveSubVoices (MacroVoiceBase) runs on the main thread under the same lock.

#include "engine/layer/MacroVoice.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/plugin/KrvVoice.h"

#include <cstdint>
#include <string>

namespace Krv {

class KrvLayer;

class Voice : public MacroVoice<KrvPlugin::KrvVoice>, public KrvOsc::ParentVoice {
public:
    // The release tail is cut when the main envelope falls to this after note-off.
    static constexpr float kTailThreshold = 0.00001f;
    // The fade of a cut tail, seconds.
    static constexpr double kTailFadeSeconds = 0.1;

    explicit Voice(Sunfold::InternalSynth* layer);

    KrvLayer* getLayer() const;

    // --- MacroVoiceBase ---
    KrvPlugin* getOwner() override { return getModule(); }
    EffectsStack* getEffectRack() override;
    OscsStack* getOscillatorRack() override;
    ModulatorsStack* getModulatorRack() override;
    // Not while all notes are turned off, nor for an audition's note (its end is no player's
    // release).
    bool startsReleaseVoices() override;
    Sunfold::ModulationLinkPool* getLinkPool() override;
    void startSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self) override;
    void noteOffSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, Sunfold::IVoice* self) override;
    void releaseSubVoices(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void unlinkSubVoices() override;
    void linkSubVoices() override;
    KrvPlugin::KrvVoice* findSubVoiceOf(const std::string& uid) override;

    // --- KrvOsc::ParentVoice ---
    KrvPlugin::KrvVoice* getGlobalOscVoice() override { return globalOscVoice; }
    float getPitchBendRatio() override;

    // --- voice ---
    int getNumOutputChannels() override { return 2; }
    // Adds into both outputs from offset; false once the voice has ended.
    bool render(float** inputs, float** outputs, int offset, int count) override;
    bool isQuietRelease() override;
    // The module voice's start. A voice mono mode brings back keeps its sub-voices, which missed
    // the bend while it was parked: they take the layer's current ratio.
    void start() override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void childDestroyed(Sunfold::IVoice* child) override;
    void childStopped(Sunfold::IVoice* child) override;

    // ---- Audio thread ----
    KrvPlugin::KrvVoice* globalOscVoice = nullptr;
    KrvModulator::ModulatorVoice* mainEnvelopeVoice = nullptr;
    float envelopePrevious = 0.0f;
    float levelLeft = 1.0f;
    float levelRight = 1.0f;
};

} // namespace Krv
