#pragma once
// A modulator for tests whose outputs are set by hand: setOutput stores a value, and each voice
// takes it over at its next source tick (so "Freeze" holds what the voice had). Two outputs;
// it runs per voice or globally.

#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"

#include <atomic>
#include <string>

namespace KrvTest {

inline constexpr char kTestModulator[] = "lTestMod";

class TestModulator : public Krv::KrvModulator {
public:
    static constexpr int kOutputs = 2;

    class Voice : public Krv::KrvModulator::ModulatorVoice {
    public:
        using ModulatorVoice::ModulatorVoice;

        float output(int index) override
        {
            return index >= 0 && index < kOutputs ? values_[index].load(std::memory_order_relaxed) : 0.0f;
        }
        void sourceTick() override
        {
            auto* module = static_cast<TestModulator*>(getModule());
            for (int i = 0; i < kOutputs; ++i)
                values_[i].store(module->getOutput(i), std::memory_order_relaxed);
        }
        void start() override
        {
            ModulatorVoice::start();
            sourceTick();
        }

    private:
        std::atomic<float> values_[kOutputs] = {};
    };

    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kTestModulator, "Test Modulator", "Test", 0x18};
        return row;
    }
    static bool registerInFactory() { return Krv::registerModule<TestModulator, Krv::KrvModulator>(info()); }

    using KrvModulator::KrvModulator;

    // The value the voices take over at their next source tick.
    void setOutput(int index, float value)
    {
        if (index >= 0 && index < kOutputs)
            outputs_[index].store(value, std::memory_order_relaxed);
    }
    float getOutput(int index) const
    {
        return index >= 0 && index < kOutputs ? outputs_[index].load(std::memory_order_relaxed) : 0.0f;
    }

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kTestModulator; }
    std::string getPluginName() override { return info().name; }
    int getNumOutputs() override { return kOutputs; }
    std::string getOutputName(int index) override { return "Out " + std::to_string(index + 1); }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        const int voices = voicesToMake();
        return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), voices);
    }

    // The first voice's current output (what its links read).
    float voiceOutput(int index)
    {
        ModulatorVoice* voice = getFirstVoice();
        return voice ? voice->output(index) : 0.0f;
    }

private:
    std::atomic<float> outputs_[kOutputs] = {};
};

} // namespace KrvTest
