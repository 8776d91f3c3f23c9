// An export through the product library, as a host that says it renders offline makes it: blocks
// back to back, a host parameter moved before every block (an automation lane ramping it), eight
// notes held, each run in a fresh process (ChildProcess.h) over a data folder of its own.
//
// export/<package>/<frames>: 2 s of audio at 48 kHz in blocks of that many frames, the host moving
// "Level" (parameter 1) a step before each block. Package 0: none installed (the product's
// archive alone); 1: a package whose script listens to the host's parameters as docs/content.md's
// articulation recipe does (it answers parameter 0 and ignores the others), so that every block
// after a change waits, offline, for the script's notice of it to run on the main thread. The
// time is the export's; the counter times_real_time its audio over that time.

#include "ChildProcess.h"
#include "HostChord.h"
#include "plugin/vst/VstInterface.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr double kSeconds = 2.0;
constexpr VstInt32 kLevel = 1;

using Clock = std::chrono::steady_clock;

VstIntPtr offlineHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterGetCurrentProcessLevel)
        return kVstProcessLevelOffline;
    return 0;
}

struct Figures {
    double seconds = 0;
    bool ok = false;
};

// The child's export: package 0 or 1, frames per block (run = package * 100000 + frames).
Figures exportInChild(int run)
{
    Figures f;
    const bool package = run >= 100000;
    const auto frames = static_cast<VstInt32>(run % 100000);
    setenv("KRV_DATA_ROOT", package ? KRV_EXPORT_BENCH_PACKAGE_DATA : KRV_BENCH_DATA_ROOT, 1);
    setenv("KRV_HEADLESS", "1", 1);
    void* library = dlopen(KRV_BENCH_PRODUCT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto entry = library != nullptr ? reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain")) : nullptr;
    AEffect* e = entry != nullptr ? entry(&offlineHost) : nullptr;
    if (e == nullptr)
        return f;
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, frames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    // The product's initial preset loads a second after the open, from the main timer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    float* outputs[2] = {left.data(), right.data()};
    HostChord chord(true);
    e->dispatcher(e, effProcessEvents, 0, 0, chord.list, 0);
    const int blocks = static_cast<int>(kSeconds * kRate / static_cast<double>(frames));
    // A second of blocks first: the package's scripts ran at the open, the pools are warm.
    for (int b = 0; b < blocks / 2; ++b) {
        e->setParameter(e, kLevel, 0.5f + 0.25f * static_cast<float>(b % 2));
        e->processReplacing(e, nullptr, outputs, frames);
    }
    const auto start = Clock::now();
    for (int b = 0; b < blocks; ++b) {
        e->setParameter(e, kLevel, 0.25f + 0.5f * static_cast<float>(b) / static_cast<float>(blocks));
        e->processReplacing(e, nullptr, outputs, frames);
    }
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count() * kSeconds /
                (static_cast<double>(blocks) * frames / kRate);
    f.ok = true;
    return f;
}

constexpr const char* kChildVariable = "KRV_BENCH_EXPORT_CHILD";
const bool childRan = benchChild::serve<Figures>(kChildVariable, exportInChild);

void exportRun(benchmark::State& state)
{
    const int run = static_cast<int>(state.range(0)) * 100000 + static_cast<int>(state.range(1));
    double seconds = 0;
    for (auto _ : state) {
        Figures f;
        if (!benchChild::run(kChildVariable, run, f) || !f.ok) {
            state.SkipWithError("the product library did not export");
            return;
        }
        state.SetIterationTime(f.seconds);
        seconds += f.seconds;
    }
    state.counters["times_real_time"] = kSeconds * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(exportRun)
    ->Name("export")
    ->ArgNames({"package", "frames"})
    ->ArgsProduct({{0, 1}, {16, 64, 512}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
