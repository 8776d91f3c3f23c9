// The process's share of the main thread for what scripts schedule, with a clock the test owns:
// every time a run asks and every time it takes is the test's, so the order and the accounting
// are checked exactly, however busy the machine. The first runs of packages new to the process
// are not held by the share up to an allowance; a run's overrun is owed by its own package while
// the others run from what the time passing brings; what the runs take together over any 10 s
// stays within the share and one deadline; the lightest package goes first, a package has one
// place in the order however many of its timers wait, and its waiting timers ask one after
// another.
#include "script/ScriptShare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Krv::ScriptShare;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Duration = ScriptShare::Duration;
using TimePoint = ScriptShare::TimePoint;

// A timer as the main timer asks for it: due a period after its last run, and, told to wait, at
// the time it was told. Each run takes what `length` says (at most what it was lent).
struct Timer {
    std::string package;
    Duration period{0};
    std::function<Duration(int run)> length = [](int) { return milliseconds(1); };
    TimePoint due{};
    std::optional<Duration> took;
    std::vector<TimePoint> ranAt;
    int tells = 0;
};

// When each run started and what it took.
using Runs = std::vector<std::pair<TimePoint, Duration>>;

class ScriptShareTest : public testing::Test {
protected:
    ScriptShare::Turn ask(Timer& timer) { return share.admit(&timer, timer.package, now, timer.took); }

    // The timer runs now if the share lets it (for `length`, or what it was lent), the clock moving
    // on by its run; otherwise it is due again when it was told.
    bool turn(Timer& timer, std::optional<Duration> length = std::nullopt)
    {
        const ScriptShare::Turn turn = ask(timer);
        timer.tells += turn.tell ? 1 : 0;
        if (!turn.run) {
            timer.due = std::max(turn.until, now);
            return false;
        }
        Duration took = length ? *length : timer.length(static_cast<int>(timer.ranAt.size()));
        if (turn.credit)
            took = std::min(took, *turn.credit);
        timer.ranAt.push_back(now);
        (turn.firstRun ? first : shared).emplace_back(now, took);
        now += took;
        share.account(turn, timer.package, timer.package, now, took);
        timer.took = took;
        timer.due = now + timer.period;
        return true;
    }
    void runOnce(Timer& timer, Duration length) { ASSERT_TRUE(turn(timer, length)); }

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

    // The most the runs took in any 10 s.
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
    // What the time passing needs to bring the process to `target` in hand.
    Duration toBring(Duration target) { return (target - share.inHand(now)) * 10; }

    ScriptShare share;
    TimePoint now = TimePoint(std::chrono::hours(1));
    Runs shared;
    Runs first;
};

// At a project load every package is new: their first runs are not held by the share (which keeps
// all it has in hand), one after the other, until they took the allowance; past it, a package new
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
    EXPECT_TRUE(turn(heavy[23], milliseconds(90))) << "a new package needs only something in hand";
    EXPECT_EQ(shared.size(), 2u);
    // The next new one goes before the known one waiting.
    EXPECT_FALSE(turn(heavy[1]));
    now += toBring(milliseconds(1));
    EXPECT_FALSE(turn(heavy[1])) << "behind the new one";
    EXPECT_TRUE(turn(heavy[24]));

    now += ScriptShare::kFirstRunWindow;
    EXPECT_EQ(share.firstRunsTook(now), Duration(0));
}

// A run that took more than was in hand leaves its package owing the rest: that package runs again
// only once the process is back in hand and that covers it, while light packages keep running at
// their period from what the time passing brings (not held back 4 s as the whole process was),
// one whose runs take a little more than it had in hand too (it owes that little, not the
// others' debt); the one told it is held back is the one that owes, once.
TEST_F(ScriptShareTest, AnOverrunIsOwedByItsPackageAndTheLightOneKeepsItsPeriod)
{
    Timer heavy{"heavy", milliseconds(10), [](int run) { return run == 0 ? milliseconds(1) : milliseconds(480); }};
    Timer light{"light", milliseconds(100), [](int) { return std::chrono::microseconds(100); }};
    Timer uneven{"uneven", milliseconds(100), [](int run) { return std::chrono::microseconds(run % 2 ? 300 : 100); }};
    passes({&heavy, &light, &uneven}, seconds(1)); // first runs, and the heavy one's first from the share
    ASSERT_EQ(heavy.ranAt.size(), 2u);
    EXPECT_GE(share.owes("heavy"), milliseconds(300));
    EXPECT_EQ(share.owes("light"), Duration(0));
    passes({&heavy, &light, &uneven}, seconds(30));
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(480) + milliseconds(1))
        << "its period, or the one run of the heavy one under way";
    EXPECT_LE(longestGap(uneven), milliseconds(100) + milliseconds(480) + milliseconds(1));
    EXPECT_EQ(heavy.tells, 1);
    EXPECT_EQ(light.tells + uneven.tells, 0);
    // The heavy one runs again each time the process is back in hand and that covers it: its
    // 480 ms and 4.8 s to pay them back.
    EXPECT_GE(heavy.ranAt.size(), 2u + 5u);
    EXPECT_LE(heavy.ranAt.size(), 2u + 6u);
}

// Twenty packages new to the process whose timers take 90 ms every 10 ms, listed before a light
// one: each has run once within the allowance's 1.8 s, the light one too, and from then on the
// light one keeps its period while the heavy ones take turns.
TEST_F(ScriptShareTest, TwentyNewHeavyPackagesAtALoadAndALightOneListedLast)
{
    std::vector<Timer> heavy(20);
    std::vector<Timer*> all;
    for (std::size_t k = 0; k < heavy.size(); ++k) {
        heavy[k] = Timer{"heavy" + std::to_string(k), milliseconds(10), [](int) { return milliseconds(90); }};
        heavy[k].due = now + milliseconds(10);
        all.push_back(&heavy[k]);
    }
    Timer light{"light", milliseconds(100), [](int) { return std::chrono::microseconds(100); }};
    light.due = now + milliseconds(100);
    all.push_back(&light);
    const TimePoint load = now;
    passes(all, seconds(20));
    ASSERT_FALSE(light.ranAt.empty());
    EXPECT_LE(light.ranAt.front() - load, milliseconds(1900));
    for (const Timer& timer : heavy)
        ASSERT_FALSE(timer.ranAt.empty());
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(90) + milliseconds(1));
    std::size_t least = heavy[0].ranAt.size();
    std::size_t most = least;
    for (const Timer& timer : heavy) {
        least = std::min(least, timer.ranAt.size());
        most = std::max(most, timer.ranAt.size());
    }
    EXPECT_LE(most - least, 1u) << "the heavy ones took turns";
    EXPECT_EQ(light.tells, 0);
}

// A run that starts on what the others owe (the process below nothing in hand) is lent what the
// process has and one deadline more at most: it is stopped there, so the process never goes
// further below nothing in hand than one deadline; and it then owes what it took beyond what it
// had.
TEST_F(ScriptShareTest, ARunOnWhatOthersOweIsLentOneDeadlineAtMost)
{
    Timer heavy{"heavy"};
    Timer other{"other"};
    runOnce(heavy, milliseconds(1));
    runOnce(other, milliseconds(1));
    heavy.took = milliseconds(100);
    runOnce(heavy, milliseconds(500));
    now += milliseconds(40);
    const Duration inHand = share.inHand(now);
    ASSERT_LT(inHand, Duration(0));
    const ScriptShare::Turn lent = ask(other);
    ASSERT_TRUE(lent.run);
    ASSERT_TRUE(lent.credit.has_value());
    EXPECT_EQ(*lent.credit, inHand + ScriptShare::kCredit);
    now += *lent.credit;
    share.account(lent, "other", "other", now, *lent.credit);
    EXPECT_GE(share.inHand(now), -Duration(ScriptShare::kCredit));
    EXPECT_GT(share.owes("other"), Duration(0));
    other.took = milliseconds(2);
    EXPECT_FALSE(ask(other).run) << "it owes now";
}

// Of the packages with work waiting, the one that will have used the least goes first, and the
// heavy ones take turns. However many of a package's timers wait, the package has one place, and
// they are told to ask again one after another: a light package's timer does not wait behind a
// thousand timers of a heavy one, and the heavy one's timers are asked about as often as the share
// lets them run.
TEST_F(ScriptShareTest, APackageHasOnePlaceHoweverManyOfItsTimersWait)
{
    std::vector<Timer> many(1000);
    std::vector<Timer*> all;
    for (Timer& timer : many) {
        timer = Timer{"many", milliseconds(10), [](int) { return milliseconds(2); }};
        all.push_back(&timer);
    }
    Timer light{"light", milliseconds(100), [](int) { return std::chrono::microseconds(100); }};
    all.push_back(&light);
    int asks = 0;
    const ScriptShare::Turn firstTurn = ask(many[0]);
    ASSERT_TRUE(firstTurn.run);
    share.account(firstTurn, "many", "many", now, milliseconds(2));
    many[0].took = milliseconds(2);
    // All of them ask once: told to come back one after another.
    std::set<TimePoint> untils;
    for (Timer& timer : many) {
        turn(timer);
        ++asks;
        untils.insert(timer.due);
    }
    EXPECT_GE(untils.size(), many.size() - 60) << "not all at once";
    const std::size_t ranAtFirst = shared.size() + first.size();
    passes(all, seconds(40));
    std::size_t ran = 0;
    for (const Timer& timer : many)
        ran += timer.ranAt.size();
    EXPECT_LE(longestGap(light), milliseconds(100) + milliseconds(3));
    // 40 s of the share: 4 s, in runs of 2 ms, and what was in hand.
    EXPECT_GE(ran, 1900u);
    EXPECT_LE(ran, 2060u + ranAtFirst);
    std::size_t least = many[0].ranAt.size();
    for (const Timer& timer : many)
        least = std::min(least, timer.ranAt.size());
    EXPECT_GE(least, 1u) << "every one of its timers ran";
}

// A package's place goes as soon as none of its timers waits any more (they ended), and when none
// of them asks again in time: it holds the others back no longer.
TEST_F(ScriptShareTest, APackagesPlaceGoesWhenItsTimersEndOrAskNoMore)
{
    Timer waiting{"waiting"};
    Timer busy{"busy"};
    runOnce(waiting, milliseconds(1));
    runOnce(busy, milliseconds(1));
    waiting.took = milliseconds(20);
    busy.took = milliseconds(20);
    runOnce(busy, milliseconds(90)); // busy has used more now
    EXPECT_FALSE(ask(waiting).run) << "20 ms not in hand";
    now += toBring(milliseconds(20));
    busy.took = milliseconds(10);
    EXPECT_FALSE(turn(busy)) << "behind the one that has used less";
    now = busy.due;
    share.forget(&waiting);
    EXPECT_TRUE(turn(busy)) << "its timer ended";

    Timer other{"other"};
    runOnce(other, milliseconds(1));
    other.took = milliseconds(20);
    now += toBring(ScriptShare::kBudget);
    runOnce(busy, milliseconds(90));
    busy.took = milliseconds(20);
    const ScriptShare::Turn told = ask(other);
    ASSERT_FALSE(told.run);
    now = told.until + ScriptShare::kAskAgainWithin + milliseconds(1);
    EXPECT_TRUE(ask(busy).run) << "the other one's timer never asked again";
}

// A package held back by its own use is told once, and again only after it was not held so for a
// while; a package held behind another, or a light one waiting for a little to be in hand, is not.
TEST_F(ScriptShareTest, APackageHeldByItsOwnUseIsToldOnceUntilItRanFreelyForAWhile)
{
    Timer heavy{"heavy", milliseconds(10), [](int) { return milliseconds(90); }};
    Timer light{"light", milliseconds(10), [](int) { return std::chrono::microseconds(100); }};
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
// a second by turns (each half second past what was in hand), five taking 40 to 120 ms, and a light
// one, all due every millisecond, for two minutes. Over any 10 s the runs took at most the share
// (kBudget a kWindow), what was in hand and one deadline, and the first runs at most the allowance
// and one first run; every package ran again after its first run (the alternating ones take half
// a second of the share every other run, so a few times in the two minutes).
TEST_F(ScriptShareTest, WhatTheRunsTakeOverAnyTenSecondsStaysWithinTheShareAndOneDeadline)
{
    std::mt19937 random(65);
    std::vector<Timer> timers;
    for (int k = 0; k < 20; ++k)
        timers.push_back({"alternating" + std::to_string(k), Duration(0), [](int run) {
                              return run % 2 == 0 ? milliseconds(1) : milliseconds(500);
                          }});
    for (int k = 0; k < 5; ++k)
        timers.push_back({"heavy" + std::to_string(k), Duration(0), [&](int) {
                              return milliseconds(40 + std::uniform_int_distribution<int>(0, 80)(random));
                          }});
    timers.push_back({"light", milliseconds(100), [](int) { return std::chrono::microseconds(100); }});
    std::vector<Timer*> all;
    for (Timer& timer : timers)
        all.push_back(&timer);
    passes(all, seconds(120));
    const Duration bound = ScriptShare::kBudget * 10 + ScriptShare::kBudget + ScriptShare::kCredit;
    EXPECT_LE(mostInAnyTenSeconds(shared), bound);
    EXPECT_GE(mostInAnyTenSeconds(shared), ScriptShare::kBudget * 10) << "the share is used";
    EXPECT_LE(mostInAnyTenSeconds(first), ScriptShare::kFirstRunAllowance + milliseconds(500));
    for (const Timer& timer : timers)
        EXPECT_GE(timer.ranAt.size(), 2u) << timer.package;
}

} // namespace
