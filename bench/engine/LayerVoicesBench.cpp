// Layer voices: the render cost per 512-frame block at 48 kHz of 1, 16, 64 and 96 held notes of a
// layer with the test sine and the test envelope as main envelope, as a share of the block's
// real-time budget (counter "budget_pct") and per voice ("per_voice", seconds per voice and block);
// and the cost of a burst of 64 note-ons with two per-note links per voice. Goal: 64 voices under
// 2 % of the block (10.67 ms, about 213 us). (The library prints budget_pct with a seconds suffix:
// read "1.2s" as 1.2 %.)

#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"
#include "support/engine/LayerTestModules.h"
#include "support/engine/TestEffects.h"

#include "engine/events/PluginEvents.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/layer/LayerVoiceManager.h"
#include "framework/midi/MidiEventsSource.h"
#include "plugin/description/JsonPluginDescription.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

class Rig {
public:
    explicit Rig(bool links)
    {
        KrvTest::registerEngineTestModules();
        KrvTest::registerLayerTestModules();
        host.sampleRate = kRate;
        host.blockSize = kFrames;
        host.description = &description;
        instrument.attachToEvents(&hub);
        instrument.setActive(true);
        {
            Krv::KrvInstrument::ScopedLock lock(&instrument);
            layer = instrument.getLayers().createModule("", "L");
            instrument.getLayers().add(layer);
        }
        layer->setPolyphony(96);
        sine = static_cast<KrvTest::TestSineOsc*>(layer->addOscillator(KrvTest::kTestSine, "L.sine"));
        layer->addModulator(new KrvTest::TestEnvelope(instrument.getPluginsRegistry(), "L.env"));
        if (links) {
            auto* perVoice = new KrvTest::TestModulator(instrument.getPluginsRegistry(), "L.mod");
            perVoice->setProcessingLevel(Krv::PerVoice);
            layer->addModulator(perVoice);
            perVoice->createLink(sine, Krv::KrvOsc::kLevel, 0);
            auto* global = new KrvTest::TestModulator(instrument.getPluginsRegistry(), "L.gmod");
            global->setProcessingLevel(Krv::AfterVoices);
            layer->addModulator(global);
            global->createLink(sine, Krv::KrvOsc::kPan, 1);
        }
        left.assign(kFrames, 0.0f);
        right.assign(kFrames, 0.0f);
    }
    ~Rig() { instrument.detachFromEvents(); }

    void block()
    {
        float* outputs[2] = {left.data(), right.data()};
        instrument.processAddingWithEvents(nullptr, nullptr, outputs, kFrames);
    }

    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    Krv::PluginEvents hub{&host};
    Krv::KrvInstrument instrument{"bench"};
    Krv::KrvLayer* layer = nullptr;
    KrvTest::TestSineOsc* sine = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

void BM_LayerVoicesRender(benchmark::State& state)
{
    const int voices = static_cast<int>(state.range(0));
    Rig rig(false);
    for (int k = 0; k < voices; ++k) {
        const std::uint8_t on[4] = {0x90, static_cast<std::uint8_t>(16 + k), 100, 0};
        rig.layer->processMidiMessage(on);
    }
    rig.block();
    if (rig.layer->getActiveVoices() != voices)
        state.SkipWithError("the notes did not all start");
    for (auto _ : state) {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
    }
    const double budgetPercent = double(kFrames) / double(kRate) / 100.0;
    state.counters["budget_pct"] =
        benchmark::Counter(budgetPercent, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["per_voice"] =
        benchmark::Counter(double(voices), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayerVoicesRender)->Arg(1)->Arg(16)->Arg(64)->Arg(96);

void BM_NoteOnBurst64WithTwoLinks(benchmark::State& state)
{
    Rig rig(true);
    for (auto _ : state) {
        for (int k = 0; k < 64; ++k)
            rig.layer->noteOn(0, static_cast<std::uint8_t>(30 + k), 100);
        state.PauseTiming();
        if (rig.layer->getActiveVoices() != 64)
            state.SkipWithError("the notes did not all start");
        rig.layer->getLayerVoiceManager()->stopVoices(true);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NoteOnBurst64WithTwoLinks);

} // namespace
