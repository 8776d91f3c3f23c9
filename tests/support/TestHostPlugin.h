#pragma once
// A host plug-in for tests and tools: every value the hub's users read is a plain field to set.

#include "framework/host/IHostPlugin.h"

#include <atomic>

namespace KrvTest {

class TestHostPlugin : public Sunfold::IHostPlugin {
public:
    float sampleRate = 44100.0f;
    unsigned blockSize = 512;
    float oversampling = 1.0f;
    float tempo = 120.0f;
    float inverseTempo = 1.0f / 120.0f;
    std::atomic<bool> offline{false};
    Sunfold::PluginDescription* description = nullptr;
    Sunfold::Configuration* configuration = nullptr;
    VuMeterProvider* outputMeter = nullptr;
    VuMeterProvider* inputMeter = nullptr;
    // Null: calls meant for the audio thread run at once.
    Sunfold::AudioThreadRunnableQueue* audioQueue = nullptr;
    Sunfold::MainThreadRunnableQueue* mainQueue = nullptr;
    // Exceptions the modules of the hub kept from their callers.
    std::atomic<int> keptExceptions{0};
    // The instruments the host renders: all of them, or only this one.
    bool rendersEveryInstrument = true;
    const Sunfold::InternalPlugin* renderedInstrument = nullptr;

    void setTempo(float bpm)
    {
        tempo = bpm;
        inverseTempo = bpm != 0.0f ? 1.0f / bpm : 0.0f;
    }

    Sunfold::AudioThreadRunnableQueue* getAudioThreadQueue() override { return audioQueue; }
    Sunfold::MainThreadRunnableQueue* getMainThreadQueue() override { return mainQueue; }
    void countKeptException() noexcept override { keptExceptions.fetch_add(1, std::memory_order_relaxed); }
    float getSampleRate() const override { return sampleRate; }
    std::uint32_t getBlockSize() const override { return blockSize; }
    float getOversamplingFactor() const override { return oversampling; }
    float getTempo() const override { return tempo; }
    float getInverseTempo() const override { return inverseTempo; }
    bool isRenderingOffline() const override { return offline.load(std::memory_order_relaxed); }
    Sunfold::PluginDescription* getPluginDescription() const override { return description; }
    Sunfold::Configuration* getConfiguration() const override { return configuration; }
    VuMeterProvider* getOutputVuMeter() const override { return outputMeter; }
    VuMeterProvider* getInputVuMeter() const override { return inputMeter; }
    bool rendersInstrument(const Sunfold::InternalPlugin& instrument) override
    {
        return rendersEveryInstrument || &instrument == renderedInstrument;
    }
};

} // namespace KrvTest
