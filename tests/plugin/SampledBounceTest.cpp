// Bounces of sampled content through the built product library from a host that does not say it
// renders offline: its answer to the process level is 0 (not supported), as Ardour's VST 2 host
// gives at every block of an export. A content package of multi-second samples (stereo and mono,
// 16 and 24 bits, at 48 and 44.1 kHz) plays on three layers, notes at and far above and below
// their roots overlapping, so that several players stream at once, some at three times their rate.
// - Rendered as fast as the machine renders, the answer 0 bounces (three of them) are the bounce of
//   a host that says it renders offline, sample for sample: the render is told by its pace, and
//   its players wait for the disk where the worker falls behind.
// - At real-time pace, answering 0 or 2 (real time), no block waits: the longest block (its own
//   processor and blocked time) stays within its audio time, and the render is that same bounce.
// - With the streams held back (the streaming worker beside the host's threads on one processor,
//   at the lowest priority), the blocks handed to several of the host's threads (as Ardour's
//   exporter spreads an export over its threads): alternating between two, on seven at random, and
//   the first seconds answering 4 on one thread and then 0 alternating, blocks wait and each bounce
//   is the bounce of a host that says it renders offline; at real-time pace over the same threads
//   no block waits.
// - The same with eight instances in one session, each with notes of its own, their blocks in turn
//   on one thread or half of them on each of two threads with a barrier each cycle: every
//   instance's bounce is its bounce from a host that says it renders offline.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "framework/thread/MainThread.h"
#include "support/CallTime.h"
#include "support/HostThreads.h"
#include "support/Sanitizers.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
constexpr double kSeconds = 7.0;
constexpr int kBlocks = static_cast<int>(kSeconds * kRate / kBlock);
// The audio time of a block: what a real-time block may take at most (under a sanitizer, which
// slows every block, eight times that).
constexpr std::chrono::nanoseconds kBlockTime{static_cast<long long>(1e9 * kBlock / kRate) *
                                              (KRV_TEST_ASAN || KRV_TEST_TSAN ? 8 : 1)};

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// Interleaved little-endian integer frames of `bits` bits: a tone per channel over a noise of its
// own (a linear congruential sequence), so that frames from another place never match.
std::string pcm(int frames, int channels, int bits, double rate, double hz, std::uint32_t seed)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(frames) * channels * (bits / 8));
    std::uint32_t noise = seed;
    const double full = bits == 24 ? 8388607.0 : 32767.0;
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double n = static_cast<double>(noise >> 8) / 16777216.0 - 0.5;
            const double v = 0.5 * std::sin(6.283185307179586 * hz * (c + 1) * i / rate) + 0.2 * n;
            auto s = static_cast<std::int32_t>(std::lround(v * full));
            for (int b = 0; b < bits / 8; ++b)
                bytes.push_back(static_cast<char>((static_cast<std::uint32_t>(s) >> (8 * b)) & 0xff));
        }
    }
    return bytes;
}

struct Sample {
    const char* name;
    int frames;
    int channels;
    int bits;
    int rate;
    int root;
    double hz;
    int lowKey;
    int highKey;
};

// Five, four and six seconds, each played from an octave below its root (the bell from 9 notes
// below) to two octaves above it (the bell two and a quarter: 4.4 times its rate).
const Sample kSamples[] = {
    {"pad", 240000, 2, 16, 48000, 60, 220.0, 48, 84},
    {"bell", 176400, 1, 24, 44100, 69, 440.0, 60, 96},
    {"bass", 288000, 2, 16, 48000, 36, 55.0, 24, 59},
};

// The package "BncS": a sample, a multisample of one region over its keys, for each.
PluginTest::PackageFiles packageFiles()
{
    PluginTest::PackageFiles files;
    std::uint32_t seed = 1;
    for (const Sample& s : kSamples) {
        const std::string name = s.name;
        files.emplace_back("samples/" + name + ".raw", pcm(s.frames, s.channels, s.bits, s.rate, s.hz, seed++));
        files.emplace_back("samples/" + name + ".krvs",
                           "{\"k\": " + std::to_string(s.root) + ", \"r\": " + std::to_string(s.rate) +
                               ", \"f\": 1, \"d\": " + std::to_string(s.bits) +
                               ", \"c\": " + std::to_string(s.channels) + ", \"e\": " + std::to_string(s.frames) +
                               ", \"p\": \"" + name + ".raw\"}");
        files.emplace_back("multisamples/" + name + ".krvm",
                           "{\"name\": \"" + name + "\", \"r\": [{\"l\": " + std::to_string(s.lowKey) +
                               ", \"L\": " + std::to_string(s.highKey) + ", \"v\": 0, \"V\": 127, \"p\": \"<BncS>/" +
                               name + ".krvs\"}]}");
    }
    return files;
}

// A layer of its own for each multisample; no envelope, so that a note plays its sample whole.
std::string sampledState()
{
    std::string layers;
    for (const Sample& s : kSamples) {
        const std::string name = s.name;
        layers += std::string(layers.empty() ? "" : ", ") + R"({"path": "@KrvLayer", "uid": ")" + name +
                  R"(", "parameters": [0.5, 0.0, 0.0, 1.0, 0.5], "fxs": {"a": []}, "mods": [],
              "oscs": [{"path": "@Sampler", "uid": ")" +
                  name + R"(.smp", "multisample": "<BncS>/)" + name + R"(",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]})";
    }
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Sampled",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [)" +
           layers + "]}";
}

// The notes: (block, key), each played by the layers whose keys hold it: at the roots and up to an
// octave above from the first block on (their preloaded heads last 4096 frames or more, while the
// render's pace is told), up to 4.4 times their rate from the tenth, and an octave down.
struct Note {
    int block;
    std::uint8_t key;
};
const Note kNotes[] = {
    {0, 36},
    {0, 60},
    {0, 72},
    {10, 79},
    {10, 48},
    {40, 59},
    {40, 84},
    {94, 96},
    {150, 67},
    {200, 91},
    {260, 55},
    {330, 76},
    {400, 64},
    {400, 24},
};

void queueNotes(PluginTest::EffectDriver& driver, int block)
{
    for (const Note& n : kNotes) {
        if (n.block == block)
            driver.noteOn(n.key, 100);
        if (n.block + 47 == block)
            driver.noteOff(n.key);
    }
}

class SampledBounce : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("sampled-bounce");
        ASSERT_TRUE(product->loaded()) << product->loadError();
        ASSERT_TRUE(product->pack("Bounce Samples", "BncS", packageFiles()));
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override { ASSERT_TRUE(product->loaded()); }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    static std::unique_ptr<PluginTest::EffectDriver> open(VstInt32 processLevel)
    {
        host.tempo = 120.0;
        host.processLevel = processLevel;
        std::unique_ptr<PluginTest::EffectDriver> driver =
            product->open(&PluginTest::TimedHost::callback, kRate, kBlock, sampledState());
        if (driver != nullptr)
            driver->reserve(static_cast<std::size_t>(kBlocks) * kBlock);
        return driver;
    }

    // Both channels, one after the other.
    static std::vector<float> both(const PluginTest::EffectDriver& driver)
    {
        std::vector<float> out = driver.left;
        out.insert(out.end(), driver.right.begin(), driver.right.end());
        return out;
    }

    // The blocks one after the other, as fast as they render.
    static std::vector<float> bounce(VstInt32 processLevel)
    {
        std::unique_ptr<PluginTest::EffectDriver> driver = open(processLevel);
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr)
            return {};
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kBlocks; ++b) {
            queueNotes(*driver, b);
            driver->process(kBlock);
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("answer %d: %.1f s of audio in %.3f s (%.0f times real time)\n",
                    processLevel,
                    kSeconds,
                    took.count(),
                    kSeconds / took.count());
        return both(*driver);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
};

// The first frame at which two renders differ, and how many frames of the first render are
// missing (exact zeros where the other sounds), for a failure's message.
std::string difference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    std::size_t first = a.size();
    std::size_t missing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && first == a.size())
            first = i;
        missing += a[i] == 0.0f && b[i] != 0.0f ? 1 : 0;
    }
    if (first == a.size())
        return "none";
    const std::size_t frames = a.size() / 2;
    return "first at " + std::to_string(static_cast<double>(first % frames) / kRate) + " s, " +
           std::to_string(static_cast<double>(missing) / 2 / kRate) + " s missing";
}

// Runs alone: the render is told by its pace on the wall clock, and a machine busy enough to hold
// the render or the streaming worker off a processor for tens of milliseconds makes it play as in
// real time there.
TEST_F(SampledBounce, AsFastAsItRendersAHostThatSaysNothingBouncesAsOneThatSaysOffline)
{
    const std::vector<float> offline = bounce(kVstProcessLevelOffline);
    ASSERT_EQ(offline.size(), std::size_t(2) * kBlocks * kBlock);
    ASSERT_GT(PluginTest::peak(offline, 0, offline.size()), 0.1f) << "the package plays";
    for (int run = 0; run < 3; ++run) {
        const std::vector<float> unsaid = bounce(0);
        EXPECT_TRUE(unsaid == offline) << "bounce " << run << " differs: " << difference(unsaid, offline);
    }
}

// Runs alone: it bounds the blocks' time (what a busy machine keeps from them left out), and the
// streams keep up only where the machine gives the worker its turn.
TEST_F(SampledBounce, AtRealTimePaceNoBlockWaitsAndTheRenderIsTheOfflineBounce)
{
    const std::vector<float> offline = bounce(kVstProcessLevelOffline);
    for (const VstInt32 level : {0, static_cast<VstInt32>(kVstProcessLevelRealtime)}) {
        SCOPED_TRACE("answer " + std::to_string(level));
        std::unique_ptr<PluginTest::EffectDriver> driver = open(level);
        ASSERT_NE(driver, nullptr);
        driver->timesRealTimeBlocks = true;
        driver->renderInRealTime(
            static_cast<std::size_t>(kBlocks) * kBlock, kBlock, [&](int block) { queueNotes(*driver, block); });
        std::printf("answer %d at real-time pace: longest block %.2f ms of %.2f ms\n",
                    level,
                    std::chrono::duration<double, std::milli>(driver->longestRealTimeBlock).count(),
                    std::chrono::duration<double, std::milli>(kBlockTime).count());
        EXPECT_LT(driver->longestRealTimeBlock, kBlockTime);
        const std::vector<float> played = both(*driver);
        EXPECT_TRUE(played == offline) << difference(played, offline);
    }
}

// ---- Blocks on several threads, the streams held back ----

// Every thread of the process on the processor the caller runs on, the product's at the lowest
// priority (nice 19) and the test's own (`own`) as they are: the streaming worker then fills the
// players' rings almost only while the host's threads leave the processor, that is while a block
// waits for it, so the streams fall behind in every render. With `pumpAsItIs`, the product's pump
// thread keeps its priority too (a block in real time may take a lock that the main thread holds a
// moment; held back, the main thread would hold it as long as the host's threads keep the
// processor). Once for the process: a thread may not take its priority back. "" when done, else
// what failed.
std::string holdBackTheProduct(const std::vector<pid_t>& own, bool pumpAsItIs = false)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        if (sched_setaffinity(tid, sizeof one, &one) != 0)
            return "thread " + std::to_string(tid) + " cannot be moved to one processor";
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        const bool kept = std::find(own.begin(), own.end(), tid) != own.end() ||
                          (pumpAsItIs && name == Sunfold::MainThread::kPumpThreadName);
        if (!kept && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19) != 0)
            return "thread " + std::to_string(tid) + " cannot be given the lowest priority";
    }
    return std::string();
}

// A render whose blocks ran on the host's threads, and its blocks that waited: those blocked for a
// millisecond or more (a stream's reader sleeps a millisecond at a time while it waits).
struct ThreadedBounce {
    std::vector<float> sound;
    int waited = 0;
};

// Where each block runs and what the host answers at it.
struct ThreadPlan {
    const char* name;
    std::function<int(int)> threadOf;
    std::function<VstInt32(int)> levelOf;
};

ThreadPlan alternating()
{
    return {"alternating between two threads", [](int b) { return b % 2; }, [](int) { return VstInt32{0}; }};
}

ThreadPlan sevenAtRandom()
{
    auto threads = std::make_shared<std::vector<int>>();
    std::mt19937 random(95);
    for (int b = 0; b < kBlocks; ++b)
        threads->push_back(static_cast<int>(random() % 7));
    return {"on seven threads at random",
            [threads](int b) { return (*threads)[static_cast<std::size_t>(b)]; },
            [](int) { return VstInt32{0}; }};
}

// The first 2.5 s answering 4 on one thread (which waits for the streams meanwhile), then 0
// alternating between it and a thread that has not waited.
ThreadPlan offlineThenUnsaid()
{
    constexpr int kSaid = static_cast<int>(2.5 * kRate / kBlock);
    return {"answering 4 for 2.5 s on one thread, then 0 alternating",
            [](int b) { return b < kSaid ? 0 : b % 2; },
            [](int b) { return b < kSaid ? VstInt32{kVstProcessLevelOffline} : VstInt32{0}; }};
}

// What a child found wrong, written on standard error as it exits.
struct Faults {
    std::vector<std::string> found;
    void expect(bool holds, const std::string& fault)
    {
        if (!holds)
            found.push_back(fault);
    }
};

class SampledBounceOnThreads : public SampledBounce {
protected:
    void SetUp() override
    {
        SampledBounce::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }

    // The blocks of a bounce of `blocks` blocks as the plan places them, as fast as they render or
    // each no earlier than its audio is due.
    static ThreadedBounce bounce(KrvTest::HostThreads& threads, const ThreadPlan& plan, int blocks, bool realTimePace)
    {
        ThreadedBounce bounce;
        std::unique_ptr<PluginTest::EffectDriver> driver = open(plan.levelOf(0));
        if (driver == nullptr)
            return bounce;
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) {
            host.processLevel = plan.levelOf(b);
            queueNotes(*driver, b);
            threads.run(plan.threadOf(b), [&] {
                if (realTimePace)
                    std::this_thread::sleep_until(start +
                                                  b * std::chrono::nanoseconds(std::llround(1e9 * kBlock / kRate)));
                const KrvTest::CallTime took = KrvTest::timeCall([&] { driver->process(kBlock); });
                bounce.waited += took.blocked >= std::chrono::milliseconds(1) ? 1 : 0;
            });
        }
        bounce.sound = both(*driver);
        return bounce;
    }

    // In a child process: the threads' priorities do not come back.
    [[noreturn]] static void bounceWithTheStreamsHeldBack()
    {
        Faults faults;
        KrvTest::HostThreads threads(7);
        std::vector<pid_t> own{static_cast<pid_t>(::syscall(SYS_gettid))};
        for (int i = 0; i < threads.size(); ++i)
            own.push_back(threads.tid(i));
        // Opened first, and kept: the product's threads (the streaming worker among them) exist
        // from its open on, and live as long as an instance does.
        std::unique_ptr<PluginTest::EffectDriver> first = open(kVstProcessLevelOffline);
        const std::string heldBack = holdBackTheProduct(own);
        faults.expect(heldBack.empty(), heldBack);
        const ThreadPlan onOne{
            "on one thread", [](int) { return 0; }, [](int) { return VstInt32{kVstProcessLevelOffline}; }};
        const ThreadedBounce offline = bounce(threads, onOne, kBlocks, false);
        std::printf("answer 4 on one thread: %d blocks of %d waited\n", offline.waited, kBlocks);
        faults.expect(offline.sound.size() == std::size_t(2) * kBlocks * kBlock, "the offline bounce has no length");
        faults.expect(PluginTest::peak(offline.sound, 0, offline.sound.size()) > 0.1f, "the package does not play");
        faults.expect(offline.waited > 0, "no block of the offline bounce waited: the streams kept up");
        for (const ThreadPlan& plan : {alternating(), sevenAtRandom(), offlineThenUnsaid()}) {
            for (int run = 0; run < 3; ++run) {
                const ThreadedBounce unsaid = bounce(threads, plan, kBlocks, false);
                std::printf("%s, run %d: %d blocks waited\n", plan.name, run, unsaid.waited);
                faults.expect(unsaid.waited > 0,
                              std::string(plan.name) + ", run " + std::to_string(run) + ": no block waited");
                faults.expect(unsaid.sound == offline.sound,
                              std::string(plan.name) + ", run " + std::to_string(run) +
                                  " differs from the offline bounce: " + difference(unsaid.sound, offline.sound));
            }
        }
        for (const ThreadPlan& plan : {alternating(), sevenAtRandom()}) {
            const ThreadedBounce played = bounce(threads, plan, kBlocks / 2, true);
            std::printf("%s at real-time pace: %d blocks waited\n", plan.name, played.waited);
            faults.expect(played.waited == 0,
                          std::string(plan.name) + " at real-time pace: " + std::to_string(played.waited) +
                              " blocks waited");
        }
        std::fflush(stdout);
        first.reset();
        product->exitChild(faults.found);
    }
};

// Runs alone, and where the processor it runs on is quiet: the streaming worker fills the rings
// only while that processor has nothing else to run, and a render it holds back longer than the
// render's lead plays as in real time.
TEST_F(SampledBounceOnThreads, BlocksOnSeveralThreadsWaitForTheStreamsAndBounceAsOneThatSaysOffline)
{
    EXPECT_EXIT(bounceWithTheStreamsHeldBack(), testing::ExitedWithCode(0), "");
}

// ---- Eight instances in one export, the streams held back ----

constexpr int kInstances = 8;
// The session's blocks: a quarter of the bounce's, so that the waits of the others make an
// instance's next block come as late as its audio is long.
constexpr VstInt32 kSessionBlock = kBlock / 4;
constexpr int kSessionBlocks = kBlocks * 4;

// Instance i's own notes before a session block: the bounce's, 3 i of its blocks later and i - 4
// semitones away.
void queueNotesOf(PluginTest::EffectDriver& driver, int instance, int block)
{
    constexpr int kPerBounceBlock = kBlock / kSessionBlock;
    for (const Note& n : kNotes) {
        const int at = (n.block + 3 * instance) * kPerBounceBlock;
        const auto key = static_cast<std::uint8_t>(n.key + instance - 4);
        if (at == block)
            driver.noteOn(key, 100);
        if (at + 47 * kPerBounceBlock == block)
            driver.noteOff(key);
    }
}

// How a host runs a cycle of the session's blocks: every instance's in turn on one thread, or half
// of them on each of two threads at once, the next cycle starting once both are done (Ardour's
// exporter starts a cycle once every track's block of the last has ended).
enum class Cycle { inTurnOnOneThread, onTwoThreadsWithABarrier };

const char* describe(Cycle cycle)
{
    return cycle == Cycle::inTurnOnOneThread ? "in turn on one thread" : "on two threads with a barrier";
}

// A session's render: each instance's sound, and the blocks that waited (as ThreadedBounce counts
// them).
struct SessionBounce {
    std::vector<std::vector<float>> sounds;
    int waited = 0;
};

class SampledSessionBounce : public SampledBounceOnThreads {
protected:
    static SessionBounce bounce(KrvTest::HostThreads& threads, Cycle cycle, VstInt32 processLevel, int blocks,
                                bool realTimePace)
    {
        SessionBounce bounce;
        std::vector<std::unique_ptr<PluginTest::EffectDriver>> drivers;
        host.tempo = 120.0;
        host.processLevel = processLevel;
        for (int i = 0; i < kInstances; ++i) {
            drivers.push_back(product->open(&PluginTest::TimedHost::callback, kRate, kSessionBlock, sampledState()));
            if (drivers.back() == nullptr)
                return bounce;
            drivers.back()->reserve(static_cast<std::size_t>(blocks) * kSessionBlock);
        }
        std::atomic<int> waited{0};
        const auto blocksOf = [&](int first, int last) {
            for (int i = first; i < last; ++i) {
                const KrvTest::CallTime took =
                    KrvTest::timeCall([&] { drivers[static_cast<std::size_t>(i)]->process(kSessionBlock); });
                waited += took.blocked >= std::chrono::milliseconds(1) ? 1 : 0;
            }
        };
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kInstances; ++i)
                queueNotesOf(*drivers[static_cast<std::size_t>(i)], i, b);
            if (realTimePace)
                std::this_thread::sleep_until(start +
                                              b * std::chrono::nanoseconds(std::llround(1e9 * kSessionBlock / kRate)));
            if (cycle == Cycle::inTurnOnOneThread)
                threads.run(0, [&] { blocksOf(0, kInstances); });
            else
                threads.runTogether(
                    {[&] { blocksOf(0, kInstances / 2); }, [&] { blocksOf(kInstances / 2, kInstances); }});
        }
        for (const auto& driver : drivers)
            bounce.sounds.push_back(both(*driver));
        bounce.waited = waited;
        return bounce;
    }

    // In a child process: the threads' priorities do not come back.
    [[noreturn]] static void bounceTheSessionWithTheStreamsHeldBack()
    {
        Faults faults;
        KrvTest::HostThreads threads(2);
        std::vector<pid_t> own{static_cast<pid_t>(::syscall(SYS_gettid)), threads.tid(0), threads.tid(1)};
        std::unique_ptr<PluginTest::EffectDriver> first = open(kVstProcessLevelOffline);
        const std::string heldBack = holdBackTheProduct(own, true);
        faults.expect(heldBack.empty(), heldBack);
        const SessionBounce offline =
            bounce(threads, Cycle::inTurnOnOneThread, kVstProcessLevelOffline, kSessionBlocks, false);
        std::printf(
            "answer 4 in turn on one thread: %d blocks of %d waited\n", offline.waited, kInstances * kSessionBlocks);
        faults.expect(offline.sounds.size() == kInstances, "the session did not open");
        for (std::size_t i = 0; i < offline.sounds.size(); ++i)
            faults.expect(PluginTest::peak(offline.sounds[i], 0, offline.sounds[i].size()) > 0.1f,
                          "instance " + std::to_string(i) + " does not play");
        faults.expect(offline.waited > 0, "no block of the offline bounce waited: the streams kept up");
        // A sanitizer slows eight instances' blocks to about real-time pace, which plays as live
        // (docs/hosts.md): under one the bounces run once each, for what they do to memory and
        // threads, and are not compared.
        constexpr bool kFasterThanRealTime = !(KRV_TEST_ASAN || KRV_TEST_TSAN);
        for (const Cycle cycle : {Cycle::inTurnOnOneThread, Cycle::onTwoThreadsWithABarrier}) {
            for (int run = 0; run < (kFasterThanRealTime ? 3 : 1); ++run) {
                const SessionBounce unsaid = bounce(threads, cycle, 0, kSessionBlocks, false);
                const std::string name = std::string(describe(cycle)) + ", run " + std::to_string(run);
                std::printf("%s: %d blocks waited\n", name.c_str(), unsaid.waited);
                faults.expect(unsaid.sounds.size() == offline.sounds.size(), name + ": the session did not open");
                if (!kFasterThanRealTime)
                    continue;
                faults.expect(unsaid.waited > 0, name + ": no block waited");
                for (std::size_t i = 0; i < unsaid.sounds.size() && i < offline.sounds.size(); ++i)
                    faults.expect(unsaid.sounds[i] == offline.sounds[i],
                                  name + ": instance " + std::to_string(i) + " differs from its offline bounce: " +
                                      difference(unsaid.sounds[i], offline.sounds[i]));
            }
        }
        for (const Cycle cycle : {Cycle::inTurnOnOneThread, Cycle::onTwoThreadsWithABarrier}) {
            const SessionBounce played = bounce(threads, cycle, 0, kSessionBlocks / 2, true);
            std::printf("%s at real-time pace: %d blocks waited\n", describe(cycle), played.waited);
            faults.expect(played.waited == 0 || !kFasterThanRealTime,
                          std::string(describe(cycle)) + " at real-time pace: " + std::to_string(played.waited) +
                              " blocks waited");
        }
        std::fflush(stdout);
        first.reset();
        product->exitChild(faults.found);
    }
};

// Runs alone, for the reason the case above does. Eight instances of the sampled state, each
// playing notes of its own, answering 0: one instance's wait for its stream delays every other
// instance's next block, and none of them may take that for real-time pace and play its own late
// stream as silence.
TEST_F(SampledSessionBounce, EightInstancesInTurnOrOnTwoThreadsWaitForTheirStreamsAndBounceAsTheyDoOffline)
{
    EXPECT_EXIT(bounceTheSessionWithTheStreamsHeldBack(), testing::ExitedWithCode(0), "");
}

} // namespace
