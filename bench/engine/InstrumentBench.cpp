// The instrument's cost per 512-frame block at 48 kHz, as a share of the block's real-time budget
// (counter "budget_pct"): with 8 idle layers (the skip path) and with 8 sounding layers of level-1
// test effects. Goal for the idle instrument: under 0.1 %. (The library prints the counter with
// a seconds suffix: read "0.0122s" as 0.0122 %.)

#include "support/TestHostPlugin.h"
#include "support/engine/TestEffects.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "framework/midi/MidiEventsSource.h"
#include "plugin/description/JsonPluginDescription.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Measures whole instrument blocks in two states that differ only in how Rig prepares its layers.
// Rig's constructor connects host, hub and instrument, then adds the layers, and for the sounding
// case also gives each one a tail effect followed by a scale effect. run() then times nothing but
// repeated block() calls on that finished rig.
constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;
constexpr int kLayers = 8;

std::string uid(const char* prefix, const std::string& number)
{
    std::string text(prefix);
    text.append(number);
    return text;
}

class Rig {
public:
    explicit Rig(bool sounding)
    {
        KrvTest::registerEngineTestModules();
        host.sampleRate = kRate;
        host.blockSize = kFrames;
        host.description = &description;
        instrument.attachToEvents(&hub);
        instrument.setActive(true);
        for (int i = 0; i < kLayers; ++i) {
            const std::string n = std::to_string(i);
            // Taken anew for each layer, and held until that layer is added and fully set up.
            Krv::KrvInstrument::ScopedLock lock(&instrument);
            Krv::KrvLayer* layer = instrument.getLayers().createModule("", uid("L", n));
            instrument.getLayers().add(layer);
            if (!sounding)
                continue;
            layer->getLayerSettings().alwaysPlaying = true;
            auto* tail = new KrvTest::TailEffect(instrument.getPluginsRegistry(), uid("tail", n));
            tail->setProcessingLevel(1);
            // Far longer than a run: 1 << 30 frames are 2,097,152 blocks of 512, about 6.2 hours
            // at 48 kHz.
            tail->tailFrames = 1 << 30;
            tail->trigger();
            layer->addEffect(tail);
            auto* scale = new KrvTest::ScaleEffect(instrument.getPluginsRegistry(), uid("scale", n));
            scale->setProcessingLevel(1);
            scale->factor = 0.5f;
            layer->addEffect(scale);
            layer->setProducingSound(true);
        }
        left.assign(kFrames, 0.0f);
        right.assign(kFrames, 0.0f);
    }
    ~Rig() { instrument.detachFromEvents(); }

    void block()
    {
        float* outputs[2] = {left.data(), right.data()};
        instrument.processAddingWithEvents(&events, nullptr, outputs, kFrames);
    }

    // Order matters: the hub is built on the host and members are destroyed in reverse, so the
    // instrument goes before the hub and the host.
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"bench"};
    Sunfold::MidiEventsSource events;
    std::vector<float> left;
    std::vector<float> right;
};

void run(benchmark::State& state, bool sounding)
{
    Rig rig(sounding);
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    // The counter flags turn this into time per block divided by the value. 512 / 48000 / 100 is
    // about 0.0001067 s, one percent of a block, so a block that takes 1.067 us reads as 0.01.
    const double budgetPercent = double(kFrames) / double(kRate) / 100.0;
    state.counters["budget_pct"] =
        benchmark::Counter(budgetPercent, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_InstrumentIdleLayers(benchmark::State& state)
{
    run(state, false);
}
BENCHMARK(BM_InstrumentIdleLayers);

void BM_InstrumentLevelOneEffectLayers(benchmark::State& state)
{
    run(state, true);
}
BENCHMARK(BM_InstrumentLevelOneEffectLayers);

} // namespace
