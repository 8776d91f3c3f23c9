// The adapter's cost per block: its render procedure over a stub effect that returns at once,
// against calling the stub's processReplacing directly; with 0 and 600 MIDI packets a block.
#include "aax/LinkedPlugin.h"
#include "aax/StubEffect.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace AaxTest;

// Setup builds one plug-in library and one instance over the stub, and its destructor takes them
// down. Both benchmarks build their own Setup outside the timed loop, so loading and registration
// are not measured. The direct benchmark needs it too, because that is what creates the effect it
// then calls.
struct Setup {
    Setup(int32_t frames, uint32_t packets)
    {
        stubConfig() = StubConfig{};
        stubConfig().record = false;
        stubConfig().returnAtOnce = true;
        library = std::make_unique<AaxTestHost::AaxPluginLibrary>(linkedEntryPoints());
        library->startup();
        library->registerPlugin();
        instance = std::make_unique<AaxTestHost::AaxInstance>(library->effect(), 0, 48000.0f, frames);
        // The modulo keeps the first argument below the block length and needs frames above zero.
        // With 64 frames, packet 63 gets 63 and packet 64 starts again at 0.
        for (uint32_t n = 0; n < packets; ++n)
            list.push_back(packet(n % static_cast<uint32_t>(frames), 0x90, 60, 100));
        instance->midiIn().setPackets(list);
        bufferLength = frames;
        instance->context()->bufferLength = &bufferLength;
    }
    ~Setup()
    {
        // The instance must go before shutdown; left to member destruction, it would outlive it.
        instance.reset();
        library->shutdown();
    }
    std::unique_ptr<AaxTestHost::AaxPluginLibrary> library;
    std::unique_ptr<AaxTestHost::AaxInstance> instance;
    std::vector<AAX_CMidiPacket> list;
    int32_t bufferLength = 0;
};

void BM_AdapterBlock(benchmark::State& state)
{
    Setup s(static_cast<int32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    VST2AAX_Context* contexts[] = {s.instance->context()};
    const auto render = s.instance->renderProc();
    for (auto _ : state) {
        // The two pointers bound a half-open range, here holding exactly one context.
        render(contexts, contexts + 1);
        benchmark::ClobberMemory();
    }
    state.counters["packets"] = static_cast<double>(state.range(1));
}
BENCHMARK(BM_AdapterBlock)->ArgsProduct({{64, 512, 1024}, {0, 600}});

void BM_DirectProcessReplacing(benchmark::State& state)
{
    Setup s(static_cast<int32_t>(state.range(0)), 0);
    AEffect* effect = lastStub()->getAeffect();
    float* outputs[2] = {s.instance->output(0), s.instance->output(1)};
    for (auto _ : state) {
        effect->processReplacing(effect, nullptr, outputs, static_cast<VstInt32>(state.range(0)));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DirectProcessReplacing)->Arg(64)->Arg(512)->Arg(1024);

} // namespace
