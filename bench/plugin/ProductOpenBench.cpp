// What a host pays to open the product library and to restore its state, each run in a fresh
// process so that the library's loading is measured cold (as in a host that starts): this
// executable started again, which runs the child's part and exits before its main. A forked child
// would inherit whatever the benchmarks before it left in this process (its resident memory, the
// locks its threads held), and give other figures run with them than alone.
//
// open: dlopen of the library (and every library it needs), the entry point, effOpen, then the
// rate, block size and resume, and the first 512-frame block at 48 kHz. The time is the whole; the
// counters give each step in ms, and the resident memory after the first block.
// idle: the process's CPU time while the host sleeps 5 s after the first block (no editor, no
// blocks), as a share of one core.
// restore: twenty effSetChunk calls of the factory preset's state (as a host restores a project),
// each followed by a held chord for 20 blocks; the time is the mean effSetChunk, the counters its
// longest and the resident memory after open and after the twenty restores.

#include "ChildProcess.h"
#include "HostChord.h"
#include "plugin/vst/VstInterface.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kFrames = 512;
constexpr int kRestores = 20;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double residentMb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// Figures a child process sends back.
struct Figures {
    double total = 0, load = 0, entry = 0, open = 0, resume = 0, firstBlock = 0, residentOpen = 0;
    double restoreMean = 0, restoreMax = 0, residentRestored = 0;
    double idleCpuPercent = 0;
    bool ok = false;
};

enum class Run { Open, Idle, Restores };

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Figures runChild(Run run)
{
    Figures f;
    setenv("KRV_DATA_ROOT", KRV_BENCH_DATA_ROOT, 1);
    const auto start = Clock::now();
    void* library = dlopen(KRV_BENCH_PRODUCT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        return f;
    f.load = msSince(start);
    auto t = Clock::now();
    auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(library, "VSTPluginMain"));
    AEffect* e = entry != nullptr ? entry(&host) : nullptr;
    if (e == nullptr)
        return f;
    f.entry = msSince(t);
    t = Clock::now();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    f.open = msSince(t);
    t = Clock::now();
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, kRate);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    f.resume = msSince(t);
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    t = Clock::now();
    e->processReplacing(e, nullptr, outputs, kFrames);
    f.firstBlock = msSince(t);
    f.total = msSince(start);
    f.residentOpen = residentMb();

    if (run == Run::Idle) {
        const double before = cpuSeconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        f.idleCpuPercent = 100.0 * (cpuSeconds() - before) / (msSince(t0) / 1000.0);
    }
    if (run == Run::Restores) {
        void* data = nullptr;
        const VstIntPtr size = e->dispatcher(e, effGetChunk, 0, 0, &data, 0);
        std::vector<char> chunk(static_cast<const char*>(data), static_cast<const char*>(data) + std::max<VstIntPtr>(size, 0));
        HostChord on(true), off(false);
        double sum = 0;
        for (int r = 0; r < kRestores; ++r) {
            t = Clock::now();
            e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data(), 0);
            const double ms = msSince(t);
            sum += ms;
            f.restoreMax = std::max(f.restoreMax, ms);
            e->dispatcher(e, effProcessEvents, 0, 0, on.list, 0);
            for (int b = 0; b < 20; ++b)
                e->processReplacing(e, nullptr, outputs, kFrames);
            e->dispatcher(e, effProcessEvents, 0, 0, off.list, 0);
            e->processReplacing(e, nullptr, outputs, kFrames);
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0);
        }
        f.restoreMean = sum / kRestores;
        f.residentRestored = residentMb();
    }
    f.ok = true;
    // The process ends here: a host's own exit is not part of the figures.
    return f;
}

// The variable that makes a started copy of this executable the child.
constexpr const char* kChildVariable = "KRV_BENCH_PRODUCT_OPEN_CHILD";

bool inChild(Run run, Figures& out)
{
    return benchChild::run(kChildVariable, static_cast<int>(run), out) && out.ok;
}

const bool childRan =
    benchChild::serve<Figures>(kChildVariable, [](int run) { return runChild(static_cast<Run>(run)); });

void open(benchmark::State& state)
{
    Figures sum;
    for (auto _ : state) {
        Figures f;
        if (!inChild(Run::Open, f)) {
            state.SkipWithError("the product library did not open");
            return;
        }
        state.SetIterationTime(f.total / 1000.0);
        sum.load += f.load;
        sum.entry += f.entry;
        sum.open += f.open;
        sum.resume += f.resume;
        sum.firstBlock += f.firstBlock;
        sum.residentOpen += f.residentOpen;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["dlopen_ms"] = sum.load / n;
    state.counters["entry_ms"] = sum.entry / n;
    state.counters["effOpen_ms"] = sum.open / n;
    state.counters["resume_ms"] = sum.resume / n;
    state.counters["firstBlock_ms"] = sum.firstBlock / n;
    state.counters["resident_MB"] = sum.residentOpen / n;
}
BENCHMARK(open)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void idle(benchmark::State& state)
{
    double sum = 0;
    for (auto _ : state) {
        Figures f;
        if (!inChild(Run::Idle, f)) {
            state.SkipWithError("the product library did not open");
            return;
        }
        state.SetIterationTime(5.0);
        sum += f.idleCpuPercent;
    }
    state.counters["cpu_percent_of_a_core"] = sum / static_cast<double>(state.iterations());
}
BENCHMARK(idle)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void restore(benchmark::State& state)
{
    Figures sum;
    for (auto _ : state) {
        Figures f;
        if (!inChild(Run::Restores, f)) {
            state.SkipWithError("the product library did not open");
            return;
        }
        state.SetIterationTime(f.restoreMean / 1000.0);
        sum.restoreMax = std::max(sum.restoreMax, f.restoreMax);
        sum.residentOpen += f.residentOpen;
        sum.residentRestored += f.residentRestored;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["longest_ms"] = sum.restoreMax;
    state.counters["resident_open_MB"] = sum.residentOpen / n;
    state.counters["resident_after20_MB"] = sum.residentRestored / n;
}
BENCHMARK(restore)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
