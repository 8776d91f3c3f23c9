#include "script/ScriptSchedule.h"

#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "script/ScriptLimits.h"

#include <algorithm>
#include <map>
#include <optional>

namespace Krv {

namespace {

// The caption of every script message.
constexpr char kScheduleCaption[] = "Script Error";

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// How long after the time it was told a waiting firing or idle hook may take to ask again: the
// turns that ask come that often at least (the pump thread's passes, an editor's ticks, or the
// host's idle calls, which the pump leaves the passes to for this long). One that has not asked
// by then is not waiting any more (its timer ended, its item left), and stops holding others back.
constexpr nanoseconds kAskAgainWithin = Sunfold::MainThread::kHostIdleWindow;

std::string packageOf(const ScriptOrigin* origin)
{
    return origin ? origin->package : std::string();
}

std::string packageText(const std::string& package)
{
    return package.empty() ? std::string("the product's own scripts") : "the package " + package;
}

// What runs took beyond what the time passed has paid, as of paidAt.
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
    nanoseconds inHand() const { return nanoseconds(ScriptSchedule::kBudget) - owed; }
    // When the time passing will have paid enough for `need` to be in hand.
    ScriptSchedule::TimePoint inHandAt(nanoseconds need, ScriptSchedule::TimePoint now) const
    {
        const nanoseconds missing = need - inHand();
        return now +
               nanoseconds(
                   static_cast<std::int64_t>(static_cast<double>(missing.count()) * ScriptSchedule::kWindow.count() /
                                             ScriptSchedule::kBudget.count())) +
               nanoseconds(1);
    }
};

// A package's use of the share: in the fair queue's measure, the main-thread time its runs took
// counted on from where the packages served last stood when each run began; and what its runs
// took lately, paid off as the share is (what holds the share, when it is spent).
struct Use {
    nanoseconds finish{0};
    std::optional<nanoseconds> lastTook;
    Budget lately;
};

// A firing or idle hook waiting: its package's use, where the package stood when it began to wait,
// where it would stand after its run as expected now, since when it waits (of two that would stand
// as far, the one waiting longer goes first: two instances' timers of one package take turns), and
// when it asks again.
struct Waiting {
    const Use* use = nullptr;
    nanoseconds start{0};
    nanoseconds after{0};
    ScriptSchedule::TimePoint since{};
    ScriptSchedule::TimePoint asksAt{};
};

// The process's share (main thread only): whichever instance runs a package's work, it is one
// package (the same package file in every instance; "" for no package).
struct Shared {
    Budget budget;
    // Where the package served last stood when its run began: a package starts no lower.
    nanoseconds served{0};
    std::map<std::string, Use> uses;
    std::map<const void*, Waiting> waiting; // by the timer or item
};

Shared& shared()
{
    static Shared process;
    return process;
}

} // namespace

void ScriptSchedule::forget(const void* caller) noexcept
{
    shared().waiting.erase(caller);
}

void ScriptSchedule::startProcessShareAfresh()
{
    shared() = Shared{};
}

ScriptSchedule::Package& ScriptSchedule::packageOf(const ScriptOrigin* origin)
{
    return packages_[Krv::packageOf(origin)];
}

bool ScriptSchedule::hasEnded(const ScriptOrigin* origin) const
{
    const auto found = packages_.find(Krv::packageOf(origin));
    return found != packages_.end() && found->second.ended;
}

ScriptSchedule::Admission ScriptSchedule::admit(const void* caller, const ScriptOrigin* origin, const std::string& what,
                                                TimePoint now, std::optional<nanoseconds> took)
{
    Admission admission;
    admission.package = Krv::packageOf(origin);
    const auto wait = [&](TimePoint until) {
        admission.verdict = Admission::Verdict::Wait;
        admission.until = until;
        return admission;
    };
    if (hasEnded(origin)) {
        admission.verdict = Admission::Verdict::Ended;
        return admission;
    }
    // A host's close waits, and an entry running here would leave it less than a whole deadline:
    // it asks again at the next turn.
    if (stopped_.load(std::memory_order_relaxed) || ScriptLimits::isEntryRunning())
        return wait(now);

    Shared& process = shared();
    Use& use = process.uses[admission.package];
    // What it is expected to take: what it took last, else what its package's last run took, else
    // (a package that never ran) the whole of what may be in hand.
    const nanoseconds expected = took ? *took : use.lastTook ? *use.lastTook : nanoseconds(kBudget);
    // Where its package stood when it began to wait: the others served meanwhile move on past it,
    // and it comes first in its turn.
    std::erase_if(process.waiting, [&](const auto& entry) { return entry.second.asksAt + kAskAgainWithin < now; });
    const auto waited = process.waiting.find(caller);
    const bool waiting = waited != process.waiting.end();
    admission.start = waiting ? waited->second.start : std::max(process.served, use.finish);
    const nanoseconds after = admission.start + expected;
    const TimePoint since = waiting ? waited->second.since : now;
    const auto waitFor = [&](TimePoint until) {
        process.waiting[caller] = Waiting{&use, admission.start, after, since, until};
        return wait(until);
    };
    // A host call waiting for the main lock goes first.
    if (Sunfold::MainThread::isLockAwaited())
        return waitFor(now);

    // The user is told the first time a package is held back, by the share or behind another
    // package, while it is the one that has used the most of the share lately: its own use holds
    // it, not another's.
    const auto holdBack = [&](TimePoint until) {
        bool usedTheMost = true;
        for (auto& [package, other] : process.uses) {
            other.lately.settle(now);
            usedTheMost = usedTheMost && (package == admission.package || other.lately.owed <= use.lately.owed);
        }
        if (usedTheMost && use.lately.owed > nanoseconds(0) && heldShown_.insert(admission.package).second)
            Sunfold::messageBox(kScheduleCaption,
                                what +
                                    " is held back and runs later: the timers and idle hooks of all packages "
                                    "together may hold the main thread " +
                                    std::to_string(kBudget.count()) + " ms of each " + std::to_string(kWindow.count()) +
                                    " ms, and none has used as much of it lately as " + packageText(admission.package));
        return waitFor(until);
    };
    // Behind one whose package will have used less after its run (it asks again soon).
    std::optional<TimePoint> behind;
    bool behindAnother = false;
    for (const auto& [other, entry] : process.waiting)
        if (other != caller && (entry.after < after || (entry.after == after && entry.since < since))) {
            behind = std::min(behind.value_or(entry.asksAt), entry.asksAt);
            behindAnother = behindAnother || entry.use != &use;
        }
    if (behind)
        return behindAnother ? holdBack(std::max(now, *behind)) : waitFor(std::max(now, *behind));
    // Until what is in hand covers what it is expected to take (at least something).
    Budget& budget = process.budget;
    budget.settle(now);
    const nanoseconds need = std::clamp(expected, nanoseconds(1), nanoseconds(kBudget));
    if (budget.inHand() < need)
        return holdBack(budget.inHandAt(need, now));
    if (waiting)
        process.waiting.erase(waited);
    process.served = std::max(process.served, admission.start);
    admission.deadline = ScriptLimits::kCallTime;
    return admission;
}

bool ScriptSchedule::account(const Admission& admission, const ScriptOrigin* charged, nanoseconds took, bool abandoned)
{
    Shared& process = shared();
    process.budget.owed += took;
    const std::string package = Krv::packageOf(charged);
    Use& use = process.uses[package];
    const nanoseconds start = package == admission.package ? admission.start : std::max(process.served, use.finish);
    use.finish = start + took;
    use.lastTook = took;
    use.lately.settle(Sunfold::MainThread::now());
    use.lately.owed += took;
    if (!abandoned)
        return false;
    Package& ours = packageOf(charged);
    if (ours.ended || ++ours.abandoned < kAbandonmentsToEnd)
        return false;
    ours.ended = true;
    const std::string script = charged && !charged->script.empty() ? " (the last made by " + charged->script + ")" : "";
    Sunfold::messageBox(kScheduleCaption,
                        "The timers and idle hooks of " + packageText(package) + " were abandoned at their deadline " +
                            std::to_string(kAbandonmentsToEnd) + " times and are ended" + script);
    return true;
}

} // namespace Krv
