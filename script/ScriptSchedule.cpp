#include "script/ScriptSchedule.h"

#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "script/ScriptLimits.h"

namespace Krv {

namespace {

static_assert(ScriptShare::kCredit == ScriptLimits::kCallTime, "the share lends one deadline at most");

// The caption of every script message.
constexpr char kScheduleCaption[] = "Script Error";

std::string packageOf(const ScriptOrigin* origin)
{
    return origin ? origin->package : std::string();
}

std::string packageText(const std::string& package)
{
    return package.empty() ? std::string("the product's own scripts") : "the package " + package;
}

std::string milliseconds(std::chrono::nanoseconds length)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(length).count()) + " ms";
}

// Whichever instance runs a package's work, it is one package (the same package file in every
// instance; "" for no package).
ScriptShare& process()
{
    static ScriptShare share;
    return share;
}

} // namespace

void ScriptSchedule::forget(const void* caller) noexcept
{
    process().forget(caller);
}

ScriptShare& ScriptSchedule::processShare()
{
    return process();
}

void ScriptSchedule::startProcessShareAfresh()
{
    process() = ScriptShare{};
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
                                                TimePoint now, std::optional<std::chrono::nanoseconds> took)
{
    Admission admission;
    admission.package = Krv::packageOf(origin);
    if (hasEnded(origin)) {
        admission.verdict = Admission::Verdict::Ended;
        return admission;
    }
    // A host's close waits, and an entry running here would leave it less than a whole deadline;
    // a host call waiting for the main lock goes first. It asks again at the next turn.
    if (stopped_.load(std::memory_order_relaxed) || ScriptLimits::isEntryRunning() ||
        Sunfold::MainThread::isLockAwaited()) {
        admission.verdict = Admission::Verdict::Wait;
        admission.until = now;
        return admission;
    }

    admission.turn = process().admit(caller, admission.package, now, took);
    if (admission.turn.run) {
        admission.deadline = ScriptLimits::kCallTime;
        admission.credit = admission.turn.credit;
        return admission;
    }
    admission.verdict = Admission::Verdict::Wait;
    admission.until = admission.turn.until;
    if (admission.turn.tell) {
        const std::string share = "the timers and idle hooks of all packages together may hold the main thread " +
                                  std::to_string(kBudget.count()) + " ms of each " + std::to_string(kWindow.count()) +
                                  " ms, and ";
        const std::string why =
            admission.turn.hold == ScriptShare::Hold::Debt
                ? "runs of " + packageText(admission.package) + " took " + milliseconds(admission.turn.owed) +
                      " more than was in hand: it runs again once that is paid back, the other packages going "
                      "on meanwhile"
                : "none has used as much of it lately as " + packageText(admission.package);
        Sunfold::messageBox(kScheduleCaption, what + " is held back and runs later: " + share + why);
    }
    return admission;
}

bool ScriptSchedule::account(const Admission& admission, const ScriptOrigin* charged, std::chrono::nanoseconds took,
                             bool abandoned)
{
    const std::string package = Krv::packageOf(charged);
    process().account(admission.turn, admission.package, package, Sunfold::MainThread::now(), took);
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
