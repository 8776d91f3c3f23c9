#pragma once
// The bounds of what script contexts have scheduled on the main thread: the firings of their
// timers and the idle hooks of their panel items. Each runs as an entry of its own, with a call's
// whole deadline (ScriptLimits::kCallTime), but scripts can make as many as they like, in as many
// packages and instances as the user runs, and the main thread is the host's too. So they share:
// - one share of the main thread for the process, and a fair order within it (ScriptShare.h): all
//   of them together, of every package in every instance and those of no package, hold it at
//   most kBudget for every kWindow that passes, with kBudget in hand and one deadline; the
//   packages take turns by what their runs cost, light packages keep their rate beside any others,
//   and the first run of a package new to the process is not held by the share, up to an
//   allowance (kFirstRunAllowance in any kFirstRunWindow).
// - the host first: while a host's call waits for the main lock (Sunfold::MainThread::
//   isLockAwaited) nothing starts, so that a call waits for the one entry running at most; nor
//   does anything start inside another entry, where it would not have a whole deadline.
// A firing or idle hook that cannot start now is not abandoned: it stays armed and asks again.
// A package held back by its own use (the share, while it has used the most of it lately) is told
// so once for the process, and again only once it has run freely for a while.
//
// Every run that starts is given its whole deadline: it ends by itself, at its deadline or by a
// host's close, never earlier. Each run is charged to the package whose function runs
// (ScriptOrigin.h): a package whose runs passed their own deadline kAbandonmentsToEnd times in an
// instance has its timers and idle hooks there ended for the life of the schedule, with one
// message naming it and the script; the other packages' go on. A run that a close stopped is not
// its doing: not counted, not shown, and its timer stays armed; its time is charged all the same.
//
// A host's close must not wait behind scheduled work: stop() (any thread) stops the running one at
// its next check and keeps the others from starting until resume().
//
// A run is charged two measures: the wall-clock time it held the main thread (the main timer's
// clock), and what its deadline counted (the processor time of its thread plus what it waited) with
// the first touch of memory its edits had made elsewhere (framework/pool/FirstTouch.h), which the
// deadline leaves out (spent()): the share is of the first, the order of the second.
//
// Threads: main thread, but for stop, resume and stopFlag (any thread).
#include "framework/thread/MainThread.h"
#include "script/ScriptLimits.h"
#include "script/ScriptOrigin.h"
#include "script/ScriptShare.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Krv {

class ScriptSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds kWindow = ScriptShare::kWindow;
    static constexpr std::chrono::milliseconds kBudget = ScriptShare::kBudget;
    static constexpr std::chrono::seconds kFirstRunWindow = ScriptShare::kFirstRunWindow;
    static constexpr std::chrono::seconds kFirstRunAllowance = ScriptShare::kFirstRunAllowance;
    static constexpr int kAbandonmentsToEnd = 3;

    // What the next firing or idle hook may do now.
    struct Admission {
        enum class Verdict {
            Run, // with this deadline
            Wait, // not before `until` (sooner when woken)
            Ended, // its package's timers and idle hooks are ended
        };
        Verdict verdict = Verdict::Run;
        std::chrono::milliseconds deadline{0};
        TimePoint until{};
        // For account: the package admitted and the share's answer.
        std::string package;
        ScriptShare::Turn turn;
    };

    // What a run that was let start came to, as its runner tells it.
    struct Ran {
        std::chrono::nanoseconds cost{0}; // what it cost by spent()
        bool abandoned = false; // it passed its own deadline
        bool stopped = false; // a close stopped it (stopFlag)
        // It was stopped where the allowance of lent runs ended (a deadline less than a call's):
        // said by the schedule (each stop), not counted toward ending its package.
        bool cut = false;
        bool failed = false; // it raised an error (a timer keeps waiting its interval)
        bool emptyResult = false; // a timer's code or "tick" gave "": the timer ends
        const ScriptOrigin* charged = nullptr; // the package whose function ran; null for none
    };
    // What became of one firing or idle hook, from its asking on.
    struct Outcome {
        enum class Step {
            Waits, // asks again at `until`, or when woken
            Ran,
            Ended, // its package's timers and idle hooks are ended
        };
        Step step = Step::Waits;
        TimePoint until{};
        // Ran: what it cost, and how the share let it start (outside it as a first run, as a
        // light package's, on lent time).
        std::chrono::nanoseconds cost{0};
        bool firstRun = false;
        bool light = false;
        bool lent = false;
        bool abandoned = false;
        bool stopped = false;
        bool cut = false;
        // This run ended its package's timers and idle hooks (the caller ends them).
        bool endedPackage = false;
        // A timer keeps its entry: it waits, was stopped, failed, or gave a result; one abandoned
        // at its deadline, or whose result was "", ends (it would stall the main thread again at
        // every interval).
        bool keep = true;
    };

    // For the next firing or idle hook of `caller` (its timer or item) of `origin` (null for no
    // package), which `what` names in a message ("a timer made by ..."), at `now` (the main-timer
    // clock); `took` is what the same timer or hook cost its last time (none before it ran); a
    // caller whose entry can be told to ask sooner gives its waiter; `period` is how often it is due
    // (a timer's interval, the editor's idle), what it asks for of the share.
    Admission admit(const void* caller, const ScriptOrigin* origin, const std::string& what, TimePoint now,
                    std::optional<std::chrono::nanoseconds> took, ScriptShare::Waiter* waiter = nullptr,
                    std::chrono::nanoseconds period = std::chrono::nanoseconds(0));
    // After a run that admit allowed: the package whose function ran (the admitted one, or
    // another whose function the hook turned out to be), the wall-clock time it held the main
    // thread and what its deadline counted, and whether it passed its own deadline. True when this
    // ended that package's timers and idle hooks (the caller ends them).
    bool account(const Admission& admission, const ScriptOrigin* charged, std::chrono::nanoseconds held,
                 std::chrono::nanoseconds cost, bool abandoned, bool cut = false,
                 const std::string& what = std::string());
    // The end of a run under `run` (made with `deadline`), stopped by a close, abandoned at its
    // own deadline or stopped where a lent run's allowance ended; a run given less than a call's
    // deadline calls quiet(run) before it starts.
    static void quiet(ScriptLimits::Run& run, std::chrono::milliseconds deadline) noexcept;
    static void ended(const ScriptLimits::Run& run, std::chrono::milliseconds deadline, Ran& ran) noexcept;
    // One firing or idle hook, whole: asks, and when it may start runs `run(deadline)` (which
    // answers a Ran), measuring what it held of the main timer's clock, and accounts for it.
    template <class RunBody>
    Outcome runScheduled(const void* caller, const ScriptOrigin* origin, const std::string& what,
                         std::optional<std::chrono::nanoseconds> took, ScriptShare::Waiter* waiter,
                         std::chrono::nanoseconds period, RunBody&& run);
    // Its package's timers and idle hooks are ended.
    bool hasEnded(const ScriptOrigin* origin) const;

    // A timer or item that will ask no more (ended, gone): it holds the others back no longer (main
    // thread).
    static void forget(const void* caller) noexcept;

    // The process's share (main thread): what it charged, for tests.
    static ScriptShare& processShare();
    // The process's share as a process starts with it: nothing owed, no package served, waiting
    // or run (for tests, each of which stands for a process of its own; main thread).
    static void startProcessShareAfresh();

    // A test's view of what became of every firing and idle hook, told to `observer` with its
    // caller as runScheduled ends (main thread; null: none).
    using Observer = void (*)(const void* caller, const Outcome& outcome);
    static void setObserver(Observer observer);
    static Observer observer();

    // What the deadlines of this thread have counted so far, its processor time plus what it
    // waited in entries (ScriptLimits::threadSpent), and the first touches made elsewhere for it
    // (Sunfold::FirstTouch::spentElsewhere). A test that owns the clock sets its own.
    using SpentClock = std::chrono::nanoseconds (*)();
    static std::chrono::nanoseconds spent();
    static void setSpentClock(SpentClock clock);

    // ---- Any thread ----
    void stop() noexcept { stopped_.store(true, std::memory_order_relaxed); }
    void resume() noexcept { stopped_.store(false, std::memory_order_relaxed); }
    // Raised between stop and resume (ScriptLimits::Run::stopWhen).
    const std::atomic<bool>& stopFlag() const noexcept { return stopped_; }

private:
    struct Package {
        int abandoned = 0;
        bool ended = false;
    };

    Package& packageOf(const ScriptOrigin* origin);

    // ---- Main thread only (the share and the order are the process's, processShare) ----
    std::map<std::string, Package> packages_; // by ScriptOrigin::package ("" for none)

    // ---- Any thread ----
    std::atomic<bool> stopped_{false};
};

template <class RunBody>
ScriptSchedule::Outcome
ScriptSchedule::runScheduled(const void* caller, const ScriptOrigin* origin, const std::string& what,
                             std::optional<std::chrono::nanoseconds> took, ScriptShare::Waiter* waiter,
                             std::chrono::nanoseconds period, RunBody&& run)
{
    Outcome outcome;
    const Admission admission = admit(caller, origin, what, Sunfold::MainThread::now(), took, waiter, period);
    switch (admission.verdict) {
    case Admission::Verdict::Wait:
        outcome.step = Outcome::Step::Waits;
        outcome.until = admission.until;
        if (const Observer observe = observer())
            observe(caller, outcome);
        return outcome;
    case Admission::Verdict::Ended:
        outcome.step = Outcome::Step::Ended;
        outcome.keep = false;
        if (const Observer observe = observer())
            observe(caller, outcome);
        return outcome;
    case Admission::Verdict::Run:
        break;
    }
    const TimePoint begin = Sunfold::MainThread::now();
    const Ran ran = run(admission.deadline);
    const std::chrono::nanoseconds held = Sunfold::MainThread::now() - begin;
    outcome.step = Outcome::Step::Ran;
    outcome.cost = ran.cost;
    outcome.firstRun = admission.turn.firstRun;
    outcome.light = admission.turn.light;
    outcome.lent = admission.turn.lent;
    outcome.abandoned = ran.abandoned;
    outcome.stopped = ran.stopped;
    outcome.cut = ran.cut;
    outcome.endedPackage = account(admission, ran.charged, held, ran.cost, ran.abandoned, ran.cut, what);
    outcome.keep = ran.stopped || ran.cut || (!ran.abandoned && (ran.failed || !ran.emptyResult));
    if (const Observer observe = observer())
        observe(caller, outcome);
    return outcome;
}

} // namespace Krv
