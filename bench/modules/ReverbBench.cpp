// One matrix reverb at instrument level (level 1, its single voice), 128-frame blocks at 48 kHz.
// One iteration renders one block. Counters: budget_% is the share of the real-time budget the
// block takes (block time over 128 / 48000 s); allocations counts what the rendered blocks
// allocated and freed (it must read 0).
//   BM_ReverbSteady           the steady render
//   BM_ReverbRebuildEveryBlock a geometry rebuild (and tone update) forced at every block, as a
//                              modulated "Room Size" does
//   BM_ReverbWipeBlock         the first block after a bypass, which starts the wipe of the rings
//   BM_ReverbMatrix            the 16 x 16 recirculation matrix alone, per frame: butterfly and the
//                              naive sum
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/registry/ModuleList.h"
#include "support/AllocationCounter.h"
#include "support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
using Clock = std::chrono::steady_clock;
using Reverb = Krv::KrvOrtoVerb;
namespace Counter = KrvTest::AllocationCounter;

// A reverb attached to a hub at 48 kHz, with a stereo block of input.
struct Rig {
    KrvTest::TestHostPlugin host;
    std::unique_ptr<Krv::PluginEvents> hub;
    Sunfold::InternalPluginRegistry registry;
    std::unique_ptr<Reverb> reverb;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    int frame = 0;

    Rig()
    {
        host.sampleRate = static_cast<float>(kRate);
        host.blockSize = kBlock;
        hub = std::make_unique<Krv::PluginEvents>(&host);
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        reverb.reset(static_cast<Reverb*>(
            Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, "@OVERB", "reverb")));
        reverb->attachToEvents(hub.get());
        reverb->setParameter(Reverb::kDryWet, 0.3f);
        // Past the first pass, so that every line sounds.
        for (int b = 0; b < 200; ++b)
            block();
    }
    ~Rig() { reverb->detachFromEvents(); }

    void block()
    {
        for (int i = 0; i < kBlock; ++i, ++frame) {
            left[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(frame % 4096));
            right[static_cast<std::size_t>(i)] = 0.3f * std::cos(0.031f * static_cast<float>(frame % 4096));
        }
        float* buffers[2] = {left.data(), right.data()};
        reverb->processReplacing(buffers, buffers, 0, kBlock);
    }
};

void report(benchmark::State& state, Clock::duration elapsed, int allocations)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["budget_%"] = 100.0 * seconds / (iterations * kBlock / kRate);
    state.counters["allocations"] = allocations;
}

// Runs before() untimed and then one timed block per iteration.
template <class F>
void timedBlocks(benchmark::State& state, Rig& rig, F&& before)
{
    Clock::duration elapsed{};
    Counter::reset();
    for (auto _ : state) {
        before();
        Counter::setCounting(true);
        const auto begin = Clock::now();
        rig.block();
        elapsed += Clock::now() - begin;
        Counter::setCounting(false);
        benchmark::DoNotOptimize(rig.left.data());
    }
    report(state, elapsed, Counter::allocations() + Counter::deallocations());
}

void BM_ReverbSteady(benchmark::State& state)
{
    Rig rig;
    timedBlocks(state, rig, [] {});
}
BENCHMARK(BM_ReverbSteady);

void BM_ReverbRebuildEveryBlock(benchmark::State& state)
{
    Rig rig;
    Reverb::Voice* voice = rig.reverb->getVoice();
    float size = 0.9f;
    timedBlocks(state, rig, [&] {
        // A link hands the voice a new value: the block rebuilds from the module's parameters.
        size = size == 0.9f ? 0.91f : 0.9f;
        voice->setModulatedValue(Reverb::kRoomSize, size);
    });
}
BENCHMARK(BM_ReverbRebuildEveryBlock);

void BM_ReverbWipeBlock(benchmark::State& state)
{
    Rig rig;
    Reverb::Voice* voice = rig.reverb->getVoice();
    timedBlocks(state, rig, [&] { voice->setBypassed(true); });
    state.counters["blocks_per_wipe"] =
        static_cast<double>(Reverb::kNumLines) * Reverb::kRingSize / (kBlock * Reverb::kWipeFloatsPerFrame);
}
BENCHMARK(BM_ReverbWipeBlock);

// The sum over j of (-1)^popcount(j & ~r) t^popcount(j ^ r) y[j] for the 16 permuted rows.
void naiveMatrix(const float* y, const float (&m)[16][16], float* next)
{
    for (int k = 0; k < 16; ++k) {
        float sum = 0.0f;
        for (int j = 0; j < 16; ++j)
            sum += m[k][j] * y[j];
        next[k] = sum;
    }
}

void BM_ReverbMatrix(benchmark::State& state)
{
    const bool butterfly = state.range(0) != 0;
    const float t = 0.6f;
    const int p[16] = {0, 4, 2, 1, 6, 5, 3, 7, 8, 12, 10, 9, 14, 13, 11, 15};
    float m[16][16];
    for (int k = 0; k < 16; ++k)
        for (unsigned j = 0; j < 16; ++j) {
            const unsigned r = static_cast<unsigned>(p[k]);
            m[k][j] = ((std::popcount(j & ~r & 15u) & 1) != 0 ? -1.0f : 1.0f) *
                      std::pow(t, static_cast<float>(std::popcount((j ^ r) & 15u)));
        }
    float y[16], next[16];
    for (int j = 0; j < 16; ++j)
        y[j] = 0.1f * static_cast<float>(j) - 0.7f;
    for (auto _ : state) {
        if (butterfly)
            Reverb::Voice::mixMatrix(y, t, next);
        else
            naiveMatrix(y, m, next);
        benchmark::DoNotOptimize(next);
        y[0] = next[3] * 0.25f;
    }
    state.SetLabel(butterfly ? "butterfly" : "naive");
}
BENCHMARK(BM_ReverbMatrix)->Arg(1)->Arg(0);

} // namespace
