/*
 * Plays each voice as a recursive sine added to the first output buffer. noteOn sets pitch and
 * level, start refills the release counter, and render spends that counter while the inherited
 * gate is false. TestSynth builds the voice manager for these voices and reports the control
 * period its constructor was given.
 */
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
        releaseLeft_ = kReleaseFrames;
    }
    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override
    {
        IVoiceWithFadeout::noteOn(channel, note, velocity);
        // A sine by recursion, y[n] = 2 cos(w) y[n-1] - y[n-2], starting at phase 0.
        const float w = 6.2831853f * 440.0f * std::exp2((float(note) - 69.0f) / 12.0f) / 44100.0f;
        coeff_ = 2.0f * std::cos(w);
        y1_ = 0.0f;
        // The first step then yields sin(w), but render writes the value before it, so the sound
        // begins at exactly 0.
        y2_ = -std::sin(w);
        // Velocity 127 gives a peak of 0.1.
        amp_ = float(velocity) / 127.0f * 0.1f;
    }
    bool render(float**, float** outputs, int offset, int count) override
    {
        float* out = outputs[0] + offset;
        for (int i = 0; i < count; ++i) {
            float gain = amp_;
            if (!gate) {
                if (releaseLeft_ <= 0)
                    return false;
                // The factor runs 64/64, 63/64 down to 1/64, one step a frame, and carries on
                // across blocks.
                gain *= float(releaseLeft_--) / float(kReleaseFrames);
            }
            const float y = coeff_ * y1_ - y2_;
            y2_ = y1_;
            y1_ = y;
            out[i] += gain * y2_;
        }
        // With blocks of 32 and the gate closed beforehand, the first released block returns true
        // and the second false.
        return gate || releaseLeft_ > 0;
    }

private:
    float coeff_ = 0.0f, y1_ = 0.0f, y2_ = 0.0f, amp_ = 0.0f;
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
    // Ignored: noteOn works out its pitch for 44100 Hz whatever rate is set.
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
