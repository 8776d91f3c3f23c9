// The process's share of the main thread for what scripts schedule, with a clock the test owns:
// every time a run asks, what it held and what it cost are the test's, so the order and the
// accounting are checked exactly, however busy the machine. The first runs of packages new to the
// process are not held by the share up to an allowance; the packages take turns by what their runs
// cost; a light package passes the packages waiting for the share, on lent time, and is given its
// whole run; a run the machine stretched costs its package only what its deadline counted; a
// package has one place in the order however many of its timers wait, and they wait their turn in
// the order they fell due, woken when it comes. (ScheduleSimulationTest checks the same share at
// scale, with the main timer's passes, over seeded mixes.)
#include "script/ScriptShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Krv::ScriptShare;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Duration = ScriptShare::Duration;
using TimePoint = ScriptShare::TimePoint;

// A timer as the main timer asks for it: due a period after its last run and, told to wait, at the
// time it was told, or sooner when woken. Each run costs what `cost` says, and holds the main
// thread that and what `stretch` says (the machine keeping it off the processor).
struct Timer final : ScriptShare::Waiter {
    std::string package;
    Duration period{0};
    std::function<Duration(int run)> cost = [](int) { return milliseconds(1); };
    std::function<Duration(int run)> stretch = [](int) { return Duration(0); };
    // What native work (a built-in call the deadline does not cut) a run does after its script's
    // steps: begun within the deadline, it runs to its end, and the script is stopped after it.
    std::function<Duration(int run)> native = [](int) { return Duration(0); };
    TimePoint due{};
    std::optional<Duration> took;
    std::vector<TimePoint> ranAt;
    std::vector<TimePoint> wokenAt;
    int tells = 0;
    int lent = 0;
    // Runs stopped at their deadline, and when they started.
    int cut = 0;
    std::vector<TimePoint> cutAt;
    // Runs stopped after native work that went on past their deadline.
    int stoppedInNative = 0;
    std::optional<TimePoint> lastLent;

    Timer() = default;
    explicit Timer(
        std::string name, Duration every = Duration(0),
        std::function<Duration(int)> costs = [](int) { return milliseconds(1); })
        : package(std::move(name)), period(every), cost(std::move(costs))
    {
    }
    void askAgainAt(TimePoint at) override
    {
        wokenAt.push_back(at);
        due = std::min(due, at);
    }
};

// When each run started and what it held.
using Runs = std::vector<std::pair<TimePoint, Duration>>;

class ScriptShareTest : public testing::Test {
protected:
    ScriptShare::Turn ask(Timer& timer)
    {
        return share.admit(&timer, timer.package, now, timer.took, &timer, timer.period);
    }

    // The timer runs now if the share lets it, the clock moving on by what it held; otherwise it
    // is due again when it was told.
    bool turn(Timer& timer, std::optional<Duration> cost = std::nullopt) { return complete(timer, ask(timer), cost); }
    bool complete(Timer& timer, const ScriptShare::Turn& turn, std::optional<Duration> cost)
    {
        timer.tells += turn.tell ? 1 : 0;
        if (!turn.run) {
            timer.due = std::max(turn.until, now);
            return false;
        }
        const int run = static_cast<int>(timer.ranAt.size());
        const Duration script = cost ? *cost : timer.cost(run);
        const Duration native = timer.native(run);
        Duration spent = script + native;
        bool stopped = false;
        if (script > turn.deadline) {
            // Stopped at its deadline in its script's steps.
            spent = turn.deadline;
            stopped = true;
            ++timer.cut;
            timer.cutAt.push_back(now);
        } else if (spent > turn.deadline) {
            // Its native work went on past the deadline; the script is stopped after it.
            stopped = true;
            ++timer.stoppedInNative;
        }
        const Duration held = spent + timer.stretch(run);
        timer.lent += turn.lent ? 1 : 0;
        if (turn.lent)
            timer.lastLent = now;
        timer.ranAt.push_back(now);
        (turn.firstRun ? first : shared).emplace_back(now, held);
        now += held;
        share.account(turn, timer.package, timer.package, now, held, spent, stopped);
        timer.took = spent;
        timer.due = now + timer.period;
        return true;
    }
    // Asks as the main timer does until the share answers: a run that may start asks once more
    // (at the next pass, here at once).
    bool tryRun(Timer& timer, std::optional<Duration> cost = std::nullopt)
    {
        ScriptShare::Turn told = ask(timer);
        if (!told.run && told.hold == ScriptShare::Hold::Ready)
            told = ask(timer);
        return complete(timer, told, cost);
    }
    void runOnce(Timer& timer, Duration cost) { ASSERT_TRUE(tryRun(timer, cost)); }

    // Passes of the main timer every millisecond for `span`, each asking the due timers in the
    // order they came due.
    void passes(std::vector<Timer*> timers, Duration span)
    {
        const TimePoint end = now + span;
        while (now < end) {
            now += milliseconds(1);
            std::stable_sort(
                timers.begin(), timers.end(), [](const Timer* a, const Timer* b) { return a->due < b->due; });
            for (Timer* timer : timers)
                if (timer->due <= now)
                    turn(*timer);
        }
    }

    // The most the runs held in any 10 s.
    static Duration mostInAnyTenSeconds(const Runs& runs)
    {
        Duration most{0};
        for (const auto& [from, ignored] : runs) {
            Duration sum{0};
            for (const auto& [at, length] : runs)
                if (at >= from && at < from + seconds(10))
                    sum += std::min(length, Duration(from + seconds(10) - at));
            most = std::max(most, sum);
        }
        return most;
    }
    static Duration longestGap(const Timer& timer)
    {
        Duration longest{0};
        for (std::size_t i = 1; i < timer.ranAt.size(); ++i)
            longest = std::max(longest, Duration(timer.ranAt[i] - timer.ranAt[i - 1]));
        return longest;
    }
    static Duration costOf(const Timer& timer)
    {
        Duration sum{0};
        for (std::size_t i = 0; i < timer.ranAt.size(); ++i)
            sum += timer.cost(static_cast<int>(i));
        return sum;
    }
    // Packages "heavy0", "heavy1", ... of a 90-ms timer every 10 ms.
    static std::vector<Timer> ninetyMsPackages(std::size_t count)
    {
        std::vector<Timer> heavy(count);
        for (std::size_t k = 0; k < count; ++k)
            heavy[k] = Timer{"heavy" + std::to_string(k), milliseconds(10), [](int) { return milliseconds(90); }};
        return heavy;
    }
    static std::vector<Timer*> pointersTo(std::vector<Timer>& timers)
    {
        std::vector<Timer*> all;
        for (Timer& timer : timers)
            all.push_back(&timer);
        return all;
    }
    // What the time passing needs to bring the process to `target` in hand.
    Duration toBring(Duration target) { return (target - share.inHand(now)) * 10 + Duration(1); }

    ScriptShare share;
    TimePoint now = TimePoint(std::chrono::hours(1));
    Runs shared;
    Runs first;
};

// At a project load every package is new: their first runs are not held by the share (which keeps
// all it has in hand), one after the other, until they cost the allowance; past it, a package new
// to the process needs only a little in hand, not the whole share, and goes before the later runs
// of the packages already known. The allowance comes back as its window passes.
TEST_F(ScriptShareTest, FirstRunsOfNewPackagesAreNotHeldByTheShareUpToTheAllowance)
{
    std::vector<Timer> heavy(25);
    for (std::size_t k = 0; k < heavy.size(); ++k)
        heavy[k].package = "heavy" + std::to_string(k);
    // Twenty-three first runs of 90 ms: the last starts with 1.98 s taken.
    for (std::size_t k = 0; k < 23; ++k)
        runOnce(heavy[k], milliseconds(90));
    EXPECT_EQ(first.size(), 23u);
    EXPECT_TRUE(shared.empty());
    EXPECT_EQ(share.firstRunsTook(now), milliseconds(2070));
    EXPECT_EQ(share.inHand(now), ScriptShare::kBudget) << "first runs are not the share's";

    // Past the allowance: in the share's order, from a little in hand.
    runOnce(heavy[0], milliseconds(90));
    EXPECT_EQ(share.inHand(now), milliseconds(10));
    EXPECT_TRUE(tryRun(heavy[23], milliseconds(90))) << "a new package needs only something in hand";
    EXPECT_EQ(shared.size(), 2u);
    EXPECT_FALSE(tryRun(heavy[1])) << "90 ms not in hand";
    now += toBring(milliseconds(1));
    EXPECT_FALSE(tryRun(heavy[1])) << "90 ms not in hand";
    EXPECT_TRUE(tryRun(heavy[24])) << "a new one goes before the known one waiting";

    now += ScriptShare::kFirstRunWindow;
    EXPECT_EQ(share.firstRunsTook(now), Duration(0));
}

// A package whose run took 480 ms leaves the share far below nothing in hand: it and every other
// package that is not light wait until the time passing brings back what the next of them needs,
// while a light one runs at its period on lent time, given its whole run, from its first run on.
// The package that has used the most is the one told it is held back, once.
TEST_F(ScriptShareTest, ALightPackageKeepsItsPeriodOnLentTimeBesideAnOverrun)
{
    Timer heavy{"heavy", milliseconds(10), [](int run) { return run == 0 ? milliseconds(1) : milliseconds(480); }};
    Timer other{"other", milliseconds(10), [](int) { return milliseconds(20); }};
    Timer light{"light", milliseconds(100), [](int) { return microseconds(100); }};
    passes({&heavy, &other, &light}, seconds(30));
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(480) + milliseconds(1))
        << "its period, or the one run of the heavy one under way";
    EXPECT_GT(light.lent, 100) << "it ran while the share did not cover it";
    EXPECT_GE(share.inHandAsCounted(now), -Duration(ScriptShare::kDeadline));
    // The two that are not light take turns by what their runs cost: the 20-ms one runs while the
    // 480-ms one's turn comes round again.
    EXPECT_NEAR(
        double(costOf(heavy).count()), double(costOf(other).count()), double(Duration(milliseconds(500)).count()));
    EXPECT_GE(heavy.tells + other.tells, 1);
    EXPECT_LE(heavy.tells, 1);
    EXPECT_LE(other.tells, 1);
    EXPECT_EQ(light.tells, 0);
    EXPECT_LE(mostInAnyTenSeconds(shared),
              ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline));
}

// What a run cost (its deadline's count) is its package's use; what it held of the wall clock is
// the share's, but for a light package's. A light package whose runs the machine stretches to
// 40 ms stays light and keeps its period beside packages of 90-ms runs, going before them, and
// they still get the share: charged by what it held, the light one would be heavy after its first
// run and wait for each of them in turn, or, light, hold them back by its stretched runs.
TEST_F(ScriptShareTest, ARunTheMachineStretchedCostsItsPackageOnlyWhatItsDeadlineCounted)
{
    std::vector<Timer> heavy = ninetyMsPackages(10);
    std::vector<Timer*> all = pointersTo(heavy);
    Timer light{"light", milliseconds(100), [](int) { return microseconds(200); }};
    light.stretch = [](int) { return milliseconds(40); };
    all.push_back(&light);
    passes(all, seconds(60));
    EXPECT_TRUE(share.isLight("light", now));
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(90) + milliseconds(40) + milliseconds(2));
    Duration heavies{0};
    for (const Timer& timer : heavy)
        heavies += costOf(timer);
    EXPECT_GE(heavies, seconds(5)) << "the heavy ones got the share, less the light one's work";
    // The share, and what the machine kept the light one's runs off the processor.
    EXPECT_LE(mostInAnyTenSeconds(shared),
              ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline) +
                  milliseconds(40) * 10 * 10);
}

// Heavy packages that always have a run waiting take turns by what their runs cost, whatever the
// length of each: five of 10, 40, 90, 200 and 480 ms over two minutes each got about an equal part
// of what the share gave them (within one run each), and none was told more than once.
TEST_F(ScriptShareTest, HeavyPackagesTakeTurnsByWhatTheirRunsCost)
{
    const std::vector<int> lengths{10, 40, 90, 200, 480};
    std::vector<Timer> heavy(lengths.size());
    std::vector<Timer*> all;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        const int length = lengths[k];
        heavy[k] =
            Timer{"heavy" + std::to_string(length), milliseconds(1), [length](int) { return milliseconds(length); }};
        all.push_back(&heavy[k]);
    }
    passes(all, seconds(120));
    Duration total{0};
    for (const Timer& timer : heavy)
        total += costOf(timer);
    const Duration part = total / static_cast<int>(heavy.size());
    for (const Timer& timer : heavy) {
        EXPECT_GE(costOf(timer), part - milliseconds(480) - milliseconds(480)) << timer.package;
        EXPECT_LE(timer.tells, 1) << timer.package;
    }
}

// However many of a package's timers wait, the package has one place, that of the first of them to
// fall due; the others wait behind it in the order they fell due, told to ask only much later, and
// are woken one by one as their turn comes: a light package's timer does not wait behind three
// hundred timers of a heavy one, and each of those runs in turn.
TEST_F(ScriptShareTest, APackagesTimersWaitBehindTheFirstToFallDueAndAreWokenInTurn)
{
    std::vector<Timer> many(300);
    std::vector<Timer*> all;
    for (Timer& timer : many) {
        timer = Timer{"many", milliseconds(10), [](int) { return milliseconds(10); }};
        timer.due = now + milliseconds(1);
        all.push_back(&timer);
    }
    Timer light{"light", milliseconds(100), [](int) { return microseconds(100); }};
    light.due = now + milliseconds(1);
    all.push_back(&light);
    // Another package takes what is in hand and more.
    Timer hog{"hog"};
    runOnce(hog, milliseconds(1));
    runOnce(hog, milliseconds(300));
    runOnce(many[0], milliseconds(10));
    // All the others ask once: the first waits for the share, the rest behind it, told to ask
    // again only much later.
    for (std::size_t k = 1; k < many.size(); ++k) {
        const ScriptShare::Turn told = ask(many[k]);
        ASSERT_FALSE(told.run) << k;
        many[k].due = told.until;
        if (k > 1) {
            EXPECT_GE(told.until, now + ScriptShare::kParkedFor) << k;
        }
    }
    EXPECT_EQ(share.waiting("many"), many.size() - 1);
    passes(all, seconds(60));
    std::vector<std::pair<TimePoint, std::size_t>> firstRuns;
    for (std::size_t k = 1; k < many.size(); ++k) {
        ASSERT_GE(many[k].ranAt.size(), 1u) << "timer " << k << " never ran";
        firstRuns.emplace_back(many[k].ranAt.front(), k);
    }
    std::sort(firstRuns.begin(), firstRuns.end());
    for (std::size_t i = 0; i < firstRuns.size(); ++i)
        ASSERT_EQ(firstRuns[i].second, i + 1) << "in the order they fell due";
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(10) + milliseconds(1));
    std::size_t ran = 0;
    for (const Timer& timer : many)
        ran += timer.ranAt.size();
    // 60 s of the share, less what the hog took beyond it and what the light one took: runs of
    // 10 ms.
    EXPECT_GE(ran, 540u);
    EXPECT_LE(ran, 610u);
}

// A caller that cannot be woken (an idle hook, asked at every idle) holds no other package back
// while it does not ask: it goes when it asks. One asked no more waits no more after a second; one
// that ended goes at once.
TEST_F(ScriptShareTest, ACallerThatCannotBeWokenHoldsNoOneBackAndGoesWhenAskedNoMore)
{
    // "known" is expected at 20 ms; "busy", due every millisecond, at 1 ms, with 40 ms used, after it
    // in the order; a third takes what is in hand.
    Timer known{"known"};
    Timer busy{"busy", milliseconds(1)};
    Timer hog{"hog"};
    runOnce(known, milliseconds(20));
    for (int k = 0; k < 41; ++k)
        runOnce(busy, milliseconds(1));
    now += seconds(1);
    runOnce(hog, milliseconds(1));
    runOnce(hog, milliseconds(95));
    const int item = 0;
    ScriptShare::Turn idle = share.admit(&item, "known", now, milliseconds(20));
    ASSERT_FALSE(idle.run) << "20 ms not in hand";
    EXPECT_EQ(share.waiting("known"), 1u);
    now = idle.until - milliseconds(50);
    EXPECT_TRUE(tryRun(busy)) << "the item, first in the order, is not asking";
    idle = share.admit(&item, "known", now, milliseconds(20));
    ASSERT_FALSE(idle.run);
    now = idle.until + ScriptShare::kGoneAfter + milliseconds(1);
    EXPECT_TRUE(tryRun(busy));
    EXPECT_EQ(share.waiting("known"), 0u) << "the item was asked no more";

    runOnce(hog, milliseconds(95));
    idle = share.admit(&item, "known", now, milliseconds(20));
    ASSERT_FALSE(idle.run) << "20 ms not in hand";
    EXPECT_EQ(share.waiting("known"), 1u);
    share.forget(&item);
    EXPECT_EQ(share.waiting("known"), 0u);
}

// A package held back by the share while it has used the most lately is told once, and again only
// after it was not held so for a while; a light one never.
TEST_F(ScriptShareTest, APackageHeldByItsOwnUseIsToldOnceUntilItRanFreelyForAWhile)
{
    Timer heavy{"heavy", milliseconds(10), [](int) { return milliseconds(90); }};
    Timer light{"light", milliseconds(10), [](int) { return microseconds(100); }};
    passes({&heavy, &light}, seconds(20));
    EXPECT_EQ(heavy.tells, 1);
    EXPECT_EQ(light.tells, 0);
    // Runs freely (a second apart, every second in hand) for longer than kTellAgainAfter, then is
    // held again.
    heavy.period = milliseconds(1000);
    passes({&heavy}, ScriptShare::kTellAgainAfter + seconds(5));
    EXPECT_EQ(heavy.tells, 1);
    heavy.period = milliseconds(10);
    passes({&heavy}, seconds(2));
    EXPECT_EQ(heavy.tells, 2);
}

// Packages that take the share by turns whatever they do: twenty whose runs take 1 ms and then half
// a second by turns, five taking 40 to 120 ms, and a light one, all due every millisecond, for three
// minutes. Over any 10 s the runs held at most the share (kBudget a kWindow), what was in hand and
// one deadline, and one deadline more for the runs that started lent; the first runs at most the
// allowance and one first run; every package ran again after its first run; each of the twenty is
// stopped short again within 10 s of a stop at most once, and that stop marks it: not stopped short
// again while the mark lasts; and the light one keeps its period but for the run under way, the
// allowance and a light run for each package stopped meanwhile.
TEST_F(ScriptShareTest, WhatTheRunsHoldOverAnyTenSecondsStaysWithinTheShareAndOneDeadline)
{
    std::vector<Timer> timers;
    for (int k = 0; k < 20; ++k)
        timers.push_back(Timer{"alternating" + std::to_string(k), Duration(0), [](int run) {
                                   return run % 2 == 0 ? milliseconds(1) : milliseconds(500);
                               }});
    for (int k = 0; k < 5; ++k)
        timers.push_back(Timer{"heavy" + std::to_string(k), Duration(0), [k](int run) {
                                   return milliseconds(40 + (run * 37 + k * 11) % 80);
                               }});
    timers.push_back(Timer{"light", milliseconds(100), [](int) { return microseconds(100); }});
    std::vector<Timer*> all;
    for (Timer& timer : timers)
        all.push_back(&timer);
    passes(all, seconds(180));
    const Duration bound = ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline);
    EXPECT_LE(mostInAnyTenSeconds(shared), bound + ScriptShare::kDeadline);
    EXPECT_GE(mostInAnyTenSeconds(shared), ScriptShare::kBudget * 10) << "the share is used";
    EXPECT_LE(mostInAnyTenSeconds(first), ScriptShare::kFirstRunAllowance + milliseconds(500));
    for (const Timer& timer : timers)
        EXPECT_GE(timer.ranAt.size(), 2u) << timer.package;
    // Each of the twenty is stopped short again within 10 s of a stop at most once, and not again
    // while the mark of that stop lasts; the light one keeps its period but for the run under way,
    // the allowance and a light run for each stopped meanwhile.
    int held = 0;
    for (int k = 0; k < 20; ++k)
        for (std::size_t i = 1; i < timers[k].cutAt.size(); ++i) {
            if (timers[k].cutAt[i] - timers[k].cutAt[i - 1] >= ScriptShare::kMarkFor)
                continue;
            ++held;
            if (i + 1 < timers[k].cutAt.size()) {
                EXPECT_GE(timers[k].cutAt[i + 1] - timers[k].cutAt[i], ScriptShare::kMarkFor) << timers[k].package;
            }
        }
    EXPECT_GT(held, 0) << "runs that are long by turns are held against their packages";
    const Timer& light = timers.back();
    for (std::size_t i = 1; i < light.ranAt.size(); ++i) {
        int stopped = 0;
        for (int k = 0; k < 20; ++k)
            stopped +=
                static_cast<int>(std::count_if(timers[k].cutAt.begin(), timers[k].cutAt.end(), [&](TimePoint at) {
                    return at >= light.ranAt[i - 1] && at < light.ranAt[i];
                }));
        EXPECT_LE(light.ranAt[i] - light.ranAt[i - 1],
                  milliseconds(100) + milliseconds(500) + ScriptShare::kPastLineAllowance +
                      ScriptShare::kLightRun * stopped + milliseconds(1))
            << "run " << i;
    }
}

} // namespace

namespace {

// A cost that wanders between `low` and `high` from run to run, the same at every test run.
Duration wandering(int run, Duration low, Duration high)
{
    const std::uint64_t mixed = (static_cast<std::uint64_t>(run) + 1) * 0x9E3779B97F4A7C15ull;
    const double unit = static_cast<double>((mixed >> 11) % 1000003) / 1000003.0;
    return low + Duration(static_cast<std::int64_t>(unit * static_cast<double>((high - low).count())));
}

// A package whose runs pass the light line (6 ms every 300 ms, less than an equal part) beside one
// that always has work: its runs are not light ones, so it waits for the share in its turn, is
// never lent time and so never stopped short. It, and one of 20-ms runs every second, having used
// less than an equal part, are never told they are held back, where the other is, once.
TEST_F(ScriptShareTest, APackageWhoseRunsPassTheLineIsNotLightAndIsNeverStoppedShort)
{
    Timer hog{"hog", milliseconds(1), [](int) { return milliseconds(90); }};
    Timer rare{"rare", milliseconds(300), [](int) { return milliseconds(6); }};
    Timer modest{"modest", seconds(1), [](int) { return milliseconds(20); }};
    passes({&hog, &rare, &modest}, seconds(60));
    EXPECT_GE(rare.ranAt.size(), 20u);
    EXPECT_EQ(rare.lent, 0);
    EXPECT_EQ(rare.cut, 0);
    EXPECT_EQ(rare.tells, 0);
    EXPECT_GE(modest.ranAt.size(), 50u);
    EXPECT_EQ(modest.tells, 0);
    EXPECT_EQ(hog.tells, 1);
}

// A light package whose first run took 400 ms (compiling, a first touch of memory) beside a
// package of 480-ms runs: the first run tells nothing of the others, so from its second run on it
// is light and keeps its period on lent time.
TEST_F(ScriptShareTest, AFirstRunThatTookLongDoesNotMakeALightPackageHeavy)
{
    Timer overrun{"overrun", milliseconds(10), [](int) { return milliseconds(480); }};
    Timer light{"light", milliseconds(100), [](int run) { return run == 0 ? milliseconds(400) : microseconds(100); }};
    passes({&overrun, &light}, seconds(30));
    ASSERT_GE(light.ranAt.size(), 3u);
    for (std::size_t i = 2; i < light.ranAt.size(); ++i)
        EXPECT_LE(light.ranAt[i] - light.ranAt[i - 1], milliseconds(100) + milliseconds(480) + milliseconds(1))
            << "run " << i;
    EXPECT_EQ(light.cut, 0);
}

// Ten packages new to the process, each with thirty timers of 3 ms that all fall due at once, while
// another package keeps the share spent: each package is light for its first runs (it has used
// little and its new timers have asked for nothing yet), but lent time ends at the floor: what is
// in hand goes no further below nothing than one lent run past it, and the runs hold the main
// thread at most the share, one deadline and the allowance in any 10 s.
TEST_F(ScriptShareTest, LightRunsAreLentNoFurtherThanTheFloor)
{
    Timer hog{"hog", milliseconds(1), [](int) { return milliseconds(90); }};
    std::vector<Timer> burst;
    burst.reserve(300);
    for (int p = 0; p < 10; ++p)
        for (int t = 0; t < 30; ++t)
            burst.push_back(Timer{"burst" + std::to_string(p), seconds(60), [](int) { return milliseconds(3); }});
    std::vector<Timer*> all{&hog};
    passes(all, seconds(5));
    for (Timer& timer : burst) {
        timer.due = now + milliseconds(1);
        all.push_back(&timer);
    }
    // What is in hand as the deadlines count, at its least: one lent run below the floor.
    Duration least{0};
    for (int k = 0; k < 3000; ++k) {
        passes(all, milliseconds(10));
        least = std::min(least, share.inHandAsCounted(now));
    }
    int lent = 0;
    for (const Timer& timer : burst)
        lent += timer.lent;
    EXPECT_GE(lent, 100) << "the new timers ran on lent time";
    EXPECT_GE(least, -Duration(ScriptShare::kLendFloor) - ScriptShare::kLightRun - ScriptShare::kPastLineAllowance);
    EXPECT_LE(mostInAnyTenSeconds(shared),
              ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline) +
                  ScriptShare::kPastLineAllowance + ScriptShare::kLightRun);
}

// Two packages that always have work, runs of 40 ms each, one of them kept off the processor as
// long again by a busy machine: they take turns by what their runs cost, not by what they held.
TEST_F(ScriptShareTest, PackagesTakeTurnsByCostHoweverTheMachineStretchesThem)
{
    Timer plain{"plain", milliseconds(1), [](int) { return milliseconds(40); }};
    Timer stretched{"stretched", milliseconds(1), [](int) { return milliseconds(40); }};
    stretched.stretch = [](int) { return milliseconds(40); };
    passes({&plain, &stretched}, seconds(60));
    EXPECT_NEAR(double(plain.ranAt.size()), double(stretched.ranAt.size()), 2.0);
}

// A package that starts to ask after another has run alone for a while gains no credit for the
// time it did not ask: from then on the two take turns, the first keeping about half.
TEST_F(ScriptShareTest, APackageThatWasIdleGainsNoCredit)
{
    Timer early{"early", milliseconds(1), [](int) { return milliseconds(60); }};
    Timer late{"late", milliseconds(1), [](int) { return milliseconds(60); }};
    passes({&early}, seconds(30));
    const std::size_t before = early.ranAt.size();
    late.due = now;
    passes({&early, &late}, seconds(20));
    const double earlyRuns = double(early.ranAt.size() - before);
    EXPECT_NEAR(earlyRuns, double(late.ranAt.size()), 3.0);
}

// A package that makes a new timer every 10 ms, each running once for 3 ms (what a new timer asks
// for is not known before it ran), beside one that always has work: it is light only until it has
// used an equal part, so the other still gets at least four fifths of an equal part.
TEST_F(ScriptShareTest, APackageOfNewTimersThatEachRunOnceIsLightOnlyUntilItUsedAnEqualPart)
{
    Timer hog{"hog", milliseconds(1), [](int) { return milliseconds(90); }};
    runOnce(hog, milliseconds(90));
    std::deque<Timer> once;
    std::vector<Timer*> all{&hog};
    Timer first{"spawner", std::chrono::hours(1), [](int) { return milliseconds(3); }};
    runOnce(first, milliseconds(3));
    Duration spawned{0};
    for (int k = 0; k < 3000; ++k) {
        once.push_back(Timer{"spawner", std::chrono::hours(1), [](int) { return milliseconds(3); }});
        once.back().due = now + milliseconds(1);
        all.push_back(&once.back());
        passes(all, milliseconds(10));
        // Each ends after its run, and asks no more.
        all.erase(std::remove_if(all.begin() + 1,
                                 all.end(),
                                 [&](Timer* timer) {
                                     if (timer->ranAt.empty())
                                         return false;
                                     spawned += milliseconds(3);
                                     share.forget(timer);
                                     return true;
                                 }),
                  all.end());
    }
    const Duration part = (costOf(hog) + spawned) / 2;
    EXPECT_GE(costOf(hog) * 5, part * 4 - milliseconds(90) * 5);
}

} // namespace

// A package whose runs cost a little more or less than a light run (0.05 to 6 ms, every 100 ms)
// beside twenty heavy packages: it gets its turns as a heavy package does, and so does every heavy
// package (each at least four fifths of an equal part of what they all ran, less one run); the
// share is spent while they wait; it is told it is held back only once it used an equal part.
TEST_F(ScriptShareTest, APackageWhoseRunsStraddleTheLightLineGetsItsTurnsAndSoDoTheOthers)
{
    std::vector<Timer> heavy(20);
    std::vector<Timer*> all;
    for (std::size_t k = 0; k < heavy.size(); ++k) {
        heavy[k] = Timer{"heavy" + std::to_string(k), milliseconds(10), [k](int run) {
                             return milliseconds(30 + (run * 37 + static_cast<int>(k) * 11) % 70);
                         }};
        all.push_back(&heavy[k]);
    }
    Timer straddling{
        "straddling", milliseconds(100), [](int run) { return wandering(run, microseconds(50), milliseconds(6)); }};
    all.push_back(&straddling);
    passes(all, seconds(60));
    Duration total = costOf(straddling);
    for (const Timer& timer : heavy)
        total += costOf(timer);
    const Duration part = total / 21;
    for (const Timer* timer : all) {
        EXPECT_GE(costOf(*timer) * 5, part * 4 - milliseconds(99) * 5) << timer->package;
        EXPECT_LE(timer->tells, 1) << timer->package;
    }
    EXPECT_GE(total, seconds(6) - milliseconds(100)) << "the share is spent";
    EXPECT_LE(longestGap(straddling), seconds(5));
}

// The same beside twenty heavy packages, a light package whose runs now and then pass the line
// (one in ten costs 5 to 7 ms, the others under 1 ms): it stays light, fires within 1 s of each
// due time, and is never told it is held back.
TEST_F(ScriptShareTest, ALightPackageWhoseRunsNowAndThenPassTheLineStaysLight)
{
    std::vector<Timer> heavy = ninetyMsPackages(20);
    std::vector<Timer*> all = pointersTo(heavy);
    Timer light{"light", milliseconds(200), [](int run) {
                    return run % 10 == 9 ? wandering(run, milliseconds(5), milliseconds(7))
                                         : wandering(run, microseconds(50), microseconds(900));
                }};
    all.push_back(&light);
    passes(all, seconds(30));
    ASSERT_GE(light.ranAt.size(), 2u);
    EXPECT_LE(light.ranAt.front() - (TimePoint(std::chrono::hours(1)) + milliseconds(1)), seconds(5));
    for (std::size_t i = 1; i < light.ranAt.size(); ++i)
        EXPECT_LE(light.ranAt[i] - light.ranAt[i - 1], milliseconds(200) + seconds(1)) << "run " << i;
    EXPECT_EQ(light.tells, 0);
    EXPECT_EQ(light.cut, 0);
}

// A package whose timer's last runs were long (one stopped on lent time, then one of 450 ms with
// its whole deadline) when its instance closed comes back a second later in a project opened next
// beside ten packages of 90-ms runs, its new timer's runs short: what it ran left with its callers
// (it is expected at the mean of its runs), and its new timer fires at least once a second.
TEST_F(ScriptShareTest, APackageWhoseLastRunsWereLongComesBackInTheNextProjectAsItsRunsAre)
{
    std::vector<Timer> heavy = ninetyMsPackages(10);
    std::vector<Timer*> all = pointersTo(heavy);
    Timer closing{"back", milliseconds(100), [](int run) { return run < 40 ? microseconds(50) : milliseconds(450); }};
    all.push_back(&closing);
    passes(all, seconds(20));
    ASSERT_GE(closing.cut, 1);
    ASSERT_GT(closing.ranAt.size(), closing.cutAt.size() + 40) << "its long run ran whole after the stop";
    share.forget(&closing);
    all.pop_back();
    passes(all, seconds(1));
    Timer opened{"back", milliseconds(100), [](int) { return microseconds(50); }};
    opened.due = now;
    all.push_back(&opened);
    const TimePoint from = now;
    passes(all, seconds(20));
    ASSERT_FALSE(opened.ranAt.empty()) << "it never fired";
    EXPECT_LE(opened.ranAt.front() - from, seconds(1));
    EXPECT_LE(longestGap(opened), seconds(1));
}

// A package of 20-ms runs whose last run took 450 ms when its instance closed, back in the next
// project beside six new packages of 90-ms runs, whose first runs beyond their first are not held
// back for being ahead: expected at the mean of its runs, not at that last run, it goes before
// their places and fires within a second of its due time (expected at 450 ms, it waited behind
// their runs and did not fire in 10 s).
TEST_F(ScriptShareTest, APackageBackInTheNextProjectIsExpectedAtTheMeanOfItsRuns)
{
    Timer closing{"back", milliseconds(100), [](int run) { return run < 40 ? milliseconds(20) : milliseconds(450); }};
    while (closing.ranAt.size() < 41)
        passes({&closing}, milliseconds(1));
    ASSERT_EQ(closing.cut, 0);
    share.forget(&closing);
    // Long enough for the share to be in hand again.
    passes({}, seconds(6));
    ASSERT_EQ(share.inHand(now), ScriptShare::kBudget);
    std::vector<Timer> heavy = ninetyMsPackages(6);
    std::vector<Timer*> all = pointersTo(heavy);
    Timer opened{"back", milliseconds(100), [](int) { return milliseconds(20); }};
    // It falls due once their first runs are over and they wait their turns.
    const TimePoint due = now + milliseconds(600);
    opened.due = due;
    all.push_back(&opened);
    passes(all, seconds(10));
    ASSERT_FALSE(opened.ranAt.empty()) << "it never fired";
    EXPECT_LE(opened.ranAt.front() - due, seconds(1));
}

// A package that used the whole share in a project, opened again in the next beside ten heavy
// packages, where its runs are light and one of them takes 450 ms: what it used in the project it
// left does not keep it heavy there, and once that run's mark has faded it fires at its rate (heavy
// when its long run came, it was expected at 450 ms and waited behind them all).
TEST_F(ScriptShareTest, WhatAPackageUsedInTheProjectItLeftDoesNotKeepItHeavyInTheNext)
{
    Timer closing{"back", milliseconds(10), [](int) { return milliseconds(20); }};
    passes({&closing}, seconds(20));
    ASSERT_FALSE(share.isLight("back", now));
    share.forget(&closing);
    passes({}, seconds(1));
    std::vector<Timer> heavy = ninetyMsPackages(10);
    std::vector<Timer*> all = pointersTo(heavy);
    constexpr int kLongRun = 60;
    Timer opened{
        "back", milliseconds(100), [](int run) { return run == kLongRun ? milliseconds(450) : microseconds(50); }};
    opened.due = now;
    all.push_back(&opened);
    passes(all, seconds(30));
    ASSERT_GT(opened.ranAt.size(), std::size_t(kLongRun)) << "its long run never came";
    const TimePoint again = opened.ranAt[kLongRun] + ScriptShare::kMarkFor + seconds(1);
    ASSERT_LT(again + seconds(5), now);
    TimePoint last = again;
    Duration longest{0};
    for (const TimePoint at : opened.ranAt)
        if (at > again) {
            longest = std::max(longest, Duration(at - last));
            last = at;
        }
    longest = std::max(longest, Duration(now - last));
    EXPECT_LE(longest, milliseconds(1100)) << "its longest gap once its mark had faded";
}

// Light packages that each once take a long run: the first, with the share in hand, has its whole
// deadline; the others start lent and have only a light run and what is left of the allowance,
// are stopped there, each once, and are light again once their marks have faded; a light package
// beside them keeps its period within 1 s, and over any 10 s the runs hold at most the share, one
// deadline and the allowance.
TEST_F(ScriptShareTest, LightPackagesThatEachTakeOneLongRunAreBoundedByTheAllowance)
{
    std::vector<Timer> turning(20);
    std::vector<Timer*> all;
    for (std::size_t k = 0; k < turning.size(); ++k) {
        // Each light for 4 s and more, then once 450 ms, one after the other a second apart.
        const int longRun = 40 + static_cast<int>(k) * 10;
        turning[k] = Timer{"turning" + std::to_string(k), milliseconds(100), [longRun](int run) {
                               return run == longRun ? milliseconds(450) : microseconds(200);
                           }};
        all.push_back(&turning[k]);
    }
    Timer light{"light", milliseconds(100), [](int) { return microseconds(100); }};
    all.push_back(&light);
    passes(all, seconds(40));
    int cut = 0;
    for (const Timer& timer : turning) {
        EXPECT_LE(timer.cut, 1) << timer.package;
        cut += timer.cut;
        // Each mark fades.
        EXPECT_FALSE(share.isMarked(timer.package, now)) << timer.package;
    }
    EXPECT_GE(cut, 15) << "most started lent";
    EXPECT_EQ(light.cut, 0);
    EXPECT_LE(longestGap(light), milliseconds(100) + seconds(1));
    EXPECT_LE(mostInAnyTenSeconds(shared),
              ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline) +
                  ScriptShare::kPastLineAllowance + ScriptShare::kLightRun * 20);
}

// A light package whose runs take 4 ms beside four light ones, one of its runs lengthened to 60 ms
// by something not its own (its instance's collection): that run counts in neither its mean, what
// its timer asks for nor what it used lately, so it stays light (counted, its mean would pass the
// light line, and what it asks for two equal parts); two such runs in a row count.
TEST_F(ScriptShareTest, OneLightRunPastTheLineAmongRunsWithinItLeavesItsPackageLight)
{
    Timer near{"near", milliseconds(100), [](int run) {
                   return (run == 40 || run >= 80 ? milliseconds(60) : milliseconds(4)) + microseconds(run % 7);
               }};
    std::vector<Timer> others(4);
    std::vector<Timer*> all{&near};
    for (std::size_t k = 0; k < others.size(); ++k) {
        others[k] = Timer{"other" + std::to_string(k), milliseconds(100), [](int) { return microseconds(100); }};
        all.push_back(&others[k]);
    }
    const auto runTo = [&](std::size_t runs) {
        while (near.ranAt.size() < runs)
            passes(all, milliseconds(1));
    };
    runTo(40);
    ASSERT_TRUE(share.isLight("near", now));
    // The run past the line, and the next within it (at whose ask its timer tells what it cost).
    runTo(42);
    EXPECT_TRUE(share.isLight("near", now)) << "after one run past the line";
    runTo(80);
    EXPECT_TRUE(share.isLight("near", now));
    runTo(83);
    EXPECT_FALSE(share.isLight("near", now)) << "after two runs past the line in a row";
    EXPECT_EQ(near.cut, 0);
}

// A stop says that other packages had spent the time lent to short runs only where their lent runs
// had: a light package whose own lent run took half of it, and is then stopped, is not told so; one
// stopped after another package's lent run took as much is.
TEST_F(ScriptShareTest, AStopSaysOthersSpentTheAllowanceOnlyOfTheirLentRuns)
{
    Timer hog{"hog", milliseconds(10)};
    Timer own{"own", milliseconds(100)};
    Timer other{"other", milliseconds(100)};
    Timer told{"told", milliseconds(100)};
    // Light: their runs well within the light line.
    for (int run = 0; run < 40; ++run)
        for (Timer* timer : {&hog, &own, &other, &told})
            runOnce(*timer, microseconds(100));
    // The hog's covered run leaves what is in hand far below nothing: the light ones start lent.
    runOnce(hog, milliseconds(480));
    const auto lentTurn = [&](Timer& timer) {
        ScriptShare::Turn turn = ask(timer);
        if (!turn.run && turn.hold == ScriptShare::Hold::Ready)
            turn = ask(timer);
        return turn;
    };
    // Its own lent run takes 55 ms past the light line, then one is stopped.
    ScriptShare::Turn turn = lentTurn(own);
    ASSERT_TRUE(turn.run && turn.lent);
    complete(own, turn, milliseconds(60));
    turn = lentTurn(own);
    ASSERT_TRUE(turn.run && turn.lent);
    EXPECT_FALSE(turn.othersSpent) << "it spent the allowance itself";
    complete(own, turn, milliseconds(200));
    EXPECT_EQ(own.cut, 1);
    // Another's lent run took as much: the next stop is told others had spent it.
    now += ScriptShare::kPastLineWindow;
    runOnce(hog, milliseconds(480));
    turn = lentTurn(other);
    ASSERT_TRUE(turn.run && turn.lent);
    complete(other, turn, milliseconds(60));
    turn = lentTurn(told);
    ASSERT_TRUE(turn.run && turn.lent);
    EXPECT_TRUE(turn.othersSpent);
    complete(told, turn, milliseconds(200));
    EXPECT_EQ(told.cut, 1);
}

// A light package alone that once takes a long run, the share in hand: it has its whole deadline.
TEST_F(ScriptShareTest, ALightRunStartedInHandHasItsWholeDeadline)
{
    Timer light{"light", milliseconds(100), [](int run) { return run == 20 ? milliseconds(450) : microseconds(200); }};
    passes({&light}, seconds(5));
    EXPECT_EQ(light.cut, 0);
    EXPECT_EQ(share.charged("light"), milliseconds(450) + microseconds(200) * (int(light.ranAt.size()) - 1));
}

// A package whose 20-ms timer alternates a trivial run with one of 4 ms of script that then sorts
// a large array (15 ms of native work the deadline does not cut), beside a light meter: its long
// runs, lent, end past their deadline in native work; each right after a short run, they leave it
// light. What they took past the line is given back to the lending room only within the
// allowance, so over any 10 s the runs hold at most the share, one deadline, the allowance and one
// run's native work past it, and the meter keeps its period (given back whole, the runs held
// 2.7 s of 10 s, and the room, falling by it all as the allowance's window let the runs go, lent
// nothing for 18 s).
TEST_F(ScriptShareTest, APackageAlternatingShortRunsWithNativeWorkPastTheLineIsBoundedByTheShare)
{
    constexpr Duration kNative = milliseconds(15);
    Timer alternating{
        "alternating", milliseconds(20), [](int run) { return run % 2 == 1 ? milliseconds(4) : microseconds(50); }};
    alternating.native = [kNative](int run) { return run % 2 == 1 ? kNative : Duration(0); };
    Timer meter{"meter", milliseconds(100), [](int) { return microseconds(30); }};
    passes({&alternating, &meter}, seconds(60));
    ASSERT_GT(alternating.stoppedInNative, 10) << "its long runs, lent, ended past their deadline";
    EXPECT_EQ(alternating.cut, 0);
    const Duration bound = ScriptShare::kBudget * 10 + ScriptShare::kBudget + Duration(ScriptShare::kDeadline) +
                           ScriptShare::kPastLineAllowance + kNative;
    EXPECT_LE(mostInAnyTenSeconds(shared), bound);
    EXPECT_LE(longestGap(meter), milliseconds(100) + seconds(1));
    EXPECT_EQ(meter.cut, 0);
    std::printf("the runs held at most %.1f ms in 10 s; the meter's longest gap %.1f ms; %d runs stopped after "
                "native work past the line\n",
                std::chrono::duration<double, std::milli>(mostInAnyTenSeconds(shared)).count(),
                std::chrono::duration<double, std::milli>(longestGap(meter)).count(),
                alternating.stoppedInNative);
}

namespace {

// A package whose runs cost `base` every `period`, beside `others` light packages of 1-s timers,
// whose 41st and 42nd runs cost `spike`: the two runs past the line in a row show that the first
// was its own too, so it counts in each measure of its class, and this row's measure alone takes
// the package out of the light class (kept out, the package would stay light).
struct TwoRunsPastTheLine {
    const char* name;
    Duration period;
    Duration base;
    Duration spike;
    int others;
};

void PrintTo(const TwoRunsPastTheLine& row, std::ostream* out)
{
    *out << row.name;
}

class ScriptShareClassTest : public ScriptShareTest, public testing::WithParamInterface<TwoRunsPastTheLine> {};

// clang-format off
const TwoRunsPastTheLine kTwoRunsPastTheLine[] = {
    // 4-ms runs: the mean passes the light line with both spikes (5.6 ms), not with one (4.8 ms).
    {"TheMean", seconds(1), milliseconds(4), milliseconds(30), 1},
    // Runs of 0.1 ms every 30 ms: what its timer asks for passes two equal parts of two packages
    // sharing with both spikes (128 ms a second), not with one (64 ms).
    {"WhatItsTimerAsksFor", milliseconds(30), microseconds(100), milliseconds(60), 1},
    // Twenty packages sharing: what it used lately passes two equal parts (100 ms) with both
    // spikes (121 ms), not with one (61 ms).
    {"WhatItUsedLately", seconds(1), microseconds(100), milliseconds(60), 19},
};
// clang-format on

TEST_P(ScriptShareClassTest, TwoRunsPastTheLineInARowCountInTheMeasuresOfItsClass)
{
    const TwoRunsPastTheLine& row = GetParam();
    constexpr int kSpike = 41;
    // A cost a little different at each run (a new cost is a new run to what its timer asks for).
    Timer subject{"subject", row.period, [&row](int run) {
                      return (run == kSpike || run == kSpike + 1 ? row.spike : row.base) + microseconds(run % 7);
                  }};
    std::vector<Timer> others(static_cast<std::size_t>(row.others));
    std::vector<Timer*> all{&subject};
    for (std::size_t k = 0; k < others.size(); ++k) {
        others[k] = Timer{"other" + std::to_string(k), seconds(1), [](int) { return microseconds(50); }};
        all.push_back(&others[k]);
    }
    const auto runTo = [&](std::size_t runs) {
        while (subject.ranAt.size() < runs)
            passes(all, milliseconds(1));
    };
    runTo(kSpike);
    ASSERT_TRUE(share.isLight("subject", now)) << "light before";
    runTo(kSpike + 1);
    ASSERT_TRUE(share.isLight("subject", now)) << "light after one run past the line";
    // The second, and the next ask (at which its timer tells what the second cost).
    runTo(kSpike + 3);
    EXPECT_FALSE(share.isLight("subject", now)) << "after two runs past the line in a row";
    EXPECT_EQ(subject.cut, 0);
    EXPECT_EQ(subject.stoppedInNative, 0);
}

INSTANTIATE_TEST_SUITE_P(Measures, ScriptShareClassTest, testing::ValuesIn(kTwoRunsPastTheLine),
                         [](const testing::TestParamInfo<TwoRunsPastTheLine>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// A package of 6-ms runs (not light) that once took 400 ms is expected at that run halved every
// 10 s: 30 s later at 50 ms, so with 30 ms in hand it waits for the share (halved every 2 s, it would
// be expected at its 6-ms runs and run at once).
TEST_F(ScriptShareTest, ALongRunCountsInWhatItsPackageIsExpectedToCostHalvedEveryTenSeconds)
{
    Timer subject{"subject", milliseconds(100), [](int run) { return run == 5 ? milliseconds(400) : milliseconds(6); }};
    Timer drain{"drain", std::chrono::hours(1)};
    runOnce(drain, milliseconds(1));
    while (subject.ranAt.size() < 6)
        passes({&subject}, milliseconds(1));
    const TimePoint longRun = subject.ranAt.back();
    passes({&subject}, longRun + seconds(30) - now);
    ASSERT_FALSE(share.isLight("subject", now));
    passes({}, seconds(1));
    ASSERT_EQ(share.inHand(now), ScriptShare::kBudget);
    runOnce(drain, milliseconds(70));
    ASSERT_EQ(share.inHand(now), milliseconds(30));
    ScriptShare::Turn turn = ask(subject);
    if (!turn.run && turn.hold == ScriptShare::Hold::Ready)
        turn = ask(subject);
    EXPECT_FALSE(turn.run) << "expected at its 6-ms runs";
    EXPECT_EQ(turn.hold, ScriptShare::Hold::Share);
    // 400 ms halved over 31 s: about 47 ms, of which 30 ms is in hand.
    EXPECT_GE(turn.until - now, milliseconds(150));
}

// A light package's lent run stopped in its script's steps puts it on trial; its next run, the
// trial, ends past its deadline in native work (a sort, a collection): that run ended, so the trial
// is over and nothing is held against the package. A stop in its script's steps more than 10 s
// after the first is judged anew: a trial again, not a mark (still on trial, it would have been
// held against the package and marked it).
TEST_F(ScriptShareTest, ATrialThatEndsInNativeWorkEndsTheTrial)
{
    Timer hog{"hog", milliseconds(10)};
    Timer light{"light", milliseconds(100)};
    for (int run = 0; run < 40; ++run)
        for (Timer* timer : {&hog, &light})
            runOnce(*timer, microseconds(100));
    const auto lentTurn = [&](Timer& timer) {
        ScriptShare::Turn turn = ask(timer);
        if (!turn.run && turn.hold == ScriptShare::Hold::Ready)
            turn = ask(timer);
        return turn;
    };
    // The hog's covered run leaves what is in hand far below nothing: the light one starts lent.
    runOnce(hog, milliseconds(480));
    ScriptShare::Turn turn = lentTurn(light);
    ASSERT_TRUE(turn.run && turn.lent);
    complete(light, turn, milliseconds(200));
    ASSERT_EQ(light.cut, 1);
    turn = lentTurn(light);
    ASSERT_TRUE(turn.run && turn.trial);
    light.native = [](int) { return milliseconds(20); };
    complete(light, turn, milliseconds(1));
    light.native = [](int) { return Duration(0); };
    ASSERT_EQ(light.stoppedInNative, 1);
    EXPECT_FALSE(share.isMarked("light", now));
    now += ScriptShare::kMarkFor + seconds(1);
    runOnce(hog, milliseconds(480));
    turn = lentTurn(light);
    ASSERT_TRUE(turn.run && turn.lent);
    EXPECT_FALSE(turn.trial) << "the trial ended with the run stopped in native work";
    EXPECT_FALSE(turn.stopMarks);
    complete(light, turn, milliseconds(200));
    EXPECT_EQ(light.cut, 2);
    EXPECT_FALSE(share.isMarked("light", now));
}
