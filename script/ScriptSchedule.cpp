#include "script/ScriptSchedule.h"

#include "framework/platform/MessageBox.h"
#include "framework/timer/ScheduledTurn.h"
#include "script/ScriptLimits.h"

#include <algorithm>
#include <map>

namespace Krv {

namespace {

// The caption of every script message.
constexpr char kScheduleCaption[] = "Script Error";

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

std::string packageText(const ScriptOrigin* origin)
{
    return origin && !origin->package.empty() ? "the package " + origin->package
                                              : std::string("the scripts of no package");
}

// What one package's runs took beyond what the time passed has paid, as of paidAt.
struct Budget {
    nanoseconds owed{0};
    ScriptSchedule::TimePoint paidAt{};

    // Pays off what passed since the last payment.
    void settle(ScriptSchedule::TimePoint now)
    {
        if (now <= paidAt) {
            // A clock set back (a test's) pays nothing and starts again from here.
            paidAt = std::min(paidAt, now);
            return;
        }
        const auto paid = nanoseconds(
            static_cast<std::int64_t>(static_cast<double>(duration_cast<nanoseconds>(now - paidAt).count()) *
                                      ScriptSchedule::kBudget.count() / ScriptSchedule::kWindow.count()));
        owed = std::max(nanoseconds(0), owed - paid);
        paidAt = now;
    }
};

// The process's share of the schedules (main thread only): the turn running and what its runs
// took, whichever instance ran them, and each package's budget by the package as the user knows it
// (the same package file in every instance; "" for no package).
struct Shared {
    std::uint64_t turn = 0;
    nanoseconds usedInTurn{0};
    std::map<std::string, Budget> budgets;
};

Shared& shared()
{
    static Shared process;
    return process;
}

Budget& budgetOf(const ScriptOrigin* origin)
{
    return shared().budgets[origin ? origin->package : std::string()];
}

} // namespace

ScriptSchedule::Package& ScriptSchedule::packageOf(const ScriptOrigin* origin)
{
    return packages_[origin ? origin->package : std::string()];
}

bool ScriptSchedule::hasEnded(const ScriptOrigin* origin) const
{
    const auto found = packages_.find(origin ? origin->package : std::string());
    return found != packages_.end() && found->second.ended;
}

ScriptSchedule::Admission ScriptSchedule::admit(const ScriptOrigin* origin, const std::string& what, TimePoint now)
{
    Admission admission;
    if (hasEnded(origin)) {
        admission.verdict = Admission::Verdict::Ended;
        return admission;
    }
    // A host's close waits: nothing starts.
    if (stopped_.load(std::memory_order_relaxed)) {
        admission.verdict = Admission::Verdict::Wait;
        admission.until = now;
        return admission;
    }
    // Outside any turn each run is a turn of its own.
    Shared& process = shared();
    const std::uint64_t turn = Sunfold::ScheduledTurn::current();
    if (turn == 0 || turn != process.turn) {
        process.turn = turn;
        process.usedInTurn = nanoseconds(0);
    }
    const auto left = duration_cast<milliseconds>(nanoseconds(ScriptLimits::kCallTime) - process.usedInTurn);
    if (left <= milliseconds(0)) {
        admission.verdict = Admission::Verdict::Wait;
        admission.until = now;
        return admission;
    }
    Budget& budget = budgetOf(origin);
    budget.settle(now);
    if (budget.owed >= kBudget) {
        admission.verdict = Admission::Verdict::Wait;
        // When the time passing has paid it down below the budget.
        admission.until = now +
                          nanoseconds(static_cast<std::int64_t>(static_cast<double>((budget.owed - kBudget).count()) *
                                                                kWindow.count() / kBudget.count())) +
                          nanoseconds(1);
        if (!heldShown_) {
            heldShown_ = true;
            Sunfold::messageBox(kScheduleCaption,
                                "The timers and idle hooks of the scripts took their " +
                                    std::to_string(kBudget.count()) + " ms of each " + std::to_string(kWindow.count()) +
                                    " ms of the main thread: " + what + " is held back and runs later");
        }
        return admission;
    }
    admission.deadline = left;
    return admission;
}

bool ScriptSchedule::account(const ScriptOrigin* origin, nanoseconds took, bool abandoned)
{
    shared().usedInTurn += took;
    budgetOf(origin).owed += took;
    if (!abandoned)
        return false;
    Package& package = packageOf(origin);
    if (package.ended || ++package.abandoned < kAbandonmentsToEnd)
        return false;
    package.ended = true;
    const std::string script = origin && !origin->script.empty() ? " (the last made by " + origin->script + ")" : "";
    Sunfold::messageBox(kScheduleCaption,
                        "The timers and idle hooks of " + packageText(origin) +
                            " were abandoned at "
                            "their deadline " +
                            std::to_string(kAbandonmentsToEnd) + " times and are ended" + script);
    return true;
}

} // namespace Krv
