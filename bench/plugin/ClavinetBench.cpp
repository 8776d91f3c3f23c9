// The clavinet at 48 kHz through its AEffect record, as shares of the real-time budget.
//
// heldVoices/<voices>/<frames>: blocks of 16 to 512 frames with that many held keys (notes from 30
// up, velocity 100).
// Beyond 64 keys each new one makes a held voice fade; struck at once they all pick the same
// voice, so of 128 keys 126 sound (the voices counter).
// chordBlock/<frames>: the one block that carries a 64-note chord, in an instrument just opened
// (its first notes: storage never touched by the audio thread before).
//
// Counters: budget_pct is the processing time over the audio time of a block, in percent (100 is
// exactly real time); realtime_x is its inverse, how many times faster than real time.

#include "plugin/clavinet/MyVsti.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A list of note-ons at frame 0: notes 30, 31, ... at velocity 100.
class Chord {
public:
    explicit Chord(int notes)
        : events(static_cast<std::size_t>(notes)),
          memory(offsetof(VstEvents, events) + events.size() * sizeof(VstEvent*) + 16)
    {
        list = reinterpret_cast<VstEvents*>(memory.data());
        auto** pointers = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
        list->numEvents = notes;
        for (int i = 0; i < notes; ++i) {
            VstMidiEvent& n = events[static_cast<std::size_t>(i)];
            n.type = kVstMidiType;
            n.byteSize = sizeof(VstMidiEvent);
            n.midiData[0] = static_cast<char>(0x90);
            n.midiData[1] = static_cast<char>(30 + i);
            n.midiData[2] = 100;
            pointers[i] = reinterpret_cast<VstEvent*>(&n);
        }
    }
    VstEvents* get() { return list; }

private:
    std::vector<VstMidiEvent> events;
    std::vector<unsigned char> memory;
    VstEvents* list = nullptr;
};

AEffect* openInstrument(VstInt32 frames)
{
    auto* synth = new MyVsti(&host);
    AEffect* e = synth->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, frames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    return e;
}

void report(benchmark::State& state, VstInt32 frames, double seconds)
{
    const double audioSeconds = frames / static_cast<double>(kRate);
    const double perBlock = seconds / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["budget_pct"] = 100.0 * perBlock / audioSeconds;
    state.counters["realtime_x"] = perBlock > 0 ? audioSeconds / perBlock : 0.0;
}

void heldVoices(benchmark::State& state)
{
    const auto voices = static_cast<int>(state.range(0));
    const auto frames = static_cast<VstInt32>(state.range(1));
    AEffect* e = openInstrument(frames);
    Chord chord(voices);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    e->dispatcher(e, effProcessEvents, 0, 0, chord.get(), 0);
    e->processReplacing(e, nullptr, outputs, frames);
    auto* synth = static_cast<MyVsti*>(e->object);
    if (voices <= MyVsti::kMaxSounding && synth->getNumSoundingVoices() != voices)
        state.SkipWithError("not every voice sounds");

    // The clock is read around the whole run, not around each block: reading it costs tens of
    // nanoseconds here, a sizeable share of a small block.
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, frames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    state.counters["voices"] = synth->getNumSoundingVoices();
    report(state, frames, elapsed.count());
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

void chordBlock(benchmark::State& state)
{
    const auto frames = static_cast<VstInt32>(state.range(0));
    Chord chord(MyVsti::kMaxSounding);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
    float* outputs[2] = {left.data(), right.data()};
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AEffect* e = openInstrument(frames);
        e->processReplacing(e, nullptr, outputs, frames); // an empty block, as a host starts
        e->dispatcher(e, effProcessEvents, 0, 0, chord.get(), 0);
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        e->processReplacing(e, nullptr, outputs, frames);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        benchmark::DoNotOptimize(left.data());
        state.SetIterationTime(elapsed.count());
        total += elapsed.count();
        state.PauseTiming();
        e->dispatcher(e, effClose, 0, 0, nullptr, 0);
        state.ResumeTiming();
    }
    report(state, frames, total);
}

BENCHMARK(heldVoices)
    ->ArgsProduct({{1, 2, 16, 64, 128}, {16, 32, 64, 512}})
    ->ArgNames({"voices", "frames"})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(chordBlock)->Arg(64)->Arg(512)->ArgNames({"frames"})->UseManualTime()->Iterations(200)->Unit(
    benchmark::kMicrosecond);

} // namespace
