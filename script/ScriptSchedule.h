#pragma once
// The bounds of what script contexts have scheduled on the main thread: the firings of their
// timers and the idle hooks of their panel items. Each runs as an entry of its own, with a call's
// whole deadline (ScriptLimits::kCallTime), but scripts can make as many as they like, in as many
// packages and instances as the user runs, and the main thread is the host's too. So they share:
// - one share of the main thread for the process: all of them together, of every package in every
//   instance and those of no package, hold it at most kBudget for every kWindow that passes, with
//   at most kBudget in hand. A run starts only when what is in hand covers what the same timer or
//   hook took the last time (what its package's last run took before it ran once; kBudget before
//   its package ran), at most kBudget: only a run that takes longer than it did before takes more
//   than is in hand, by one deadline at most, and the time that follows pays that back before the
//   next starts. So over any span the scripts take at most kBudget a kWindow of it, plus kBudget
//   and one deadline, however many packages and instances run.
// - an order within it: of the packages with work waiting, the one that will have used the least
//   of the share after its run goes first (a fair queue by package: each package's use counts from
//   where the packages served last stand, so one that was idle gains no credit for it). A package
//   using less than the others runs at its next chance: it waits for the entry that runs at most,
//   and for the time that pays back what that entry took more than was in hand. The others take
//   turns.
// - the host first: while a host's call waits for the main lock (Sunfold::MainThread::
//   isLockAwaited) nothing starts, so that a call waits for the one entry running at most; nor
//   does anything start inside another entry, where it would not have a whole deadline.
// A firing or idle hook that cannot start now is not abandoned: it stays armed and asks again.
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace Krv {

class ScriptSchedule {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::milliseconds kWindow{1000};
    static constexpr std::chrono::milliseconds kBudget{100};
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
        TimePoint until{};
        // For account: the package admitted and where its run starts in the packages' use.
        std::string package;
        std::chrono::nanoseconds start{0};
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

    // The process's share as a process starts with it: nothing owed, no package served or waiting
    // (for tests, each of which stands for a process of its own; main thread).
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

    // ---- Main thread only (the share and the order are the process's, ScriptSchedule.cpp) ----
    std::set<std::string> heldShown_; // packages told held back, by ScriptOrigin::package
    std::map<std::string, Package> packages_; // by ScriptOrigin::package ("" for none)

    // ---- Any thread ----
    std::atomic<bool> stopped_{false};
};

} // namespace Krv
