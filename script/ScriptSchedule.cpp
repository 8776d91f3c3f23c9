/*
 * Decides whether a package's timer or idle hook may run now and charges it for what the run cost.
 * A caller passes through admit(), runs the work under the deadline it got back, sorts the outcome
 * with ended() and hands that to account() with the same Admission. Turns and time are kept in one
 * ScriptShare for the whole process, while the count of abandoned runs and the ended mark are kept
 * per package in packages_. Shortened runs and runs that used a whole call's deadline are treated
 * differently throughout: only the latter count towards ending a package.
 */
#include "script/ScriptSchedule.h"

#include "framework/platform/MessageBox.h"
#include "framework/pool/FirstTouch.h"
#include "framework/thread/MainThread.h"
#include "script/ScriptLimits.h"

#include <algorithm>

namespace Krv {

namespace {

// quiet() and ended() take any deadline below kCallTime for a shortened one. Were the share's
// whole deadline smaller, a run reaching it would pass for a cut and never count towards ending
// its package.
static_assert(ScriptShare::kDeadline == ScriptLimits::kCallTime, "a run may take one call's deadline");

// The caption of every script message.
constexpr char kScheduleCaption[] = "Script Error";

// A null origin gives "", so everything that belongs to no package shares one key.
std::string packageOf(const ScriptOrigin* origin)
{
    return origin ? origin->package : std::string();
}

std::string packageText(const std::string& package)
{
    return package.empty() ? std::string("the product's own scripts") : "the package " + package;
}

// Whichever instance runs a package's work, it is one package (the same package file in every
// instance; "" for no package).
ScriptShare& process()
{
    static ScriptShare share;
    return share;
}

// What a run's deadline counts, and the first touch of memory made for it elsewhere, which the
// deadline leaves out (the touch is not the script's work, but it is its package's cost).
std::chrono::nanoseconds threadCost()
{
    return ScriptLimits::threadSpent() + Sunfold::FirstTouch::spentElsewhere();
}

ScriptSchedule::SpentClock& spentClock()
{
    static ScriptSchedule::SpentClock clock = &threadCost;
    return clock;
}

ScriptSchedule::Observer& observerSet()
{
    static ScriptSchedule::Observer observer = nullptr;
    return observer;
}

} // namespace

void ScriptSchedule::setObserver(Observer observer)
{
    observerSet() = observer;
}

ScriptSchedule::Observer ScriptSchedule::observer()
{
    return observerSet();
}

std::chrono::nanoseconds ScriptSchedule::spent()
{
    return spentClock()();
}

void ScriptSchedule::setSpentClock(SpentClock clock)
{
    // Null puts the default clock back, so spent() has a function to call whatever was set.
    spentClock() = clock ? clock : &threadCost;
}

void ScriptSchedule::forget(const void* caller) noexcept
{
    try {
        process().forget(caller);
    } catch (...) {
        // Only waking the next one can fail (its entry's new place, out of memory): it asks again
        // when it was told.
    }
}

ScriptShare& ScriptSchedule::processShare()
{
    return process();
}

void ScriptSchedule::startProcessShareAfresh()
{
    // Assigns over the one static object, so references that processShare() handed out stay valid
    // and see the fresh state.
    process() = ScriptShare{};
}

ScriptSchedule::Package& ScriptSchedule::packageOf(const ScriptOrigin* origin)
{
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function. The lookup adds an entry for a package seen for the first time.
    return packages_[Krv::packageOf(origin)];
}

bool ScriptSchedule::hasEnded(const ScriptOrigin* origin) const
{
    // Uses find, not the index operator, so that asking adds no entry; a package without one has
    // not ended.
    const auto found = packages_.find(Krv::packageOf(origin));
    return found != packages_.end() && found->second.ended;
}

// The checks go from final to temporary: an ended package is refused for good, then a busy thread
// postpones, and only then is the share asked for a turn.
ScriptSchedule::Admission ScriptSchedule::admit(const void* caller, const ScriptOrigin* origin, const std::string& what,
                                                TimePoint now, std::optional<std::chrono::nanoseconds> took,
                                                ScriptShare::Waiter* waiter, std::chrono::nanoseconds period)
{
    Admission admission;
    admission.package = Krv::packageOf(origin);
    if (hasEnded(origin)) {
        // Gives up the caller's place in the share, since an ended package will take no further
        // turn.
        process().forget(caller);
        admission.verdict = Admission::Verdict::Ended;
        return admission;
    }
    // A host's close waits, and an entry running here would leave it less than a whole deadline;
    // a host call waiting for the main lock goes first. It asks again at the next turn.
    if (stopped_.load(std::memory_order_relaxed) || ScriptLimits::isEntryRunning() ||
        Sunfold::MainThread::isLockAwaited()) {
        // The share has not been asked here, so this wait takes no turn; `until` is the present
        // moment because what blocks the run has no known end.
        admission.verdict = Admission::Verdict::Wait;
        admission.until = now;
        return admission;
    }

    admission.turn = process().admit(caller, admission.package, now, took, waiter, period);
    if (admission.turn.run) {
        // Run takes whole milliseconds, so the turn's time is rounded down and then kept within 1
        // to 500: 7.9 ms becomes 7, while 0.4 ms becomes 0 and is raised to 1.
        admission.deadline = std::clamp(std::chrono::floor<std::chrono::milliseconds>(admission.turn.deadline),
                                        std::chrono::milliseconds(1),
                                        std::chrono::milliseconds(ScriptLimits::kCallTime));
        return admission;
    }
    admission.verdict = Admission::Verdict::Wait;
    admission.until = admission.turn.until;
    // The verdict is Wait with or without the message; the share decides when a delay is worth
    // telling.
    if (admission.turn.tell) {
        Sunfold::messageBox(kScheduleCaption,
                            what +
                                " is held back and runs later: the timers and idle hooks of all packages "
                                "together may hold the main thread " +
                                std::to_string(kBudget.count()) + " ms of each " + std::to_string(kWindow.count()) +
                                " ms, taken in turns, and " + packageText(admission.package) +
                                " used at least an equal part of it lately");
    }
    return admission;
}

void ScriptSchedule::quiet(ScriptLimits::Run& run, std::chrono::milliseconds deadline) noexcept
{
    // The comparison is strict: a run given 499 ms ends quietly, one given the full 500 ms shows
    // its time-out.
    if (deadline < ScriptLimits::kCallTime)
        run.quietAtDeadline();
}

void ScriptSchedule::ended(const ScriptLimits::Run& run, std::chrono::milliseconds deadline, Ran& ran) noexcept
{
    // A stop also makes the run expired, so it is taken out first. Expired after a lent 20 ms is a
    // cut, expired after 500 ms is an abandonment, and a stopped run is neither.
    ran.stopped = run.stopped();
    const bool late = run.expired() && !ran.stopped;
    ran.cut = late && deadline < ScriptLimits::kCallTime;
    ran.abandoned = late && !ran.cut;
}

// Returns true only for the call that ends the package, so the caller learns of it once. The
// package charged may differ from the one admitted, and the share is given both.
bool ScriptSchedule::account(const Admission& admission, const ScriptOrigin* charged, std::chrono::nanoseconds held,
                             std::chrono::nanoseconds cost, bool abandoned, bool cut, const std::string& what)
{
    const std::string package = Krv::packageOf(charged);
    // Comes before the outcome is looked at, so finished, cut and abandoned runs are all charged.
    process().account(admission.turn, admission.package, package, Sunfold::MainThread::now(), held, cost, cut);
    if (cut) {
        // Every stop is said. One held against its package marks it for a while
        // (ScriptShare::kMarkFor), its next runs given their whole deadline in their turn; another is
        // judged by the package's next run.
        const std::string ran = what.empty() ? std::string("A run of ") + packageText(package) : what;
        const std::string light = std::to_string(ScriptShare::kLightRun.count()) + " ms";
        const std::string mark = std::to_string(ScriptShare::kMarkFor.count()) + " s";
        const std::string waits = packageText(package) + " waits its turn with the others for the next " + mark +
                                  ", each of its runs then given its whole deadline";
        std::string why;
        if (admission.turn.trial)
            why = "it ran past " + light + " again, the first run of " + packageText(package) + " after a stop";
        else
            why = "it ran past " + light + " on time lent to short runs, which together may run at most " +
                  std::to_string(ScriptShare::kPastLineAllowance.count()) + " ms past " + light + " in any " +
                  std::to_string(ScriptShare::kPastLineWindow.count()) + " s" +
                  (admission.turn.othersSpent ? ", and other packages had spent that time" : "");
        // How far the run went beyond its deadline, in whole milliseconds: a cost of 12.7 ms
        // against a deadline of 8 ms gives 4.
        const auto past = std::chrono::floor<std::chrono::milliseconds>(cost - admission.deadline);
        // The order matters: an overrun in native work is not held against the package even when
        // the turn says that a stop marks it.
        const std::string then =
            !ScriptShare::stoppedInScript(admission.turn, cost)
                ? ", and went on " + std::to_string(past.count()) +
                      " ms past it in native work that the deadline does not cut (the built-in call it was in, or a "
                      "collection of its heap); the stop is not held against it"
            : admission.turn.stopMarks
                ? (admission.turn.trial ? "; " : ", and a run of it was stopped within the " + mark + " before; ") +
                      waits
                : "; the stop is not held against it unless the next run of " + packageText(package) + ", given " +
                      light + ", runs past them too, or another of its runs is stopped within " + mark + ": then " +
                      waits;
        Sunfold::messageBox(
            kScheduleCaption,
            ran + " was stopped after " +
                std::to_string(std::chrono::floor<std::chrono::milliseconds>(admission.deadline).count()) +
                " ms: " + why + then);
        // Leaves before the count below, so a cut never brings a package nearer to its end.
        return false;
    }
    if (!abandoned)
        return false;
    Package& ours = packageOf(charged);
    // Testing `ended` first keeps later abandonments from counting on and showing the box again.
    // Runs that finish do not lower the count, so the abandonments need not follow one another.
    if (ours.ended || ++ours.abandoned < kAbandonmentsToEnd)
        return false;
    // Set before the box is shown, so hasEnded() already answers true while it is up.
    ours.ended = true;
    const std::string script = charged && !charged->script.empty() ? " (the last made by " + charged->script + ")" : "";
    Sunfold::messageBox(kScheduleCaption,
                        "The timers and idle hooks of " + packageText(package) + " were abandoned at their deadline " +
                            std::to_string(kAbandonmentsToEnd) + " times and are ended" + script);
    return true;
}

} // namespace Krv
