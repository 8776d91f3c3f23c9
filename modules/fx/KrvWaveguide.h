#pragma once
// "@Waveguide", a resonator: each channel feeds a loop of two delay lines read at the delay of
// "Pitch", with a coupling gain and a one-pole low-pass ("Damping") between the lines and a soft
// clipper where the input enters; each channel's DC-blocked loop signal is fed back into its own
// input ("Feedback") and is the wet output. Left and right use separate, identical units.
//
// The loop gain is held just below 1: the coupling path and the feedback path together may reach
// |coupling| + |feedback x scaling| of the input at the resonance, above 1 at the defaults (0.9 +
// 0.25 x 0.65), where an impulse, or the anti-denormal offsets alone, would grow into a clipped
// drone. Where that sum exceeds kMaxLoopGain both gains are scaled down by the same factor so every
// ring decays; settings below it sound as written.
//
// Memory: each voice owns four lines of 2 s; the room is reserved when the voice manager is made and
// grown on the main thread when the rate needs more: made without the instrument lock and taken
// under it in a pointer swap (modules/fx/VoiceLineGrowth.h). A note-on wipes the lines in constant
// time.
//
// Threads: parameters and settings on the main thread; voices on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"
#include "modules/dsp/VariableDelayPair.h"

#include <cstddef>
#include <cstdint>

namespace Krv {

class KrvWaveguide : public KrvEffect {
public:
    static constexpr int kPitch = 5;
    static constexpr int kDamping = 6;
    static constexpr int kCoupling = 7;
    static constexpr int kFeedback = 8;
    static constexpr int kScaling = 9;
    static constexpr int kNumParameters = 10;
    static constexpr float kMaxLoopGain = 0.999f;

    class WaveguideEffectSettings : public KrvPlugin::Settings {
    public:
        float minFeedback = -0.25f;
        float maxFeedback = 0.25f;
        float minCoupling = 0.9f;
        float maxCoupling = 1.0f;
        float minCutoff = 10.0f;
        float maxCutoff = 8000.0f;
        float dryWetDezipperTime = 100.0f;
        float pitchDezipperTime = 100.0f;

        void reset() override;
        void write(picojson::value& v) override;
        bool read(const picojson::value& v) override;
    };

    class Voice;

    static const KrvPluginInfo& info();

    // The factor that holds |coupling| + |feedback x scaling| at kMaxLoopGain or below (1 when it
    // is below already).
    static float loopGainHold(float coupling, float feedback, float scaling);

    KrvWaveguide(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    // Main thread: grows the lines when the rate needs more room.
    // Every voice's two units of two lines, at that rate.
    std::size_t rateBoundBytes(float moduleRate) override;
    void setSampleRate(float rate) override;

    WaveguideEffectSettings& waveguideSettings() const { return *waveguideSettings_; }
    // Main thread: every voice's lines get room for the rate (the instrument's lock held for the
    // swap alone; asked for under the lock, once it is let go).
    void reserveLines();

private:
    // The displays: the damping's cutoff frequency and the scaling in dB.
    std::string dampingText(float value);
    std::string scalingText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<WaveguideEffectSettings> waveguideSettings_{this};
};

// Audio thread (construction and reserve on the main thread).
class KrvWaveguide::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    // The loop's damping: a trapezoidal one-pole low-pass.
    struct LowPass {
        float state = 0.0f;
        float g = 0.0f;
        float gain = 1.0f;
    };

    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;
    void parameterChanged(int index, float value) override;
    void start() override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void settingsChanged() override { reset(); }
    void setBypassed(bool bypassed) override;

    // Main thread, the voice not rendered yet: room in the lines.
    void reserve(float rate);
    // The voice's state from silence (also what the voice manager's reset of its voices does).
    void reset() override;

    float lastLeft = 0.0f;
    float lastRight = 0.0f;
    Sunfold::Dsp::VariableDelayPair leftUnit;
    Sunfold::Dsp::VariableDelayPair rightUnit;
    LowPass leftFilter;
    LowPass rightFilter;
    float scaling = 0.65f;
    Dezipper pitchSmoother;

private:
    KrvWaveguide* waveguide() const { return static_cast<KrvWaveguide*>(getModule()); }
};

} // namespace Krv
