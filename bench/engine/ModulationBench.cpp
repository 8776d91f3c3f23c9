// The control-rate modulation pass of one module: 96 active voices, 8 linked parameters per voice,
// 4 links per parameter. One iteration is one control tick of the module.

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/modulation/ModulationLink.h"
#include "framework/modulation/ModulationSource.h"
#include "tests/support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Times a module's controlTick() while every link has a fresh source value to deliver. The setup
// starts one note per voice, then connects links from one shared BenchSource to each active
// voice's own parameters. In the loop the source advances first and the module ticks second, so a
// changed value reaches the links before each pass. Rendering is never called, which leaves audio
// cost out of the figure.
constexpr int kVoices = 96;
constexpr int kLinkedParameters = 8;
constexpr int kLinksPerParameter = 4;

const Krv::KrvPluginInfo kInfo{"@BenchFx", "Bench Fx", "Test", 0x08};

class BenchVoice : public Krv::KrvPlugin::KrvVoice {
public:
    using KrvVoice::KrvVoice;
    float sum = 0.0f;
    int getNumOutputChannels() override { return 1; }
    bool render(float**, float**, int, int) override { return true; }
    // What a DSP voice does with a changed value: a little arithmetic.
    void parameterChanged(int index, float value) override
    {
        sum += value;
        KrvVoice::parameterChanged(index, value);
    }
};

class BenchModule : public Krv::KrvEffect {
public:
    using KrvEffect::KrvEffect;
    const Krv::KrvPluginInfo* getPluginInfo() override { return &kInfo; }
    std::string getPluginKey() override { return kInfo.id; }
    std::string getPluginName() override { return kInfo.name; }
    int getNumInputs() override { return 2; }
    int getNumOutputs() override { return 2; }
    // The linked parameters follow the common ones, so their indices run from kNumCommonParameters
    // to kNumCommonParameters + 7.
    int getNumParameters() override { return kNumCommonParameters + kLinkedParameters; }
    std::string getParameterName(int) override { return "p"; }
    float getParameterDefault(int index) override { return index < kNumCommonParameters ? KrvEffect::getParameterDefault(index) : 0.5f; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<BenchVoice>(this, 2, kVoices);
    }
};

// Four outputs that move a little at every tick.
class BenchSource : public Sunfold::ModulationSource {
public:
    float values[kLinksPerParameter] = {0.1f, 0.4f, 0.6f, 0.9f};
    float output(int index) override { return values[index]; }
    // Each call changes every value: it adds 0.01, or returns to 0 once the value is above 0.99.
    // Without this, ticks would see unchanged sources.
    void advance()
    {
        for (float& v : values)
            v = v > 0.99f ? 0.0f : v + 0.01f;
    }
};

void BM_ApplyModulations(benchmark::State& state)
{
    KrvTest::TestHostPlugin host;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    // Declared before the module, so it is destroyed after it; the links hold its address.
    BenchSource source;
    auto module = std::make_unique<BenchModule>(&registry, "bench");
    module->attachToEvents(&hub);
    // The notes are the distinct numbers 0 to 95 on one channel, and none is released. The links
    // below go only to voices already active, so this must come first.
    for (int note = 0; note < kVoices; ++note)
        module->noteOn(0, static_cast<std::uint8_t>(note), 100);
    const int modes[kLinksPerParameter] = {0, 1, 2, 0};
    module->forEachActiveVoice([&](Krv::KrvPlugin::KrvVoice* voice) {
        for (int p = 0; p < kLinkedParameters; ++p) {
            for (int l = 0; l < kLinksPerParameter; ++l) {
                // Made once per voice, parameter and output: 96 * 8 * 4 = 3072 links. All fields
                // are filled in before connect().
                auto* link = new Sunfold::ModulationLink();
                link->source = &source;
                link->target = voice;
                link->parameter = static_cast<std::uint32_t>(Krv::KrvPlugin::kNumCommonParameters + p);
                link->output = l;
                link->settings.mode = modes[l];
                link->settings.amount = 0.5f;
                link->connect();
            }
        }
    });
    for (auto _ : state) {
        source.advance();
        module->controlTick();
    }
    // Counts links, not ticks: one iteration adds 3072 items.
    state.SetItemsProcessed(state.iterations() * kVoices * kLinkedParameters * kLinksPerParameter);
    state.counters["voices"] = module->getVoiceManager()->getActiveCount();
    module->detachFromEvents();
}
BENCHMARK(BM_ApplyModulations);

} // namespace
