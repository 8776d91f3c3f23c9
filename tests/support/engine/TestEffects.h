#pragma once
// Effects with a sound of their own, for tests and benchmarks of layers and instruments:
// - TailEffect: sounds a set number of frames after its input stops (a delay or reverb tail
//   reduced to its shape): while its input is not silent and for tailFrames frames after, it adds
//   `value` to both channels. trigger() starts a tail without input.
// - ScaleEffect: multiplies both channels by `factor`.
// Both process a buffer pair in place and allocate nothing.

#include "support/engine/EngineTestModules.h"

#include "engine/effect/KrvEffect.h"

#include <atomic>

namespace KrvTest {

class TailEffect : public TestModule<Krv::KrvEffect, kTestTail> {
public:
    using TestModule::TestModule;

    // Frames the effect keeps sounding after its input stopped.
    std::atomic<int> tailFrames{1000};
    // What it adds while it sounds.
    std::atomic<float> value{0.5f};

    // Starts a tail as if the input had just stopped.
    void trigger() { remaining_.store(tailFrames.load(std::memory_order_relaxed), std::memory_order_relaxed); }
    int remaining() const { return remaining_.load(std::memory_order_relaxed); }
    int blocksProcessed() const { return blocks_.load(std::memory_order_relaxed); }
    int controlTicks() const { return ticks_.load(std::memory_order_relaxed); }

    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    void controlTick() override
    {
        ticks_.fetch_add(1, std::memory_order_relaxed);
        TestModule::controlTick();
    }

private:
    std::atomic<int> remaining_{0};
    std::atomic<int> blocks_{0};
    std::atomic<int> ticks_{0};
};

class ScaleEffect : public TestModule<Krv::KrvEffect, kTestScale> {
public:
    using TestModule::TestModule;

    std::atomic<float> factor{2.0f};

    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
};

// Registers every test module of the engine's factories (once per process; later calls do nothing).
void registerEngineTestModules();

} // namespace KrvTest
