#pragma once
// The bounds of what script contexts have scheduled on the main thread: the firings of their
// timers and the idle hooks of their panel items. Each runs as an entry of its own, with a call's
// whole deadline (ScriptLimits::kCallTime), but scripts can make as many as they like, in as many
// packages and instances as the user runs, and the main thread is the host's too. So they share:
// - one share of the main thread for the process, and an order within it (ScriptShare.h): all of
//   them together, of every package in every instance and those of no package, hold it at most
//   kBudget for every kWindow that passes, with at most kBudget in hand; of the packages with work
//   waiting, the one that will have used the least of the share after its run goes first; what a
//   run takes beyond what was in hand is owed by its package alone, which waits until it is paid
//   back while the others go on; and the first run of a package new to the process is not held by
//   the share, up to an allowance (kFirstRunAllowance in any kFirstRunWindow).
// - the host first: while a host's call waits for the main lock (Sunfold::MainThread::
//   isLockAwaited) nothing starts, so that a call waits for the one entry running at most; nor
//   does anything start inside another entry, where it would not have a whole deadline.
// A firing or idle hook that cannot start now is not abandoned: it stays armed and asks again.
// A package held back by its own use (what it owes, or the share while it has used the most of it
// lately) is told so once for the process, and again only once it has run freely for a while.
//
// Each run is charged to the package whose function runs (ScriptOrigin.h): a package whose runs
// passed their own deadline kAbandonmentsToEnd times in an instance has its timers and idle hooks
// there ended for the life of the schedule, with one message naming it and the script; the other
// packages' go on. A run that something else cut short is not its doing: not counted, not shown,
// and its timer stays armed; its time is charged all the same.
//
// A host's close must not wait behind scheduled work: stop() (any thread) stops the running one at
// its next check and keeps the others from starting until resume().
//
// Threads: main thread, but for stop, resume and stopFlag (any thread).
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
            Wait, // not before `until` (no sooner than the next turn)
            Ended, // its package's timers and idle hooks are ended
        };
        Verdict verdict = Verdict::Run;
        std::chrono::milliseconds deadline{0};
        // Run: it starts on what the others owe, and is stopped (not abandoned) once it took this
        // much of the wall clock.
        std::optional<std::chrono::nanoseconds> credit;
        TimePoint until{};
        // For account: the package admitted and the share's answer.
        std::string package;
        ScriptShare::Turn turn;
    };

    // For the next firing or idle hook of `caller` (its timer or item) of `origin` (null for no
    // package), which `what` names in a message ("a timer made by ..."), at `now` (the main-timer
    // clock); `took` is what the same timer or hook took its last time (none before it ran).
    Admission admit(const void* caller, const ScriptOrigin* origin, const std::string& what, TimePoint now,
                    std::optional<std::chrono::nanoseconds> took);
    // After a run that admit allowed: the package whose function ran (the admitted one, or
    // another whose function the hook turned out to be), what the run took of the wall clock, and
    // whether it passed its own deadline. True when this ended that package's timers and idle
    // hooks (the caller ends them).
    bool account(const Admission& admission, const ScriptOrigin* charged, std::chrono::nanoseconds took,
                 bool abandoned);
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

} // namespace Krv
