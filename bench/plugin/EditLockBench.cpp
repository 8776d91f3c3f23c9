// How long an edit made by a script while the product plays holds the active instrument's lock:
// each block that starts meanwhile finds the instrument busy and renders nothing (in real time a
// skipped block, offline a wait). A probe thread try-locks the instrument back to back while the
// main thread runs the edit through the script context, and the longest stretch the lock stayed
// taken is the iteration's time (manual time). Between edits, an audio thread renders blocks with
// eight notes held (never while an edit runs, so the probe sees the edit's holds alone).
//
// The state: the clavinet, a stereo delay "echo" at instrument level (2.2 s), a layer "L1"
// (single-cycle oscillator and envelope) and a layer "L2" like it.
//
// lengthenLines: the echo's settings raise "maxDelayTime" (4 s to 8 s), and with it the time past
// the room its lines have (2.2 s to 4.4 s).
// addDelay: plugin.addEffect("@Delay") at instrument level. reloadLayer: L1 reads its own state
// again (setProgramState); reloadLayerWithDelay: the same with a per-voice delay (synced) in L1, at
// a layer polyphony of 8 or 48. switchDelayLevel and switchChorusLevel: a script sets the
// "processingLevel" of a delay or chorus of L1. removeLayer: plugin.removeModule("L2").
// addOscillator: plugin.addOscillator("@SCycle") on L1. Each iteration starts from the state again
// (not timed). Counters: longest_us, the longest hold of all iterations; holds_seen, the holds the
// probe found (at least one an iteration when it ran throughout); main_ms and main_longest_ms, the
// mean and the longest time the script's call took on the main thread; main_cpu_ms, the mean of the
// main thread's processor time over the call (what a script's deadline counts of it).

#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kFrames = 512;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A layer of a single-cycle oscillator under an envelope; `effects` are the objects of its "fxs".
std::string layer(const std::string& uid, const std::string& effects = std::string(), int polyphony = 48)
{
    return R"({"path": "@KrvLayer", "uid": ")" + uid + R"(", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
  "pluginSettings": {"polyphony": )" +
           std::to_string(polyphony) + R"(},
  "oscs": [{"path": "@SCycle", "uid": ")" +
           uid + R"(.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
  "fxs": {"a": [)" +
           effects +
           R"(]},
  "mods": [{"path": "@ADSR", "uid": ")" +
           uid + R"(.env", "processingLevel": 0}],
  "mainEnv": ")" +
           uid + R"(.env"})";
}

// A stereo delay of L1 at that level, half wet, with a "maxDelayTime" of that many ms: synced
// (1 1/3 and 1 1/4 beats, lines of 0.83 s at 120 bpm), or not (the left time the maximum, lines
// holding a quarter more).
std::string layerDelay(int level, int maxMs = 1000, bool synced = true)
{
    return R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": )" + std::to_string(level) +
           R"(, "parameters": [1.0, )" + (synced ? "1.0" : "0.0") + R"(, "-", 0.5, "-", )" +
           (synced ? "0.55, 0.51" : "1.0, 0.95") + R"(, 0.6],
     "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": )" +
           std::to_string(maxMs) + R"(, "dryWetDezipperTime": 50.0}})";
}

// A vintage chorus of L1 at that level, half wet, with 200 ms of line.
std::string layerChorus(int level)
{
    return R"({"path": "@Chorus", "uid": "L1.chorus", "processingLevel": )" + std::to_string(level) +
           R"(, "parameters": [1.0, 0.0, "-", 0.5],
     "pluginSettings": {"maxDelayTime": 200.0}})";
}

// The clavinet, a stereo delay "echo" at instrument level of 2.2 s (its "maxDelayTime" 4 s), and
// the layers L1 (holding `l1Effects`) and L2.
std::string state(const std::string& l1Effects = std::string(), int polyphony = 48)
{
    return R"({"path": "@KrvInstrument", "uid": "Bench", "programName": "Bench",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                {"path": "@Delay", "uid": "echo", "parameters": [1.0, 0.0, "-", 0.5, "-", 0.55, 0.51, 0.6],
                 "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 4000.0, "dryWetDezipperTime": 50.0}}]},
  "layers": [)" +
           layer("L1", l1Effects, polyphony) + ", " + layer("L2") + "]}";
}

struct Notes {
    Notes() : memory(offsetof(VstEvents, events) + 8 * sizeof(VstEvent*) + 16)
    {
        list = reinterpret_cast<VstEvents*>(memory.data());
        auto** pointers = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
        list->numEvents = 8;
        for (int i = 0; i < 8; ++i) {
            VstMidiEvent& n = events[i];
            n = VstMidiEvent{};
            n.type = kVstMidiType;
            n.byteSize = sizeof(VstMidiEvent);
            n.midiData[0] = static_cast<char>(0x90);
            n.midiData[1] = static_cast<char>(48 + 3 * i);
            n.midiData[2] = 100;
            pointers[i] = reinterpret_cast<VstEvent*>(&n);
        }
    }
    VstMidiEvent events[8];
    std::vector<unsigned char> memory;
    VstEvents* list = nullptr;
};

// The calling thread's processor time, in seconds.
double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Keeps the calling thread on one core of those the process could use at its start (the n-th,
// wrapping).
void pinTo(int n)
{
    static const cpu_set_t allowed = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        sched_getaffinity(0, sizeof set, &set);
        return set;
    }();
    if (CPU_COUNT(&allowed) < 2)
        return;
    int wanted = n % CPU_COUNT(&allowed);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || wanted-- > 0)
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        return;
    }
}

class Product {
public:
    Product()
    {
        setenv("KRV_DATA_ROOT", KRV_BENCH_DATA_ROOT, 1);
        Sunfold::MainThread::setManualMode(true);
        Sunfold::MainThread::clearAudioThreadMark();
        Sunfold::MainThread::Lock lock;
        Krv::PlinkettePanel::registerClass();
        engine_ = new Krv::Plinkette(&host);
        effect_ = engine_->getAeffect();
        dispatch(effOpen);
        dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        dispatch(effSetBlockSize, 0, kFrames);
        dispatch(effMainsChanged, 0, 1);
    }
    ~Product()
    {
        Sunfold::MainThread::Lock lock;
        dispatch(effMainsChanged, 0, 0);
        dispatch(effClose);
    }

    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
    }

    // The state, read into the active instrument, and blocks with the notes held; false when it
    // does not hold the module `uid`.
    bool restart(std::string text, const char* uid)
    {
        {
            Sunfold::MainThread::Lock lock;
            dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), text.data());
        }
        Krv::KrvInstrument* instrument = engine_->getInstrument();
        if (!instrument || !instrument->getPluginsRegistry()->contains(uid))
            return false;
        render(true, 20);
        return true;
    }

    // Blocks on an audio thread of their own (the main thread must never render: it would be
    // marked as an audio thread, and scripts refuse audio threads).
    void render(bool notes, int blocks)
    {
        std::thread audio([this, notes, blocks] {
            std::vector<float> left(kFrames), right(kFrames);
            float* outputs[2] = {left.data(), right.data()};
            if (notes)
                effect_->dispatcher(effect_, effProcessEvents, 0, 0, notes_.list, 0);
            for (int b = 0; b < blocks; ++b)
                effect_->processReplacing(effect_, nullptr, outputs, kFrames);
        });
        audio.join();
    }

    // The longest time the instrument's lock stayed taken while the script ran, in seconds (0 when
    // the probe never found it taken: on a loaded machine the probe may not run during a short
    // hold; seen counts the holds it found); mainSeconds is the time the script's call took, and
    // mainCpuSeconds the main thread's processor time over it.
    double longestHold(const std::string& script, int& seen, double& mainSeconds, double& mainCpuSeconds)
    {
        Krv::KrvInstrument* instrument = engine_->getInstrument();
        std::atomic<bool> stop{false};
        std::atomic<bool> probing{false};
        double longest = 0.0;
        // The probe and the edit on cores of their own: woken on the probe's core, the edit would
        // run while the probe waits for it, and the probe would miss the hold.
        pinTo(0);
        std::thread probe([&] {
            pinTo(1);
            using Clock = std::chrono::steady_clock;
            Clock::time_point busySince{};
            bool busy = false;
            probing = true;
            while (!stop.load(std::memory_order_relaxed)) {
                if (instrument->tryLock()) {
                    instrument->unlock();
                    if (busy)
                        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - busySince).count());
                    busy = false;
                } else if (!busy) {
                    ++seen;
                    busy = true;
                    busySince = Clock::now();
                }
            }
        });
        while (!probing)
            std::this_thread::yield();
        {
            Sunfold::MainThread::Lock lock;
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
            engine_->evaluate(script);
            mainCpuSeconds = threadSeconds() - cpuStart;
            mainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        // The probe sees the lock free once more after the last hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop = true;
        probe.join();
        return longest;
    }

    std::string evaluate(const std::string& script)
    {
        Sunfold::MainThread::Lock lock;
        return engine_->evaluate(script);
    }

private:
    Krv::Plinkette* engine_ = nullptr;
    AEffect* effect_ = nullptr;
    Notes notes_;
};

void run(benchmark::State& state, const std::string& action, const std::string& check,
         const std::string& start = ::state())
{
    Product product;
    double longest = 0.0;
    double mainTotal = 0.0;
    double mainLongest = 0.0;
    double mainCpuTotal = 0.0;
    int seen = 0;
    for (auto _ : state) {
        if (!product.restart(start, "L2")) {
            state.SkipWithError("the bench state was not read");
            break;
        }
        double mainSeconds = 0.0;
        double mainCpuSeconds = 0.0;
        const double hold = product.longestHold(action, seen, mainSeconds, mainCpuSeconds);
        mainCpuTotal += mainCpuSeconds;
        longest = std::max(longest, hold);
        mainTotal += mainSeconds;
        mainLongest = std::max(mainLongest, mainSeconds);
        state.SetIterationTime(hold);
        if (!check.empty() && product.evaluate(check) != "true") {
            state.SkipWithError(("the edit did not happen: " + check).c_str());
            break;
        }
    }
    state.counters["longest_us"] = longest * 1e6;
    state.counters["holds_seen"] = seen;
    if (state.iterations() > 0) {
        state.counters["main_ms"] = mainTotal * 1e3 / static_cast<double>(state.iterations());
        state.counters["main_cpu_ms"] = mainCpuTotal * 1e3 / static_cast<double>(state.iterations());
    }
    state.counters["main_longest_ms"] = mainLongest * 1e3;
}

void lengthenLines(benchmark::State& state)
{
    run(state,
        "plugin.getEffect('echo').settings = '{\"minDelayTime\": 1, \"maxDelayTime\": 8000}';",
        "JSON.parse(plugin.getEffect('echo').settings).maxDelayTime == 8000");
}
BENCHMARK(lengthenLines)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void addDelay(benchmark::State& state)
{
    run(state, "plugin.addEffect('@Delay', 'added', '');", "plugin.getEffect('added') != null");
}
BENCHMARK(addDelay)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void reloadLayer(benchmark::State& state)
{
    run(state,
        "var l = plugin.getLayer('L1'); l.setProgramState(l.getProgramState());",
        "plugin.getLayer('L1') != null");
}
BENCHMARK(reloadLayer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// A layer holding a per-voice delay (synced times) reads its own state again; the argument is the
// layer's polyphony.
void reloadLayerWithDelay(benchmark::State& state)
{
    const int polyphony = static_cast<int>(state.range(0));
    run(state,
        "var l = plugin.getLayer('L1'); l.setProgramState(l.getProgramState());",
        "plugin.getLayer('L1').getProgramState().indexOf('_L1.echo') >= 0",
        ::state(layerDelay(0), polyphony));
}
BENCHMARK(reloadLayerWithDelay)->Arg(8)->Arg(48)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

// A script switches L1's delay or chorus between after the voices (1) and per voice (0); the first
// argument is the level it starts at, the delay's second its "maxDelayTime" in ms, its left time
// (4000: lines of 5 s, 184 MB for 96 voices; 24000: lines of 30 s, 1.1 GB).
void switchLevel(benchmark::State& state, const std::string& uid, const std::string& start)
{
    const std::string to = state.range(0) == 0 ? "1" : "0";
    run(state,
        "plugin.getEffect('" + uid + "').processingLevel = " + to + ";",
        "plugin.getEffect('" + uid + "').processingLevel == " + to,
        start);
}

void switchDelayLevel(benchmark::State& state)
{
    switchLevel(state,
                "L1.echo",
                ::state(layerDelay(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false)));
}
BENCHMARK(switchDelayLevel)
    ->Args({1, 4000})
    ->Args({0, 4000})
    ->Args({1, 24000})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(10);

void switchChorusLevel(benchmark::State& state)
{
    switchLevel(state, "L1.chorus", ::state(layerChorus(static_cast<int>(state.range(0)))));
}
BENCHMARK(switchChorusLevel)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(10);

void removeLayer(benchmark::State& state)
{
    run(state, "plugin.removeModule('L2');", "plugin.getLayer('L2') == null");
}
BENCHMARK(removeLayer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

void addOscillator(benchmark::State& state)
{
    run(state, "plugin.addOscillator('@SCycle', 'added', 'L1');", "plugin.getOscillator('added') != null");
}
BENCHMARK(addOscillator)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

// The main thread's time for a package's `plugin.oversampling = n` (the host's call that runs
// the script waits for it; the script's deadline cannot cut native work), on a state of the
// clavinet, a stereo delay at its default settings and a layer with one oscillator, with notes
// held; the second argument 1 puts that layer through a stereo delay per voice at its defaults
// (96 voices) in place of the instrument's. switchOversampling/1/0 and /4/0: from 1x to 2x and to
// 16x. switchOversampling/0/0: from 16x back to 1x (the other half of a package that toggles it).
// switchOversampling/4/1: to 16x with the per-voice delay. Each iteration starts from the state
// again at the iteration's first rate (not timed). Counters: longest_ms; peak_mb, the most memory
// the process held from the state's reading to the switch's end (its peak resident memory, reset
// before each iteration); main_cpu_ms, the mean of the main thread's processor time over the call
// (what a script's deadline counts of it).
const char* const kOversamplingState = R"({"path": "@KrvInstrument", "uid": "Bench", "programName": "Bench",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}, {"path": "@Delay", "uid": "echo"}]},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
    "oscs": [{"path": "@SCycle", "uid": "L1.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
    "fxs": {"a": []}, "mods": [{"path": "@ADSR", "uid": "L1.env", "processingLevel": 0}],
    "mainEnv": "L1.env"}]})";
const char* const kPerVoiceDelayOversamplingState = R"({"path": "@KrvInstrument", "uid": "Bench",
  "programName": "Bench", "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1,
  "mods": [], "midiPlayers": [], "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
    "oscs": [{"path": "@SCycle", "uid": "L1.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
    "fxs": {"a": [{"path": "@Delay", "uid": "L1.echo", "processingLevel": 0}]},
    "mods": [{"path": "@ADSR", "uid": "L1.env", "processingLevel": 0}], "mainEnv": "L1.env"}]})";

// The process's peak resident memory in MB ("VmHWM"), and its reset to what it holds now.
double peakResidentMb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

void switchOversampling(benchmark::State& state)
{
    const int exponent = static_cast<int>(state.range(0));
    const char* start = state.range(1) != 0 ? kPerVoiceDelayOversamplingState : kOversamplingState;
    const int from = exponent == 0 ? 4 : 0;
    const std::string to = "plugin.oversampling = " + std::to_string(exponent) + ";";
    Product product;
    double longest = 0.0;
    double peak = 0.0;
    double cpuTotal = 0.0;
    for (auto _ : state) {
        product.evaluate("plugin.oversampling = " + std::to_string(from) + ";");
        resetPeakResident();
        if (!product.restart(start, "L1.osc")) {
            state.SkipWithError("the bench state was not read");
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        const double cpuBegin = threadSeconds();
        product.evaluate(to);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        cpuTotal += threadSeconds() - cpuBegin;
        peak = std::max(peak, peakResidentMb());
        longest = std::max(longest, took);
        state.SetIterationTime(took);
        if (product.evaluate("plugin.oversampling") != std::to_string(exponent)) {
            state.SkipWithError("the oversampling did not change");
            break;
        }
        product.render(true, 4);
    }
    state.counters["longest_ms"] = longest * 1e3;
    state.counters["peak_mb"] = peak;
    if (state.iterations() > 0)
        state.counters["main_cpu_ms"] = cpuTotal * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(switchOversampling)
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({0, 0})
    ->Args({4, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
