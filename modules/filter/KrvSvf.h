#pragma once
// The state-variable filters "@SVF" (one two-pole stage, "2-pole multi") and "@SVF2" (two stages in
// series, "4-pole multi"): a stereo filter per voice or global with a cutoff, a resonance and a
// continuously blended mode (low-pass, high-pass, band-pass, notch, peak), all smoothed per sample,
// and an optional soft clipper after each stage ("internalClipping").
//
// Parameters from 5: "Cutoff" (shown as f(v) = 1.75 x the pitch of MIDI note 127 n, n = v (3 - v^2)
// / 2; the stage runs at half of f(v) / sampleRate, held at or below 0.25), "Rez", and the mode
// (unnamed; int(v x 4) picks the row, a row outside the table takes the nearest one).
//
// Threads: parameters, display and settings on the main thread; voices on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"
#include "modules/dsp/CytomicMixSVF.h"

#include <type_traits>

namespace Krv::Filter {

class KrvSvf : public KrvEffect {
public:
    static constexpr int kCutoff = 5;
    static constexpr int kRez = 6;
    static constexpr int kMode = 7;
    static constexpr int kNumParameters = 8;

    class KrvSvfSettings : public KrvPlugin::Settings {
    public:
        float cutoffDezipperTime = 20.0f;
        float rezDezipperTime = 20.0f;
        float modeDezipperTime = 100.0f;
        bool internalClipping = true;

        void reset() override;
        void write(picojson::value& v) override;
        bool read(const picojson::value& v) override;
    };

    template <class F>
    class Voice;

    KrvSvf(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    // The displayed cutoff of a "Cutoff" value, Hz.
    static float cutoffFrequency(float v);
    // The stage resonance of a "Rez" value: 0.999 rho (3 - rho^2) / 2, rho = 0.04 + 0.96 v.
    static float stageResonance(float v);
    // The name of the mode row a value picks.
    static const char* modeName(float v);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];

    KrvSvfSettings& svfSettings() const { return *svfSettings_; }

private:
    // Made with the module, freed after its voices, which read it.
    OwnedSettings<KrvSvfSettings> svfSettings_{this};
};

// A filter voice over one stage (CytomicMixSVF<float>) or two (CytomicMixSVF24<float>). "Dry/Wet"
// is read once per block, unsmoothed. Audio thread.
template <class F>
class KrvSvf::Voice : public KrvPlugin::KrvVoice {
public:
    static constexpr bool kTwoStages = std::is_same_v<F, Sunfold::Dsp::CytomicMixSVF24<float>>;

    explicit Voice(Sunfold::InternalSynth* module) : KrvVoice(module)
    {
        if constexpr (kTwoStages)
            filter.reset();
    }

    int getNumOutputChannels() override { return 2; }

    bool render(float** inputs, float** outputs, int offset, int count) noexcept override
    {
        const float w = getModulatedValue(kDryWet);
        const bool clip = static_cast<KrvSvf*>(getModule())->svfSettings().internalClipping;
        const float* inL = inputs[0] + offset;
        const float* inR = inputs[1] + offset;
        float* outL = outputs[0] + offset;
        float* outR = outputs[1] + offset;
        if (isSteady()) {
            if (clip)
                renderSteady<true>(inL, inR, outL, outR, count, w);
            else
                renderSteady<false>(inL, inR, outL, outR, count, w);
        } else if (clip) {
            renderGliding<true>(inL, inR, outL, outR, count, w);
        } else {
            renderGliding<false>(inL, inR, outL, outR, count, w);
        }
        return true;
    }

    void parameterChanged(int index, float value) override
    {
        switch (index) {
        case kCutoff:
            cutoff.setTarget(cutoffFrequency(value) / getModule()->getSampleRate());
            break;
        case kRez:
            rez.setTarget(stageResonance(value));
            break;
        case kMode: {
            const int row = Sunfold::Dsp::CytomicMixSVF<float>::modeForValue(value);
            for (int k = 0; k < 3; ++k)
                weights[k].setTarget(Sunfold::Dsp::CytomicMixSVF<float>::kModeWeights[row][k]);
            break;
        }
        case kBypass:
            KrvVoice::parameterChanged(index, value);
            break;
        default:
            break;
        }
    }

    void start() override
    {
        filter.clearStates();
        KrvVoice::start();
        settleSmoothers();
    }

    void settingsChanged() override { settleSmoothers(); }

    F filter;
    Dezipper cutoff;
    Dezipper rez;
    Dezipper weights[3];

private:
    void settleSmoothers()
    {
        const KrvSvfSettings& s = static_cast<KrvSvf*>(getModule())->svfSettings();
        const float rate = getModule()->getSampleRate();
        cutoff.setCoefficient(s.cutoffDezipperTime, rate);
        rez.setCoefficient(s.rezDezipperTime, rate);
        for (Dezipper& d : weights)
            d.setCoefficient(s.modeDezipperTime, rate);
        cutoff.jump();
        rez.jump();
        for (Dezipper& d : weights)
            d.jump();
    }

    static float stageCutoff(float v) { return 0.5f * std::min(0.5f, std::max(0.0f, v)); }

    Sunfold::Dsp::CytomicMixSVF<float>& firstStage()
    {
        if constexpr (kTwoStages)
            return filter.stageA;
        else
            return filter;
    }

    // Every smoother settled and the stage already on its values: the block runs at steady
    // coefficients.
    bool isSteady()
    {
        if (!(cutoff.settled && rez.settled && weights[0].settled && weights[1].settled && weights[2].settled))
            return false;
        const auto& s = firstStage();
        return s.cutoff == stageCutoff(cutoff.target) && s.resonance == rez.target && s.m0 == weights[0].target &&
               s.m1 == weights[1].target && s.m2 == weights[2].target;
    }

    template <bool Clip>
    void tickStereo(float& l, float& r)
    {
        if constexpr (kTwoStages) {
            filter.stageB.tick(l, r);
            if constexpr (Clip) {
                l = Sunfold::Dsp::CytomicMixSVF<float>::softClip(l);
                r = Sunfold::Dsp::CytomicMixSVF<float>::softClip(r);
            }
            filter.stageA.tick(l, r);
        } else {
            filter.tick(l, r);
        }
        if constexpr (Clip) {
            l = Sunfold::Dsp::CytomicMixSVF<float>::softClip(l);
            r = Sunfold::Dsp::CytomicMixSVF<float>::softClip(r);
        }
    }

    template <bool Clip>
    void renderSteady(const float* inL, const float* inR, float* outL, float* outR, int count, float w)
    {
        for (int i = 0; i < count; ++i) {
            const float xL = inL[i], xR = inR[i];
            float l = xL, r = xR;
            tickStereo<Clip>(l, r);
            outL[i] = (l - xL) * w + xL;
            outR[i] = (r - xR) * w + xR;
        }
    }

    template <bool Clip>
    void renderGliding(const float* inL, const float* inR, float* outL, float* outR, int count, float w)
    {
        for (int i = 0; i < count; ++i) {
            filter.setWeights(weights[0].next(), weights[1].next(), weights[2].next());
            const float c = stageCutoff(cutoff.next());
            const float r = rez.next();
            filter.setCutoffAndResonance(c, r);
            const float xL = inL[i], xR = inR[i];
            float yl = xL, yr = xR;
            tickStereo<Clip>(yl, yr);
            outL[i] = (yl - xL) * w + xL;
            outR[i] = (yr - xR) * w + xR;
        }
    }
};

class KrvSvf12 : public KrvSvf {
public:
    static const KrvPluginInfo& info();

    using KrvSvf::KrvSvf;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return makeVoiceManager<Voice<Sunfold::Dsp::CytomicMixSVF<float>>>();
    }
};

class KrvSvf24 : public KrvSvf {
public:
    static const KrvPluginInfo& info();

    using KrvSvf::KrvSvf;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return makeVoiceManager<Voice<Sunfold::Dsp::CytomicMixSVF24<float>>>();
    }
};

} // namespace Krv::Filter
