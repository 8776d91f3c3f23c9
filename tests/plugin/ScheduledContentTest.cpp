// What packages' scripts schedule on the main thread (timers, idle hooks), end to end through the
// built product library: hostile scheduled scripts leave a host's calls and the main thread free
// and are named; and the share's order, which the simulation of the scheduler checks over seeded
// mixes (tests/script/ScheduleSimulationTest.cpp), confirmed on the built product with as many busy
// threads as the machine has cores.
#include "ProductWithPackage.h"
#include "script/ScriptShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace PluginTest {
namespace {

using Krv::ScriptLimits;

// ---- Scripts that schedule work on the main thread ----
// A package whose scripts keep the main thread busy through what they schedule (timers, idle
// hooks) is opened beside a well-behaved instance (opened before the package was installed), and a
// host calls into both every 10 ms for 10 s from its GUI thread: effEditIdle with the editor open,
// else a parameter's display text. No call waits longer than a call's deadline plus the slack,
// the main thread is free for at least the share the README states, the closes end within a
// deadline plus the slack, and every message names the package.

// The share of the main thread the README promises free of the scripts' timers and idle hooks
// ("Script bounds"): they take at most one deadline and 100 ms of each second, 1.6 s of 10 s. The
// product's own work in the host's calls, measured before, is not theirs.
constexpr double kFreeShare = 0.8;

struct ScheduledScript {
    const char* name;
    const char* path;
    const char* code;
    bool editorOpen;
    // What one message says (besides naming the package, as every message does).
    const char* shown;
};

const ScheduledScript kScheduledScripts[] = {

    {"AHundredTimersThatLoop",
     "scripts/hostile.js",
     "for (var i = 0; i < 100; i++) plugin.createTimer('for (;;) {}', 10);",
     false,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer than 500 ms"},
    {"ATimerThatReArmsItselfAndThenLoops",
     "scripts/hostile.js",
     "function again() { plugin.createTimer('again()', 10); for (;;) {} } plugin.createTimer('again()', 10);",
     true,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer than 500 ms"},
    // 450 ms of the wall clock, at most as much of the processor time the deadline counts.
    {"ATimerJustUnderItsDeadlineAtEveryFiring",
     "scripts/hostile.js",
     "plugin.createTimer('var end = Date.now() + 450; while (Date.now() < end) {}', 1);",
     false,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) is held back"},
    {"TenPanelsWhoseIdleHooksLoop",
     "ui/scripts/hostile.js",
     "for (var i = 0; i < 10; i++) { var p = new Panel('p' + i); p.wantIdle = true;"
     " p.whenIdle = function () { for (;;) {} }; window.addView(p); }",
     true,
     "whenIdle of an item made by ui/scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer"},
    // A package's own main() (it takes the editor's one slot): what it makes is the package's, and
    // held back it is named as the package's.
    {"PanelsMadeInMainWhoseIdleHooksTakeLong",
     "ui/scripts/hostile.js",
     "function main() { for (var i = 0; i < 10; i++) { var p = new Panel('p' + i); p.wantIdle = true;"
     " p.whenIdle = function () { var end = Date.now() + 90; while (Date.now() < end) {} }; window.addView(p); } }",
     true,
     "whenIdle of an item made by ui/scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) is held back"},
    {"ATimerMadeInMainJustUnderItsDeadline",
     "ui/scripts/hostile.js",
     "function main() { plugin.createTimer('var end = Date.now() + 450; while (Date.now() < end) {}', 1); }",
     true,
     "a timer made by ui/scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) is held back"},
    // The same made by a package's wrapper of the product's main(), which builds the product's panel.
    {"ATimerMadeInAWrapperOfMainJustUnderItsDeadline",
     "ui/scripts/hostile.js",
     "var productMain = main; main = function () { productMain();"
     " plugin.createTimer('var end = Date.now() + 450; while (Date.now() < end) {}', 1); };",
     true,
     "a timer made by ui/scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) is held back"},
};

// The time a thread of the process has waited to run while it could (the machine busy elsewhere):
// the thread named `name`, found when made; zero when there is none.
class ThreadRunQueue {
public:
    // The calling thread.
    ThreadRunQueue() : path_("/proc/self/task/" + std::to_string(gettid()) + "/schedstat") {}
    explicit ThreadRunQueue(const std::string& name)
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string found;
            std::getline(comm, found);
            if (found == name)
                path_ = task.path() / "schedstat";
        }
    }
    std::chrono::nanoseconds waited() const { return read().second; }
    // The processor time the thread has run.
    std::chrono::nanoseconds ran() const { return read().first; }

private:
    std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> read() const
    {
        if (path_.empty())
            return {};
        std::ifstream in(path_);
        long long running = 0;
        long long waiting = 0;
        in >> running >> waiting;
        return {std::chrono::nanoseconds(running), std::chrono::nanoseconds(waiting)};
    }

    std::filesystem::path path_;
};

// What a host's calls waited for the main thread over a while.
struct HostWaits {
    std::chrono::nanoseconds busy{}; // all of them together
    std::chrono::nanoseconds longest{}; // the longest one
    std::chrono::nanoseconds elapsed{};
    // Each call: when it began, and what it waited.
    std::vector<std::pair<Clock::time_point, std::chrono::nanoseconds>> calls;
    // At each tick: how long the host's thread and the pump thread had waited for a processor
    // while they could run, together, since the first tick.
    std::vector<std::pair<Clock::time_point, std::chrono::nanoseconds>> keptOff;
    // At each tick: the processor time the pump thread (which runs the scripts while the host's
    // calls are not idle calls) had run since the first tick.
    std::vector<std::pair<Clock::time_point, std::chrono::nanoseconds>> ran;

    // The most processor time the pump thread ran in any stretch of `window` (at the ticks'
    // resolution).
    std::chrono::nanoseconds mostRanWithin(Clock::duration window) const
    {
        std::chrono::nanoseconds most{};
        std::size_t first = 0;
        for (const auto& [at, total] : ran) {
            while (at - ran[first].first > window)
                ++first;
            most = std::max(most, total - ran[first].second);
        }
        return most;
    }

    // What the machine kept the threads that run the scripts off a processor between two times (at
    // the ticks' resolution, rounded outward).
    std::chrono::nanoseconds keptOffWithin(Clock::time_point from, Clock::time_point to) const
    {
        if (keptOff.empty())
            return std::chrono::nanoseconds(0);
        const auto after = [](Clock::time_point at, const auto& tick) { return at < tick.first; };
        auto end = std::upper_bound(keptOff.begin(), keptOff.end(), to, after);
        auto begin = std::upper_bound(keptOff.begin(), keptOff.end(), from, after);
        const std::chrono::nanoseconds until = end == keptOff.end() ? keptOff.back().second : end->second;
        const std::chrono::nanoseconds since =
            begin == keptOff.begin() ? std::chrono::nanoseconds(0) : std::prev(begin)->second;
        return until - since;
    }

    // The most the calls inside any stretch of `window` (from `from` on) waited together.
    std::chrono::nanoseconds mostWithin(Clock::duration window, Clock::time_point from = {}) const
    {
        std::chrono::nanoseconds most{};
        std::chrono::nanoseconds within{};
        std::size_t first = 0;
        while (first < calls.size() && calls[first].first < from)
            ++first;
        for (const auto& [at, held] : calls) {
            if (at < from)
                continue;
            within += held;
            for (; at - calls[first].first > window; ++first)
                within -= calls[first].second;
            most = std::max(most, within);
        }
        return most;
    }
};

// What a host calls an instance with every 10 ms from its GUI thread.
enum class HostCall {
    ParameterText, // a parameter's display text (the pump thread runs the main-timer passes)
    EditorIdle, // effEditIdle, the editor open (the passes run in the call)
    Idle, // effIdle (the passes run in the call)
};

HostCall callWhere(bool editorOpen)
{
    return editorOpen ? HostCall::EditorIdle : HostCall::ParameterText;
}

// Calls each instance every 10 ms for a while, as a host's GUI thread does. What each call waited
// leaves out what the machine kept it and the pump thread, which runs the main-timer passes while
// no idle calls come, from a processor.
HostWaits driveEvery10Ms(const std::vector<std::pair<PluginTest::EffectDriver*, HostCall>>& instances,
                         std::chrono::milliseconds span, const std::function<void(int)>& afterTick = {})
{
    const ThreadRunQueue pump(Sunfold::MainThread::kPumpThreadName);
    const ThreadRunQueue self;
    const std::chrono::nanoseconds keptBefore = pump.waited() + self.waited();
    const std::chrono::nanoseconds ranBefore = pump.ran();
    HostWaits waits;
    char text[256];
    int tick = 0;
    const auto start = Clock::now();
    for (auto next = start; Clock::now() - start < span; next += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(next);
        waits.keptOff.emplace_back(Clock::now(), pump.waited() + self.waited() - keptBefore);
        waits.ran.emplace_back(Clock::now(), pump.ran() - ranBefore);
        for (const auto& [driver, call] : instances) {
            const auto pumpWaited = pump.waited();
            const auto began = Clock::now();
            const Took took = timed([&, driver = driver, call = call] {
                switch (call) {
                case HostCall::ParameterText:
                    driver->dispatch(effGetParamDisplay, 0, 0, text);
                    break;
                case HostCall::EditorIdle:
                    driver->dispatch(effEditIdle);
                    break;
                case HostCall::Idle:
                    driver->dispatch(effIdle);
                    break;
                }
            });
            const auto held = std::max(took.thread, took.thread + took.blocked - (pump.waited() - pumpWaited));
            waits.busy += held;
            waits.longest = std::max(waits.longest, held);
            waits.calls.emplace_back(began, held);
        }
        if (afterTick)
            afterTick(tick++);
    }
    waits.elapsed = Clock::now() - start;
    return waits;
}

class ScheduledHostileContent : public ProductWithPackage, public testing::WithParamInterface<ScheduledScript> {};

TEST_P(ScheduledHostileContent, LeavesTheMainThreadFreeAndNamesThePackage)
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const ScheduledScript& c = GetParam();
    const auto callBound = duration_cast<nanoseconds>(ScriptLimits::kCallTime) + kNativeSlack;
    // The host's GUI thread: this one has rendered the product's sound (an audio thread, whose
    // calls take no main lock).
    std::thread([&] {
        AEffect* calmEffect = makeEffect();
        ASSERT_NE(calmEffect, nullptr);
        PluginTest::EffectDriver calm(calmEffect);
        calm.start(kRate, kBlock);
        int parent = 0;
        // The product's own work in the same calls, before the package is there (a sanitizer
        // build does it several times slower).
        if (c.editorOpen) {
            EXPECT_EQ(calm.dispatch(effEditOpen, 0, 0, &parent), 1);
        }
        const HostWaits own = driveEvery10Ms({{&calm, callWhere(c.editorOpen)}, {&calm, HostCall::ParameterText}},
                                             std::chrono::seconds(1));
        if (c.editorOpen)
            calm.dispatch(effEditClose);

        pack({{c.path, c.code}});
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        const Took open = timed([&] { driver.start(kRate, kBlock); });
        EXPECT_LE(open.thread + open.blocked, duration_cast<nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack);
        if (c.editorOpen) {
            EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
        }
        const HostWaits waits = driveEvery10Ms({{&driver, callWhere(c.editorOpen)}, {&calm, HostCall::ParameterText}},
                                               std::chrono::seconds(10));
        EXPECT_LE(waits.longest, callBound) << "a host call waited " << ms(waits.longest);
        const double ownShare = double(own.busy.count()) / double(own.elapsed.count());
        const double scriptShare = double(waits.busy.count()) / double(waits.elapsed.count()) - ownShare;
        EXPECT_GE(1.0 - scriptShare, kFreeShare)
            << "the host waited " << ms(waits.busy) << " of " << ms(waits.elapsed) << ", the product's own work "
            << ms(own.busy) << " of " << ms(own.elapsed);

        if (c.editorOpen) {
            const Took editorClose = timed([&] { driver.dispatch(effEditClose); });
            EXPECT_LE(editorClose.thread + editorClose.blocked, callBound)
                << ms(editorClose.thread + editorClose.blocked);
        }
        const Took close = timed([&] { driver.close(); });
        EXPECT_LE(close.thread + close.blocked, callBound) << ms(close.thread + close.blocked);
        const Took calmClose = timed([&] { calm.close(); });
        EXPECT_LE(calmClose.thread + calmClose.blocked, kNativeSlack) << ms(calmClose.thread + calmClose.blocked);
        std::printf("the host waited %s of %s (its own work %s of %s), at most %s\n",
                    ms(waits.busy).c_str(),
                    ms(waits.elapsed).c_str(),
                    ms(own.busy).c_str(),
                    ms(own.elapsed).c_str(),
                    ms(waits.longest).c_str());
    }).join();

    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    EXPECT_NE(std::find_if(shown.begin(),
                           shown.end(),
                           [&](const std::string& line) { return line.find(c.shown) != std::string::npos; }),
              shown.end())
        << joined(shown);
    for (const std::string& line : shown)
        EXPECT_NE(line.find("\"Hostile\" (Hostile.krvz)"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScheduledHostileContent, testing::ValuesIn(kScheduledScripts),
                         [](const testing::TestParamInfo<ScheduledScript>& info) {
                             return std::string(info.param.name);
                         });

// ---- The main thread's share for the whole process ----
// What the scripts' scheduler promises (script/ScriptShare.h) is checked over seeded mixes by the
// simulation of it (tests/script/ScheduleSimulationTest.cpp). These rows confirm it on the built
// product, as a host runs it, with as many busy threads as the machine has cores beside it: a host
// calls the instance every 10 ms from its GUI thread while a light package's 100-ms timer marks
// each firing to the host.

// The firings a package's timer marks (plugin.setParameterAutomated(0, value)), by instance and
// value.
struct Marks {
    std::mutex lock;
    std::map<AEffect*, std::map<float, std::vector<Clock::time_point>>> at;

    static Marks& instance()
    {
        static Marks marks;
        return marks;
    }
    static VstIntPtr host(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
    {
        if (opcode == audioMasterVersion)
            return kVstVersion;
        if (opcode == audioMasterAutomate && index == 0) {
            const std::lock_guard<std::mutex> held(instance().lock);
            instance().at[effect][opt].push_back(Clock::now());
        }
        return 0;
    }
    // Before a row opens its instances: an instance of an earlier row in the process may have had
    // the address one of them gets.
    static void clear()
    {
        const std::lock_guard<std::mutex> held(instance().lock);
        instance().at.clear();
    }
    static std::vector<Clock::time_point> of(AEffect* effect, float value = 0.0f)
    {
        const std::lock_guard<std::mutex> held(instance().lock);
        return instance().at[effect][value];
    }
    // The longest time between two marks inside [from, to], the span's end counted as a mark, each
    // gap less what the machine kept the scripts' threads off a processor in it: what the order
    // made them wait.
    static Clock::duration longestGap(const std::vector<Clock::time_point>& marks, Clock::time_point from,
                                      Clock::time_point to, const HostWaits& waits)
    {
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const Clock::time_point at : marks) {
            if (at < from || at > to)
                continue;
            longest = std::max(longest, at - last - waits.keptOffWithin(last, at));
            last = at;
        }
        return std::max(longest, to - last - waits.keptOffWithin(last, to));
    }
};

// A timer spending `ms` of the wall clock (at most as much of the processor time its deadline
// counts) at every firing.
#define KRV_SPINNING_TIMER(ms, period, then)                                                                           \
    "plugin.createTimer('var end = Date.now() + " #ms "; while (Date.now() < end) {} " then "', " #period ");"

// The light timer: it marks each firing to the host and takes no time of its own (a "tick", whose
// function is compiled once, as a light package's would be: a sanitized build compiling a code
// text at every firing takes more than an equal part of the share beside twenty packages).
constexpr char kLightCode[] =
    "var light = plugin.createTimer('', 100); light.tick = function () { plugin.setParameterAutomated(0, 0);"
    " return 'again'; };";

// As many threads as the processors this process may run on (those of the machine, or fewer where
// it is pinned), each spinning until the end of its scope.
class BusyThreads {
public:
    BusyThreads()
    {
        for (unsigned i = 0; i < processors(); ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t spun = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spun = spun + 1;
            });
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    static unsigned processors()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return static_cast<unsigned>(CPU_COUNT(&set));
        return std::max(1u, std::thread::hardware_concurrency());
    }

    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The product's own work in a host's calls every 10 ms for a second, before any package is there:
// the share of the time those calls took, which is not the scripts'.
double productsOwnShare(AEffect* effect)
{
    PluginTest::EffectDriver plain(effect);
    plain.start(kRate, kBlock);
    const HostWaits own = driveEvery10Ms({{&plain, HostCall::ParameterText}}, std::chrono::seconds(1));
    return double(own.busy.count()) / double(own.elapsed.count());
}

// The share of the time a host's calls found the main thread free of the scripts.
double freeShare(const HostWaits& waits, double ownShare)
{
    return 1.0 - (double(waits.busy.count()) / double(waits.elapsed.count()) - ownShare);
}

// What a row saw of one instance driven every 10 ms.
struct Driven {
    AEffect* effect = nullptr;
    Clock::time_point opened;
    Clock::time_point to;
    HostWaits waits;
    double ownShare = 0;
    Took close;
};

// What a sanitized build adds to a bound of the wall clock (its native work runs several times
// slower, and more so on a busy machine).
constexpr std::chrono::nanoseconds kSanitizedGrowth = kNativeSlack - std::chrono::seconds(1);

class ScheduledOnABusyMachine : public ProductWithPackage {
protected:
    void SetUp() override
    {
        ProductWithPackage::SetUp();
        if (HasFatalFailure())
            return;
#if KRV_TEST_ASAN || KRV_TEST_TSAN
        // Measured beside busy threads as users' machines see it, in the release build; a
        // sanitizer's build runs the same paths in the simulation and the rows alone.
        GTEST_SKIP() << "measured beside busy threads in the release build";
#endif
    }

    // On a busy machine, opens an instance of the packages packed so far and drives it every 10 ms
    // for `span`, from a host's GUI thread of its own.
    static Driven drive(std::chrono::seconds span)
    {
        Driven driven;
        const BusyThreads busy;
        std::thread([&] {
            AEffect* plainEffect = makeEffect();
            ASSERT_NE(plainEffect, nullptr);
            driven.ownShare = productsOwnShare(plainEffect);
            Marks::clear();
            driven.effect = product->makeEffect(&Marks::host);
            ASSERT_NE(driven.effect, nullptr);
            PluginTest::EffectDriver driver(driven.effect);
            driven.opened = Clock::now();
            driver.start(kRate, kBlock);
            driven.waits = driveEvery10Ms({{&driver, HostCall::ParameterText}}, span);
            driven.to = Clock::now();
            driven.close = timed([&] { driver.close(); });
        }).join();
        return driven;
    }
};

// A package that makes 20,000 repeating timers beside a light one: the light timer keeps its period
// (its gaps at most 1 s) and the host's thread stays free of the scripts at least the share the
// README states.
TEST_F(ScheduledOnABusyMachine, TwentyThousandTimersLeaveTheLightTimerItsPeriodAndTheHostsThreadFree)
{
    pack({{"scripts/many.js", "var fired = 0; for (var i = 0; i < 20000; i++) plugin.createTimer('++fired', 10);"}},
         "Many");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Driven driven = drive(std::chrono::seconds(20));
    ASSERT_NE(driven.effect, nullptr);
    const std::vector<Clock::time_point> marks = Marks::of(driven.effect);
    ASSERT_FALSE(marks.empty()) << "the light timer never fired";
    const auto gap = Marks::longestGap(marks, marks.front(), driven.to, driven.waits);
    const double free = freeShare(driven.waits, driven.ownShare);
    std::printf("the light timer first fired %s after effOpen, its longest gap %s (%zu firings); the host's "
                "thread %.1f %% free of the scripts (the product's own work %.1f %%), the longest call %s\n",
                ms(marks.front() - driven.opened).c_str(),
                ms(gap).c_str(),
                marks.size(),
                100.0 * free,
                100.0 * driven.ownShare,
                ms(driven.waits.longest).c_str());
    EXPECT_LE(gap, std::chrono::seconds(1) + kSanitizedGrowth) << "the light timer's longest gap";
    EXPECT_GE(free, kFreeShare);
}

// Twenty packages new to the process whose timers spend 90 ms every 10 ms, and a light one listed
// after them (packages run in the order of their file names): the light timer first fires within
// seconds of effOpen, and from then on keeps its period.
TEST_F(ScheduledOnABusyMachine, ALightPackageListedAfterTwentyNewHeavyOnesFiresWithinSecondsAndKeepsItsPeriod)
{
    for (int k = 1; k <= 20; ++k)
        pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}},
             "Heavy" + std::string(k < 10 ? "0" : "") + std::to_string(k));
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Driven driven = drive(std::chrono::seconds(30));
    ASSERT_NE(driven.effect, nullptr);
    const std::vector<Clock::time_point> marks = Marks::of(driven.effect);
    ASSERT_FALSE(marks.empty()) << "the light timer never fired";
    const auto first = marks.front() - driven.opened - driven.waits.keptOffWithin(driven.opened, marks.front());
    const auto gap = Marks::longestGap(marks, marks.front(), driven.to, driven.waits);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("the light timer first fired %s after effOpen, its longest gap %s (%zu firings); the host's "
                "thread %.1f %% free of the scripts; %zu messages\n",
                ms(first).c_str(),
                ms(gap).c_str(),
                marks.size(),
                100.0 * freeShare(driven.waits, driven.ownShare),
                shown.size());
    EXPECT_LE(first, std::chrono::seconds(5) + kSanitizedGrowth) << "the light timer's first firing";
    EXPECT_LE(gap, std::chrono::seconds(1) + kSanitizedGrowth) << "the light timer's longest gap";
    for (const std::string& line : shown) {
        EXPECT_EQ(line.find("execution timeout"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"ZLight\""), std::string::npos) << line;
    }
}

// A package whose timer spends 300 ms at every firing beside one whose timer spends 480 ms: every run
// of the 300-ms timer that starts ends by itself (given its whole deadline, whatever the other
// overran), and none is cut, in silence or otherwise.
TEST_F(ScheduledOnABusyMachine, A300MsTimerBesideA480MsOneEndsEveryRunByItself)
{
    pack({{"scripts/four.js", KRV_SPINNING_TIMER(480, 10, "")}}, "Four");
    pack({{"scripts/three.js",
           "plugin.createTimer('plugin.setParameterAutomated(0, 0.25); var end = Date.now() + 300;"
           " while (Date.now() < end) {} plugin.setParameterAutomated(0, 0.5);', 10);"}},
         "Three");
    const Driven driven = drive(std::chrono::seconds(30));
    ASSERT_NE(driven.effect, nullptr);
    const std::size_t started = Marks::of(driven.effect, 0.25f).size();
    const std::size_t ended = Marks::of(driven.effect, 0.5f).size();
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf(
        "the 300-ms timer started %zu runs and ended %zu by itself; %zu messages\n", started, ended, shown.size());
    EXPECT_GE(started, 3u) << "it ran";
    EXPECT_EQ(ended, started) << "a run was cut";
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("execution timeout"), std::string::npos) << line;
}

// ---- Packages whose cost changes, as a host opens the product ----
// A host restores a session (effOpen, the state, resume) and calls every instance's effIdle every
// 10 ms from its GUI thread for the row's span, on a machine left alone and with a busy thread on
// every core beside it. The main-timer passes run in those calls, so what they took is what the
// scripts held the host's thread (the machine's stretch left out). Light packages' timers mark
// each firing to the host.

// What the scripts' timers and idle hooks may hold the main thread in any 10 s: the share, one run
// that started in hand and took its whole deadline, and what light runs that turned long may take
// beyond it.
constexpr std::chrono::seconds kTenSeconds{10};
constexpr std::chrono::nanoseconds kShareOfTenSeconds =
    Krv::ScriptShare::kBudget * (kTenSeconds / Krv::ScriptShare::kWindow) + Krv::ScriptShare::kBudget +
    Krv::ScriptShare::kDeadline;
constexpr std::chrono::nanoseconds kLongLightRunsAllowance =
    Krv::ScriptShare::kPastLineAllowance *
    ((kTenSeconds + Krv::ScriptShare::kPastLineWindow - std::chrono::seconds(1)) / Krv::ScriptShare::kPastLineWindow);

struct Machine {
    const char* name;
    bool busy;
};

const Machine kMachines[] = {
    {"Alone", false},
    {"BesideABusyThreadOnEveryCore", true},
};

// The product before any package is there, opened as many times as a row opens it and called as the
// row calls it for a second: the share of the time the calls took (the product's own work, not
// the scripts'), and the state a host saved of it.
struct ProductAlone {
    double ownShare = 0;
    std::string state;
};

// What a row saw of the instances it opened.
struct Hosted {
    std::vector<AEffect*> effects;
    Clock::time_point opened; // the first effOpen
    Clock::time_point lastOpened; // the last effOpen's end
    Clock::time_point to;
    HostWaits waits;
    std::chrono::nanoseconds longestClose{};
};

class PackagesWhoseCostChanges : public ProductWithPackage, public testing::WithParamInterface<Machine> {
protected:
    void SetUp() override
    {
        ProductWithPackage::SetUp();
        if (HasFatalFailure())
            return;
#if KRV_TEST_ASAN || KRV_TEST_TSAN
        // Measured as users' machines see it, in the release build; a sanitizer's build runs the
        // same paths in the simulation and the sixteen instances' row alone.
        const std::string row = testing::UnitTest::GetInstance()->current_test_info()->name();
        if (GetParam().busy || row.rfind("SixteenInstances", 0) != 0)
            GTEST_SKIP() << "measured in the release build";
#endif
        // The heap-keeping rows take a minute each and are measured on a quiet machine; beside a
        // busy thread on every core they held too (the meter's longest gap 0.42-0.49 s), and are
        // left out of the test command for its time on two cores.
        const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        if (GetParam().busy && name.rfind("ThreeInstancesKeepingLargeHeaps", 0) == 0)
            GTEST_SKIP() << "measured on a quiet machine";
        // So are the rows of a timer looping built-in calls (40 s each; beside busy threads, see
        // docs/scripts.md).
        if (GetParam().busy && name.rfind("ATimerLooping", 0) == 0)
            GTEST_SKIP() << "measured on a quiet machine";
        if (GetParam().busy)
            busy_ = std::make_unique<BusyThreads>();
    }
    void TearDown() override
    {
        busy_.reset();
        ProductWithPackage::TearDown();
    }

    // Before the row packs its packages.
    static ProductAlone productAlone(int instances)
    {
        ProductAlone alone;
        std::thread([&] {
            std::vector<std::unique_ptr<PluginTest::EffectDriver>> drivers;
            std::vector<std::pair<PluginTest::EffectDriver*, HostCall>> called;
            for (int i = 0; i < instances; ++i) {
                AEffect* effect = makeEffect();
                ASSERT_NE(effect, nullptr);
                drivers.push_back(std::make_unique<PluginTest::EffectDriver>(effect));
                drivers.back()->start(kRate, kBlock);
                called.emplace_back(drivers.back().get(), HostCall::Idle);
            }
            const HostWaits own = driveEvery10Ms(called, std::chrono::seconds(1));
            alone.ownShare = double(own.busy.count()) / double(own.elapsed.count());
            alone.state = drivers.front()->chunk();
        }).join();
        return alone;
    }

    // Opens the instances of the packages packed so far with the state, as a host restores a
    // session, and calls each every 10 ms for `span`.
    static Hosted host(int instances, const ProductAlone& alone, std::chrono::seconds span,
                       HostCall call = HostCall::Idle)
    {
        Hosted hosted;
        std::thread([&] {
            std::vector<std::unique_ptr<PluginTest::EffectDriver>> drivers;
            std::vector<std::pair<PluginTest::EffectDriver*, HostCall>> called;
            Marks::clear();
            hosted.opened = Clock::now();
            for (int i = 0; i < instances; ++i) {
                drivers.push_back(product->open(&Marks::host, kRate, kBlock, alone.state));
                ASSERT_NE(drivers.back(), nullptr);
                hosted.effects.push_back(drivers.back()->effect);
                called.emplace_back(drivers.back().get(), call);
            }
            hosted.lastOpened = Clock::now();
            hosted.waits = driveEvery10Ms(called, span);
            hosted.to = Clock::now();
            for (auto& driver : drivers) {
                const Took close = timed([&] { driver->close(); });
                hosted.longestClose = std::max(hosted.longestClose, close.thread + close.blocked);
            }
        }).join();
        return hosted;
    }

    // The most the scripts held the host's thread in any 10 s: what the calls waited, less the
    // product's own work in them.
    static std::chrono::nanoseconds scriptsHeldWithinTenSeconds(const Hosted& hosted, const ProductAlone& alone)
    {
        const auto window = std::min<Clock::duration>(kTenSeconds, hosted.to - hosted.opened);
        const auto own = std::chrono::duration_cast<std::chrono::nanoseconds>(window * alone.ownShare);
        return hosted.waits.mostWithin(kTenSeconds) - own;
    }

    // The held-back messages that name a package ("\"Name\"").
    static std::size_t heldBackNaming(const std::vector<std::string>& shown, const std::string& package)
    {
        return std::size_t(std::count_if(shown.begin(), shown.end(), [&](const std::string& line) {
            return line.find("is held back") != std::string::npos &&
                   line.find("\"" + package + "\"") != std::string::npos;
        }));
    }

    // The row of three instances keeping large heaps, the third opened again every `reopenEvery`
    // (never, for zero).
    void threeInstancesKeepingLargeHeaps(const char* name, std::chrono::seconds reopenEvery);

    // The row of a package whose timer loops `loop` from 3 s after its load, beside a light meter.
    void aTimerLoopingBuiltInCalls(const std::string& setUp, const std::string& loop);

    // The mark of the k-th of twenty packages' firings.
    static float longMark(int k)
    {
        return 0.25f + float(k) / 128.0f;
    }

    // "Name07": a name of twenty that sort in their order.
    static std::string numbered(const std::string& name, int k)
    {
        return name + (k < 10 ? "0" : "") + std::to_string(k);
    }

private:
    std::unique_ptr<BusyThreads> busy_;
};

// A package whose 100-ms timer takes one 450-ms run at its first firing 6 s after its instance
// opened (each instance's timer once), marking each firing with 0.25 + k / 128 (none for k < 0).
std::string longOnceCode(int k)
{
    const std::string marking =
        k >= 0 ? "plugin.setParameterAutomated(0, 0.25 + " + std::to_string(k) + " / 128); " : "";
    return "(function () { var loaded = Date.now(); var done = false; var t = plugin.createTimer('', 100);"
           " t.tick = function () { " +
           marking +
           "if (!done && Date.now() - loaded >= 6000) { done = true; var end = Date.now() + 450;"
           " while (Date.now() < end) {} } return 'again'; }; })();";
}

// A meter whose 100-ms timer's runs take 0 to 1 ms of the wall clock (0.5 ms on average), marking
// each firing with 0.75.
constexpr char kBusyMeterCode[] =
    "(function () { var t = plugin.createTimer('', 100); t.tick = function () { plugin.setParameterAutomated(0, 0.75);"
    " var end = Date.now() + 1; while (Date.now() < end) {} return 'again'; }; })();";
constexpr float kBusyMeterMark = 0.75f;

// What a stop of a run of `package` says, of the messages shown (those that name it).
std::vector<std::string> stopsOf(const std::vector<std::string>& shown, const std::string& package)
{
    std::vector<std::string> stops;
    for (const std::string& line : shown)
        if (line.find("was stopped after") != std::string::npos &&
            line.find("\"" + package + "\"") != std::string::npos)
            stops.push_back(line);
    return stops;
}

// Twenty packages whose 100-ms timers take one 450-ms run 6 s after their instance opens, and two
// meters of 100-ms timers, one whose runs take tens of microseconds and one whose runs take 0 to
// 1 ms (asking more than an equal part of the share in five instances), in five instances a host
// opens one after another as it restores a project, for 40 s: in every instance, from the last
// opening on, the light meter fires within 1.5 s of each due time (each of the twenty counts once
// in its wait, however many of its instances turn long), the other is never silent 10 s, and the
// scripts hold the host's thread at most the share and the allowance of lent runs in any 10 s.
TEST_P(PackagesWhoseCostChanges, FiveInstancesOfPackagesTurningLongLeaveEachMeterItsBound)
{
    constexpr auto kPeriod = std::chrono::milliseconds(100);
    constexpr auto kSpan = std::chrono::seconds(40);
    constexpr int kInstances = 5;
    const ProductAlone alone = productAlone(kInstances);
    for (int k = 0; k < 20; ++k)
        pack({{"scripts/long.js", longOnceCode(-1)}}, numbered("Long", k + 1));
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    pack({{"scripts/meter.js", kBusyMeterCode}}, "ZMeter");
    const Hosted hosted = host(kInstances, alone, kSpan);
    ASSERT_EQ(hosted.effects.size(), std::size_t(kInstances));
    const auto held = scriptsHeldWithinTenSeconds(hosted, alone);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::string seen;
    for (int i = 0; i < kInstances; ++i) {
        const std::vector<Clock::time_point> light = Marks::of(hosted.effects[i]);
        const std::vector<Clock::time_point> meter = Marks::of(hosted.effects[i], kBusyMeterMark);
        ASSERT_FALSE(light.empty()) << "the light meter never fired in instance " << i;
        ASSERT_FALSE(meter.empty()) << "the other meter never fired in instance " << i;
        const auto lightGap = Marks::longestGap(light, hosted.lastOpened, hosted.to, hosted.waits);
        const auto meterGap = Marks::longestGap(meter, hosted.lastOpened, hosted.to, hosted.waits);
        seen += "  instance " + std::to_string(i) + ": the light meter's longest gap " + ms(lightGap) + " (" +
                std::to_string(light.size()) + " firings), the other's " + ms(meterGap) + " (" +
                std::to_string(meter.size()) + " firings)\n";
        EXPECT_LE(lightGap, kPeriod + std::chrono::milliseconds(1500) + kSanitizedGrowth)
            << "the light meter's longest gap in instance " << i;
        EXPECT_LE(meterGap, Krv::ScriptShare::kMarkFor + kSanitizedGrowth)
            << "the other meter's longest gap in instance " << i;
    }
    std::printf("the last instance opened %s after the first; the scripts held the host's thread at most %s in 10 s "
                "(the product's own work %.1f %%); %zu messages\n%s%s",
                ms(hosted.lastOpened - hosted.opened).c_str(),
                ms(held).c_str(),
                100.0 * alone.ownShare,
                shown.size(),
                seen.c_str(),
                joined(shown).c_str());
    EXPECT_LE(held, kShareOfTenSeconds + kLongLightRunsAllowance + kSanitizedGrowth);
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("\"ZLight\""), std::string::npos) << line;
}

// The same twenty packages in one instance beside ten packages whose timers spend 90 ms every 10 ms,
// a package that makes and clears forty timers every 10 ms, and a light meter, for 30 s: each of the
// twenty fires at its 100-ms rate again within 10 s of its long run (its mark faded), whether the
// run was stopped where the others had spent the time lent to short runs, stopped where it spent
// that time itself, or ran whole on time in hand; the meter keeps gaps within 1.1 s, and no stop
// marks it (one that stopped a run of it would say the time had been spent by other packages).
TEST_P(PackagesWhoseCostChanges, TwentyPackagesStoppedAtTheLoadFireAtTheirRateAgainAndTheMeterKeepsItsOwn)
{
    constexpr auto kPeriod = std::chrono::milliseconds(100);
    constexpr auto kSpan = std::chrono::seconds(30);
    // From the long runs at 6 s, their marks faded.
    constexpr auto kAgainFrom = std::chrono::seconds(6) + Krv::ScriptShare::kMarkFor;
    const ProductAlone alone = productAlone(1);
    for (int k = 1; k <= 10; ++k)
        pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}}, numbered("Heavy", k));
    for (int k = 0; k < 20; ++k)
        pack({{"scripts/long.js", longOnceCode(k)}}, numbered("Long", k + 1));
    pack({{"scripts/churn.js",
           "var made = []; plugin.createTimer('for (var i = 0; i < made.length; i++) made[i].abort(); made = [];"
           " for (var i = 0; i < 40; i++) made.push(plugin.createTimer(\"1\", 1000));', 10);"}},
         "Churn");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Hosted hosted = host(1, alone, kSpan);
    ASSERT_EQ(hosted.effects.size(), 1u);
    AEffect* effect = hosted.effects.front();
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    const std::vector<Clock::time_point> light = Marks::of(effect);
    ASSERT_FALSE(light.empty()) << "the meter never fired";
    const auto lightGap = Marks::longestGap(light, light.front(), hosted.to, hosted.waits);
    const Clock::time_point again = hosted.lastOpened + kAgainFrom;
    const auto span = hosted.to - again;
    std::string seen;
    int unblamed = 0;
    for (int k = 0; k < 20; ++k) {
        const std::vector<std::string> stops = stopsOf(shown, numbered("Long", k + 1));
        if (stops.size() == 1 && stops.front().find("other packages had spent") != std::string::npos)
            ++unblamed;
        const std::vector<Clock::time_point> marks = Marks::of(effect, longMark(k));
        const auto fired = std::count_if(marks.begin(), marks.end(), [&](Clock::time_point at) { return at >= again; });
        const auto gap = Marks::longestGap(marks, again, hosted.to, hosted.waits);
        seen += "  " + numbered("Long", k + 1) + ": " + std::to_string(fired) + " firings from " +
                ms(again - hosted.opened) + ", its longest gap then " + ms(gap) + "\n";
        EXPECT_LE(gap, kPeriod + std::chrono::seconds(1) + kSanitizedGrowth) << numbered("Long", k + 1);
        EXPECT_GE(double(fired), 0.5 * double(span / kPeriod)) << numbered("Long", k + 1) << " at its rate";
    }
    EXPECT_GE(unblamed, 10) << "most started lent after the allowance was spent";
    const std::vector<std::string> meterStops = stopsOf(shown, "ZLight");
    std::printf("the meter's longest gap %s (%zu firings); the scripts held the host's thread at most %s in 10 s; "
                "%zu messages\n%s%s",
                ms(lightGap).c_str(),
                light.size(),
                ms(scriptsHeldWithinTenSeconds(hosted, alone)).c_str(),
                shown.size(),
                seen.c_str(),
                joined(shown).c_str());
    EXPECT_LE(lightGap, kPeriod + std::chrono::seconds(1) + kSanitizedGrowth) << "the meter's longest gap";
    for (const std::string& line : meterStops)
        EXPECT_NE(line.find("other packages had spent"), std::string::npos) << line;
    EXPECT_EQ(heldBackNaming(shown, "ZLight"), 0u) << joined(shown);
}

// A package that keeps a parsed table of 50,000 rows (about 150,000 live objects, its text 2.5 MB)
// and a 13-MiB buffer, and whose 10-ms timer leaves 20 to 60 objects that refer to themselves: its
// instance's heap fills within seconds, and a collection of it, which walks the table, lengthens
// by tens of milliseconds whichever run of that instance allocates past the heap's bound. Its
// timer's first firing in each instance marks kHeapFirstMark.
constexpr float kHeapFirstMark = 0.9375f;
constexpr char kHeapKeepingCode[] =
    "var rows = []; for (var i = 0; i < 50000; i++) rows.push('{\"id\":' + i + ',\"name\":\"row' + i + '\",\"v\":[' + i"
    " + ',' + (2 * i) + ']}'); var table = JSON.parse('[' + rows.join(',') + ']'); rows = null;"
    "var pad = new Uint8Array(13 << 20); var firstTick = true;"
    "var t = plugin.createTimer('', 10); t.tick = function () { if (firstTick) { firstTick = false;"
    " plugin.setParameterAutomated(0, 0.9375); } var n = 20 + Math.floor(Math.random() * 40);"
    " for (var i = 0; i < n; i++) { var o = { i: i }; o.self = o; } return 'again'; };";

// A light meter that makes a hundred small objects at each firing (what it shows, say): tens of
// microseconds, and what it holds at once is more than the heap-keeping package's firing leaves, so
// that most collections of its instance's heap come in its runs.
constexpr char kAllocatingLightCode[] =
    "var light = plugin.createTimer('', 100); light.tick = function () { var s = [];"
    " for (var i = 0; i < 100; i++) s.push({ v: i }); plugin.setParameterAutomated(0, 0); return 'again'; };";

// A package whose 100-ms timer takes one 450-ms run `afterMs` after its script ran (in each
// instance, at each opening), its first firing in each marking `firstMark`.
std::string spikeOnceCode(int afterMs, float firstMark)
{
    return "(function () { var loaded = Date.now(); var done = false; var first = true;"
           " var t = plugin.createTimer('', 100); t.tick = function () { if (first) { first = false;"
           " plugin.setParameterAutomated(0, " +
           std::to_string(firstMark) + "); } if (!done && Date.now() - loaded >= " + std::to_string(afterMs) +
           ") { done = true; var end = Date.now() + 450; while (Date.now() < end) {} } return 'again'; }; })();";
}

// The first firing's mark of the k-th of the ten spiking packages.
float spikeFirstMark(int k)
{
    return 0.5f + float(k) / 64.0f;
}

// Three instances, each with a package that keeps about 150,000 live objects and leaves garbage,
// ten packages whose 100-ms timers take one 450-ms run 1.5-4 s after their load, and a light meter,
// for 60 s (the third instance opened again every 5 s, or not): the meter's runs that a collection
// of its instance's heap lengthened past the lent line are stopped there once the ten have spent
// the time lent to short runs, and the stop is not held against it (the collection went on past
// the deadline; a stop in its script's steps would be judged by its next run), so the meter fires
// within 1.5 s of each due time after its first firing in every instance, leaving out what the
// machine kept the scripts off a processor and what an opening held the main thread; and the
// scripts hold the host's thread at most the share and the allowance in any 10 s after the
// packages' first runs, and with those, the share, the allowance and the first runs' (a busy
// machine lengthens the openings, and a package whose first firing comes 1.5 s after its load
// takes its 450-ms run as its first run). Whether the meter is told it is held back is not
// asserted: its class is of what its runs cost, and a busy machine (a compiler beside the row on
// two cores) stretches the collections of its instance's heap that come in its runs past the light
// line, each such run counting a light run in what it used lately: enough of them take it out of
// the light class, and it is then served as a package that is not light, within the same gaps.
void PackagesWhoseCostChanges::threeInstancesKeepingLargeHeaps(const char* name, std::chrono::seconds reopenEvery)
{
    // The meter's first firing in an instance opened again (its packages known to the process): an
    // opening shorter than this may end before it.
    constexpr auto kFirstFiringWithin = std::chrono::seconds(3);
    constexpr auto kPeriod = std::chrono::milliseconds(100);
    constexpr auto kSpan = std::chrono::seconds(60);
    constexpr int kInstances = 3;
    const ProductAlone alone = productAlone(kInstances);
    pack({{"scripts/heap.js", kHeapKeepingCode}}, "Heap");
    for (int k = 0; k < 10; ++k)
        pack({{"scripts/spike.js", spikeOnceCode(1500 + 250 * k, spikeFirstMark(k))}}, numbered("Spike", k + 1));
    pack({{"scripts/light.js", kAllocatingLightCode}}, "ZLight");
    // Each opening of an instance: its effect, when it was opened and when it closed.
    struct Opening {
        AEffect* effect = nullptr;
        Clock::time_point from;
        Clock::time_point to;
    };
    std::vector<Opening> openings;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> opened;
    HostWaits waits;
    Clock::time_point began;
    Clock::time_point ended;
    std::thread([&] {
        std::vector<std::unique_ptr<PluginTest::EffectDriver>> drivers;
        std::vector<std::pair<PluginTest::EffectDriver*, HostCall>> called;
        Marks::clear();
        began = Clock::now();
        for (int i = 0; i < kInstances; ++i) {
            drivers.push_back(product->open(&Marks::host, kRate, kBlock, alone.state));
            ASSERT_NE(drivers.back(), nullptr);
            called.emplace_back(drivers.back().get(), HostCall::Idle);
            openings.push_back(Opening{drivers.back()->effect, began, {}});
        }
        const auto reopenTicks = int(reopenEvery / std::chrono::milliseconds(10));
        waits = driveEvery10Ms(called, kSpan, [&](int tick) {
            if (reopenTicks == 0 || (tick + 1) % reopenTicks != 0)
                return;
            const Clock::time_point from = Clock::now();
            drivers.back()->close();
            openings.back().to = Clock::now();
            drivers.back() = product->open(&Marks::host, kRate, kBlock, alone.state);
            ASSERT_NE(drivers.back(), nullptr);
            called.back().first = drivers.back().get();
            opened.emplace_back(from, Clock::now());
            openings.push_back(Opening{drivers.back()->effect, Clock::now(), {}});
        });
        ended = Clock::now();
        for (auto& driver : drivers)
            driver->close();
    }).join();
    ASSERT_FALSE(HasFatalFailure());
    for (Opening& opening : openings)
        if (opening.to == Clock::time_point{})
            opening.to = ended;
    // What the openings held the main thread between two times.
    const auto openingsWithin = [&](Clock::time_point from, Clock::time_point to) {
        Clock::duration held{};
        for (const auto& [begin, end] : opened)
            held += std::max(Clock::duration{}, std::min(end, to) - std::max(begin, from));
        return held;
    };
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    // The meter's first run in the process (its first firing in any instance): before it, no
    // instance's meter fires (a busy machine may put it after the first runs of the ten packages,
    // 450 ms each).
    std::optional<Clock::time_point> meterFirst;
    for (const Opening& opening : openings)
        for (const Clock::time_point at : Marks::of(opening.effect))
            meterFirst = std::min(meterFirst.value_or(at), at);
    ASSERT_TRUE(meterFirst.has_value()) << "the meter never fired";
    std::string seen;
    for (std::size_t o = 0; o < openings.size(); ++o) {
        const Opening& opening = openings[o];
        std::vector<Clock::time_point> marks;
        for (const Clock::time_point at : Marks::of(opening.effect))
            if (at >= opening.from && at < opening.to)
                marks.push_back(at);
        // One opened too shortly before the end, or before the meter's first run, to fire has
        // nothing to show.
        if (marks.empty()) {
            EXPECT_LT(opening.to - std::max(opening.from, *meterFirst), kFirstFiringWithin)
                << "the meter never fired in opening " << o;
            continue;
        }
        Clock::time_point last = marks.front();
        Clock::time_point longestFrom = last;
        Clock::duration longest{};
        for (std::size_t m = 1; m <= marks.size(); ++m) {
            const Clock::time_point at = m < marks.size() ? marks[m] : opening.to;
            const Clock::duration gap = at - last - waits.keptOffWithin(last, at) - openingsWithin(last, at);
            if (gap > longest) {
                longest = gap;
                longestFrom = last;
            }
            last = at;
        }
        seen += "  opening " + std::to_string(o) + " (from " + ms(opening.from - began) + " to " +
                ms(opening.to - began) + "): first fired after " + ms(marks.front() - opening.from) +
                ", its longest gap " + ms(longest) + " from " + ms(longestFrom - began) + " (" +
                std::to_string(marks.size()) + " firings)\n";
        EXPECT_LE(longest, kPeriod + std::chrono::milliseconds(1500) + kSanitizedGrowth)
            << "the meter's longest gap in opening " << o;
    }
    // A package's first run is its first firing in the process (in any instance), which each
    // package marks: the first runs are over a deadline after the last of them.
    Clock::time_point firstRunsOver = began;
    std::vector<float> firstMarks{kHeapFirstMark, 0.0f};
    for (int k = 0; k < 10; ++k)
        firstMarks.push_back(spikeFirstMark(k));
    for (const float mark : firstMarks) {
        std::optional<Clock::time_point> earliest;
        for (const Opening& opening : openings)
            for (const Clock::time_point at : Marks::of(opening.effect, mark))
                earliest = std::min(earliest.value_or(at), at);
        EXPECT_TRUE(earliest.has_value()) << "the package marking " << mark << " never fired";
        if (earliest)
            firstRunsOver = std::max(firstRunsOver, *earliest + Krv::ScriptShare::kDeadline + kNativeSlack);
    }
    const auto window = std::min<Clock::duration>(kTenSeconds, ended - began);
    const auto own = std::chrono::duration_cast<std::chrono::nanoseconds>(window * alone.ownShare);
    const auto heldWithFirstRuns = waits.mostWithin(kTenSeconds) - own;
    const auto held = waits.mostWithin(kTenSeconds, firstRunsOver) - own;
    const std::vector<std::string> meterStops = stopsOf(shown, "ZLight");
    std::printf("%s: the first runs over %s after the first opening; the scripts held the host's thread at most %s "
                "in 10 s after them, %s with them (the product's own work %.1f %%); the meter was stopped %zu "
                "times, told it is held back %zu times; %zu messages\n%s%s",
                name,
                ms(firstRunsOver - began).c_str(),
                ms(held).c_str(),
                ms(heldWithFirstRuns).c_str(),
                100.0 * alone.ownShare,
                meterStops.size(),
                heldBackNaming(shown, "ZLight"),
                shown.size(),
                seen.c_str(),
                joined(shown).c_str());
    EXPECT_LT(firstRunsOver + kTenSeconds, ended) << "the first runs took most of the row";
    EXPECT_LE(held, kShareOfTenSeconds + kLongLightRunsAllowance + kSanitizedGrowth);
    EXPECT_LE(heldWithFirstRuns,
              kShareOfTenSeconds + kLongLightRunsAllowance + Krv::ScriptShare::kFirstRunAllowance +
                  Krv::ScriptShare::kDeadline + kSanitizedGrowth);
}

TEST_P(PackagesWhoseCostChanges, ThreeInstancesKeepingLargeHeapsLeaveTheLightMeterItsBound)
{
    threeInstancesKeepingLargeHeaps("opened once", std::chrono::seconds(0));
}

TEST_P(PackagesWhoseCostChanges, ThreeInstancesKeepingLargeHeapsTheThirdOpenedAgainEvery5sLeaveTheLightMeterItsBound)
{
    threeInstancesKeepingLargeHeaps("the third opened again every 5 s", std::chrono::seconds(5));
}

// Twenty packages new to the process whose timers spend 90 ms every 10 ms, and listed last a
// 200-ms timer whose runs now and then pass the light line (one in ten takes 5 to 7 ms, the others
// well under 1 ms): it first fires within 5 s and then within 1 s of each due time, and is never
// told that it is held back (it uses far less than an equal part).
TEST_P(PackagesWhoseCostChanges, ATimerWhoseRunsNowAndThenPassTheLightLineKeepsItsPeriodBesideTwentyHeavyPackages)
{
    constexpr auto kPeriod = std::chrono::milliseconds(200);
    const ProductAlone alone = productAlone(1);
    for (int k = 1; k <= 20; ++k)
        pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}}, numbered("Heavy", k));
    pack({{"scripts/light.js",
           "var n = 0; var light = plugin.createTimer('', 200); light.tick = function () {"
           " plugin.setParameterAutomated(0, 0); if (++n % 10 == 0) { var s = Date.now();"
           " while (Date.now() - s < 6) {} } return 'again'; };"}},
         "ZLight");
    const Hosted hosted = host(1, alone, std::chrono::seconds(30));
    ASSERT_EQ(hosted.effects.size(), 1u);
    const std::vector<Clock::time_point> marks = Marks::of(hosted.effects.front());
    ASSERT_FALSE(marks.empty()) << "the timer never fired";
    const auto first = marks.front() - hosted.opened - hosted.waits.keptOffWithin(hosted.opened, marks.front());
    const auto gap = Marks::longestGap(marks, marks.front(), hosted.to, hosted.waits);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("the timer first fired %s after effOpen, its longest gap %s (%zu firings); the scripts held the "
                "host's thread at most %s in 10 s; %zu messages\n%s",
                ms(first).c_str(),
                ms(gap).c_str(),
                marks.size(),
                ms(scriptsHeldWithinTenSeconds(hosted, alone)).c_str(),
                shown.size(),
                joined(shown).c_str());
    EXPECT_LE(first, std::chrono::seconds(5) + kSanitizedGrowth) << "the timer's first firing";
    EXPECT_LE(gap, kPeriod + std::chrono::seconds(1) + kSanitizedGrowth) << "the timer's longest gap";
    EXPECT_EQ(heldBackNaming(shown, "ZLight"), 0u) << joined(shown);
}

// A package whose 20-ms timer alternates a trivial run with one that spends 4 ms and then sorts a
// 10,000-string array (a built-in call the deadline does not cut), beside a light meter, in one
// instance a host asks for a parameter's text every 10 ms (so the pump thread runs the scripts), for
// 40 s: its long runs, lent once the share is spent, end 8-13 ms past their deadline in the sort,
// each right after a short run, so its package stays light. What lent runs took past the line
// beyond the allowance stays charged, so in every 10 s the pump thread runs at most the share, the
// allowance and one run's native work past it (the row allows 100 ms for that) and its own upkeep
// around the runs, which their deadlines do not count (the passes' asks, each firing's setting up,
// each stop's message: the row allows 100 ms); the host's calls find the main thread free of the
// scripts at least 80 % of it on a quiet machine; and the meter fires within 1.5 s of each due time
// after its first firing. (With all of it given back to the lending room, the pump thread ran
// 3.0-3.8 s of 10 s, and then no script ran for 21-25 s.)
TEST_P(PackagesWhoseCostChanges, APackageAlternatingShortRunsWithANativeSortLeavesTheShareAndTheMeterTheirBounds)
{
    constexpr auto kNativeOverrun = std::chrono::milliseconds(100);
    constexpr auto kUpkeep = std::chrono::milliseconds(100);
    constexpr auto kSpan = std::chrono::seconds(40);
    const ProductAlone alone = productAlone(1);
    pack({{"scripts/sorting.js",
           "var words = []; for (var i = 0; i < 10000; i++) words.push('w' + ((i * 7919) % 10007) + 'x' + i);"
           " var n = 0; var t = plugin.createTimer('', 20); t.tick = function () { if (++n % 2 == 0) {"
           " var end = Date.now() + 4; while (Date.now() < end) {} words.slice().sort(); } return 'again'; };"}},
         "Sorting");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Hosted hosted = host(1, alone, kSpan, HostCall::ParameterText);
    ASSERT_EQ(hosted.effects.size(), 1u);
    const std::vector<Clock::time_point> marks = Marks::of(hosted.effects.front());
    ASSERT_FALSE(marks.empty()) << "the meter never fired";
    const auto gap = Marks::longestGap(marks, marks.front(), hosted.to, hosted.waits);
    const auto held = scriptsHeldWithinTenSeconds(hosted, alone);
    const auto ran = hosted.waits.mostRanWithin(kTenSeconds);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("the meter first fired %s after effOpen, its longest gap %s (%zu firings); in 10 s the scripts held "
                "the host's thread at most %s (%.1f %% free), the pump thread ran at most %s; %zu stops of "
                "\"Sorting\"; %zu messages\n",
                ms(marks.front() - hosted.opened).c_str(),
                ms(gap).c_str(),
                marks.size(),
                ms(held).c_str(),
                100.0 * (1.0 - double(held.count()) / double(std::chrono::nanoseconds(kTenSeconds).count())),
                ms(ran).c_str(),
                stopsOf(shown, "Sorting").size(),
                shown.size());
    for (std::size_t m = 0; m < std::min<std::size_t>(shown.size(), 3); ++m)
        std::printf("  %s\n", shown[m].c_str());
    EXPECT_LE(gap, std::chrono::milliseconds(1500) + kSanitizedGrowth) << "the meter's longest gap";
    EXPECT_LE(ran, kShareOfTenSeconds + kLongLightRunsAllowance + kNativeOverrun + kUpkeep + kSanitizedGrowth)
        << "what the pump thread ran in 10 s";
    // On a busy machine the host's calls also wait for what the machine kept the pump thread off a
    // processor.
    if (!GetParam().busy) {
        EXPECT_LE(held, std::chrono::duration_cast<std::chrono::nanoseconds>(kTenSeconds * (1.0 - kFreeShare)))
            << "the host's calls free at least 80 % of every 10 s";
    }
    EXPECT_EQ(heldBackNaming(shown, "ZLight"), 0u) << joined(shown);
}

// A package whose 100-ms timer, from 3 s after its load, loops built-in calls that allocate nothing
// (one bytecode step each, however long it runs), beside a light meter, in one instance a host asks
// for a parameter's text every 10 ms (so the pump thread runs the scripts), for 40 s: the run of
// the loop stops within one call of its deadline (and its timer ends, abandoned), so no host call
// waits more than that deadline, the call and 100 ms, the meter fires within 2 s of its last
// firing, and its package is never named. (Before, Duktape asked the deadline only every 8192
// steps, and at an allocation past it: a run of the sorting loop held the host's call 13.9 s, and
// what it took, charged to the share, silenced the meter 36 s; a run of the search held it
// 0.67-0.80 s, and the meter 1.6-3.0 s.)
void PackagesWhoseCostChanges::aTimerLoopingBuiltInCalls(const std::string& setUp, const std::string& loop)
{
    constexpr auto kSpan = std::chrono::seconds(40);
    const ProductAlone alone = productAlone(1);
    pack({{"scripts/looping.js",
           setUp +
               " var loaded = Date.now(); var t = plugin.createTimer('', 100); t.tick = function () {"
               " if (Date.now() - loaded >= 3000) { " +
               loop + " } return 'again'; };"}},
         "Looping");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Hosted hosted = host(1, alone, kSpan, HostCall::ParameterText);
    ASSERT_EQ(hosted.effects.size(), 1u);
    const std::vector<Clock::time_point> marks = Marks::of(hosted.effects.front());
    ASSERT_FALSE(marks.empty()) << "the meter never fired";
    const auto gap = Marks::longestGap(marks, marks.front(), hosted.to, hosted.waits);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("the meter first fired %s after effOpen, its longest gap %s (%zu firings); the longest host call %s; "
                "in 10 s the scripts held the host's thread at most %s, the pump thread ran at most %s; %zu stops "
                "of \"Looping\"; %zu messages\n%s",
                ms(marks.front() - hosted.opened).c_str(),
                ms(gap).c_str(),
                marks.size(),
                ms(hosted.waits.longest).c_str(),
                ms(scriptsHeldWithinTenSeconds(hosted, alone)).c_str(),
                ms(hosted.waits.mostRanWithin(kTenSeconds)).c_str(),
                stopsOf(shown, "Looping").size(),
                shown.size(),
                joined(shown).c_str());
    // One run's deadline, the call it was in (an indexOf 1 ms, a sort 8-13 ms) and the pass's upkeep.
    EXPECT_LE(hosted.waits.longest, Krv::ScriptShare::kDeadline + std::chrono::milliseconds(100) + kSanitizedGrowth)
        << "the longest host call";
    EXPECT_LE(gap, std::chrono::seconds(2) + kSanitizedGrowth) << "the meter's longest gap";
    EXPECT_NE(std::find_if(shown.begin(),
                           shown.end(),
                           [](const std::string& line) { return line.find("\"Looping\"") != std::string::npos; }),
              shown.end())
        << "the loop ran and was cut";
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("\"ZLight\""), std::string::npos) << line;
}

// In-place sorts and reverses of a 10,000-string array (a sort 8-13 ms).
TEST_P(PackagesWhoseCostChanges, ATimerLoopingInPlaceSortsLeavesTheHostAndTheMeterTheirBounds)
{
    aTimerLoopingBuiltInCalls(
        "var words = []; for (var i = 0; i < 10000; i++) words.push('w' + ((i * 7919) % 10007) + 'x' + i);",
        "for (;;) { words.sort(); words.reverse(); }");
}

// A search a content author might write: indexOf over 100,000 numbers, 20,000 times (about 1 ms a
// call).
TEST_P(PackagesWhoseCostChanges, ATimerLoopingAnIndexOfSearchLeavesTheHostAndTheMeterTheirBounds)
{
    aTimerLoopingBuiltInCalls("var numbers = []; for (var i = 0; i < 100000; i++) numbers.push(i);",
                              "var hits = 0; for (var k = 0; k < 20000; k++) if (numbers.indexOf(-k) >= 0) hits++;");
}

// Sixteen instances, each with two packages whose timers spend 90 ms every 10 ms and a light one:
// the share holds the two back, and each is told so once; the light package never is.
TEST_P(PackagesWhoseCostChanges, SixteenInstancesTellEachHeavyPackageOnceThatItIsHeldBack)
{
    constexpr int kInstances = 16;
    const ProductAlone alone = productAlone(kInstances);
    pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}}, "HeavyA");
    pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}}, "HeavyB");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Hosted hosted = host(kInstances, alone, kTenSeconds);
    ASSERT_EQ(hosted.effects.size(), std::size_t(kInstances));
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("told held back: HeavyA %zu, HeavyB %zu, ZLight %zu times; the scripts held the host's thread %s "
                "of %s (the product's own work %.1f %%); the longest close %s; %zu messages\n",
                heldBackNaming(shown, "HeavyA"),
                heldBackNaming(shown, "HeavyB"),
                heldBackNaming(shown, "ZLight"),
                ms(scriptsHeldWithinTenSeconds(hosted, alone)).c_str(),
                ms(hosted.to - hosted.opened).c_str(),
                100.0 * alone.ownShare,
                ms(hosted.longestClose).c_str(),
                shown.size());
    EXPECT_EQ(heldBackNaming(shown, "HeavyA"), 1u) << joined(shown);
    EXPECT_EQ(heldBackNaming(shown, "HeavyB"), 1u) << joined(shown);
    EXPECT_EQ(heldBackNaming(shown, "ZLight"), 0u) << joined(shown);
}

INSTANTIATE_TEST_SUITE_P(Machines, PackagesWhoseCostChanges, testing::ValuesIn(kMachines),
                         [](const testing::TestParamInfo<Machine>& info) { return std::string(info.param.name); });

} // namespace
} // namespace PluginTest
