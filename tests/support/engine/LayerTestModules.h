#pragma once
// Per-note modules for layer tests and benchmarks:
// - TestSineOsc ("@TestSine"): an oscillator on KrvOsc, a phase accumulator read through the shared
//   fast sine at the note's frequency (times the voice's pitch ratios), Level and Pan applied; a
//   voice may be given a life in frames after which its render reports false.
// - TestReleaseOsc ("@TestReleaseSine"): the same, answering true to the release-trigger query;
//   its voices live 480 frames.
// - TestEnvelope ("lTestEnv"): an envelope on KrvModulator (isEnvelope true) with a linear attack,
//   a sustain level and a linear release, advanced at control rate.
// The per-voice test modulator is TestModulator (TestModulator.h) at level 0.
// The knobs of the modules are atomics: tests set them while the audio thread plays.

#include "TestModulator.h"

#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "framework/dsp/Dsp.h"

#include <atomic>
#include <cmath>
#include <string>

namespace KrvTest {

inline constexpr char kTestSine[] = "@TestSine";
inline constexpr char kTestReleaseSine[] = "@TestReleaseSine";
inline constexpr char kTestEnvelope[] = "lTestEnv";

class TestSineOsc : public Krv::KrvOsc {
public:
    class Voice : public Krv::KrvOsc::OscVoice {
    public:
        using OscVoice::OscVoice;

        int getNumOutputChannels() override { return 2; }
        void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            OscVoice::noteOn(channel, note, velocity);
            phase_ = 0.0f;
            framesLeft_ = static_cast<TestSineOsc*>(getModule())->voiceFrames;
        }
        void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            OscVoice::noteOff(channel, note, velocity);
            // A voice started released (a release-trigger voice) keeps its note.
            if (framesLeft_ < 0)
                framesLeft_ = static_cast<TestSineOsc*>(getModule())->voiceFrames;
        }
        bool render(float**, float** outputs, int offset, int count) override
        {
            auto* osc = static_cast<TestSineOsc*>(getModule());
            float gainLeft = 0.0f;
            float gainRight = 0.0f;
            computeLevelGains(gainLeft, gainRight);
            const float rate = osc->getSampleRate() > 0.0f ? osc->getSampleRate() : 48000.0f;
            const float frequency = 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f) * pitchRatio *
                                    pitchShiftRatio * glideCurrent;
            const float step = 4.0f * frequency / rate;
            if (osc->endAtRelease && !gate)
                return false;
            int frames = count;
            bool alive = true;
            if (framesLeft_ >= 0 && framesLeft_ < count) {
                frames = framesLeft_;
                alive = false;
            }
            float* left = outputs[0] + offset;
            float* right = outputs[1] + offset;
            if (osc->dc.load(std::memory_order_relaxed)) {
                for (int i = 0; i < frames; ++i) {
                    left[i] += gainLeft;
                    right[i] += gainRight;
                }
            } else {
                float phase = phase_;
                for (int i = 0; i < frames; ++i) {
                    const float s = Sunfold::Dsp::fastSin5(phase);
                    left[i] += gainLeft * s;
                    right[i] += gainRight * s;
                    phase += step;
                    if (phase >= 4.0f)
                        phase -= 4.0f;
                }
                phase_ = phase;
            }
            if (framesLeft_ >= 0)
                framesLeft_ -= frames;
            lastCount.store(count, std::memory_order_relaxed);
            renders.fetch_add(1, std::memory_order_relaxed);
            return alive;
        }

        // Render calls and the frame count of the last one.
        std::atomic<int> renders{0};
        std::atomic<int> lastCount{0};

    private:
        float phase_ = 0.0f;
        int framesLeft_ = -1;
    };

    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kTestSine, "Test Sine", "Test", 0x08};
        return row;
    }

    using KrvOsc::KrvOsc;

    // Frames a voice plays after its note-on before its render reports false; -1 plays on.
    std::atomic<int> voiceFrames{-1};
    // A voice ends (render false) once its note is released.
    std::atomic<bool> endAtRelease{false};
    // Writes a constant 1 (times the level gains) instead of the sine.
    std::atomic<bool> dc{false};

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return getPluginInfo()->id; }
    std::string getPluginName() override { return getPluginInfo()->name; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    // The rate comes from the host plug-in of the hub.
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), kVoicesPerModule);
    }
    int activeVoices() const { return getVoiceManager() ? getVoiceManager()->getActiveCount() : 0; }
};

class TestReleaseOsc : public TestSineOsc {
public:
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kTestReleaseSine, "Test Release Sine", "Test", 0x08};
        return row;
    }
    TestReleaseOsc(Sunfold::InternalPluginRegistry* registry, const std::string& uid) : TestSineOsc(registry, uid)
    {
        voiceFrames = 480;
    }
    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    bool triggersOnRelease() override { return true; }
};

class TestEnvelope : public Krv::KrvModulator {
public:
    class Voice : public Krv::KrvModulator::ModulatorVoice {
    public:
        using ModulatorVoice::ModulatorVoice;

        float output(int index) override { return index == 0 ? value_.load(std::memory_order_relaxed) : 0.0f; }
        void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            ModulatorVoice::noteOn(channel, note, velocity);
            stage_ = Stage::Attack;
            value_.store(0.0f, std::memory_order_relaxed);
        }
        void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
        {
            ModulatorVoice::noteOff(channel, note, velocity);
            auto* envelope = static_cast<TestEnvelope*>(getModule());
            const float ticks = envelope->releaseSeconds * rate() / static_cast<float>(envelope->getControlPeriod());
            releaseStep_ = ticks > 1.0f ? value_.load(std::memory_order_relaxed) / ticks : 1.0f;
            stage_ = Stage::Release;
        }
        void sourceTick() override
        {
            auto* envelope = static_cast<TestEnvelope*>(getModule());
            float v = value_.load(std::memory_order_relaxed);
            switch (stage_) {
            case Stage::Attack: {
                const float ticks = envelope->attackSeconds * rate() / static_cast<float>(envelope->getControlPeriod());
                v += ticks > 1.0f ? 1.0f / ticks : 1.0f;
                if (v >= envelope->sustain.load()) {
                    v = envelope->sustain.load();
                    stage_ = Stage::Sustain;
                }
                break;
            }
            case Stage::Sustain:
                v = envelope->sustain.load();
                break;
            case Stage::Release:
                v -= releaseStep_;
                if (v <= 0.0f) {
                    v = 0.0f;
                    stage_ = Stage::Done;
                }
                break;
            case Stage::Done:
                v = 0.0f;
                break;
            }
            value_.store(v, std::memory_order_relaxed);
        }

    private:
        enum class Stage { Attack, Sustain, Release, Done };
        float rate() const
        {
            const float r = getModule()->getSampleRate();
            return r > 0.0f ? r : 48000.0f;
        }
        Stage stage_ = Stage::Done;
        float releaseStep_ = 0.0f;
        std::atomic<float> value_{0.0f};
    };

    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kTestEnvelope, "Test Envelope", "Test", 0x08};
        return row;
    }

    using KrvModulator::KrvModulator;

    std::atomic<float> attackSeconds{0.0f};
    std::atomic<float> sustain{1.0f};
    std::atomic<float> releaseSeconds{0.05f};

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kTestEnvelope; }
    std::string getPluginName() override { return info().name; }
    bool isEnvelope() override { return true; }
    bool canBeGlobal() override { return false; }
    // The rate comes from the host plug-in of the hub.
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        const int voices = voicesToMake();
        return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
    }
};

// Registers the layer test modules (and TestModulator) in their factories.
inline void registerLayerTestModules()
{
    Krv::registerModule<TestSineOsc, Krv::KrvOsc>(TestSineOsc::info());
    Krv::registerModule<TestReleaseOsc, Krv::KrvOsc>(TestReleaseOsc::info());
    Krv::registerModule<TestEnvelope, Krv::KrvModulator>(TestEnvelope::info());
    TestModulator::registerInFactory();
}

} // namespace KrvTest
