// The engine product at 48 kHz through its AEffect record, against the clavinet alone.
//
// block/<engine>: a 512-frame block with eight held notes; engine 1 is the product (the engine
// with its factory preset holding "@Plinkette"), 0 the clavinet alone. Their difference is the
// engine's overhead per block.
// swap: a preset load while notes sound (into a spare instrument, the old one to the tail), then
// blocks until the tail is back in the pool, on the main thread.
// getChunk: the state text of the factory preset.
// A 512-frame block at 48 kHz lasts 10667 us.

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "engine/project/KrvProject.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kFrames = 512;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

struct Notes {
    explicit Notes(int count)
        : events(static_cast<std::size_t>(count)), memory(offsetof(VstEvents, events) + events.size() * sizeof(VstEvent*) + 16)
    {
        list = reinterpret_cast<VstEvents*>(memory.data());
        auto** pointers = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
        list->numEvents = count;
        for (int i = 0; i < count; ++i) {
            VstMidiEvent& n = events[static_cast<std::size_t>(i)];
            n.type = kVstMidiType;
            n.byteSize = sizeof(VstMidiEvent);
            n.midiData[0] = static_cast<char>(0x90);
            n.midiData[1] = static_cast<char>(48 + 3 * i);
            n.midiData[2] = 100;
            pointers[i] = reinterpret_cast<VstEvent*>(&n);
        }
    }
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> memory;
    VstEvents* list = nullptr;
};

AEffect* openEffect(bool engine)
{
    setenv("KRV_DATA_ROOT", KRV_BENCH_DATA_ROOT, 1);
    Sunfold::MainThread::setManualMode(true);
    Sunfold::MainThread::Lock lock;
    AudioEffect* effect = nullptr;
    if (engine) {
        Krv::PlinkettePanel::registerClass();
        effect = new Krv::Plinkette(&host);
    } else {
        effect = new MyVsti(&host);
    }
    AEffect* e = effect->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    return e;
}

void closeEffect(AEffect* e)
{
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

void block(benchmark::State& state)
{
    AEffect* e = openEffect(state.range(0) != 0);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    Notes notes(8);
    e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
    e->processReplacing(e, nullptr, outputs, kFrames);
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, kFrames);
        benchmark::DoNotOptimize(left.data());
    }
    closeEffect(e);
}
BENCHMARK(block)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void swap(benchmark::State& state)
{
    AEffect* e = openEffect(true);
    auto* product = static_cast<Krv::Plinkette*>(static_cast<AudioEffect*>(e->object));
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    Notes notes(8);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
        e->processReplacing(e, nullptr, outputs, kFrames);
        state.ResumeTiming();
        {
            Sunfold::MainThread::Lock lock;
            product->loadPreset(i++ % 2 ? "Clavinet.krvp" : "Bright Wah.krvp",
                                product->getProject()->getContents().front(), false);
        }
        state.PauseTiming();
        for (int b = 0; b < 200 && product->getNumTailInstruments() > 0; ++b) {
            e->processReplacing(e, nullptr, outputs, kFrames);
        }
        state.ResumeTiming();
    }
    closeEffect(e);
}
BENCHMARK(swap)->Unit(benchmark::kMicrosecond)->Iterations(20);

void getChunk(benchmark::State& state)
{
    AEffect* e = openEffect(true);
    for (auto _ : state) {
        void* data = nullptr;
        benchmark::DoNotOptimize(e->dispatcher(e, effGetChunk, 0, 0, &data, 0));
    }
    closeEffect(e);
}
BENCHMARK(getChunk)->Unit(benchmark::kMicrosecond);

} // namespace
