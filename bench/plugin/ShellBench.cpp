// The VST 2 shell's own costs: one block through the AEffect record with an instrument that renders
// nothing (with and without oversampling), the same block carrying a full host list in frame order
// and in reverse, the half-band decimation per output sample at each factor, and how long the
// processing lock is held by a tail insertion and by releaseTailInstruments.
//
// HostList/<descending>: a 512-frame block whose host list holds 4095 controllers spread over its
// frames, handed in frame order (0) or last frame first (1); the block puts them in order for the
// instrument. The two should cost the same within noise.
//
// HostListInTinyPieces/<descending>: the same events, 4096 over 65536 frames, in a block the shell
// cuts into 17-frame pieces (the host announced blocks of 1 frame).
#include <benchmark/benchmark.h>

#include "framework/module/InternalPlugin.h"
#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "plugin/shell/HalfBandDecimator.h"
#include "tests/plugin/shell/TestShell.h"
#include "tests/support/MidiEvents.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 512;

class NullInstrument : public Sunfold::InternalPlugin {
public:
    explicit NullInstrument(const std::string& uid) : InternalPlugin(nullptr, uid) {}
    std::string getPluginKey() override { return "@Null"; }
    std::string getPluginName() override { return "Null"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return 1; }
    std::string getParameterName(int) override { return "None"; }
    void parameterChanged(int, float) override {}
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    bool processReplacing(float**, float** outputs, int offset, int frames) override
    {
        benchmark::DoNotOptimize(outputs[0][offset + frames - 1]);
        return true;
    }
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override
    {
        return processReplacing(inputs, outputs, offset, frames);
    }
};

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A started shell whose pool holds null instruments; the first one is active.
struct Shell {
    explicit Shell(int numDecimators, int instruments = 1)
    {
        // Without a data folder the shell reports its missing configuration; not here.
        Sunfold::setMessageSink([](const Sunfold::MessageBoxRequest&) {});
        Sunfold::MainThread::Lock mainThread;
        shell = new ShellTest::TestShell(&quietHost,
                                         R"({"name":"Shell Bench","vendorName":"Wrenfield","numDecimators":)" +
                                             std::to_string(numDecimators) + "}",
                                         "[]", 0);
        effect = shell->getAeffect();
        for (int i = 0; i < instruments; ++i) {
            auto* instrument = new NullInstrument("null" + std::to_string(i));
            shell->adoptInstrument(instrument);
            instrument->attachToEvents(shell->getEvents());
        }
        shell->setActiveInstrument(shell->takeSpareInstrument());
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, kFrames, nullptr, 0.0f);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    ~Shell() { effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f); }

    ShellTest::TestShell* shell;
    AEffect* effect;
};

void ShellBlock(benchmark::State& state)
{
    Shell s(static_cast<int>(state.range(0)));
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        s.effect->processReplacing(s.effect, nullptr, outputs, kFrames);
        benchmark::DoNotOptimize(left[kFrames - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(ShellBlock)->ArgName("numDecimators")->Arg(0)->Arg(1)->Arg(2);

// Blocks of `frames` frames carrying `count` controllers spread over them, in frame order or last
// frame first (the argument), after the host announced blocks of `announced` frames.
void hostListBlocks(benchmark::State& state, int frames, int count, VstInt32 announced)
{
    const bool descending = state.range(0) != 0;
    Shell s(0);
    s.effect->dispatcher(s.effect, effSetBlockSize, 0, announced, nullptr, 0.0f);
    KrvTest::EventList events;
    for (int i = 0; i < count; ++i) {
        const int at = descending ? count - 1 - i : i;
        events.note(static_cast<int>(std::int64_t{at} * frames / count),
                    0xB0,
                    static_cast<uint8_t>(1 + at % 8),
                    static_cast<uint8_t>(at & 0x7F));
    }
    VstEvents* list = events.get();
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    for (auto _ : state) {
        s.effect->dispatcher(s.effect, effProcessEvents, 0, 0, list, 0.0f);
        s.effect->processReplacing(s.effect, nullptr, outputs, frames);
        benchmark::DoNotOptimize(left[left.size() - 1]);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void HostList(benchmark::State& state)
{
    hostListBlocks(state, kFrames, 4095, kFrames);
}
BENCHMARK(HostList)->ArgName("descending")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void HostListInTinyPieces(benchmark::State& state)
{
    hostListBlocks(state, 65536, 4096, 1);
}
BENCHMARK(HostListInTinyPieces)->ArgName("descending")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Decimation(benchmark::State& state)
{
    namespace Hb = Sunfold::HalfBandDecimator;
    const int stages = static_cast<int>(state.range(0));
    std::vector<float> records(static_cast<std::size_t>(stages) * Hb::kRecordSize);
    for (int s = 0; s < stages; ++s)
        Hb::initRecord(records.data() + static_cast<std::size_t>(s) * Hb::kRecordSize);
    std::vector<float> buffer(static_cast<std::size_t>(kFrames) << stages), out(kFrames);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<float>(i % 64) / 64.0f - 0.5f;
    const std::vector<float> input = buffer;
    for (auto _ : state) {
        std::copy(input.begin(), input.end(), buffer.begin());
        Hb::decimate(records.data(), stages, buffer.data(), out.data(), kFrames);
        benchmark::DoNotOptimize(out[kFrames - 1]);
    }
    // Per sample delivered to the host.
    state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(Decimation)->ArgName("stages")->DenseRange(1, Sunfold::VstPlugin::kMaxOversamplingExponent);

void TailInsertion(benchmark::State& state)
{
    Shell s(0, 2);
    Sunfold::InternalPlugin* fading = s.shell->takeSpareInstrument();
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        s.shell->addTailInstrument(fading);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        s.shell->releaseTailInstruments();
        s.shell->takeSpareInstrument();
    }
}
BENCHMARK(TailInsertion)->UseManualTime();

void ReleaseTailInstruments(benchmark::State& state)
{
    const int tails = Sunfold::VstPlugin::kMaxTailInstruments;
    Shell s(0, tails + 1);
    for (auto _ : state) {
        for (int i = 0; i < tails; ++i)
            s.shell->addTailInstrument(s.shell->takeSpareInstrument());
        const auto begin = std::chrono::steady_clock::now();
        s.shell->releaseTailInstruments();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
    state.counters["tails"] = tails;
}
BENCHMARK(ReleaseTailInstruments)->UseManualTime();

} // namespace
