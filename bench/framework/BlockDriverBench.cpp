// The cost of the empty pipeline, so that later modules can be compared with it: the block
// driver's own overhead (a module that renders nothing) and 96 voices of a minimal sine voice.
#include <benchmark/benchmark.h>

#include "framework/events/LocalEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/module/InternalPlugin.h"
#include "tests/support/MidiEvents.h"
#include "tests/support/TestHostPlugin.h"
#include "tests/support/TestVoices.h"

#include <vector>

using namespace Sunfold;

namespace {

// Drives processWithEvents() on two modules, one that produces no sound and one that keeps its
// voices sounding. For the empty module, the callbacks contain little more than compiler barriers,
// so the time left is that of cutting the block up and delivering events and ticks. The synth gets
// an empty event source, so its notes have to be started before the loop. Both attach to a hub
// before any processing.
constexpr int kFrames = 512;

class EmptyModule : public InternalPlugin {
public:
    EmptyModule(InternalPluginRegistry* registry, int period) : InternalPlugin(registry, "empty"), period_(period) {}
    int getControlPeriod() override { return period_; }
    std::string getPluginKey() override { return "@Empty"; }
    std::string getPluginName() override { return "Empty"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return 0; }
    std::string getParameterName(int) override { return {}; }
    void parameterChanged(int, float) override {}
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    void processMidiMessage(const uint8_t* bytes) override { benchmark::DoNotOptimize(bytes[0]); }
    bool processReplacing(float**, float** outputs, int offset, int frames) override
    {
        // Touches the last frame of the given range without writing a signal. For offset 480 and
        // 32 frames that is index 511; a range of zero frames at offset 0 would index before the
        // buffer.
        benchmark::DoNotOptimize(outputs[0][offset + frames - 1]);
        return true;
    }
    // Nothing is rendered, so there is nothing to mix and the replacing path serves for both.
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override
    {
        return processReplacing(inputs, outputs, offset, frames);
    }
    void controlTick() override { benchmark::ClobberMemory(); }

private:
    int period_;
};

void BM_BlockDriver(benchmark::State& state)
{
    const int numEvents = int(state.range(0));
    const int period = int(state.range(1));
    KrvTest::TestHostPlugin host;
    LocalEvents hub(&host);
    InternalPluginRegistry registry;
    EmptyModule module(&registry, period);
    module.attachToEvents(&hub);
    KrvTest::EventList list;
    // Spreads the events evenly: 64 events fall 8 frames apart, at 0, 8 and so on up to 504. The
    // status byte cycles through the 16 channels.
    for (int i = 0; i < numEvents; ++i)
        list.note(i * kFrames / (numEvents ? numEvents : 1), uint8_t(0x90 | (i & 15)), uint8_t(i & 127), 100);
    // The shell's shape: an aggregator of three sources, the host's events in the first.
    MidiEventsAggregator events;
    events.addSource();
    events.addSource();
    events.addSource();
    events.getSource(0).set(list.get());
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state)
        module.processWithEvents(&events, nullptr, outs, kFrames);
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
// The first two cases differ only in events, the last two only in control period, so each pair
// isolates one cost.
BENCHMARK(BM_BlockDriver)->ArgNames({"events", "period"})->Args({64, 32})->Args({0, 32})->Args({0, 0});

void BM_NinetySixSineVoices(benchmark::State& state)
{
    KrvTest::TestHostPlugin host;
    LocalEvents hub(&host);
    InternalPluginRegistry registry;
    KrvTest::TestSynth synth(&registry, "synth");
    synth.attachToEvents(&hub);
    // No channel and key pair repeats. Keys run from 20 to 109 and start over at n = 90, but that
    // note is on channel 10, while n = 0 used channel 0.
    for (int n = 0; n < KrvTest::TestSynth::kVoices; ++n)
        synth.noteOn(uint8_t(n % 16), uint8_t(20 + n % 90), 100);
    MidiEventsSource none;
    std::vector<float> left(kFrames), right(kFrames);
    float* outs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        synth.processWithEvents(&none, nullptr, outs, kFrames);
        benchmark::DoNotOptimize(left.data());
    }
    // Checked after the loop, since a voice that ended early would make the blocks look cheaper
    // than a full set.
    if (synth.getVoiceManager()->getActiveCount() != KrvTest::TestSynth::kVoices)
        state.SkipWithError("voices were lost");
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.counters["voice-frames/s"] =
        benchmark::Counter(double(state.iterations()) * kFrames * KrvTest::TestSynth::kVoices, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NinetySixSineVoices);

} // namespace
