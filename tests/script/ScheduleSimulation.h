#pragma once
// A deterministic simulation of how the product schedules what scripts run on the main thread: the
// product's own main timer (its passes and their upkeep bound), the process's share and each
// instance's schedule (ScriptShare, ScriptSchedule), driven by a clock the simulation owns (the main
// thread's manual clock). Each instance has a script context of its own (a DukglueContextOwner
// with a real Duktape heap), whose packages' timers are script timers: a firing is the product's
// own (JsTimer: the schedule's decision, the run under its deadline, ScriptLimits), and the timer's
// code calls "spend(id)", which tells the simulation's clocks what the run costs (drawn from its
// package's kind) instead of spending it; the deadlines count the simulation's clock, so a run that
// reaches its deadline is stopped by the deadline's own check. The packages' items are the
// context's too: at every tick of an open editor their "whenIdle" hooks are called as an editor's
// idle calls them (DukglueContextOwner::callIdleHook), and spend what they cost the same way. The machine stretches a run in wall time by up to a mix's stretch beyond
// what it costs (up to three times its cost, and a wait for a processor now and then, more often
// the longer the run). A host calls every 10 ms and opens instances (and opens their projects again);
// a call that comes while a pass runs waits for it as a thread waiting for the main lock does.
//
// A mix is made from a seed (randomMix) or by hand; run() plays it for its length and keeps what
// happened (every run, every host call's wait, each light timer's firings, the messages), which
// ScheduleSimulationTest checks against the properties the share states.
#include "framework/events/Delegate.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "script/ScriptOrigin.h"
#include "script/ScriptSchedule.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace KrvTest::Schedule {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline double toMs(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

enum class Kind {
    Light, // short runs, well below an equal part of the share
    Heavy, // runs of 30 to 99 ms, always due
    Overrun, // runs of 480 ms, always due
    ProcessorBound, // runs of 50 to 70 ms, always due
    ManyTimers, // thousands of timers of short runs, always due
    EndlessLoop, // every run passes its deadline
    LongFirstRun, // a first run of 400 ms, then runs of 30 to 99 ms
    IdleHooks, // items whose idle hooks run at every idle of an open editor
    // Packages whose runs change what they cost (PackagePlan::Change says how):
    TurnsLong, // short runs, and once, after the load, one long run
    NowAndThenLong, // short runs, now and then one past the light line or far past it
    LongThenLight, // runs of 30 to 99 ms, then short ones
    Drifting, // costs that drift across the light line and back
    Straddling, // costs drawn across one of the scheduler's lines (the light line, the deadline)
    Churning, // timers that fire once each and are made anew, at a high rate
    Meter, // runs of 0.2 to 0.8 ms, in several instances: light or not by what its instances ask
};
const char* kindName(Kind kind);

struct PackagePlan {
    std::string name;
    Kind kind = Kind::Light;
    // Timers (items for IdleHooks) in each instance it is installed in.
    int timers = 1;
    Duration period{};
    // What a run costs, drawn between the two.
    Duration costLow{};
    Duration costHigh{};
    // What its first run in the process costs; none: as the others.
    std::optional<Duration> firstCost;
    // The instances it is installed in.
    std::vector<int> instances;
    // How what its runs cost changes during the mix (after what above decides).
    struct Change {
        // From this long after the start on, its next run costs `once` (one run only).
        std::optional<Duration> onceAt;
        Duration once{};
        // Each run, with this chance, costs between spikeLow and spikeHigh instead.
        double spikeChance = 0;
        Duration spikeLow{};
        Duration spikeHigh{};
        // From this long after the start on, its runs cost between laterLow and laterHigh.
        std::optional<Duration> laterAt;
        Duration laterLow{};
        Duration laterHigh{};
        // Its costs go from costLow to costHigh and back in this time (none: they do not drift).
        Duration drift{};
        // Every other run (the second, the fourth, ...) costs `alternate` of its script's steps and
        // then `nativeTail` of native work (a built-in call the deadline does not cut: begun within
        // the deadline, it runs to its end, and the script is stopped after it); none: no such runs.
        Duration alternate{};
        Duration nativeTail{};
        // Each instance changes on its own: the times above count from that instance's opening
        // (and `apart` more for each instance before it in `instances`: zero for all at once), and
        // `once` is once in each instance; otherwise they count from the mix's start, and `once`
        // is once for the package.
        bool eachInstance = false;
        Duration apart{};
    } change;
    // What its runs leave to collect in their instance's heap: once an instance holds
    // kCollectAfter of it, the next run there (whichever package's) costs as much more, as a
    // collection of the heap lengthens the run of the script that happens to allocate then.
    Duration garbage{};
    // Its timers are held to the light bound (they fire within 1 s of each due time from its first
    // run on): a package that stays light, or that is promised as much.
    bool promised = false;
    // From this long after the start on (its due times).
    Duration promisedFrom{};
};

struct InstanceSpec {
    Duration opensAt{};
    // What the host's effOpen holds the main thread.
    Duration openHolds{};
    bool editorOpen = false;
    // The project is opened again this often (its scripts' timers end and are made anew); none:
    // never.
    Duration reopenEvery{};
};

struct Mix {
    std::uint64_t seed = 0;
    std::string name;
    std::vector<PackagePlan> packages; // in the order their scripts run at an open
    std::vector<InstanceSpec> instances;
    Duration length = std::chrono::seconds(60);
    // A run holds the main thread what it costs and up to this much more.
    Duration maxStretch = std::chrono::milliseconds(50);
    Duration hostEvery = std::chrono::milliseconds(10);
    Duration hostCall = std::chrono::microseconds(200);
    // What a firing or hook that only asks and is told to wait holds the main thread.
    Duration askCost = std::chrono::microseconds(1);
};

// A mix of 1 to 50 packages of every kind in 1 to 16 instances, some opening late, some with the
// editor open; light packages are made light for the number of packages in the mix.
Mix randomMix(std::uint64_t seed);
std::string describe(const Mix& mix);

// What garbage an instance's heap holds before a collection runs in the next run there.
constexpr Duration kCollectAfter = std::chrono::milliseconds(8);

struct RunRecord {
    int package = 0;
    int instance = 0;
    TimePoint start{};
    Duration held{};
    Duration cost{};
    Duration stretch{};
    Duration deadline{};
    // What a collection of another package's garbage added to its cost.
    Duration collected{};
    bool firstRun = false; // outside the share, a first run of a package new to the process
    bool light = false; // a light package's: the share counted what it cost, not what it held
    bool lent = false;
    bool abandoned = false;
    bool stopped = false;
    // Stopped before its whole deadline (not by a close), and the messages of its firing that
    // named its package.
    bool stoppedShort = false;
    bool said = false;
};

struct HostCallRecord {
    TimePoint arrived{};
    Duration waited{};
    // The end of what held the main thread when it came (a run, or an ask); its arrival when
    // nothing did.
    TimePoint boundEnd{};
    bool opened = false; // an instance's effOpen
    Duration held{}; // what it held the main thread
};

// A light timer's firings: the time of the pass it fired in (its next due time counts from it) and
// when its run started.
struct LightTimerRecord {
    int package = 0;
    int instance = 0;
    Duration period{};
    TimePoint created{};
    std::vector<std::pair<TimePoint, TimePoint>> firings;
    // When it ended (its instance's project opened again, its package ended), if it did.
    std::optional<TimePoint> ended;
};

struct Result {
    std::vector<RunRecord> runs; // in the order they ran
    std::vector<HostCallRecord> hostCalls;
    std::vector<LightTimerRecord> lightTimers;
    std::vector<std::string> messages;
    // When each message came.
    std::vector<TimePoint> messageTimes;
    // Of each package, when its timers and items asked and were told to wait (one in any 100 ms).
    std::vector<std::vector<TimePoint>> asked;
    // A timer of a package that ran while an older one of the same package waited its turn.
    std::vector<std::string> outOfOrder;
    // Per package and instance: its timers and items left at the end, and the runs abandoned.
    std::vector<std::vector<int>> alive;
    std::vector<std::vector<int>> abandoned;
    // When each instance first opened, and whether it did.
    std::vector<TimePoint> openedAt;
    std::vector<bool> opened;
    TimePoint began{};
    TimePoint ended{};
    // The share's order when a light timer had waited longest, and how long that was.
    Duration longestLightWait{};
    std::string orderAtLongestWait;
    std::uint64_t passes = 0;
};

class Simulation {
public:
    explicit Simulation(const Mix& mix);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Plays the mix (the process's share started afresh) on the manual main thread, which the
    // caller has set up (manual mode, the main lock held).
    Result run();

    // The scripts' "spend(id)": the run of the caller `id` spends what it costs (on the main
    // thread's clock, and on the deadlines' count); 0 when that reached its deadline.
    static std::int32_t spendNative(std::int32_t id);
    // The scripts' "makeItem(id)": the item of the caller `id`, listed as made by the running
    // script's package.
    static Krv::IScriptMadeObject* makeItemNative(std::int32_t id);

private:
    struct Caller;
    struct Instance;
    // A call of the host's one thread (a parameter's display every hostEvery, an instance's
    // effOpen): it comes at `at` or once the one before it ended, and holds the main thread.
    struct HostEvent {
        TimePoint at{};
        Duration holds{};
        int opens = -1; // the instance an effOpen opens
        bool operator>(const HostEvent& other) const { return at > other.at; }
    };
    // A host call waiting for the main lock.
    struct Pending {
        HostCallRecord record;
        Duration holds{};
        int opens = -1;
    };

    HostEvent nextHostEvent() const;
    void takeHostEvent(const HostEvent& event);
    // Moves the clock on by `by` (what holds the main thread now): a host call that comes meanwhile
    // waits for the main lock from then on.
    void hold(Duration by);
    // The host's calls that have come, each once the main lock is free.
    void serveHostCalls();
    void open(int instance);
    Caller& addCaller(Instance& instance, int package);
    // What became of a timer's firing (ScriptSchedule's observer).
    static void observe(const void* key, const Krv::ScriptSchedule::Outcome& outcome);
    void observeTimer(const void* key, const Krv::ScriptSchedule::Outcome& outcome);
    // Its timers and items end with its context, and its editor closes.
    void closeInstance(Instance& instance);
    // The run of the caller spends what it costs, at most `deadline` (reached: all of it).
    Duration spendRun(Caller& caller, Duration deadline, bool& reached);
    bool editorIdle(Instance& instance);
    void runIdleHook(Caller& caller);
    // It ends (its timer too, as "abort" does, unless the context ends it).
    void endCaller(Caller& caller, bool endTimer = true);
    void endPackage(Instance& instance, int package);
    // A light timer told to wait: the share's order, when it has waited longer than any before.
    void noteWait(Caller& caller);
    // A timer told to wait joins its package's callers waiting; one that runs or ends leaves them.
    void noteQueued(Caller& caller);
    void noteUnqueued(Caller& caller);
    // The last run was said in a message naming its package, of those since `messagesBefore`.
    void noteSaid(std::size_t messagesBefore, int package);
    // What the caller's next run costs (its package's plan, in its instance).
    Duration costOf(const Caller& caller);
    Duration draw(Duration low, Duration high);
    // What the machine adds to a run's wall-clock time beyond what it costs.
    Duration stretchOf(Duration cost);
    TimePoint now() const;

    Mix mix_;
    std::mt19937_64 random_;
    Sunfold::MainTimer& timer_;
    std::vector<std::unique_ptr<Instance>> instances_;
    std::vector<Krv::ScriptOriginPtr> origins_;
    std::vector<bool> packageRan_;
    std::vector<TimePoint> packageRanAt_;
    // The long runs taken once: by package (instance -1), or by package and instance.
    std::set<std::pair<int, int>> onceTaken_;
    // Of each package, its timers told to wait, by when they first were.
    std::vector<std::set<std::pair<TimePoint, const Caller*>>> waitingOf_;
    std::priority_queue<HostEvent, std::vector<HostEvent>, std::greater<HostEvent>> opens_;
    TimePoint nextGrid_{};
    TimePoint hostClear_{};
    std::optional<Pending> pending_;
    std::optional<Sunfold::MainThread::AwaitedLock> awaited_;
    TimePoint passTime_{};
    // The callers by id and by timer, what the runs cost so far (the deadlines' clock), and the
    // messages when the last run began.
    std::vector<Caller*> byId_;
    std::unordered_map<const void*, Caller*> byTimer_;
    Duration spent_{0};
    std::size_t messagesAtRun_ = 0;
    static Simulation* running_;
    Result result_;
};

} // namespace KrvTest::Schedule
