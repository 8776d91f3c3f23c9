#pragma once
// A minimal synth module for tests and benchmarks: 96 voices of a sine with a short linear release,
// so that a held note sounds and a released one ends in exact silence.

#include "framework/voice/InternalSynth.h"

#include <cmath>
#include <string>

namespace KrvTest {

class SineVoice : public Sunfold::IVoiceWithFadeout {
public:
    static constexpr int kReleaseFrames = 64;

    explicit SineVoice(Sunfold::InternalSynth* provider) : IVoiceWithFadeout(provider) {}

    int getNumOutputChannels() override { return 1; }
    void start() override
    {
        IVoiceWithFadeout::start();
        phase_ = 0.0f;
        releaseLeft_ = kReleaseFrames;
    }
    bool render(float**, float** outputs, int offset, int count) override
    {
        const float step = 440.0f * std::exp2((float(note) - 69.0f) / 12.0f) / 44100.0f;
        const float amp = float(velocity) / 127.0f * 0.1f;
        float* out = outputs[0] + offset;
        for (int i = 0; i < count; ++i) {
            float gain = amp;
            if (!gate) {
                if (releaseLeft_ <= 0)
                    return false;
                gain *= float(releaseLeft_--) / float(kReleaseFrames);
            }
            out[i] += gain * std::sin(6.2831853f * phase_);
            phase_ += step;
            phase_ -= std::floor(phase_);
        }
        return gate || releaseLeft_ > 0;
    }

private:
    float phase_ = 0.0f;
    int releaseLeft_ = kReleaseFrames;
};

class TestSynth : public Sunfold::InternalSynth {
public:
    static constexpr int kVoices = 96;

    TestSynth(Sunfold::InternalPluginRegistry* registry, const std::string& uid, int period = 32)
        : InternalSynth(registry, uid), period_(period)
    {
    }

    int getControlPeriod() override { return period_; }
    std::string getPluginKey() override { return "@TestSynth"; }
    std::string getPluginName() override { return "Test Synth"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return 2; }
    std::string getParameterName(int index) override { return index == 0 ? "Gain" : "Tone"; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<SineVoice>(this, getNumOutputs(), kVoices);
    }

private:
    int period_;
};

} // namespace KrvTest
