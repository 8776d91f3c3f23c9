#pragma once
// "@Phaser": a stereo phaser. Each channel runs through six first-order all-pass stages with
// feedback around the chain; a quadrature sine oscillator sweeps their common coefficient (the left
// chain follows |sin|, the right |cos|). "Dirt" blends a polynomial saturation into the chain
// output and a soft clipper limits the result. The rate may follow the host tempo.
//
// The sweep turns at the "Speed" rate times the inverse control period (128 times slower than the
// displayed "%.2f Hz" at the default period); presets rely on that sound, so it stays.
//
// Threads: settings, parameters and tempo on the main thread; voices render on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"

#include <memory>

namespace Krv {

class KrvPhaser : public KrvEffect {
public:
    static constexpr int kSpeed = 5;
    static constexpr int kDepth = 6;
    static constexpr int kFeedback = 7;
    static constexpr int kDirt = 8;
    static constexpr int kNumParameters = 9;
    static constexpr int kStages = 6;

    class PhaserEffectSettings;
    class Voice;

    static const KrvPluginInfo& info();

    KrvPhaser(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool supportsTempoSync() override { return true; }
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

    // The "Speed" rate in Hz: the synced division's rate, else min + (max - min) value^4.
    float speedOf(float value);
    // The stages' coefficient for a sweep position o (-0.5 .. -0.9) at a rate 44100 / t: equal to o
    // at 44.1 kHz, rescaled elsewhere so that the stages keep their corner frequencies.
    static float coefficient(float o, float t) { return (o * t + t + o - 1.0f) / (o * t + t - o + 1.0f); }
    // The feedback amount of a "Feedback" value: 1 - (1 - value)^3.
    static float feedbackOf(float value) { return value * value * value - 3.0f * value * value + 3.0f * value; }
    PhaserEffectSettings& phaserSettings() const { return *phaserSettings_; }

private:
    // The "Speed" display: its division when synced, else its rate.
    std::string speedText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<PhaserEffectSettings> phaserSettings_{this};
};

class KrvPhaser::PhaserEffectSettings : public KrvPlugin::Settings {
public:
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    float feedbackDezipperTime = 20.0f;
    float minLfoFrequency = 0.01f;
    float maxLfoFrequency = 10.0f;
    float dryWetDezipperTime = 50.0f;
};

class KrvPhaser::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    // One channel's all-pass chain: the previous input and output of each stage.
    struct Chain {
        float x1[kStages] = {};
        float y1[kStages] = {};
        float feedback = 0.0f;
        float depth = 0.0f;
        float dirt = 0.0f;
        // Keeps the recursion off denormals; changes sign at every sample.
        float denormalOffset = 1e-24f;

        // One sample u through the chain with coefficient b.
        float step(float u, float b);
    };

    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    void start() override;
    // The smoothers take the new times and the rate the new range.
    void settingsChanged() override;
    void setBypassed(bool bypassed) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool on) override;
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // Feedback smoother: new time, jump to the target; then the dry/wet smoother's set-up.
    void resetFeedback();
    // k from a "Speed" value.
    void updateSpeed(float value);

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    Chain leftChain;
    Chain rightChain;
    float lfoStep = 0.0f;
    float lfoSine = 1.0f;
    float lfoCosine = 0.0f;
    Dezipper feedbackSmoother;

private:
    KrvPhaser* phaser() const { return static_cast<KrvPhaser*>(getModule()); }
};

} // namespace Krv
