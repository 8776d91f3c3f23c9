// The effect base's per-sample cost: a level-1 effect voice that crossfades dry and wet signal with
// the dry/wet smoother over one 512-frame block at 48 kHz, once while the mix glides and once while
// it is settled. Counter "budget_pct": the share of the block's real-time budget.

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "tests/support/TestHostPlugin.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kFrames = 512;
constexpr float kRate = 48000.0f;

const Krv::KrvPluginInfo kInfo{"@BenchDryWet", "Bench Dry/Wet", "Test", 0x18};

// Wet signal: the input inverted, mixed by the smoothed "Dry/Wet".
class BenchEffect : public Krv::KrvEffect {
public:
    class Voice : public Krv::KrvEffect::VoiceWithDryWetDezipper<Krv::KrvPlugin::KrvVoice> {
    public:
        using VoiceWithDryWetDezipper::VoiceWithDryWetDezipper;
        int getNumOutputChannels() override { return 2; }
        void start() override
        {
            VoiceWithDryWetDezipper::start();
            setupDezipper(50.0f);
        }
        bool render(float** inputs, float** outputs, int offset, int count) override
        {
            for (int i = offset; i < offset + count; ++i) {
                const float w = dryWet.next();
                outputs[0][i] = mix(inputs[0][i], -inputs[0][i], w);
                outputs[1][i] = mix(inputs[1][i], -inputs[1][i], w);
            }
            return true;
        }
    };

    using KrvEffect::KrvEffect;
    const Krv::KrvPluginInfo* getPluginInfo() override { return &kInfo; }
    std::string getPluginKey() override { return kInfo.id; }
    std::string getPluginName() override { return kInfo.name; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override { return makeVoiceManager<Voice>(); }
};

void runBlocks(benchmark::State& state, bool gliding)
{
    KrvTest::TestHostPlugin host;
    host.sampleRate = kRate;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    auto fx = std::make_unique<BenchEffect>(&registry, "fx");
    fx->setProcessingLevel(1);
    fx->attachToEvents(&hub);
    std::vector<float> left(kFrames, 0.25f), right(kFrames, -0.25f);
    float* buffers[2] = {left.data(), right.data()};
    bool up = true;
    for (auto _ : state) {
        if (gliding) {
            // A new target every block keeps the smoother moving.
            fx->setParameter(Krv::KrvEffect::kDryWet, up ? 0.9f : 0.1f);
            up = !up;
        }
        fx->processReplacing(buffers, buffers, 0, kFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    fx->detachFromEvents();
    // Per-block time over the block's duration, in percent.
    const double budgetPercent = double(kFrames) / double(kRate) / 100.0;
    state.counters["budget_pct"] =
        benchmark::Counter(budgetPercent, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_DryWetBlockGliding(benchmark::State& state) { runBlocks(state, true); }
void BM_DryWetBlockSettled(benchmark::State& state) { runBlocks(state, false); }

BENCHMARK(BM_DryWetBlockGliding);
BENCHMARK(BM_DryWetBlockSettled);

} // namespace
