// The filter and delay-line modules at 48 kHz in 128-frame blocks, driven through their voices as a
// layer drives them: 96 voices at level 0 (each voice on its own buffer pair, one control tick per
// block), or one voice at instrument level. Counters: budget_% is the share of the real-time budget
// an iteration takes (its time over 128 / 48000 s); allocations counts heap allocations on the
// rendering thread during the timed loop (it must read 0); reserved_kB is the memory one voice's
// delay lines hold.
//
// A per-voice LFO link is stood in for by setting each voice's modulated "Cutoff" from its own sine
// at every control tick, which is what a link does.
#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/plugin/KrvVoice.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvWaveguide.h"
#include "modules/registry/ModuleList.h"
#include "support/AllocationCounter.h"
#include "support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kVoices = 96;
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;

using Clock = std::chrono::steady_clock;
namespace Counter = KrvTest::AllocationCounter;

// A hub at 48 kHz with the modules registered, and one effect attached to it.
struct Rig {
    KrvTest::TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::vector<Krv::KrvEffect*> effects;

    Rig()
    {
        host.sampleRate = static_cast<float>(kRate);
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }
    ~Rig()
    {
        for (Krv::KrvEffect* fx : effects) {
            fx->detachFromEvents();
            delete fx;
        }
    }
    Krv::KrvEffect* make(const char* id, int level)
    {
        Krv::KrvEffect* fx = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(
            &registry, id, std::string(id) + std::to_string(effects.size()));
        fx->setProcessingLevel(level);
        fx->attachToEvents(&hub);
        effects.push_back(fx);
        return fx;
    }
};

// One buffer pair per voice, refilled with a fresh signal before every block.
struct Buffers {
    std::vector<std::vector<float>> left, right;
    std::vector<float> sourceL, sourceR;

    explicit Buffers(int voices)
        : left(static_cast<std::size_t>(voices), std::vector<float>(kBlock)),
          right(static_cast<std::size_t>(voices), std::vector<float>(kBlock)), sourceL(kBlock), sourceR(kBlock)
    {
        for (int i = 0; i < kBlock; ++i) {
            sourceL[static_cast<std::size_t>(i)] = 0.3f * std::sin(0.05f * static_cast<float>(i));
            sourceR[static_cast<std::size_t>(i)] = 0.3f * std::cos(0.031f * static_cast<float>(i));
        }
    }
};

void report(benchmark::State& state, Clock::duration elapsed, int allocations)
{
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["budget_%"] = 100.0 * seconds / (iterations * kBlock / kRate);
    state.counters["allocations"] = allocations;
}

// Renders one block of every active voice, each on its own buffers, then one control tick.
void renderVoices(Krv::KrvEffect* fx, Buffers& b)
{
    Sunfold::IVoiceManager* manager = fx->getVoiceManager();
    const int n = manager->getActiveCount();
    for (int v = 0; v < n; ++v) {
        auto& l = b.left[static_cast<std::size_t>(v)];
        auto& r = b.right[static_cast<std::size_t>(v)];
        std::copy(b.sourceL.begin(), b.sourceL.end(), l.begin());
        std::copy(b.sourceR.begin(), b.sourceR.end(), r.begin());
        float* buffers[2] = {l.data(), r.data()};
        manager->getActiveVoice(v)->render(buffers, buffers, 0, kBlock);
        benchmark::DoNotOptimize(l.data());
    }
    fx->controlTick();
}

void startVoices(Krv::KrvEffect* fx)
{
    for (int n = 0; n < kVoices; ++n)
        fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 100);
}

// 96 voices at level 0; with modulate, each voice's "Cutoff" follows its own 2 Hz sine, set once
// per control tick.
void voices(benchmark::State& state, const char* id, bool modulate)
{
    Rig rig;
    Krv::KrvEffect* fx = rig.make(id, 0);
    startVoices(fx);
    Buffers b(kVoices);
    Sunfold::IVoiceManager* manager = fx->getVoiceManager();
    double phase = 0.0;
    Counter::reset();
    Counter::setCounting(true);
    const auto begin = Clock::now();
    for (auto _ : state) {
        if (modulate) {
            phase += 2.0 * M_PI * 2.0 * kBlock / kRate;
            for (int v = 0; v < manager->getActiveCount(); ++v) {
                auto* voice = static_cast<Krv::KrvPlugin::KrvVoice*>(manager->getActiveVoice(v));
                voice->setModulatedValue(5, 0.5f + 0.3f * static_cast<float>(std::sin(phase + 0.1 * v)));
            }
        }
        renderVoices(fx, b);
    }
    const auto elapsed = Clock::now() - begin;
    Counter::setCounting(false);
    report(state, elapsed, Counter::allocations() + Counter::deallocations());
}

void BM_Svf12Steady(benchmark::State& state) { voices(state, "@SVF", false); }
void BM_Svf24Steady(benchmark::State& state) { voices(state, "@SVF2", false); }
void BM_Svf24Modulated(benchmark::State& state) { voices(state, "@SVF2", true); }
void BM_Butter24Modulated(benchmark::State& state) { voices(state, "@TRF", true); }
void BM_Chorus(benchmark::State& state) { voices(state, "@Chorus", false); }
void BM_Waveguide(benchmark::State& state) { voices(state, "@Waveguide", false); }
BENCHMARK(BM_Svf12Steady);
BENCHMARK(BM_Svf24Steady);
BENCHMARK(BM_Svf24Modulated);
BENCHMARK(BM_Butter24Modulated);
BENCHMARK(BM_Chorus);
BENCHMARK(BM_Waveguide);

// The block that starts 96 waveguide voices and 96 delay voices at once (their note-on resets wipe
// every line) and renders them.
void BM_StartNinetySixWaveguideAndDelayVoices(benchmark::State& state)
{
    Rig rig;
    Krv::KrvEffect* waveguide = rig.make("@Waveguide", 0);
    Krv::KrvEffect* delay = rig.make("@Delay", 0);
    Buffers b(kVoices);
    Clock::duration elapsed{};
    Counter::reset();
    Counter::setCounting(true);
    for (auto _ : state) {
        // Voices that played a block before, so that every start wipes used lines.
        state.PauseTiming();
        waveguide->getVoiceManager()->stopVoices(true);
        delay->getVoiceManager()->stopVoices(true);
        state.ResumeTiming();
        const auto begin = Clock::now();
        startVoices(waveguide);
        startVoices(delay);
        renderVoices(waveguide, b);
        renderVoices(delay, b);
        elapsed += Clock::now() - begin;
    }
    Counter::setCounting(false);
    report(state, elapsed, Counter::allocations() + Counter::deallocations());
    auto* wv = static_cast<Krv::KrvWaveguide::Voice*>(waveguide->getVoiceManager()->getActiveVoice(0));
    auto* dv = static_cast<Krv::KrvDelay::Voice*>(delay->getVoiceManager()->getActiveVoice(0));
    state.counters["waveguide_reserved_kB"] =
        4.0 * wv->leftUnit.lineA.reserved() * sizeof(float) / 1024.0; // four lines per voice
    state.counters["delay_reserved_kB"] = 2.0 * dv->leftLine.reserved() * sizeof(float) / 1024.0;
}
BENCHMARK(BM_StartNinetySixWaveguideAndDelayVoices);

// "@Delay" as one voice at instrument level.
void BM_DelayGlobal(benchmark::State& state)
{
    Rig rig;
    Krv::KrvEffect* fx = rig.make("@Delay", 1);
    Buffers b(1);
    Counter::reset();
    Counter::setCounting(true);
    const auto begin = Clock::now();
    for (auto _ : state)
        renderVoices(fx, b);
    const auto elapsed = Clock::now() - begin;
    Counter::setCounting(false);
    report(state, elapsed, Counter::allocations() + Counter::deallocations());
}
BENCHMARK(BM_DelayGlobal);

} // namespace
