// The engine product at 48 kHz through its AEffect record, against the clavinet alone.
//
// block/<engine>: a 512-frame block with eight held notes; engine 1 is the product (the engine
// with its factory preset holding "@Plinkette"), 0 the clavinet alone. Their difference is the
// engine's overhead per block.
// swap: a preset load while notes sound (into a spare instrument, the old one to the tail), then
// blocks until the tail is back in the pool, on the main thread.
// swapLockHold: how long a swap holds the processing lock (the longest a block can wait for it):
// the call that makes a spare instrument active and moves the sounding one to the tail, timed
// alone (goal: under 10 us).
// worstBlockDuringSwaps/<loads>: an audio thread renders 512-frame blocks with notes back to back
// while the main thread loads a preset every 20 ms (swapping while the tail list has room, in
// place after), or (0) only sleeps; the counters give the longest and the mean block and the
// blocks over 1 ms. Compare with 0: on a loaded machine the worst block is mostly preemption.
// getChunk: the state text of the factory preset.
// idleBlock/<engine>/<frames>: a block with no note sounding and nothing arriving (the wah off),
// after a note has rung out; the cost a silent instance adds per block, whatever its size.
// tinyBlockSizeLongBlock/<descending>: see there.
// answer/<level>/<voices>: 16-frame blocks of the product with that many held keys, rendered as
// fast as they come, the host answering that process level (0 "not supported": the blocks' pace
// is judged, and judged offline; 2 real time: it is not). A fixed number of blocks, so that both
// answers render the same notes at the same ages; their difference is what the judgement costs a
// block (callgrind counts it in instructions: see docs/benchmarks.md).
// A 512-frame block at 48 kHz lasts 10667 us.

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kFrames = 512;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// The process level the answering host gives.
std::atomic<VstIntPtr> answeredLevel{0};

VstIntPtr answeringHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterGetCurrentProcessLevel)
        return answeredLevel.load(std::memory_order_relaxed);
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

AEffect* openEffect(bool engine, VstInt32 blockSize = kFrames, audioMasterCallback callback = &host)
{
    setenv("KRV_DATA_ROOT", KRV_BENCH_DATA_ROOT, 1);
    Sunfold::MainThread::setManualMode(true);
    Sunfold::MainThread::Lock lock;
    AudioEffect* effect = nullptr;
    if (engine) {
        Krv::PlinkettePanel::registerClass();
        effect = new Krv::Plinkette(callback);
    } else {
        effect = new MyVsti(callback);
    }
    AEffect* e = effect->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, blockSize, nullptr, 0);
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

void idleBlock(benchmark::State& state)
{
    const auto frames = static_cast<VstInt32>(state.range(1));
    AEffect* e = openEffect(state.range(0) != 0, frames);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    // A short note, released at once, rings out before the timed blocks.
    Notes notes(1);
    e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
    e->processReplacing(e, nullptr, outputs, frames);
    notes.events[0].midiData[0] = static_cast<char>(0x80);
    e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
    for (int i = 0; i < static_cast<int>(10 * kRate) / frames; ++i)
        e->processReplacing(e, nullptr, outputs, frames);
    if (state.range(0) == 0 && static_cast<MyVsti*>(e->object)->getNumSoundingVoices() != 0)
        state.SkipWithError("the note still sounds");
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    closeEffect(e);
}
BENCHMARK(idleBlock)
    ->ArgsProduct({{0, 1}, {16, 32, 64, 512, 2048}})
    ->ArgNames({"engine", "frames"})
    ->Unit(benchmark::kMicrosecond);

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

void swapLockHold(benchmark::State& state)
{
    AEffect* e = openEffect(true);
    auto* product = static_cast<Krv::Plinkette*>(static_cast<AudioEffect*>(e->object));
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    Notes notes(8);
    {
        Sunfold::MainThread::Lock lock;
        product->loadPreset("Clavinet.krvp", product->getProject()->getContents().front(), false);
    }
    for (auto _ : state) {
        e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
        e->processReplacing(e, nullptr, outputs, kFrames);
        // The steps of a preset load around the swap, as the engine takes them.
        Krv::KrvInstrument* sounding = product->getInstrument();
        sounding->setActive(false);
        auto* spare = dynamic_cast<Krv::KrvInstrument*>(product->takeSpareInstrument());
        if (spare == nullptr) {
            state.SkipWithError("no spare instrument");
            break;
        }
        spare->setActive(true);
        const auto start = std::chrono::steady_clock::now();
        const bool swapped = product->swapActiveInstrument(spare);
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(swapped);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The old instrument fades out and goes back to the pool.
        for (int b = 0; b < 400 && product->getNumTailInstruments() > 0; ++b)
            e->processReplacing(e, nullptr, outputs, kFrames);
    }
    closeEffect(e);
}
BENCHMARK(swapLockHold)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void worstBlockDuringSwaps(benchmark::State& state)
{
    const bool swaps = state.range(0) != 0;
    AEffect* e = openEffect(true);
    auto* product = static_cast<Krv::Plinkette*>(static_cast<AudioEffect*>(e->object));
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> worstNs{0};
    std::atomic<std::int64_t> totalNs{0};
    std::atomic<std::int64_t> blocks{0};
    std::atomic<std::int64_t> slowBlocks{0};
    std::thread audio([&] {
        std::vector<float> left(kFrames), right(kFrames);
        float* outputs[2] = {left.data(), right.data()};
        Notes notes(8);
        for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (i % 32 == 0)
                e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
            e->processReplacing(e, nullptr, outputs, kFrames);
            const std::int64_t ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
            if (i >= 8) { // after the first blocks have touched everything
                worstNs.store(std::max(worstNs.load(std::memory_order_relaxed), ns), std::memory_order_relaxed);
                totalNs.fetch_add(ns, std::memory_order_relaxed);
                blocks.fetch_add(1, std::memory_order_relaxed);
                if (ns > 1000000)
                    slowBlocks.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    int i = 0;
    for (auto _ : state) {
        if (swaps) {
            Sunfold::MainThread::Lock lock;
            product->loadPreset(i++ % 2 ? "Clavinet.krvp" : "Bright Wah.krvp",
                                product->getProject()->getContents().front(), false);
        }
        // A user stepping through presets quickly.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop.store(true);
    audio.join();
    const double count = static_cast<double>(std::max<std::int64_t>(blocks.load(), 1));
    state.counters["worst_block_us"] = static_cast<double>(worstNs.load()) / 1000.0;
    state.counters["mean_block_us"] = static_cast<double>(totalNs.load()) / 1000.0 / count;
    state.counters["blocks_over_1ms"] = static_cast<double>(slowBlocks.load());
    state.counters["blocks"] = static_cast<double>(blocks.load());
    closeEffect(e);
}
// 0: the same blocks without preset loads, the machine's own noise; 1: with a load every 20 ms.
BENCHMARK(worstBlockDuringSwaps)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseRealTime();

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

// A host that announces blocks of 1 frame and then renders 65536 frames at once with 4096 notes
// starting and ending across them, handed in frame order (0) or last frame first (1): the shell
// cuts the block into pieces as long as its buffers (17 frames) and hands each piece its events.
void tinyBlockSizeLongBlock(benchmark::State& state)
{
    constexpr VstInt32 kLong = 65536;
    constexpr int kEvents = 4096;
    const bool descending = state.range(0) != 0;
    AEffect* e = openEffect(true, 1);
    std::vector<float> left(kLong), right(kLong);
    float* outputs[2] = {left.data(), right.data()};
    Notes notes(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        const int at = descending ? kEvents - 1 - i : i;
        VstMidiEvent& n = notes.events[static_cast<std::size_t>(i)];
        n.deltaFrames = at * (kLong / kEvents);
        n.midiData[0] = static_cast<char>(at % 2 == 0 ? 0x90 : 0x80);
        n.midiData[1] = static_cast<char>(36 + (at / 2) % 48);
        n.midiData[2] = at % 2 == 0 ? 100 : 0;
    }
    for (auto _ : state) {
        e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
        e->processReplacing(e, nullptr, outputs, kLong);
        benchmark::DoNotOptimize(left.data());
    }
    closeEffect(e);
}
BENCHMARK(tinyBlockSizeLongBlock)->ArgName("descending")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void answer(benchmark::State& state)
{
    constexpr VstInt32 kSmall = 16;
    answeredLevel = static_cast<VstIntPtr>(state.range(0));
    const auto voices = static_cast<int>(state.range(1));
    AEffect* e = openEffect(true, kSmall, &answeringHost);
    std::vector<float> left(kSmall), right(kSmall);
    float* outputs[2] = {left.data(), right.data()};
    Notes notes(voices);
    for (int i = 0; i < voices; ++i)
        notes.events[static_cast<std::size_t>(i)].midiData[1] = static_cast<char>(30 + i);
    e->dispatcher(e, effProcessEvents, 0, 0, notes.list, 0);
    e->processReplacing(e, nullptr, outputs, kSmall);
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, kSmall);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    closeEffect(e);
}
BENCHMARK(answer)
    ->ArgsProduct({{0, 2}, {1, 64}})
    ->ArgNames({"level", "voices"})
    ->Iterations(300000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
