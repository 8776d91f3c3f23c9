// The utility, dynamics and distortion effects at 48 kHz in 128-frame blocks: 96 voices of each
// effect at level 0, each voice rendering its own buffers in place (as layer voices render their
// effect voices). One iteration renders one block of every voice. The input keeps each effect busy:
// loud enough that the limiter bends and the compressor reduces, a "Dry/Wet" that moves every block
// for the gain, "Scale" 1 for the sine shaper.
//
// Counters: ns_per_sample (one voice, one stereo frame), budget_% (the share of one block's audio
// time, 128 / 48000 s, that the 96 voices take), allocs (allocations and frees while timing; 0).
//
// BM_FastCos4Fold*: the fast cosine over phases of growing size, where folding the period starts
// to count; calls per second.

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "framework/dsp/Dsp.h"
#include "modules/fx/SineShaperEffect.h"
#include "modules/registry/ModuleList.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kVoices = 96;
constexpr int kBlock = 128;
constexpr float kRate = 48000.0f;

using Clock = std::chrono::steady_clock;

struct Channels {
    std::vector<float> left = std::vector<float>(kBlock);
    std::vector<float> right = std::vector<float>(kBlock);
    float* pointers[2] = {nullptr, nullptr};
    float** get()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }
};

void runEffect(benchmark::State& state, const char* id, std::vector<std::pair<int, float>> parameters, float level,
               bool movingMix)
{
    KrvTest::TestHostPlugin host;
    host.sampleRate = kRate;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    Krv::registerModuleClasses();
    std::unique_ptr<Krv::KrvEffect> fx(Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, id, "fx"));
    fx->setProcessingLevel(0);
    fx->attachToEvents(&hub);
    for (const auto& [index, value] : parameters)
        fx->setParameter(index, value);
    std::array<Sunfold::IVoice*, kVoices> voices{};
    for (int v = 0; v < kVoices; ++v)
        voices[std::size_t(v)] = fx->startVoice(std::uint8_t(20 + v), 100, 0, nullptr);

    // A different signal for every voice, loud where the effect needs it.
    std::vector<Channels> input(kVoices), work(kVoices);
    for (int v = 0; v < kVoices; ++v)
        for (int i = 0; i < kBlock; ++i) {
            const float t = float(i + v * 37);
            input[std::size_t(v)].left[std::size_t(i)] = level * std::sin(0.031f * t + 0.1f * float(v));
            input[std::size_t(v)].right[std::size_t(i)] = level * std::cos(0.017f * t + 0.2f * float(v));
        }

    KrvTest::AllocationCounter::reset();
    KrvTest::AllocationCounter::setCounting(true);
    Clock::duration elapsed{};
    bool up = true;
    for (auto _ : state) {
        for (int v = 0; v < kVoices; ++v) {
            work[std::size_t(v)].left = input[std::size_t(v)].left;
            work[std::size_t(v)].right = input[std::size_t(v)].right;
        }
        const auto begin = Clock::now();
        if (movingMix) {
            // A new target every block keeps every voice's smoother moving.
            fx->setParameter(Krv::KrvEffect::kDryWet, up ? 0.9f : 0.1f);
            up = !up;
        }
        fx->controlTick();
        for (int v = 0; v < kVoices; ++v) {
            float** channels = work[std::size_t(v)].get();
            voices[std::size_t(v)]->render(channels, channels, 0, kBlock);
        }
        elapsed += Clock::now() - begin;
        benchmark::DoNotOptimize(work[0].left.data());
        benchmark::ClobberMemory();
    }
    KrvTest::AllocationCounter::setCounting(false);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["ns_per_sample"] = seconds * 1e9 / (iterations * kVoices * kBlock);
    state.counters["budget_%"] = 100.0 * seconds / (iterations * kBlock / kRate);
    state.counters["allocs"] =
        KrvTest::AllocationCounter::allocations() + KrvTest::AllocationCounter::deallocations();
    fx->detachFromEvents();
}

void BM_Gain(benchmark::State& state) { runEffect(state, "@Gain", {{5, 0.8f}}, 0.5f, true); }
void BM_GainSettled(benchmark::State& state) { runEffect(state, "@Gain", {{5, 0.8f}}, 0.5f, false); }
void BM_Mono(benchmark::State& state) { runEffect(state, "@Mono", {{5, 0.5f}, {3, 0.7f}}, 0.5f, false); }
void BM_Limiter(benchmark::State& state) { runEffect(state, "@Limiter", {{5, 0.8f}}, 2.0f, false); }
void BM_Phaser(benchmark::State& state)
{
    runEffect(state, "@Phaser", {{5, 0.7f}, {6, 1.0f}, {7, 0.8f}, {8, 0.5f}}, 0.8f, false);
}
void BM_Compressor(benchmark::State& state)
{
    runEffect(state, "@Compressor", {{8, 1.0f}, {9, 0.0f}, {5, 0.2f}}, 2.0f, false);
}
void BM_SineShaperScale1(benchmark::State& state)
{
    runEffect(state, "@SineShaper", {{Krv::SineShaperEffect::kScale, 1.0f}, {Krv::SineShaperEffect::kOffset, 0.3f}},
              1.5f, false);
}

BENCHMARK(BM_Gain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GainSettled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mono)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Limiter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Phaser)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compressor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SineShaperScale1)->Unit(benchmark::kMicrosecond);

// The fast cosine over 4096 phases spread over [-range, range]: its quarter-period fold alone at
// range 4, the period fold as well beyond. items_per_second: calls.
void BM_FastCos4Fold(benchmark::State& state)
{
    const float range = static_cast<float>(state.range(0));
    std::vector<float> phases(4096);
    for (std::size_t i = 0; i < phases.size(); ++i)
        phases[i] = range * (2.0f * float(i) / float(phases.size()) - 1.0f) + 0.37f;
    for (auto _ : state) {
        float sum = 0.0f;
        for (float p : phases)
            sum += Sunfold::Dsp::fastCos4(p);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(phases.size()));
}

BENCHMARK(BM_FastCos4Fold)->Arg(4)->Arg(17)->Arg(1000)->Arg(1 << 20);

} // namespace
