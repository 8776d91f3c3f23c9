// Patch reading and FX groups:
// - PatchRead: a read of the authored patch fixture (two layers, a group, a bus fed by a send). The
//   reader holds the instrument's lock for nearly all of it, so its time bounds how long the audio
//   thread skips the instrument. Counter "lock_ms" (goal: under one 512-frame block at 48 kHz,
//   10.67 ms).
// - FxGroup/<mode>: one 512-frame block through an FX group of two scale children in each mode,
//   counter "ns_per_frame" and "budget_pct" (the share of the block's real-time budget).

#include "support/MidiEvents.h"
#include "support/TestHostPlugin.h"
#include "support/engine/LayerTestModules.h"
#include "support/engine/VoiceScaleEffect.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/ParallelEffectChain.h"
#include "plugin/description/JsonPluginDescription.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;
constexpr double kBlockSeconds = kFrames / 48000.0;

std::string fixtureText()
{
    std::ifstream in(std::string(KRV_FIXTURE_DIR) + "/patch.krvp", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Rig {
public:
    Rig()
    {
        KrvTest::registerFxTestModules();
        KrvTest::registerLayerTestModules();
        host.sampleRate = kRate;
        host.blockSize = kFrames;
        host.description = &description;
        description.fromString(R"({"name": "Plinkette 2", "vendorName": "Wrenfield"})");
        instrument.attachToEvents(&hub);
        instrument.setActive(true);
    }
    ~Rig() { instrument.detachFromEvents(); }

    Sunfold::MainThread::Lock main;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"bench"};
};

void PatchRead(benchmark::State& state)
{
    Rig rig;
    const std::string text = fixtureText();
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = rig.instrument.fromString(text);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(ok);
    }
    state.counters["lock_ms"] = 1e3 * total / static_cast<double>(state.iterations());
}
BENCHMARK(PatchRead)->Unit(benchmark::kMillisecond);

void FxGroup(benchmark::State& state)
{
    Rig rig;
    const float modes[] = {0.0f, 1.0f / 3.0f, 2.0f / 3.0f, 1.0f};
    auto* group = dynamic_cast<Krv::ParallelEffectChain*>(rig.instrument.addEffect("@ParallelChain"));
    {
        Krv::KrvInstrument::ScopedLock lock(&rig.instrument);
        picojson::value v;
        picojson::parse(v, std::string(R"({"path": "@ParallelChain", "uid": "G", "mods": [], "fxs": {"a": [)") +
                               KrvTest::scaleState("A", 0.5f) + "," + KrvTest::scaleState("B", 0.25f) + "]}}");
        group->read(v);
    }
    group->setParameter(Krv::ParallelEffectChain::kMode, modes[state.range(0)]);
    std::vector<float> left(kFrames);
    std::vector<float> right(kFrames);
    float* buffers[2] = {left.data(), right.data()};
    for (auto _ : state) {
        // A fresh block each time: processed in place over and over, the signal would decay into
        // denormals and measure those instead.
        std::fill(left.begin(), left.end(), 0.25f);
        std::fill(right.begin(), right.end(), -0.25f);
        group->processReplacing(buffers, buffers, 0, kFrames);
        benchmark::ClobberMemory();
    }
    state.SetLabel(group->getParameterDisplay(Krv::ParallelEffectChain::kMode, modes[state.range(0)]));
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kFrames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["budget_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlockSeconds * 1e-2,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(FxGroup)->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();
