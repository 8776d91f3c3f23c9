#pragma once
// "@Chorus", the vintage chorus: each channel runs through its own short delay line whose delay one
// slow triangle LFO sweeps in opposite directions for the two channels; each output subtracts a
// share of the other channel's delayed signal ("Cross-mix"). "Tone" is kept inert: its stage has a
// zero radius and passes the cross-fed signal unchanged, as presets rely on that sound.
//
// Memory: each voice's lines hold "maxDelayTime"; the room is reserved when the voice manager is made
// and grown on the main thread when the rate or the settings need more: made without the
// instrument lock and taken under it in a pointer swap (modules/fx/VoiceLineGrowth.h).
//
// Threads: parameters and settings on the main thread; voices on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"
#include "modules/dsp/SimpleLfo.h"
#include "modules/dsp/VariableDelay.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Krv {

class KrvChorus : public KrvEffect {
public:
    static constexpr int kSpeed = 5;
    static constexpr int kIntensity = 6;
    static constexpr int kDepth = 7;
    static constexpr int kTone = 8;
    static constexpr int kCrossMix = 9;
    static constexpr int kNumParameters = 10;
    static constexpr float kMaxDelayCeiling = 1000.0f; // ms

    class ChorusSettings : public KrvPlugin::Settings {
    public:
        float minDelayTime = 1.0f;
        float maxDelayTime = 60.0f;
        float minLfoSpeed = 0.1f;
        float maxLfoSpeed = 20.0f;
        float minCutoff = 1000.0f;
        float maxCutoff = 11000.0f;
        float dryWetDezipperTime = 50.0f;

        void reset() override;
        void write(picojson::value& v) override;
        // Holds maxDelayTime within minDelayTime..1000 ms.
        bool read(const picojson::value& v) override;
    };

    class Voice;

    static const KrvPluginInfo& info();

    KrvChorus(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    // Main thread: each grows the lines when they need more room.
    void setSampleRate(float rate) override;
    // Every voice's two lines of "maxDelayTime", at that rate.
    std::size_t rateBoundBytes(float moduleRate) override;
    void settingsChanged() override;
    // A loaded state may bring settings that need more room.
    using KrvEffect::loadState;
    bool loadState(const picojson::value& state, bool fullRead) override;

    ChorusSettings& chorusSettings() const { return *chorusSettings_; }
    // Samples of a time in ms at the module's rate, truncated, at least 1.
    std::int32_t samplesForMs(float ms) const;
    // Main thread: every voice's lines get room for "maxDelayTime" (the instrument's lock held for
    // the swap alone; asked for under the lock, once it is let go).
    void reserveLines();

private:
    // Made with the module, freed after its voices, which read it.
    OwnedSettings<ChorusSettings> chorusSettings_{this};
};

// Audio thread (construction and reserve on the main thread).
class KrvChorus::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    // Not noexcept: the custom feedback plug-in's voice runs inside, and what it throws goes to
    // the caller's catch.
    bool render(float** inputs, float** outputs, int offset, int count) override;
    void parameterChanged(int index, float value) override;
    void start() override;
    void settingsChanged() override;
    void setBypassed(bool bypassed) override;
    void noteOff(std::uint8_t, std::uint8_t, std::uint8_t) override {}

    // Main thread, the voice not rendered yet: room in the lines.
    void reserve(std::int32_t samples);
    // The sweep's scale over a line of that length: the longest tap (depth 0.5, the LFO at its top)
    // lies (length - 1) / 2 samples behind, inside the line.
    static float delayScaleFor(std::int32_t length) { return static_cast<float>(length - 1) * 0.5f - 1.0f; }
    // The voice's state from silence (also what the voice manager's reset of its voices does).
    void reset() override;

    // Set on the main thread under the instrument's lock when the lines took more room: the next
    // render sizes them for "Intensity" again.
    std::atomic<bool> roomGrown{false};
    float crossMix = 0.0f;
    float depthTarget = 0.0f;
    // The sweep's scale over the length the lines have (followLineLength): "Intensity"'s length
    // when they have the room for it.
    float delayScale = 0.0f;
    float denormalOffset = 1e-24f;
    Sunfold::Dsp::VariableDelay leftLine;
    Sunfold::Dsp::VariableDelay rightLine;
    Sunfold::Dsp::SimpleLfo<float> lfo{Sunfold::Dsp::SimpleLfo<float>::Triangle};
    // The tone stage's cosine; with its zero radius the stage passes its input unchanged.
    float toneCos = 1.0f;
    float depthA = 0.0f;
    float depthOneMinusA = 1.0f;
    float depth = 0.0f;

private:
    KrvChorus* chorus() const { return static_cast<KrvChorus*>(getModule()); }
    // delayScale over the shorter line's length, so that no tap reads past a line's end.
    void followLineLength();
};

} // namespace Krv
