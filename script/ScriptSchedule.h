#pragma once
// The bounds of what script contexts have scheduled on the main thread: the firings of their
// timers and the idle hooks of their panel items. Each of those is a short entry of its own, but a
// context can make as many as it likes, and each would have a call's deadline; so they share:
// - a turn's deadline: the firings and idle hooks one turn runs (a main-timer pass, an editor's
//   idle, a host's idle call that runs both; framework/timer/ScheduledTurn.h) together get one
//   call's deadline (ScriptLimits::kCallTime), those of every context of the process together, so
//   that a host call waits for at most one deadline however many instances have work due; what
//   it leaves no time for waits for the next turn;
// - a budget per package, across the process: the firings and idle hooks of one package's
//   scripts, in every instance together (a project's instances all run the same packages), hold
//   the main thread at most kBudget for every kWindow that passes, with at most kBudget in hand; a
//   run that took more is paid off by the time that follows, and until then they wait. So over any
//   span a package takes at most kBudget a kWindow of it, plus kBudget and one deadline, however
//   many instances run it; another package's work is not held back for it. The main thread's
//   time is what the host waits for: the budget counts the wall clock of each run.
// A firing or hook that a spent deadline or budget keeps from starting is not abandoned: it runs
// later. The first time the budget holds one back, one message names it (once per schedule).
//
// Each run is charged to the package that made the timer or the item (ScriptOrigin.h): a package
// whose firings and idle hooks were abandoned at their deadline kAbandonmentsToEnd times has them
// ended for the life of the schedule, with one message naming it and the script; the other
// packages' go on.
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
            Wait, // not before `until` (for a turn's spent deadline: the next turn)
            Ended, // its package's timers and idle hooks are ended
        };
        Verdict verdict = Verdict::Run;
        std::chrono::milliseconds deadline{0};
        TimePoint until{};
    };

    // For the next firing or idle hook of `origin` (null for no package), which `what` names in
    // a message ("a timer made by ..."), at `now` (the main-timer clock).
    Admission admit(const ScriptOrigin* origin, const std::string& what, TimePoint now);
    // After a run that admit allowed: what it took of the wall clock, and whether it was abandoned
    // at its deadline. True when this ended its package's timers and idle hooks (the caller ends
    // them).
    bool account(const ScriptOrigin* origin, std::chrono::nanoseconds took, bool abandoned);
    // Its package's timers and idle hooks are ended.
    bool hasEnded(const ScriptOrigin* origin) const;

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

    // ---- Main thread only (the turn and the budgets are the process's, ScriptSchedule.cpp) ----
    bool heldShown_ = false;
    std::map<std::string, Package> packages_; // by ScriptOrigin::package ("" for none)

    // ---- Any thread ----
    std::atomic<bool> stopped_{false};
};

} // namespace Krv
