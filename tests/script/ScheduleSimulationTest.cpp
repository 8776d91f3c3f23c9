// The scheduler of what scripts run on the main thread, simulated over mixes of packages with a
// clock the test owns (ScheduleSimulation.h: the product's main timer, share and schedules, with
// synthetic packages whose runs the machine stretches at random), each played for 60 simulated
// seconds and checked against what the share states (script/ScriptShare.h):
// - the share: over any 10 s the runs (first runs aside) hold the main thread at most 1.6 s, the
//   lent runs' allowance and one run's native work past its deadline, plus what the machine kept
//   them off the processor; the first runs at most their allowance and one first run more;
// - a light package fires within 1 s of each due time from its first run on, plus what the machine
//   kept the runs in between off the processor and what instances the host opened meanwhile held
//   the main thread, whatever the others are; beside twenty new
//   packages at a project load, its first firing comes within 3 s (plus the same);
// - packages that always have work waiting each get at least four fifths of an equal part of what
//   the share gave them, less the longest run of any of them;
// - host calls wait for the one run or ask under way at most, and the pass's upkeep;
// - every run is given its whole deadline and none is cut; a package whose runs pass their
//   deadline three times in an instance ends there, said once;
// - a package is told it is held back once at most, and a light package never.
// Named mixes stand for the cases users met, each played with several seeds (what the machine
// stretches and what each run costs within its plan); seeded mixes of 1 to 50 packages in 1 to 16
// instances for the rest. A failing mix prints its seed and the share's order when a light timer
// waited longest; KRV_SCHEDULE_SEED=<seed> plays that mix (or that seed of a named one) alone,
// KRV_SCHEDULE_MIXES=<n> plays n seeded mixes in each of the eight seeded rows instead of two, and
// each named mix with at least 2n seeds, and KRV_SCHEDULE_DUMP=<package> prints its runs.
#include "ScheduleSimulation.h"

#include "framework/ManualMainThread.h"
#include "script/ScriptShare.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace KrvTest::Schedule {
namespace {

using Krv::ScriptShare;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr Duration kShareBound = ScriptShare::kBudget * 10 + ScriptShare::kBudget + ScriptShare::kDeadline;
constexpr Duration kFirstRunsBound = ScriptShare::kFirstRunAllowance + ScriptShare::kDeadline;
constexpr Duration kLightBound = seconds(1);
constexpr Duration kFirstFiringBound = seconds(3);
// A package that asks more than an equal part runs at least once in any such window (beside
// packages whose runs together take less than a second); each of its instances, in that window plus
// what the package's own runs meanwhile held, as the share brings it back (checkNeverSilent).
constexpr Duration kHeavyWindow = seconds(10);
// A light package whose instance opened this long before the end has fired, whatever else was new.
constexpr Duration kFirstFiringAtTheLatest = seconds(40);
// What the asks and host calls around a run add to a wait, beyond the runs.
constexpr Duration kSlack = milliseconds(5);

// What the machine kept the runs starting in [from, to) off the processor: those `pick` takes (or
// what `measure` gives of each run); or what the host's calls served in [from, to) that opened an
// instance held the main thread (the host's own work, which goes before the scripts).
class Sums {
public:
    explicit Sums(const std::vector<HostCallRecord>& calls)
    {
        sums_.push_back(Duration(0));
        for (const HostCallRecord& call : calls) {
            starts_.push_back(call.arrived + call.waited);
            sums_.push_back(sums_.back() + (call.opened ? call.held : Duration(0)));
        }
    }
    template <class Pick>
    Sums(const std::vector<RunRecord>& runs, Pick&& pick)
    {
        sums_.push_back(Duration(0));
        for (const RunRecord& run : runs) {
            starts_.push_back(run.start);
            Duration value{0};
            if constexpr (std::is_same_v<decltype(pick(run)), bool>)
                value = pick(run) ? run.stretch : Duration(0);
            else
                value = pick(run);
            sums_.push_back(sums_.back() + value);
        }
    }
    Duration between(TimePoint from, TimePoint to) const
    {
        const auto first = std::lower_bound(starts_.begin(), starts_.end(), from) - starts_.begin();
        const auto last = std::lower_bound(starts_.begin(), starts_.end(), to) - starts_.begin();
        return last > first ? sums_[last] - sums_[first] : Duration(0);
    }

private:
    std::vector<TimePoint> starts_;
    std::vector<Duration> sums_;
};

// What the stops of lent runs add to a light package's wait: a light run for each other package
// stopped short in [from, to), whatever the number of its instances and stops; and once they pass
// what the lending floor holds, the time the share takes to bring back each light run more.
class Stops {
public:
    explicit Stops(const std::vector<RunRecord>& runs)
    {
        for (const RunRecord& run : runs)
            if (run.stoppedShort)
                stops_.emplace_back(run.start, run.package);
    }
    Duration between(int waiting, TimePoint from, TimePoint to) const
    {
        std::set<int> packages;
        for (const auto& [at, package] : stops_)
            if (at >= from && at < to && package != waiting)
                packages.insert(package);
        const Duration cap = ScriptShare::kLightRun * static_cast<std::int64_t>(packages.size());
        const Duration past = std::max(Duration(0), cap - Duration(ScriptShare::kLendFloor));
        return cap + past * (ScriptShare::kWindow / ScriptShare::kBudget);
    }

private:
    std::vector<std::pair<TimePoint, int>> stops_;
};

struct Check {
    std::vector<std::string> failures;
    std::string report;

    void fail(const std::string& what)
    {
        if (failures.size() < 12)
            failures.push_back(what);
    }
};

bool alwaysWaiting(const PackagePlan& plan)
{
    switch (plan.kind) {
    case Kind::Heavy:
    case Kind::Overrun:
    case Kind::ProcessorBound:
    case Kind::ManyTimers:
    case Kind::LongFirstRun:
    case Kind::Straddling:
        break;
    default:
        return false;
    }
    // What its timers ask for, in every instance, against twice the share.
    const double demand = double(plan.timers) * double(plan.instances.size()) *
                          std::chrono::duration<double>(plan.costLow).count() /
                          std::chrono::duration<double>(plan.period).count();
    return demand >= 0.2;
}

// When the first of the instances the package is installed in opened (the end, when none did).
TimePoint firstOpened(const Mix& mix, const Result& result, int package)
{
    TimePoint first = result.ended;
    for (const int i : mix.packages[package].instances)
        if (result.opened[i])
            first = std::min(first, result.openedAt[i]);
    return first;
}

// Over any 10 s, starting at each run: what the runs `pick` takes held of the main thread as
// `measure` counts it, against `allowed(from, to)`; the most, and the most of the wall clock.
template <class Pick, class Measure, class Allowed>
void checkWindows(const Result& result, Pick&& pick, Measure&& measure, Allowed&& allowed, const char* what,
                  Check& check, Duration& most, Duration& mostHeld)
{
    std::vector<const RunRecord*> runs;
    for (const RunRecord& run : result.runs)
        if (pick(run))
            runs.push_back(&run);
    Duration sum{0};
    Duration heldSum{0};
    std::size_t last = 0;
    for (std::size_t first = 0; first < runs.size(); ++first) {
        const TimePoint from = runs[first]->start;
        const TimePoint to = from + seconds(10);
        while (last < runs.size() && runs[last]->start < to) {
            sum += measure(*runs[last]);
            heldSum += runs[last]->held;
            ++last;
        }
        // The last one in may reach past the window's end.
        const RunRecord& tail = *runs[last - 1];
        const Duration past = std::max(Duration(0), tail.held - Duration(to - tail.start));
        const Duration counted = sum - std::min(past, measure(tail));
        most = std::max(most, counted);
        mostHeld = std::max(mostHeld, heldSum - past);
        const Duration bound = allowed(from, to);
        if (counted > bound)
            check.fail(std::string(what) + ": " + std::to_string(toMs(counted)) + " ms in the 10 s from " +
                       std::to_string(toMs(from - result.began)) + " ms (allowed " + std::to_string(toMs(bound)) + ")");
        sum -= measure(*runs[first]);
        heldSum -= runs[first]->held;
    }
}

// A package told at `at` that it is held back has used lately (each run's cost fading over 10 s)
// no less than half an equal part of what the packages that ran or asked within the 10 s before
// used lately (theirs only: what the others used before is not shared now), less a light run.
void checkHeldBack(const Mix& mix, const Result& result, int package, TimePoint at, Check& check)
{
    std::map<int, double> used;
    std::set<int> ran;
    for (const RunRecord& run : result.runs) {
        if (run.start >= at)
            break;
        const double fade = std::exp(-std::chrono::duration<double>(at - run.start).count() / 10);
        used[run.package] += std::chrono::duration<double, std::milli>(run.cost).count() * fade;
        if (run.start >= at - seconds(10))
            ran.insert(run.package);
    }
    for (int p = 0; p < static_cast<int>(result.asked.size()); ++p) {
        const std::vector<TimePoint>& asked = result.asked[p];
        const auto first = std::lower_bound(asked.begin(), asked.end(), at - seconds(10));
        if (first != asked.end() && *first < at)
            ran.insert(p);
    }
    ran.insert(package);
    const double own = used[package];
    double all = 0;
    for (int sharing : ran)
        all += used[sharing];
    const double part = all / static_cast<double>(ran.size());
    if (own * 2 < part - std::chrono::duration<double, std::milli>(ScriptShare::kLightRun).count())
        check.fail(mix.packages[package].name + " was told it is held back at " +
                   std::to_string(toMs(at - result.began)) + " ms, having used " + std::to_string(own) +
                   " ms lately, where an equal part was " + std::to_string(part) + " ms");
}

// A stop cut the run in its script's steps: not held past its deadline in a collection.
bool cutInScript(const RunRecord& run)
{
    return run.stoppedShort && run.cost <= run.deadline + ScriptShare::kPastDeadline;
}

// Of each run, whether it was a stop held against its package: of a stop cut in its script's steps,
// its package's next run after such a stop not held against it (the trial), cut too; or such a stop
// within kMarkFor of the package's last one (of the end of its mark, for one held against it).
std::vector<bool> heldAgainst(const Result& result)
{
    std::vector<bool> held(result.runs.size(), false);
    std::set<int> onTrial;
    std::map<int, TimePoint> stoppedAt;
    for (std::size_t r = 0; r < result.runs.size(); ++r) {
        const RunRecord& run = result.runs[r];
        const bool trial = onTrial.erase(run.package) > 0;
        if (!cutInScript(run))
            continue;
        const auto last = stoppedAt.find(run.package);
        held[r] = trial || (last != stoppedAt.end() && run.start < last->second + ScriptShare::kMarkFor);
        if (!held[r])
            onTrial.insert(run.package);
        stoppedAt[run.package] = run.start + run.held + (held[r] ? ScriptShare::kMarkFor : Duration(0));
    }
    return held;
}

Check checkMix(const Mix& mix, const Result& result, std::optional<Duration> firstFiringBound)
{
    Check check;
    const Sums stretches(result.runs, [](const RunRecord&) { return true; });
    const Sums opening(result.hostCalls);
    char line[512];

    // The share: of the wall clock, but for what the machine kept light packages' runs off the
    // processor, and for what it kept the others' off before the bucket was full again (at most
    // what it holds and one run's stretch).
    const Sums heavyStretches(result.runs, [](const RunRecord& run) { return !run.firstRun && !run.light; });
    // And one run's native work past its deadline (G): what lent runs took beyond the allowance
    // stays charged, so only the last of them may take the bucket further.
    Duration nativeOverrun{0};
    for (const PackagePlan& plan : mix.packages)
        nativeOverrun = std::max(nativeOverrun, plan.change.nativeTail);
    Duration most{0};
    Duration mostHeld{0};
    checkWindows(
        result,
        [](const RunRecord& run) { return !run.firstRun; },
        [](const RunRecord& run) { return run.light ? run.cost : run.held; },
        [&](TimePoint from, TimePoint to) {
            // Lent runs start down to the floor, and take a light run and the allowance past it.
            return kShareBound + ScriptShare::kPastLineAllowance + ScriptShare::kLightRun + nativeOverrun +
                   std::min(Duration(ScriptShare::kBudget) + mix.maxStretch,
                            heavyStretches.between(from - seconds(10), to));
        },
        "the share",
        check,
        most,
        mostHeld);
    // The first runs: their allowance, as the deadlines count, and one first run more.
    Duration mostFirst{0};
    Duration mostFirstHeld{0};
    checkWindows(
        result,
        [](const RunRecord& run) { return run.firstRun; },
        [](const RunRecord& run) { return run.cost; },
        [](TimePoint, TimePoint) { return kFirstRunsBound; },
        "the first runs",
        check,
        mostFirst,
        mostFirstHeld);

    // Nothing closes: no run is stopped. A run stopped short of its whole deadline is said, naming
    // its package; held against the package (its trial, or a stop within kMarkFor of its last), it
    // marks it, and the package is not stopped short again while that mark lasts.
    const std::vector<bool> heldStops = heldAgainst(result);
    std::map<int, TimePoint> heldUntil;
    for (std::size_t r = 0; r < result.runs.size(); ++r) {
        const RunRecord& run = result.runs[r];
        const std::string& name = mix.packages[run.package].name;
        if (run.stopped)
            check.fail(name + " was stopped at " + std::to_string(toMs(run.start - result.began)) + " ms");
        // Its whole deadline, but a lent run: a light run and what is left of the allowance past it.
        const bool whole = run.deadline == ScriptShare::kDeadline ||
                           (run.lent && run.deadline >= ScriptShare::kLightRun &&
                            run.deadline <= ScriptShare::kLightRun + ScriptShare::kPastLineAllowance);
        if (!whole)
            check.fail(name + " ran with a deadline of " + std::to_string(toMs(run.deadline)) + " ms at " +
                       std::to_string(toMs(run.start - result.began)) + " ms");
        if (!run.stoppedShort)
            continue;
        if (const auto until = heldUntil.find(run.package); until != heldUntil.end() && run.start < until->second)
            check.fail(name + " was stopped short again within the mark a stop held against it, at " +
                       std::to_string(toMs(run.start - result.began)) + " ms");
        if (heldStops[r])
            heldUntil[run.package] = run.start + run.held + ScriptShare::kMarkFor;
        if (!run.said)
            check.fail(name + " was stopped short at " + std::to_string(toMs(run.start - result.began)) + " ms after " +
                       std::to_string(toMs(run.deadline)) + " ms, and not told");
    }

    // What lent runs took past a light run, together, in any 10 s: the allowance, and what
    // collections, which the deadline does not cut, went on past the deadlines of the runs stopped.
    Duration mostPastLine{0};
    {
        Duration ignoredHeld{0};
        const Sums pastDeadlines(result.runs, [](const RunRecord& run) {
            return run.lent && run.stoppedShort ? std::max(Duration(0), run.cost - run.deadline) : Duration(0);
        });
        checkWindows(
            result,
            [](const RunRecord& run) { return run.lent; },
            [](const RunRecord& run) { return std::max(Duration(0), run.cost - Duration(ScriptShare::kLightRun)); },
            [&](TimePoint from, TimePoint to) {
                return Duration(ScriptShare::kPastLineAllowance) + microseconds(1) + pastDeadlines.between(from, to);
            },
            "what lent runs took past a light run",
            check,
            mostPastLine,
            ignoredHeld);
    }

    // A package's oldest timer waiting goes first.
    for (const std::string& wrong : result.outOfOrder)
        check.fail(wrong);

    // Host calls.
    Duration longestHost{0};
    for (const HostCallRecord& call : result.hostCalls) {
        longestHost = std::max(longestHost, call.waited);
        if (call.waited > Duration(call.boundEnd - call.arrived) + Sunfold::MainTimer::kPassUpkeep)
            check.fail("a host call at " + std::to_string(toMs(call.arrived - result.began)) + " ms waited " +
                       std::to_string(toMs(call.waited)) + " ms, past what held the main thread when it came");
    }

    // Light packages: from their first run on, within 1 s of each due time, and a light run for each
    // other package stopped short meanwhile; not while a stop of their own marks them.
    const Stops stops(result.runs);
    // What its own runs show marks it for a while: a light run longer than a lent run may be, or a
    // stop held against it. A stop not held against it is no excuse, whoever spent the allowance and
    // whatever lengthened the run (a collection of another package's garbage).
    std::map<int, std::vector<std::pair<TimePoint, TimePoint>>> marks;
    for (std::size_t r = 0; r < result.runs.size(); ++r) {
        const RunRecord& run = result.runs[r];
        if (heldStops[r] ||
            (run.light && !run.stoppedShort && run.cost > ScriptShare::kLightRun + ScriptShare::kPastLineAllowance))
            marks[run.package].emplace_back(run.start, run.start + run.held + ScriptShare::kMarkFor);
    }
    const auto marked = [&](int package, TimePoint since, TimePoint until) {
        const auto found = marks.find(package);
        if (found == marks.end())
            return false;
        for (const auto& [from, to] : found->second)
            if (from < until && since < to)
                return true;
        return false;
    };
    std::map<int, TimePoint> firstRun;
    for (const RunRecord& run : result.runs)
        if (!firstRun.count(run.package))
            firstRun[run.package] = run.start;
    Duration latest{0};
    std::string firstFirings;
    std::map<int, bool> told;
    for (const LightTimerRecord& timer : result.lightTimers) {
        const auto known = firstRun.find(timer.package);
        const std::string& name = mix.packages[timer.package].name;
        TimePoint due = timer.created + timer.period;
        // A package light from a time on (once its marks have faded) is late from then at the
        // earliest, however long before it fell due.
        const TimePoint promised = result.began + mix.packages[timer.package].promisedFrom;
        const auto late = [&](TimePoint start) {
            if (known == firstRun.end() || start <= known->second || due < known->second || start <= promised)
                return;
            const TimePoint from = std::max(due, promised);
            // Its own stop marks its package, served as one that is not light meanwhile.
            if (marked(timer.package, from, start))
                return;
            const Duration lateness = start - from;
            latest = std::max(latest, lateness);
            const Duration allowed = kLightBound + stops.between(timer.package, from, start) +
                                     stretches.between(from, start) + opening.between(from, start) + kSlack;
            if (lateness > allowed)
                check.fail("the light " + name + " (instance " + std::to_string(timer.instance) + ") fired " +
                           std::to_string(toMs(lateness)) + " ms after it was due at " +
                           std::to_string(toMs(from - result.began)) + " ms (allowed " + std::to_string(toMs(allowed)) +
                           ")");
        };
        for (const auto& [pass, start] : timer.firings) {
            late(start);
            due = pass + timer.period;
        }
        // Not yet fired, when it or the mix ended.
        const TimePoint until = timer.ended.value_or(result.ended);
        if (until > due + kLightBound)
            late(until);
        const TimePoint opened = firstOpened(mix, result, timer.package);
        if (known == firstRun.end() && !told[timer.package]) {
            told[timer.package] = true;
            if (opened < result.ended && result.ended - opened > kFirstFiringAtTheLatest)
                check.fail("the light " + name + " never fired");
        }
        if (known != firstRun.end() && !told[timer.package]) {
            told[timer.package] = true;
            const Duration first = known->second - opened;
            std::snprintf(line, sizeof line, " %s %.0f ms", name.c_str(), toMs(first));
            firstFirings += line;
            const Duration allowed =
                firstFiringBound.value_or(Duration(0)) + stretches.between(opened, known->second) + kSlack;
            if (firstFiringBound && first > allowed)
                check.fail("the light " + name + " first fired " + std::to_string(toMs(first)) +
                           " ms after the load (allowed " + std::to_string(toMs(allowed)) + ")");
        }
    }

    // Packages that always have work waiting take turns.
    std::vector<int> waiting;
    std::map<int, Duration> got;
    std::map<int, Duration> longestRun;
    for (int p = 0; p < static_cast<int>(mix.packages.size()); ++p) {
        const PackagePlan& plan = mix.packages[p];
        bool fromTheStart = true;
        for (const int i : plan.instances)
            fromTheStart = fromTheStart && mix.instances[i].opensAt == Duration(0);
        if (alwaysWaiting(plan) && fromTheStart)
            waiting.push_back(p);
    }
    for (const RunRecord& run : result.runs) {
        longestRun[run.package] = std::max(longestRun[run.package], run.cost);
        if (!run.firstRun)
            got[run.package] += run.cost;
    }
    if (waiting.size() >= 2) {
        Duration total{0};
        for (const int p : waiting)
            total += got[p];
        const Duration part = total / static_cast<std::int64_t>(waiting.size());
        // Within one run: the longest any of them ran (a turn given whole to one is the others'
        // wait).
        Duration oneRun{0};
        for (const int p : waiting)
            oneRun = std::max(oneRun, longestRun[p]);
        std::string shares;
        for (const int p : waiting)
            shares += " " + mix.packages[p].name + " " + std::to_string(static_cast<int>(toMs(got[p])));
        for (const int p : waiting) {
            const Duration least = part * 4 / 5 - oneRun;
            if (got[p] < least)
                check.fail(mix.packages[p].name + " got " + std::to_string(toMs(got[p])) + " ms of the share, " +
                           "less than four fifths of an equal part (" + std::to_string(toMs(part)) +
                           " ms) less one run; all:" + shares);
        }
    }

    // A collection lengthened a run of the package that started in [from, to).
    const auto collectedWithin = [&](int package, TimePoint from, TimePoint to) {
        return std::any_of(result.runs.begin(), result.runs.end(), [&](const RunRecord& run) {
            return run.package == package && run.collected > Duration(0) && run.start >= from && run.start < to;
        });
    };

    // Packages ended, and what the user is told.
    std::map<std::string, int> held;
    // When each package was last told, for the next telling: not within a minute of it.
    std::map<std::string, TimePoint> toldAt;
    std::map<std::string, int> ended;
    for (std::size_t m = 0; m < result.messages.size(); ++m) {
        const std::string& message = result.messages[m];
        for (int p = 0; p < static_cast<int>(mix.packages.size()); ++p) {
            const PackagePlan& plan = mix.packages[p];
            if (message.find("\"" + plan.name + "\"") == std::string::npos)
                continue;
            if (message.find("is held back") != std::string::npos) {
                if (result.messageTimes[m] < result.began + plan.promisedFrom ||
                    marked(p, result.messageTimes[m], result.messageTimes[m] + Duration(1)))
                    continue;
                // A light package is never told but where a collection of another package's garbage
                // lengthened one of its runs in the kLately before, which counts in what it used
                // (checkHeldBack holds it to that).
                if (!collectedWithin(p, result.messageTimes[m] - ScriptShare::kLately, result.messageTimes[m]))
                    ++held[plan.name];
                if (const auto before = toldAt.find(plan.name); before != toldAt.end()) {
                    if (result.messageTimes[m] - before->second < ScriptShare::kTellAgainAfter)
                        check.fail(plan.name + " was told again at " +
                                   std::to_string(toMs(result.messageTimes[m] - result.began)) +
                                   " ms that it is held back, within a minute of the last time");
                }
                toldAt[plan.name] = result.messageTimes[m];
                checkHeldBack(mix, result, p, result.messageTimes[m], check);
            }
            if (message.find("are ended") != std::string::npos)
                ++ended[plan.name];
        }
    }
    for (int p = 0; p < static_cast<int>(mix.packages.size()); ++p) {
        const PackagePlan& plan = mix.packages[p];
        if ((plan.kind == Kind::Light || plan.promised) && held[plan.name] > 0)
            check.fail("the light " + plan.name + " was told it is held back");
        int endedIn = 0;
        for (std::size_t i = 0; i < mix.instances.size(); ++i) {
            const int abandoned = result.abandoned[p][i];
            if (abandoned > Krv::ScriptSchedule::kAbandonmentsToEnd)
                check.fail(plan.name + " was abandoned " + std::to_string(abandoned) + " times in instance " +
                           std::to_string(i));
            if (abandoned == Krv::ScriptSchedule::kAbandonmentsToEnd) {
                ++endedIn;
                if (result.alive[p][i] != 0 && mix.instances[i].reopenEvery == Duration(0))
                    check.fail(plan.name + " kept timers in instance " + std::to_string(i) + " after its end");
            }
        }
        if (ended[plan.name] != endedIn)
            check.fail(plan.name + " ended in " + std::to_string(endedIn) + " instances, said " +
                       std::to_string(ended[plan.name]) + " times");
    }

    std::snprintf(line,
                  sizeof line,
                  "%s: %zu runs, %llu passes; the share's most in 10 s %.0f ms (%.0f ms of the wall clock; first "
                  "runs %.0f ms); a light timer at most %.0f ms late; a host call waited at most %.1f ms; first "
                  "firings:%s\n",
                  mix.name.c_str(),
                  result.runs.size(),
                  static_cast<unsigned long long>(result.passes),
                  toMs(most),
                  toMs(mostHeld),
                  toMs(mostFirst),
                  toMs(latest),
                  toMs(longestHost),
                  firstFirings.empty() ? " none" : firstFirings.c_str());
    check.report = line;
    return check;
}

// A named mix is played with seeds 0 to `count` - 1 (what the machine stretches, what each run
// costs within its plan), at least twice KRV_SCHEDULE_MIXES in the longer run, or with the one
// KRV_SCHEDULE_SEED names.
constexpr int kNamedSeeds = 8;
// The mixes of packages near the light line, whose runs' costs decide their class: more.
constexpr int kNearTheLineSeeds = 100;
// The straddling package's: a light package that asks for an equal part or more is served as one
// that is not, and without that it waits past its bound first at seed 150 (at 51 of 2,000).
constexpr int kStraddlingSeeds = 200;

std::vector<std::uint64_t> namedSeeds(int count)
{
    if (const char* seed = std::getenv("KRV_SCHEDULE_SEED"))
        return {std::strtoull(seed, nullptr, 10)};
    if (const char* mixes = std::getenv("KRV_SCHEDULE_MIXES"))
        count = std::max(count, 2 * std::max(1, std::atoi(mixes)));
    // A sanitizer's build looks for what a run does to memory and threads, not for the seed that
    // breaks a property: the release build plays every seed.
    if (KRV_TEST_ASAN || KRV_TEST_TSAN)
        count = 1;
    std::vector<std::uint64_t> seeds;
    for (int k = 0; k < count; ++k)
        seeds.push_back(static_cast<std::uint64_t>(k));
    return seeds;
}

class ScheduleSimulation : public ManualMainThread {
protected:
    // Plays the mix and checks it (and what `more` checks besides); a failure names the seed, the
    // mix and the order at the longest wait of a light timer.
    void play(const Mix& mix, std::optional<Duration> firstFiringBound = std::nullopt,
              const std::function<void(const Result&, Check&)>& more = {}, int seeds = kNamedSeeds)
    {
        for (const std::uint64_t seed : namedSeeds(seeds)) {
            Mix played = mix;
            played.seed = seed;
            playOne(played, firstFiringBound, more);
        }
    }

    void playOne(const Mix& mix, std::optional<Duration> firstFiringBound = std::nullopt,
                 const std::function<void(const Result&, Check&)>& more = {})
    {
        Simulation simulation(mix);
        const Result result = simulation.run();
        Check check = checkMix(mix, result, firstFiringBound);
        // KRV_SCHEDULE_DUMP=<package> prints every run of the package, and every stop.
        if (const char* dump = std::getenv("KRV_SCHEDULE_DUMP"))
            for (const RunRecord& run : result.runs)
                if (mix.packages[run.package].name == dump || run.stoppedShort)
                    std::printf("%s in instance %d at %.3f ms: cost %.3f ms, held %.3f ms, deadline %.3f ms, "
                                "collected %.3f ms%s%s%s%s\n",
                                mix.packages[run.package].name.c_str(),
                                run.instance,
                                toMs(run.start - result.began),
                                toMs(run.cost),
                                toMs(run.held),
                                toMs(run.deadline),
                                toMs(run.collected),
                                run.light ? ", light" : "",
                                run.lent ? ", lent" : "",
                                run.stoppedShort ? ", stopped short" : "",
                                run.firstRun ? ", a first run" : "");
        if (more)
            more(result, check);
        std::fputs(check.report.c_str(), stdout);
        if (check.failures.empty())
            return;
        std::string failures;
        for (const std::string& failure : check.failures)
            failures += "  " + failure + "\n";
        ADD_FAILURE() << mix.name << " at seed " << mix.seed << " (KRV_SCHEDULE_SEED=" << mix.seed
                      << " plays it alone) failed:\n"
                      << failures << describe(mix) << result.orderAtLongestWait;
    }
};

PackagePlan package(const std::string& name, Kind kind, int timers, Duration period, Duration low, Duration high,
                    std::vector<int> instances = {0})
{
    PackagePlan plan;
    plan.name = name;
    plan.kind = kind;
    plan.timers = timers;
    plan.period = period;
    plan.costLow = low;
    plan.costHigh = high;
    plan.instances = std::move(instances);
    return plan;
}

PackagePlan lightOne()
{
    return package("ZLight", Kind::Light, 1, milliseconds(100), microseconds(10), microseconds(50));
}

Mix named(const std::string& name, std::vector<PackagePlan> packages, int instances = 1)
{
    Mix mix;
    mix.name = name;
    mix.packages = std::move(packages);
    for (int i = 0; i < instances; ++i)
        mix.instances.push_back(InstanceSpec{Duration(0), milliseconds(20), false});
    return mix;
}

// Packages of a 90-ms timer (every 10 ms).
std::vector<PackagePlan> heavyOnes(int count)
{
    std::vector<PackagePlan> packages;
    for (int k = 0; k < count; ++k)
        packages.push_back(
            package("Heavy" + std::to_string(k), Kind::Heavy, 1, milliseconds(10), milliseconds(90), milliseconds(90)));
    return packages;
}

// The package's turn comes at least once in every `most` runs of the others, from `from` to the
// end of the mix (however long the machine stretched them: that the share is spent meanwhile is
// checkShareSpent's); and after its first few runs beyond its first, which are not held back for
// being ahead, once more for each `perRun` of what they took. After a run of its that cost at least
// `longRun`, within `mostAfterLongRun` of theirs instead.
void checkTurns(const Mix& mix, const Result& result, int package, TimePoint from, int most, Duration perRun,
                Check& check, Duration longRun = Duration::max(), int mostAfterLongRun = 0)
{
    TimePoint last = from;
    int others = 0;
    int ran = 0;
    Duration guessed{0};
    int allowed = most;
    const auto turn = [&](TimePoint to) {
        if (others > allowed)
            check.fail(mix.packages[package].name + " did not run from " + std::to_string(toMs(last - result.began)) +
                       " ms to " + std::to_string(toMs(to - result.began)) + " ms, while " + std::to_string(others) +
                       " runs of the others did");
    };
    for (const RunRecord& run : result.runs) {
        if (run.package != package) {
            others += run.start >= from ? 1 : 0;
            continue;
        }
        if (!run.firstRun && ++ran <= ScriptShare::kGuessRuns)
            guessed += run.cost;
        if (run.start >= from) {
            turn(run.start);
            last = run.start;
            others = 0;
        }
        // The wait after the last of those carries what they took.
        allowed = run.cost >= longRun ? mostAfterLongRun : most;
        if (ran == ScriptShare::kGuessRuns)
            allowed += static_cast<int>((guessed + perRun - Duration(1)) / perRun);
    }
    turn(result.ended);
}

// The share is spent while packages wait: from `from` on, no run starts longer than `most` after
// the one before ended (the time the share takes to bring back what the longest run needs, one
// run's stretch and a pass).
void checkShareSpent(const Result& result, TimePoint from, Duration most, Check& check)
{
    TimePoint free = from;
    for (const RunRecord& run : result.runs) {
        if (run.start < from)
            continue;
        if (run.start - free > most)
            check.fail("nothing ran from " + std::to_string(toMs(free - result.began)) + " ms to " +
                       std::to_string(toMs(run.start - result.began)) + " ms, while packages waited");
        free = std::max(free, run.start + run.held);
    }
}

// Heavy packages of 90-ms timers (every 10 ms) at a project load, the light one listed first or last.
Mix projectLoad(int heavy, bool lightFirst)
{
    std::vector<PackagePlan> packages = heavyOnes(heavy);
    // Due when they are, so that the order they are listed in is the order their first runs ask.
    PackagePlan light = lightOne();
    light.period = milliseconds(10);
    light.costLow = microseconds(2);
    light.costHigh = microseconds(8);
    if (lightFirst)
        packages.insert(packages.begin(), light);
    else
        packages.push_back(light);
    return named(std::to_string(heavy) + " heavy packages at a load, the light one " + (lightFirst ? "first" : "last"),
                 packages);
}

// The many timers' runs, held back by the share, follow one another in one pass once 1 ms is in
// hand: the main timer passes about a hundred times a second for them (and ten for the light one),
// not once for every run the share brings back.
TEST_F(ScheduleSimulation, TwentyThousandTimersOfOnePackageBesideALightOne)
{
    const Mix mix = named(
        "20,000 timers beside a light one",
        {package("Many", Kind::ManyTimers, 20000, milliseconds(10), microseconds(5), microseconds(20)), lightOne()});
    play(mix, std::nullopt, [&](const Result& result, Check& check) {
        const auto most = static_cast<std::uint64_t>(std::chrono::duration<double>(mix.length).count() * 150);
        if (result.passes > most)
            check.fail("the main timer passed " + std::to_string(result.passes) + " times, more than " +
                       std::to_string(most));
    });
}

TEST_F(ScheduleSimulation, TwentyNewHeavyPackagesAtALoadTheLightOneFirstOrLast)
{
    play(projectLoad(20, true), kFirstFiringBound);
    play(projectLoad(20, false), kFirstFiringBound);
}

TEST_F(ScheduleSimulation, FortyNineNewHeavyPackagesAtALoadTheLightOneFirstOrLast)
{
    play(projectLoad(49, true));
    play(projectLoad(49, false));
}

TEST_F(ScheduleSimulation, A300MsPackageBesideA480MsOne)
{
    play(named("a 300-ms package beside a 480-ms one",
               {package("Three", Kind::Heavy, 1, milliseconds(300), milliseconds(300), milliseconds(300)),
                package("Four", Kind::Overrun, 1, milliseconds(10), milliseconds(480), milliseconds(480)),
                lightOne()}));
}

TEST_F(ScheduleSimulation, EndlessLoopsInTwoInstances)
{
    play(named("endless loops in two instances",
               {package("Loop1", Kind::EndlessLoop, 4, milliseconds(10), Duration(0), Duration(0), {0, 1}),
                package("Loop2", Kind::EndlessLoop, 1, milliseconds(50), Duration(0), Duration(0), {1}),
                package("Heavy", Kind::Heavy, 2, milliseconds(20), milliseconds(40), milliseconds(90), {0, 1}),
                lightOne()},
               2));
}

TEST_F(ScheduleSimulation, TenProcessorBoundPackagesAndFirstRunsOf400Ms)
{
    std::vector<PackagePlan> packages;
    for (int k = 0; k < 10; ++k)
        packages.push_back(package("Bound" + std::to_string(k),
                                   Kind::ProcessorBound,
                                   1,
                                   milliseconds(10),
                                   milliseconds(50),
                                   milliseconds(70)));
    for (int k = 0; k < 5; ++k) {
        PackagePlan late = package(
            "Late" + std::to_string(k), Kind::LongFirstRun, 1, milliseconds(30), milliseconds(30), milliseconds(99));
        late.firstCost = milliseconds(400);
        packages.push_back(late);
    }
    packages.push_back(lightOne());
    play(named("ten processor-bound packages and first runs of 400 ms", packages));
}

TEST_F(ScheduleSimulation, SixteenInstancesOpeningWithFreshPackages)
{
    Mix mix = named("sixteen instances opening with fresh packages", {lightOne()});
    for (int i = 0; i < 16; ++i) {
        if (i > 0)
            mix.instances.push_back(InstanceSpec{seconds(2 * i), milliseconds(150), i % 4 == 0});
        mix.packages.push_back(package(
            "Fresh" + std::to_string(i), Kind::Heavy, 2, milliseconds(20), milliseconds(40), milliseconds(95), {i}));
        mix.packages.push_back(package(
            "Idle" + std::to_string(i), Kind::IdleHooks, 3, Duration(0), microseconds(100), milliseconds(3), {i}));
    }
    mix.packages[0].instances = {0, 3, 7, 15};
    play(mix);
}

// Twenty light packages whose 100-ms timers each take one 450-ms run, one after another from 4 s
// after the load, beside a light one: its delays stay within its bound, whatever their number; the
// share and the allowances bound what they all hold; each stop short is said, none twice.
TEST_F(ScheduleSimulation, TwentyLightPackagesEachTakingOneLongRunInTurnAfterALoad)
{
    std::vector<PackagePlan> packages;
    for (int k = 0; k < 20; ++k) {
        PackagePlan turns = package(
            "Turns" + std::to_string(k), Kind::TurnsLong, 1, milliseconds(100), microseconds(10), microseconds(50));
        turns.change.onceAt = milliseconds(4000 + 800 * k);
        turns.change.once = milliseconds(450);
        packages.push_back(turns);
    }
    packages.push_back(lightOne());
    Mix mix = named("twenty light packages each taking one 450-ms run in turn after a load", packages);
    mix.length = seconds(40);
    play(mix);
}

// An instance opening 5 s in with a package whose first run takes 480 ms, while five light packages'
// timers come due, each to take one 450-ms run: the first of them to run after the first run has
// only a light run and the allowance, or the light one waits for both long runs.
TEST_F(ScheduleSimulation, ALightRunTurningLongAfterAFirstRun)
{
    std::vector<PackagePlan> packages;
    for (int k = 0; k < 5; ++k) {
        PackagePlan turns = package(
            "Turns" + std::to_string(k), Kind::TurnsLong, 1, milliseconds(100), microseconds(10), microseconds(50));
        turns.change.onceAt = milliseconds(5000);
        turns.change.once = milliseconds(450);
        packages.push_back(turns);
    }
    packages.push_back(lightOne());
    PackagePlan late = package("Late", Kind::LongFirstRun, 1, milliseconds(30), milliseconds(1), milliseconds(2), {1});
    late.firstCost = milliseconds(480);
    packages.push_back(late);
    Mix mix = named("a light run turning long after a first run", packages);
    mix.instances.push_back(InstanceSpec{milliseconds(4930), milliseconds(20), false});
    play(mix);
}

// A package whose runs cost 0.05-6 ms every 100 ms, across the light line, beside twenty heavy
// packages: it gets its turns as a heavy package does, the heavy ones theirs, and the share is
// spent while they wait.
TEST_F(ScheduleSimulation, APackageStraddlingTheLightLineBesideTwentyHeavyOnes)
{
    std::vector<PackagePlan> packages = heavyOnes(20);
    packages.push_back(package("Straddle", Kind::Straddling, 1, milliseconds(100), microseconds(50), milliseconds(6)));
    const Mix mix = named("a package straddling the light line beside twenty heavy ones", packages);
    play(
        mix,
        std::nullopt,
        [&](const Result& result, Check& check) {
            // Once the first runs are over, its turn comes at least once in every three of the
            // others' (a run of it leaves it at most a light run and one of its runs ahead of what
            // each package waiting had, which three of the others' 90-ms runs shared among the 21
            // bring back); after its few first runs not held back for being ahead, also once more
            // for each 90 ms / 21 that they took.
            checkTurns(mix, result, 20, result.began + seconds(3), 3, milliseconds(90) / 21, check);
            checkShareSpent(result, result.began + seconds(5), milliseconds(1500), check);
            // At least four fifths of the least of what it asks for and an equal part.
            Duration own{0};
            Duration all{0};
            for (const RunRecord& run : result.runs) {
                if (run.firstRun)
                    continue;
                all += run.cost;
                if (run.package == 20)
                    own += run.cost;
            }
            const Duration asked = milliseconds(3) * 10 * 60;
            const Duration part = std::min(asked, all / 21);
            if (own < part * 4 / 5 - milliseconds(6))
                check.fail("Straddle got " + std::to_string(toMs(own)) + " ms of the share, where an equal part was " +
                           std::to_string(toMs(part)) + " ms");
        },
        kStraddlingSeeds);
}

// A light package whose runs now and then pass the light line (one in ten costs 5-7 ms, the rest
// under 1 ms, its use under an equal part), listed last beside twenty heavy packages whose runs
// cost `heavyCost` and the machine stretches by up to `maxStretch`, for 30 s.
Mix nowAndThenPastTheLineBesideTwentyHeavy(const std::string& name, Duration heavyCost, Duration maxStretch)
{
    std::vector<PackagePlan> packages = heavyOnes(20);
    for (PackagePlan& heavy : packages)
        heavy.costLow = heavy.costHigh = heavyCost;
    PackagePlan mostly =
        package("Mostly", Kind::NowAndThenLong, 1, milliseconds(200), microseconds(20), microseconds(400));
    mostly.change.spikeChance = 0.1;
    mostly.change.spikeLow = milliseconds(5);
    mostly.change.spikeHigh = milliseconds(7);
    mostly.promised = true;
    packages.push_back(mostly);
    Mix mix = named(name, packages);
    mix.length = seconds(30);
    mix.maxStretch = maxStretch;
    return mix;
}

// At a load: its first firing within 5 s, then within 1 s of each due time, and it is never told
// it is held back.
TEST_F(ScheduleSimulation, ALightPackageNowAndThenPastTheLineBesideTwentyHeavyOnes)
{
    play(nowAndThenPastTheLineBesideTwentyHeavy(
             "a light package now and then past the line beside twenty heavy ones", milliseconds(90), Mix{}.maxStretch),
         seconds(5),
         {},
         kNearTheLineSeeds);
}

// A package whose 20-ms timer alternates a trivial run with one of 4 ms of script that then sorts a
// large array (15 ms of native work the deadline does not cut), beside a light meter in the same
// instance, for 60 s: its long runs, lent once the share is spent, end past their deadline in native
// work, each right after a short run (so its package stays light). The share holds over any 10 s
// with one run's native work past the line (what lent runs took beyond the allowance stays
// charged), and the meter fires within its bound (given back whole, the room fell by all the
// native work at once as the allowance's window let it go, and the meter was silent 18 s).
TEST_F(ScheduleSimulation, APackageAlternatingShortRunsWithNativeWorkPastTheLineBesideALightMeter)
{
    PackagePlan alternating =
        package("Alternating", Kind::NowAndThenLong, 1, milliseconds(20), microseconds(20), microseconds(80));
    alternating.change.alternate = milliseconds(4);
    alternating.change.nativeTail = milliseconds(15);
    Mix mix = named("a package alternating short runs with native work past the line beside a light meter",
                    {alternating, lightOne()});
    play(mix, std::nullopt, [&](const Result& result, Check& check) {
        int pastInNative = 0;
        for (const RunRecord& run : result.runs)
            pastInNative += run.package == 0 && run.stoppedShort && !cutInScript(run) ? 1 : 0;
        if (pastInNative < 10)
            check.fail("only " + std::to_string(pastInNative) + " lent runs ended past their deadline in native work");
    });
}

// The same on a busy machine, where the heavy packages' runs spin 90 ms of the wall clock of which
// their deadlines count half: the share is spent on what they hold, so the light package's runs
// that pass the line are mostly lent; each ends by itself within the allowance and leaves its
// package light.
TEST_F(ScheduleSimulation, ALightPackageNowAndThenPastTheLineBesideTwentyHeavyOnesOnABusyMachine)
{
    play(nowAndThenPastTheLineBesideTwentyHeavy(
             "a light package now and then past the line beside twenty heavy ones on a busy machine",
             milliseconds(45),
             milliseconds(90)),
         seconds(5),
         {},
         kNearTheLineSeeds);
}

// Four instances with 500 timers of one package each, beside heavy packages and a light one: the
// package's oldest timer waiting goes first, in whichever instance.
TEST_F(ScheduleSimulation, ManyTimersInEachOfFourInstances)
{
    std::vector<PackagePlan> packages = heavyOnes(5);
    for (PackagePlan& heavy : packages)
        heavy.instances = {0, 2};
    packages.push_back(
        package("Many", Kind::ManyTimers, 500, milliseconds(50), microseconds(5), microseconds(300), {0, 1, 2, 3}));
    packages.push_back(lightOne());
    packages.back().instances = {1, 3};
    play(named("many timers in each of four instances", packages, 4));
}

// Projects opened again every few seconds, with their editors open: idle hooks, timers made and
// cleared at a high rate, and packages that turn long, beside a light one.
TEST_F(ScheduleSimulation, ProjectsOpenedAgainEveryFewSecondsWithEditorsOpen)
{
    std::vector<PackagePlan> packages;
    for (int k = 0; k < 3; ++k) {
        packages.push_back(package("Idle" + std::to_string(k),
                                   Kind::IdleHooks,
                                   4,
                                   Duration(0),
                                   microseconds(100),
                                   milliseconds(8),
                                   {0, 1, 2}));
        packages.push_back(package("Churn" + std::to_string(k),
                                   Kind::Churning,
                                   30,
                                   milliseconds(20),
                                   microseconds(5),
                                   microseconds(200),
                                   {k}));
        PackagePlan turns = package("Turns" + std::to_string(k),
                                    Kind::TurnsLong,
                                    2,
                                    milliseconds(100),
                                    microseconds(10),
                                    microseconds(50),
                                    {k});
        turns.change.onceAt = seconds(5 + 7 * k);
        turns.change.once = milliseconds(480);
        packages.push_back(turns);
    }
    packages.push_back(lightOne());
    packages.back().instances = {3};
    Mix mix = named("projects opened again every few seconds with editors open", packages, 4);
    for (int i = 0; i < 3; ++i) {
        mix.instances[i].editorOpen = true;
        mix.instances[i].reopenEvery = milliseconds(2500 + 1000 * i);
    }
    play(mix);
}

// A heavy package that comes 30 s after ten others (its instance opens then) has used nothing, but
// gains no credit for the time it was not there: from then on it gets no more than an equal part.
TEST_F(ScheduleSimulation, AHeavyPackageComingLateGainsNoCredit)
{
    std::vector<PackagePlan> packages = heavyOnes(11);
    for (PackagePlan& heavy : packages)
        heavy.costLow = heavy.costHigh = milliseconds(20);
    packages.back().name = "Late";
    packages.back().instances = {1};
    Mix mix = named("a heavy package coming 30 s after ten others", packages, 2);
    mix.instances[1].opensAt = seconds(30);
    play(mix, std::nullopt, [&](const Result& result, Check& check) {
        const TimePoint from = result.openedAt[1];
        Duration all{0};
        Duration late{0};
        for (const RunRecord& run : result.runs) {
            if (run.firstRun || run.start < from)
                continue;
            all += run.cost;
            if (run.package == 10)
                late += run.cost;
        }
        const Duration part = all / 11;
        if (late > part * 5 / 4 + milliseconds(20))
            check.fail("Late got " + std::to_string(toMs(late)) + " ms of the share after it came, where an equal " +
                       "part was " + std::to_string(toMs(part)) + " ms");
    });
}

// A package of many timers all due at once (150 runs of just under the light line every 30 s, less
// than an equal part on average) beside a 480-ms package that keeps the share below nothing: the
// share and the allowances bound what the runs hold over every 10 s, the burst included.
TEST_F(ScheduleSimulation, ABurstOfLightRunsBesideA480MsPackage)
{
    play(named("a burst of light runs beside a 480-ms package",
               {package("Four", Kind::Overrun, 1, milliseconds(10), milliseconds(480), milliseconds(480)),
                package("Burst", Kind::Straddling, 150, seconds(30), microseconds(4500), microseconds(4900)),
                lightOne()}));
}

// Of the package, in any of its instances and in each it is installed in, from `from` to the end:
// its runs come at most `most` apart, plus what the package's own runs in the gap held, as the share
// brings it back (a run that is not light is charged what it held of the wall clock, the machine's
// stretch included, at kBudget a kWindow). The package's gap holds its last run alone; an instance's
// its last run there and its other instances' turns, which share the package's turns.
void checkNeverSilent(const Mix& mix, const Result& result, int package, TimePoint from, Duration most, Check& check)
{
    const Sums ownHeld(result.runs,
                       [package](const RunRecord& run) { return run.package == package ? run.held : Duration(0); });
    std::vector<int> instances{-1};
    instances.insert(instances.end(), mix.packages[package].instances.begin(), mix.packages[package].instances.end());
    for (const int instance : instances) {
        TimePoint last = from;
        const auto gap = [&](TimePoint to) {
            const Duration own = ownHeld.between(last, to);
            if (to - last > most + own * (ScriptShare::kWindow / ScriptShare::kBudget))
                check.fail(
                    mix.packages[package].name +
                    (instance < 0 ? std::string(" in any instance") : " in instance " + std::to_string(instance)) +
                    " did not run from " + std::to_string(toMs(last - result.began)) + " ms to " +
                    std::to_string(toMs(to - result.began)) + " ms (its own runs held " + std::to_string(toMs(own)) +
                    " ms meanwhile)");
        };
        for (const RunRecord& run : result.runs) {
            if (run.package != package || (instance >= 0 && run.instance != instance) || run.start < from)
                continue;
            gap(run.start);
            last = run.start;
        }
        gap(result.ended);
    }
}

// Twenty packages whose 100-ms timers take one 450-ms run 6 s after their instance opens, in five
// instances opened one after another at a project load, beside a meter of 100-ms timers in all
// five: a package counts once in the meter's wait, however many of its instances turn long.
Mix fiveInstancesTurningLong(const std::string& name, Duration meterLow, Duration meterHigh)
{
    std::vector<PackagePlan> packages;
    const std::vector<int> all{0, 1, 2, 3, 4};
    for (int k = 0; k < 20; ++k) {
        PackagePlan turns = package("Turns" + std::to_string(k),
                                    Kind::TurnsLong,
                                    1,
                                    milliseconds(100),
                                    microseconds(10),
                                    microseconds(50),
                                    all);
        turns.change.onceAt = seconds(6);
        turns.change.once = milliseconds(450);
        turns.change.eachInstance = true;
        packages.push_back(turns);
    }
    PackagePlan meter = package("Meter", Kind::Meter, 1, milliseconds(100), meterLow, meterHigh, all);
    packages.push_back(meter);
    Mix mix = named(name, packages, 5);
    for (int i = 0; i < 5; ++i) {
        mix.instances[i].opensAt = milliseconds(250 * i);
        mix.instances[i].openHolds = milliseconds(200);
    }
    mix.length = seconds(40);
    return mix;
}

// A meter whose runs take tens of microseconds stays light in five instances: within the light
// bound of each due time, plus a light run for each other package stopped meanwhile, counted once.
TEST_F(ScheduleSimulation, FiveInstancesOfPackagesTurningLongBesideALightMeter)
{
    Mix mix = fiveInstancesTurningLong(
        "five instances of packages turning long beside a light meter", microseconds(10), microseconds(50));
    mix.packages.back().promised = true;
    play(mix, std::nullopt, {}, kNearTheLineSeeds);
}

// The check of the five instances beside the meter asking more (their package 20): from 2 s on, it
// is never silent past the heavy window.
auto meterAskingMoreNeverSilent(const Mix& mix)
{
    return [&mix](const Result& result, Check& check) {
        checkNeverSilent(mix, result, 20, result.began + seconds(2), kHeavyWindow, check);
    };
}

// A meter whose runs take 0.2 to 0.8 ms asks more than an equal part in five instances: it is not
// light, and still runs in every instance at least once in every 10 s, plus what its own runs held
// meanwhile (its instances share its turns).
TEST_F(ScheduleSimulation, FiveInstancesOfPackagesTurningLongBesideAMeterAskingMore)
{
    const Mix mix = fiveInstancesTurningLong(
        "five instances of packages turning long beside a meter asking more", microseconds(200), microseconds(800));
    play(mix, std::nullopt, meterAskingMoreNeverSilent(mix), kNearTheLineSeeds);
}

// The same twenty packages in one instance beside ten 90-ms packages, a package that makes and
// clears timers every 10 ms whose garbage lengthens the others' runs, and a light meter: the meter
// keeps its bound but while a stop of its own marks it, and each of the twenty, stopped or not,
// fires at its rate again once its mark has faded.
TEST_F(ScheduleSimulation, TwentyPackagesTurningLongBesideTenHeavyOnesAndGarbage)
{
    std::vector<PackagePlan> packages = heavyOnes(10);
    for (int k = 0; k < 20; ++k) {
        PackagePlan turns = package(
            "Turns" + std::to_string(k), Kind::TurnsLong, 1, milliseconds(100), microseconds(10), microseconds(50));
        turns.change.onceAt = seconds(6);
        turns.change.once = milliseconds(450);
        // Light throughout but while a mark its own runs earned lasts: a stop whose trial (its next
        // run, given a light run) ends by itself is not held against it.
        turns.promised = true;
        packages.push_back(turns);
    }
    PackagePlan churn = package("Churn", Kind::Churning, 40, milliseconds(10), microseconds(5), microseconds(100));
    churn.garbage = microseconds(300);
    packages.push_back(churn);
    PackagePlan meter = lightOne();
    meter.name = "Meter";
    packages.push_back(meter);
    Mix mix = named("twenty packages turning long beside ten heavy ones and garbage", packages);
    mix.length = seconds(30);
    play(mix, std::nullopt, {}, kNearTheLineSeeds);
}

// The same with each package's instances turning long 9 s apart (at 6 s in the first, at 15 s and
// 24 s in the next): a package whose second instance's stop is held against it (within 10 s of its
// first) waits in its third through its mark, expected at what the stop counts, a whole deadline
// halving every 10 s, so still more than a third of one, behind the meter asking more, which runs
// in every instance at least once in every 10 s, plus what its own runs held meanwhile: the first
// instance's packages take the bucket about 520 ms below nothing, the package waits 8-9 s for its
// need, and an instance one or two more of its turns, each charged what it held of the wall clock.
TEST_F(ScheduleSimulation, FiveInstancesOfPackagesTurningLongSecondsApartBesideAMeterAskingMore)
{
    Mix mix = fiveInstancesTurningLong("five instances of packages turning long 9 s apart beside a meter asking more",
                                       microseconds(200),
                                       microseconds(800));
    for (int k = 0; k < 20; ++k)
        mix.packages[k].change.apart = seconds(9);
    play(mix, std::nullopt, meterAskingMoreNeverSilent(mix), kNearTheLineSeeds);
}

// A package asking between one and two equal parts (light until then, it stays light below two)
// whose two instances' runs take 450 ms at once on lent time (a light package's covered 480-ms run
// just before spent what was in hand), beside six 30-ms packages: its stop puts it on trial, the
// other long run stops its trial too, and that stop marks it; past its mark it asks more than an
// equal part, so it waits its turn in the fair order, expected at what the stop counts: a whole
// deadline D halving every 10 s. Its mark fades while it waits, and it takes its place again for
// D / 2: each of the N others runs until its start tag, at most one of its runs behind the package's
// (the reach), has passed that place, so the package runs within N (ceil((D / 2 + l + 2 d) / d) + 1)
// of their runs of d = 30 ms after its stop (N = 6: 72, where its place at the stop, for D, would
// take 120).
TEST_F(ScheduleSimulation, APackageWaitingThroughItsMarkTakesItsPlaceAgainForWhatItIsExpectedToCostThen)
{
    constexpr Duration d = milliseconds(30);
    std::vector<PackagePlan> packages = heavyOnes(6);
    for (PackagePlan& heavy : packages)
        heavy.costLow = heavy.costHigh = d;
    PackagePlan twice =
        package("Twice", Kind::TurnsLong, 1, milliseconds(100), microseconds(800), microseconds(1200), {0, 1});
    twice.change.onceAt = milliseconds(6500);
    twice.change.once = milliseconds(450);
    twice.change.eachInstance = true;
    packages.push_back(twice);
    PackagePlan once = package("Once", Kind::TurnsLong, 1, milliseconds(100), microseconds(10), microseconds(50));
    once.change.onceAt = milliseconds(6400);
    once.change.once = milliseconds(480);
    packages.push_back(once);
    Mix mix = named("a package waiting through its mark", packages, 2);
    mix.length = seconds(60);
    // What the machine stretches is not what this bound counts: the others' runs.
    mix.maxStretch = milliseconds(1);
    play(
        mix,
        std::nullopt,
        [&](const Result& result, Check& check) {
            constexpr Duration D = ScriptShare::kDeadline;
            const int most = 6 * static_cast<int>((D / 2 + ScriptShare::kLightRun + 2 * d + d - Duration(1)) / d + 1);
            int stops = 0;
            std::optional<TimePoint> held;
            int others = 0;
            for (const RunRecord& run : result.runs) {
                if (run.package != 6) {
                    others += held && run.package < 6 ? 1 : 0;
                    continue;
                }
                if (run.stoppedShort) {
                    ++stops;
                    held = run.start + run.held;
                    others = 0;
                    continue;
                }
                if (!held)
                    continue;
                if (run.start < *held + ScriptShare::kMarkFor)
                    check.fail("Twice ran at " + std::to_string(toMs(run.start - result.began)) +
                               " ms, within its mark");
                if (others > most)
                    check.fail("Twice ran again after " + std::to_string(others) +
                               " of the others' runs since its stop at " + std::to_string(toMs(*held - result.began)) +
                               " ms, more than " + std::to_string(most));
                return;
            }
            check.fail("Twice was stopped " + std::to_string(stops) + " times and did not run again after");
        },
        kNearTheLineSeeds);
}

// A package whose runs cost 30 to 99 ms for 40 s and then well under a light run, beside a package
// of 480-ms runs and two of 90 ms: what it ran long ago fades from its mean, and it is light again
// (not waiting for the share after each 480-ms run) within 15 s.
TEST_F(ScheduleSimulation, AHeavyPackageTurningLightIsLightAgainOnceItsPastFades)
{
    std::vector<PackagePlan> packages = heavyOnes(2);
    packages.push_back(package("Four", Kind::Overrun, 1, milliseconds(10), milliseconds(480), milliseconds(480)));
    PackagePlan turning =
        package("Turning", Kind::LongThenLight, 1, milliseconds(100), milliseconds(30), milliseconds(99));
    turning.change.laterAt = seconds(40);
    turning.change.laterLow = microseconds(5);
    turning.change.laterHigh = microseconds(500);
    turning.promised = true;
    turning.promisedFrom = seconds(55);
    packages.push_back(turning);
    Mix mix = named("a heavy package turning light", packages);
    mix.length = seconds(70);
    play(mix);
}

// A package of three timers of 2-4 ms every 100 ms (asking more than an equal part beside six
// 90-ms packages) one of whose runs takes c = 450 ms at 6 s. Its turn comes within one run of each
// of the others (the eligibility keeps it within l and one of its runs of what they had); after its
// long run, which puts it c ahead, and is what it is expected to cost until it runs again, each of
// the others runs until it has caught up with that lead and then with that expected cost, 2 c and
// one of its own runs of d = 90 ms more: within 6 (ceil((2 c + d) / d) + 1) = 72 of their runs,
// about a minute of the share.
TEST_F(ScheduleSimulation, APackageAskingMoreWhoseRunTurnsLongBesideSixHeavyOnes)
{
    std::vector<PackagePlan> packages = heavyOnes(6);
    PackagePlan asking = package("Asking", Kind::TurnsLong, 3, milliseconds(100), milliseconds(2), milliseconds(4));
    asking.change.onceAt = seconds(6);
    asking.change.once = milliseconds(450);
    packages.push_back(asking);
    Mix mix = named("a package asking more whose run turns long beside six heavy ones", packages);
    mix.length = seconds(90);
    play(
        mix,
        std::nullopt,
        [&](const Result& result, Check& check) {
            constexpr Duration c = milliseconds(450);
            constexpr Duration d = milliseconds(90);
            const int afterItsLongRun = 6 * static_cast<int>((2 * c + d + d - Duration(1)) / d + 1);
            checkTurns(mix, result, 6, result.began + seconds(3), 6, d / 7, check, c, afterItsLongRun);
            const bool longRunCame = std::any_of(result.runs.begin(), result.runs.end(), [&](const RunRecord& run) {
                return run.package == 6 && run.cost >= c;
            });
            if (!longRunCame)
                check.fail("its long run never came");
        },
        kNearTheLineSeeds);
}

// Seeded mixes: two in each of eight rows (KRV_SCHEDULE_MIXES in each), or the one
// KRV_SCHEDULE_SEED names.
class SeededMixes : public ScheduleSimulation, public testing::WithParamInterface<int> {};

TEST_P(SeededMixes, HoldWhatTheShareStates)
{
    if (const char* seed = std::getenv("KRV_SCHEDULE_SEED")) {
        if (GetParam() == 0)
            playOne(randomMix(std::strtoull(seed, nullptr, 10)));
        return;
    }
    const char* count = std::getenv("KRV_SCHEDULE_MIXES");
    const int mixes = count ? std::max(1, std::atoi(count)) : 2;
    for (int k = 0; k < mixes; ++k)
        playOne(randomMix(static_cast<std::uint64_t>(GetParam()) * 100003u + static_cast<std::uint64_t>(k) + 1));
}

INSTANTIATE_TEST_SUITE_P(Schedule, SeededMixes, testing::Range(0, 8));

} // namespace
} // namespace KrvTest::Schedule
