// Held clavinet voices at 48 kHz in 512-frame blocks, through the instrument's AEffect record.
// Counters: rtf is the real-time factor of the block (processing time over audio time; below 1
// is faster than real time), rtf_per_voice that factor for one voice, and realtime_voices how
// many such voices one core renders in real time.

#include "plugin/clavinet/MyVsti.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace {

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

void heldVoices(benchmark::State& state)
{
    constexpr float kRate = 48000.0f;
    constexpr VstInt32 kBlock = 512;
    const auto voices = static_cast<int>(state.range(0));

    auto* synth = new MyVsti(&host);
    AEffect* e = synth->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, kBlock, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);

    std::vector<VstMidiEvent> notes(static_cast<std::size_t>(voices));
    std::vector<unsigned char> listMemory(offsetof(VstEvents, events) + notes.size() * sizeof(VstEvent*) + 16);
    auto* list = reinterpret_cast<VstEvents*>(listMemory.data());
    auto** pointers = reinterpret_cast<VstEvent**>(listMemory.data() + offsetof(VstEvents, events));
    list->numEvents = voices;
    for (int i = 0; i < voices; ++i) {
        VstMidiEvent& n = notes[static_cast<std::size_t>(i)];
        n.type = kVstMidiType;
        n.byteSize = sizeof(VstMidiEvent);
        n.midiData[0] = static_cast<char>(0x90);
        n.midiData[1] = static_cast<char>(30 + i);
        n.midiData[2] = 100;
        pointers[i] = reinterpret_cast<VstEvent*>(&n);
    }
    std::vector<float> left(kBlock), right(kBlock);
    float* outputs[2] = {left.data(), right.data()};
    e->dispatcher(e, effProcessEvents, 0, 0, list, 0);
    e->processReplacing(e, nullptr, outputs, kBlock);
    if (synth->getNumSoundingVoices() != voices)
        state.SkipWithError("not every voice sounds");

    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state) {
        e->processReplacing(e, nullptr, outputs, kBlock);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;

    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    const double rtf = elapsed.count() / audioSeconds;
    state.counters["voices"] = voices;
    state.counters["rtf"] = rtf;
    state.counters["rtf_per_voice"] = rtf / voices;
    state.counters["realtime_voices"] = voices / rtf;
    e->dispatcher(e, effClose, 0, 0, nullptr, 0);
}

BENCHMARK(heldVoices)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace
