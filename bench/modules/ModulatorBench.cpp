// The modulators at 48 kHz in 128-frame blocks: 96 per-voice voices of "lXY" (the position moving
// every block), "@SMO" (a new target every block), "nVel" and "lFreeDrawStepper" (looping), each
// voice with four links to two parameters of its note's voice of a per-voice smoother. One iteration
// is one control tick of the modulator and of the smoother that applies the links. Counters: budget_% is the share
// of the real-time budget (128 / 48000 s per block) an iteration takes; allocations is what the
// timed loop allocated (the goal is 0).
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/modulation/ModulationLink.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "modules/mod/KrvSmoother.h"
#include "modules/mod/KrvXYControl.h"
#include "modules/registry/ModuleList.h"
#include "support/AllocationCounter.h"
#include "support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kVoices = 96;
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
using Clock = std::chrono::steady_clock;
namespace Counter = KrvTest::AllocationCounter;

void run(benchmark::State& state, const char* id)
{
    KrvTest::TestHostPlugin host;
    host.sampleRate = static_cast<float>(kRate);
    host.blockSize = kBlock;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    Krv::PluginFactory::instance();
    Krv::registerModuleClasses();

    std::unique_ptr<Krv::KrvModulator> mod(
        Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(&registry, id, "mod"));
    // The link targets: the voices of a per-voice smoother ("Mod amount" and "Amount").
    std::unique_ptr<Krv::KrvModulator> fx(
        Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(&registry, "@SMO", "target"));
    mod->setProcessingLevel(Krv::PerVoice);
    fx->setProcessingLevel(Krv::PerVoice);
    mod->attachToEvents(&hub);
    fx->attachToEvents(&hub);
    if (auto* fd = dynamic_cast<Krv::KrvFreedrawCurve*>(mod.get())) {
        fd->randomize();
        fd->setParameter(Krv::KrvFreedrawCurve::kLoop, 2.0f / 3.0f);
        fd->setParameter(Krv::KrvFreedrawCurve::kTime, 0.1f);
    }
    for (int note = 0; note < kVoices; ++note) {
        mod->noteOn(0, static_cast<std::uint8_t>(note + 16), static_cast<std::uint8_t>(note + 20));
        fx->noteOn(0, static_cast<std::uint8_t>(note + 16), 100);
    }
    // Four links per note: two parameters of the target voice from the first two outputs.
    std::vector<std::unique_ptr<Sunfold::ModulationLink>> links;
    Sunfold::IVoiceManager* sources = mod->getVoiceManager();
    Sunfold::IVoiceManager* targets = fx->getVoiceManager();
    const int outputs = mod->getNumOutputs();
    for (int v = 0; v < kVoices; ++v) {
        auto* source = dynamic_cast<Krv::KrvModulator::ModulatorVoice*>(sources->getActiveVoice(v));
        auto* target = dynamic_cast<Krv::KrvPlugin::KrvVoice*>(targets->getActiveVoice(v));
        for (int k = 0; k < 4; ++k) {
            auto link = std::make_unique<Sunfold::ModulationLink>();
            link->source = source;
            link->target = target;
            link->parameter = k % 2 == 0 ? 3u : static_cast<std::uint32_t>(Krv::KrvSmoother::kAmount);
            link->output = (k / 2) % outputs;
            link->connect();
            links.push_back(std::move(link));
        }
    }

    auto* xy = dynamic_cast<Krv::KrvXYControl*>(mod.get());
    auto* smo = dynamic_cast<Krv::KrvSmoother*>(mod.get());
    int block = 0;
    Counter::reset();
    Counter::setCounting(true);
    const auto begin = Clock::now();
    for (auto _ : state) {
        ++block;
        if (xy)
            xy->setParameter(Krv::KrvXYControl::kX, static_cast<float>(block % 100) * 0.01f);
        if (smo && block % 64 == 0)
            smo->setParameter(Krv::KrvSmoother::kAmount, static_cast<float>((block / 64) % 2));
        mod->controlTick();
        fx->controlTick();
    }
    const auto elapsed = Clock::now() - begin;
    Counter::setCounting(false);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["budget_%"] = 100.0 * seconds / (iterations * kBlock / kRate);
    state.counters["allocations"] = Counter::allocations() + Counter::deallocations();

    for (auto& link : links)
        link->disconnect();
    links.clear();
    mod->detachFromEvents();
    fx->detachFromEvents();
}

void BM_XYControl(benchmark::State& state) { run(state, "lXY"); }
void BM_Smoother(benchmark::State& state) { run(state, "@SMO"); }
void BM_NoteVelocity(benchmark::State& state) { run(state, "nVel"); }
void BM_FreedrawLooping(benchmark::State& state) { run(state, "lFreeDrawStepper"); }

BENCHMARK(BM_XYControl);
BENCHMARK(BM_Smoother);
BENCHMARK(BM_NoteVelocity);
BENCHMARK(BM_FreedrawLooping);

} // namespace
