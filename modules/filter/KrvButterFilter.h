#pragma once
// The resonant Butterworth filters "@TRF0" ("Butter -12dB", one section) and "@TRF" ("Butter
// -24dB", two sections): a low- or high-pass per voice or global whose resonance also blends in a
// cubic saturation of the output (held within +-1 before the dry/wet mix).
//
// Parameters from 5: "Cutoff" (f(v) = 1.75 x the pitch of MIDI note 127 v), "Rez", "HP" (the
// module's stored value decides the pass type of every voice).
//
// While voices play, host and editor changes of "Cutoff" and "Rez" glide at control rate: 16 ticks
// (2048 frames) for the cutoff and 4 (512 frames) for the resonance at the default period, in equal
// steps landing exactly on the target. getParameter answers the target at once, so starting voices
// take it; loading a state never glides.
//
// Threads: setParameter may come from any thread and only publishes the target (atomics); the glide
// itself (its current value, step and ticks left) belongs to the audio thread, where the control
// tick takes each new target. Voices run on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "modules/dsp/ButterFilter.h"

#include <atomic>
#include <cstdint>

namespace Krv::KrvButterFilter {

class Engine : public KrvEffect {
public:
    static constexpr int kCutoff = 5;
    static constexpr int kRez = 6;
    static constexpr int kHighPass = 7;
    static constexpr int kNumParameters = 8;

    template <class F>
    class Voice;

    using KrvEffect::KrvEffect;

    // The cutoff of a "Cutoff" value, Hz.
    static float cutoffFrequency(float v);

    void attachToEvents(Sunfold::LocalEvents* hub) override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    float getParameter(int index) override;
    void setParameter(int index, float value) override;
    using KrvEffect::loadState;
    bool loadState(const picojson::value& state, bool fullRead) override;
    void controlTick() override;

    bool isGlideEnabled() const { return glideEnabled_.load(std::memory_order_relaxed); }
    int getCutoffGlideTicks() const { return glides_[0].glideTicks.load(std::memory_order_relaxed); }
    int getRezGlideTicks() const { return glides_[1].glideTicks.load(std::memory_order_relaxed); }

private:
    // One glided parameter. target, request, glide and glideTicks are published by setParameter and
    // attach (any thread); current, step, ticksLeft and seenRequest belong to the audio thread.
    struct Glide {
        std::atomic<float> target{0.0f};
        // Moves on with every published target; glide tells whether that one glides.
        std::atomic<std::uint32_t> request{0};
        std::atomic<bool> glide{false};
        std::atomic<std::int32_t> glideTicks{0};
        // ---- Audio thread ----
        std::uint32_t seenRequest = 0;
        float current = 0.0f;
        float step = 0.0f;
        std::int32_t ticksLeft = 0;
    };

    void tickGlide(Glide& g, int index);

    std::atomic<bool> glideEnabled_{false};
    Glide glides_[2]; // cutoff, resonance
};

// A filter voice over ButterFilter<float, 1> or <float, 2>. Coefficients are designed once per block
// after a change of "Cutoff", "Rez" or "HP". Audio thread.
template <class F>
class Engine::Voice : public KrvPlugin::KrvVoice {
public:
    explicit Voice(Sunfold::InternalSynth* module) : KrvVoice(module) {}

    int getNumOutputChannels() override { return 2; }

    bool render(float** inputs, float** outputs, int offset, int count) noexcept override
    {
        if (dirty)
            redesign();
        const float w = getModulatedValue(kDryWet);
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        float* outL = outputs[0] + offset;
        float* outR = outputs[1] + offset;
        const float sat = saturation;
        for (int i = 0; i < count; ++i) {
            const float xL = inL[i], xR = inR[i];
            float l = inputGain * xL + 1e-24f;
            float r = inputGain * xR - 1e-24f;
            filter.tick(l, r);
            outL[i] = (shape(l, sat) - xL) * w + xL;
            outR[i] = (shape(r, sat) - xR) * w + xR;
        }
        return true;
    }

    void parameterChanged(int index, float value) override
    {
        if (index == kBypass)
            KrvVoice::parameterChanged(index, value);
        else if (index == kCutoff || index == kRez || index == kHighPass)
            dirty = true;
    }

    void start() override
    {
        filter.setSampleRate(getModule()->getSampleRate());
        filter.updateCoefficients(filter.cutoff, filter.resonance);
        dirty = true;
        KrvVoice::start();
    }

    F filter;
    float saturation = 0.0f;
    float inputGain = 1.0f;
    bool dirty = false;

private:
    static float shape(float y, float sat)
    {
        y = std::clamp(y, -1.0f, 1.0f);
        return sat * y * (3.0f - y * y) * 0.5f + (1.0f - sat) * y;
    }

    void redesign()
    {
        const float v = getModulatedValue(kCutoff);
        const float r = getModulatedValue(kRez);
        filter.highPass = getModule()->getParameter(kHighPass) > 0.5f;
        filter.updateCoefficients(cutoffFrequency(v) / getModule()->getSampleRate(), r);
        dirty = false;
        saturation = r;
        const float r2 = r * r;
        inputGain = 1.0f - 0.2f * r2 * r2;
    }
};

class ButterFilter12 : public Engine {
public:
    static const KrvPluginInfo& info();

    using Engine::Engine;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return makeVoiceManager<Voice<Sunfold::Dsp::ButterFilter<float, 1>>>();
    }
};

class ButterFilter24 : public Engine {
public:
    static const KrvPluginInfo& info();

    using Engine::Engine;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return makeVoiceManager<Voice<Sunfold::Dsp::ButterFilter<float, 2>>>();
    }
};

} // namespace Krv::KrvButterFilter
