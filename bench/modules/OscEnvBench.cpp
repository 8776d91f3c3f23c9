// The single-cycle oscillator, the envelope and the LFO at 48 kHz in 128-frame blocks, 96 voices.
// Counters: budget_% is the share of the real-time budget one block takes (block time over
// 128 / 48000 s); allocations counts the heap allocations and frees made while timing (must be 0);
// ms_per_rebuild is the main thread's time for one band-limited rebuild.
// Goals: "@SCycle" with aa, Feedback 0: linear read <= 4 %, highQuality <= 10 %; Feedback non-zero,
// highQuality <= 20 %. 96 "@ADSR" plus "lLFO" voices with two links each, ticked once per block:
// <= 1 %. The whole layer (highQuality, envelope, LFO on "Pitch"), 96 voices: <= 15 %. A band-limited
// rebuild (analysis plus 52 tables): <= 20 ms.

#include "support/AllocationCounter.h"
#include "support/MidiEvents.h"
#include "support/TestHostPlugin.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "framework/midi/MidiEventsSource.h"
#include "engine/factory/PluginFactory.h"
#include "framework/modulation/ModulationLink.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"
#include "modules/registry/ModuleList.h"
#include "plugin/description/JsonPluginDescription.h"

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
using Krv::KrvADSR;
using Krv::KrvLFO;
using Krv::Osc::SingleCycleOsc;
namespace Alloc = KrvTest::AllocationCounter;

// The levels of a saw-like cycle: every harmonic at 1 / k.
std::string sawState(bool highQuality)
{
    std::string levels = "[0";
    for (int k = 1; k < 128; ++k)
        levels.append(",").append(std::to_string(1.0 / k));
    levels += "]";
    picojson::value state;
    picojson::parse(state, std::string(R"({"pluginSettings": {"aa": true, "highQuality": )") +
                               (highQuality ? "true" : "false") + R"(}, "levels": )" + levels + "}");
    return state.serialize();
}

class Rig {
public:
    Rig()
    {
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        host.sampleRate = static_cast<float>(kRate);
        host.blockSize = kBlock;
        host.description = &description;
        left.assign(kBlock, 0.0f);
        right.assign(kBlock, 0.0f);
        channels[0] = left.data();
        channels[1] = right.data();
    }
    ~Rig()
    {
        for (Krv::KrvPlugin* m : {static_cast<Krv::KrvPlugin*>(osc.get()), static_cast<Krv::KrvPlugin*>(env.get()),
                                  static_cast<Krv::KrvPlugin*>(lfo.get())})
            if (m)
                m->detachFromEvents();
    }

    void addOsc(bool highQuality, float feedback)
    {
        osc.reset(static_cast<SingleCycleOsc*>(
            Krv::ModulePluginFactory<Krv::KrvOsc>::instance()->createPlugin(&registry, "@SCycle", "osc")));
        osc->attachToEvents(&hub);
        picojson::value state;
        picojson::parse(state, sawState(highQuality));
        osc->loadState(state, true);
        osc->setParameter(Krv::KrvOsc::kLevel, 0.1f);
        osc->setParameter(SingleCycleOsc::kFeedback, feedback);
        for (int i = 0; i < kVoices; ++i)
            osc->noteOn(0, static_cast<std::uint8_t>(16 + i), 100);
    }
    void addModulators()
    {
        env.reset(static_cast<KrvADSR*>(
            Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(&registry, "@ADSR", "env")));
        lfo.reset(static_cast<KrvLFO*>(
            Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(&registry, "lLFO", "lfo")));
        env->attachToEvents(&hub);
        lfo->attachToEvents(&hub);
        lfo->setParameter(KrvLFO::kShape, 0.75f);
        lfo->setParameter(KrvLFO::kSpeed, 0.6f);
        for (int i = 0; i < kVoices; ++i) {
            env->noteOn(0, static_cast<std::uint8_t>(16 + i), 100);
            lfo->noteOn(0, static_cast<std::uint8_t>(16 + i), 100);
        }
    }
    // Two links from each modulator voice to the oscillator voice of the same note: the envelope
    // on "Level" and "Pan", the LFO on "Pitch" and "Tune" (the targets own and delete them).
    void link()
    {
        for (int i = 0; i < kVoices; ++i) {
            auto* target = static_cast<Krv::KrvPlugin::KrvVoice*>(osc->getVoiceManager()->getActiveVoice(i));
            auto* e = static_cast<KrvADSR::Voice*>(env->getVoiceManager()->getActiveVoice(i));
            auto* l = static_cast<KrvLFO::Voice*>(lfo->getVoiceManager()->getActiveVoice(i));
            connect(e, target, Krv::KrvOsc::kLevel, 0);
            connect(e, target, Krv::KrvOsc::kPan, 2);
            connect(l, target, Krv::KrvOsc::kPitch, 0);
            connect(l, target, Krv::KrvOsc::kTune, 0);
        }
    }

    void renderOsc()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        osc->processAdding(nullptr, channels, 0, kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }

    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::unique_ptr<SingleCycleOsc> osc;
    std::unique_ptr<KrvADSR> env;
    std::unique_ptr<KrvLFO> lfo;
    std::vector<float> left, right;
    float* channels[2];

private:
    static void connect(Sunfold::ModulationSource* source, Krv::KrvPlugin::KrvVoice* target, int parameter, int output)
    {
        auto* link = new Sunfold::ModulationLink();
        link->source = source;
        link->target = target;
        link->parameter = static_cast<std::uint32_t>(parameter);
        link->output = output;
        link->settings.amount = 0.2f;
        link->connect();
    }
};

template <class F>
void timed(benchmark::State& state, F&& block)
{
    for (int i = 0; i < 50; ++i)
        block(); // warm-up
    Alloc::reset();
    Alloc::setCounting(true);
    const auto begin = Clock::now();
    for (auto _ : state)
        block();
    const auto elapsed = Clock::now() - begin;
    Alloc::setCounting(false);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    state.counters["budget_%"] = 100.0 * seconds / (static_cast<double>(state.iterations()) * kBlock / kRate);
    state.counters["allocations"] = Alloc::allocations() + Alloc::deallocations();
}

void BM_SCycle(benchmark::State& state, bool highQuality, float feedback)
{
    Rig rig;
    rig.addOsc(highQuality, feedback);
    timed(state, [&] {
        rig.osc->controlTick();
        rig.renderOsc();
    });
}
BENCHMARK_CAPTURE(BM_SCycle, linear, false, 0.0f);
BENCHMARK_CAPTURE(BM_SCycle, highQuality, true, 0.0f);
BENCHMARK_CAPTURE(BM_SCycle, highQuality_feedback, true, 0.5f);

// The modulators' ticks and the targets applying their links; no audio.
void BM_EnvelopeAndLfoTicks(benchmark::State& state)
{
    Rig rig;
    rig.addOsc(false, 0.0f);
    rig.addModulators();
    rig.link();
    timed(state, [&] {
        rig.env->controlTick();
        rig.lfo->controlTick();
        rig.osc->controlTick();
    });
}
BENCHMARK(BM_EnvelopeAndLfoTicks);

// Oscillator (highQuality), envelope and LFO on "Pitch", 96 notes, the modules alone (no layer).
void BM_OscillatorEnvelopeLfo(benchmark::State& state)
{
    Rig rig;
    rig.addOsc(true, 0.0f);
    rig.addModulators();
    rig.link();
    timed(state, [&] {
        rig.env->controlTick();
        rig.lfo->controlTick();
        rig.osc->controlTick();
        rig.renderOsc();
    });
}
BENCHMARK(BM_OscillatorEnvelopeLfo);

// The whole layer through the instrument: "@SCycle" (highQuality, aa), "@ADSR" as the main
// envelope, a per-voice "lLFO" on "Pitch", 96 held notes.
void BM_Layer(benchmark::State& state)
{
    Krv::PluginFactory::instance();
    Krv::registerModuleClasses();
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    host.sampleRate = static_cast<float>(kRate);
    host.blockSize = kBlock;
    host.description = &description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"bench"};
    instrument.attachToEvents(&hub);
    instrument.setActive(true);
    Krv::KrvLayer* layer = nullptr;
    {
        Krv::KrvInstrument::ScopedLock lock(&instrument);
        layer = instrument.getLayers().createModule("", "L1");
        instrument.getLayers().add(layer);
    }
    layer->setPolyphony(kVoices);
    auto* osc = static_cast<SingleCycleOsc*>(layer->addOscillator("@SCycle", "L1.osc"));
    picojson::value state0;
    picojson::parse(state0, sawState(true));
    osc->loadState(state0, true);
    osc->setParameter(Krv::KrvOsc::kLevel, 0.1f);
    auto& modulators = *Krv::ModulePluginFactory<Krv::KrvModulator>::instance();
    auto* env = static_cast<KrvADSR*>(modulators.createPlugin(instrument.getPluginsRegistry(), "@ADSR", "L1.env"));
    layer->addModulator(env);
    env->setParameter(KrvADSR::kAttack, 0.05f);
    env->setParameter(KrvADSR::kSustain, 0.8f);
    auto* lfo = static_cast<KrvLFO*>(modulators.createPlugin(instrument.getPluginsRegistry(), "lLFO", "L1.lfo"));
    lfo->setProcessingLevel(Krv::PerVoice);
    layer->addModulator(lfo);
    lfo->setParameter(KrvLFO::kShape, 0.75f);
    lfo->setParameter(KrvLFO::kSpeed, 0.6f);
    lfo->createLink(osc, Krv::KrvOsc::kPitch, 0);
    std::vector<float> l(kBlock), r(kBlock);
    float* outputs[2] = {l.data(), r.data()};
    {
        // The notes arrive as MIDI in one block, as from the host.
        KrvTest::EventList notes;
        for (int i = 0; i < kVoices; ++i)
            notes.note(i, 0x90, static_cast<std::uint8_t>(16 + i), 100);
        Sunfold::MidiEventsSource source;
        source.set(notes.get());
        instrument.processAddingWithEvents(&source, nullptr, outputs, kBlock);
    }
    Sunfold::MidiEventsSource events;
    double energy = 0.0;
    timed(state, [&] {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        instrument.processAddingWithEvents(&events, nullptr, outputs, kBlock);
        for (float v : l)
            energy += static_cast<double>(v) * v;
        benchmark::DoNotOptimize(l.data());
    });
    state.counters["voices"] = layer->getActiveVoices();
    state.counters["sounding"] = energy > 0.0 ? 1 : 0;
    instrument.detachFromEvents();
}
BENCHMARK(BM_Layer);

// Main thread: analysis of a 2048-sample cycle and the 52 band-limited tables.
void BM_BandLimitedRebuild(benchmark::State& state)
{
    Krv::Osc::WavetableDefinition::Table cycle(2048);
    for (std::uint64_t j = 0; j < cycle.size(); ++j)
        cycle[j] = static_cast<float>(j) / 1024.0f - 1.0f;
    const auto begin = Clock::now();
    for (auto _ : state) {
        auto* definition = new Krv::Osc::WavetableDefinition();
        definition->analyseCycle(cycle);
        definition->levels[0] = 0.0f;
        definition->singleMode = false;
        definition->rebuildTables();
        benchmark::DoNotOptimize(definition->tables.back()->data());
        definition->release();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    state.counters["ms_per_rebuild"] = 1000.0 * seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BandLimitedRebuild)->Unit(benchmark::kMillisecond);

} // namespace
