#include "ManualMainThread.h"

#include "framework/events/Delegate.h"
#include "framework/timer/MainTimer.h"
#include "framework/timer/ThrottledAction.h"
#include "framework/timer/ThrottledRefresh.h"

#include <Poco/Exception.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

using Sunfold::MainThread;
using Sunfold::MainTimer;

namespace {

struct Probe {
    int calls = 0;
    bool answer = true;
    std::function<void()> onCall;
    std::vector<int>* log = nullptr;
    int id = 0;

    bool tick(void*&)
    {
        ++calls;
        if (log)
            log->push_back(id);
        if (onCall)
            onCall();
        return answer;
    }
    Sunfold::Delegate<Probe> delegate() { return Sunfold::Delegate<Probe>(this, &Probe::tick); }
};

class MainTimerTest : public KrvTest::ManualMainThread {
protected:
    MainTimer& timer() { return *MainTimer::instance(); }
    static void advanceMicroseconds(std::int64_t us) { MainThread::advanceManualTime(std::chrono::microseconds(us)); }
};

} // namespace

TEST_F(MainTimerTest, EntryFiresOnFirstTickAfterItsIntervalThenFromThePassItFiredIn)
{
    Probe p;
    timer().addEntry(p.delegate(), 250, "probe");
    // Ticks every 100 ms: fires at 300 (first tick at or after 250), then at 600 (>= 300 + 250).
    struct Step { int at; int calls; };
    const Step steps[] = {{100, 0}, {200, 0}, {300, 1}, {400, 1}, {500, 1}, {600, 2}, {700, 2}, {800, 2}, {900, 3}};
    int now = 0;
    for (const Step& s : steps) {
        advance(s.at - now);
        now = s.at;
        pump();
        EXPECT_EQ(p.calls, s.calls) << "at " << s.at << " ms";
    }
}

TEST_F(MainTimerTest, ExactIntervalOnMillisecondTicks)
{
    Probe p;
    timer().addEntry(p.delegate(), 250);
    runFor(249);
    EXPECT_EQ(p.calls, 0);
    runFor(1);
    EXPECT_EQ(p.calls, 1);
    runFor(249);
    EXPECT_EQ(p.calls, 1);
    runFor(1);
    EXPECT_EQ(p.calls, 2);
}

TEST_F(MainTimerTest, IntervalZeroFiresEveryPassAndFalseRemovesAfterOneCall)
{
    Probe every, once;
    once.answer = false;
    timer().addEntry(every.delegate(), 0);
    timer().addEntry(once.delegate(), 0);
    for (int i = 0; i < 5; ++i)
        pump();
    EXPECT_EQ(every.calls, 5);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(timer().entryCount(), 1u);
}

TEST_F(MainTimerTest, SameDelegateAddedTwiceIsTwoEntriesAndRemoveTakesBoth)
{
    Probe p;
    timer().addEntry(p.delegate(), 0);
    timer().addEntry(p.delegate(), 0);
    pump();
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(timer().countEntries(p.delegate()), 2u);
    timer().removeEntry(p.delegate());
    EXPECT_EQ(timer().countEntries(p.delegate()), 0u);
    pump();
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(timer().entryCount(), 0u);
}

// Many entries ended in one walk: the picked ones (entries and queued requests) never run again,
// the others go on.
TEST_F(MainTimerTest, RemoveEntriesTakesEveryPickedEntryAndRequestInOneWalk)
{
    std::vector<Probe> probes(6);
    for (std::size_t i = 0; i < probes.size(); ++i)
        probes[i].id = static_cast<int>(i);
    std::vector<Sunfold::Delegate<Probe>> delegates;
    for (Probe& p : probes)
        delegates.push_back(p.delegate());
    for (std::size_t i = 0; i < 4; ++i)
        timer().addEntry(delegates[i], 0);
    MainTimer::DeferredEntry picked(delegates[4], 0), kept(delegates[5], 0);
    timer().addEntryDeferred(picked);
    timer().addEntryDeferred(kept);
    timer().removeEntries([](const MainTimer::TimerDelegate& d) {
        const auto* own = dynamic_cast<const Sunfold::Delegate<Probe>*>(&d);
        return own && own->receiver()->id % 2 == 0;
    });
    EXPECT_FALSE(picked.isQueued());
    pump();
    std::vector<int> calls;
    for (const Probe& p : probes)
        calls.push_back(p.calls);
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(timer().entryCount(), 3u) << "the removed ones are erased by the pass";
    for (const auto& d : delegates)
        timer().removeEntry(d);
}

TEST_F(MainTimerTest, SetIntervalChangesEveryLiveEntryOfTheDelegateAndKeepsTheirStamps)
{
    Probe p, other;
    timer().addEntry(p.delegate(), 1000);
    advance(5);
    timer().addEntry(p.delegate(), 1000);
    timer().addEntry(other.delegate(), 1000);
    timer().setInterval(p.delegate(), 10);
    // Stamped at 0 and 5: due at 10 and 15, counted from their stamps, not from the change.
    runFor(4);
    EXPECT_EQ(p.calls, 0);
    runFor(1);
    EXPECT_EQ(p.calls, 1);
    runFor(5);
    EXPECT_EQ(p.calls, 2);
    EXPECT_EQ(other.calls, 0) << "another delegate keeps its interval";

    timer().removeEntry(p.delegate());
    timer().setInterval(p.delegate(), 0); // removed entries stay removed
    runFor(50);
    EXPECT_EQ(p.calls, 2);
}

TEST_F(MainTimerTest, RemovingALaterEntryMidPassSkipsItAndErasesItAtTheEnd)
{
    Probe first, second;
    first.onCall = [&] { timer().removeEntry(second.delegate()); };
    first.answer = false;
    timer().addEntry(first.delegate(), 0);
    timer().addEntry(second.delegate(), 0);
    pump();
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    EXPECT_EQ(timer().entryCount(), 0u);
}

TEST_F(MainTimerTest, EntryAddedMidPassRunsFromTheNextPass)
{
    Probe adder, added;
    adder.answer = false;
    adder.onCall = [&] { timer().addEntry(added.delegate(), 0); };
    timer().addEntry(adder.delegate(), 0);
    pump();
    EXPECT_EQ(added.calls, 0);
    pump();
    EXPECT_EQ(added.calls, 1);
}

TEST_F(MainTimerTest, EntryThatRemovesItselfIsGoneEvenWhenItAnswersTrue)
{
    Probe p;
    p.onCall = [&] { timer().removeEntry(p.delegate()); };
    timer().addEntry(p.delegate(), 0);
    pump();
    pump();
    EXPECT_EQ(p.calls, 1);
    EXPECT_EQ(timer().entryCount(), 0u);
}

TEST_F(MainTimerTest, ThrowingEntryStaysWaitsItsIntervalAndDoesNotStarveTheOthers)
{
    Probe thrower, after;
    thrower.onCall = [] { throw Poco::RuntimeException("boom"); };
    timer().addEntry(thrower.delegate(), 10);
    timer().addEntry(after.delegate(), 10);
    runFor(10);
    EXPECT_EQ(thrower.calls, 1);
    EXPECT_EQ(after.calls, 1);
    runFor(9);
    EXPECT_EQ(thrower.calls, 1);
    runFor(1);
    EXPECT_EQ(thrower.calls, 2);
    EXPECT_EQ(after.calls, 2);
}

// An entry that could not do its work now (the scripts' timers, held back) waits for it: it keeps
// its stamp and comes due at the time it asked, then counts its interval from that firing.
TEST_F(MainTimerTest, ADeferredEntryKeepsItsStampAndComesDueAtTheTimeItAsked)
{
    Probe deferring, other;
    bool defer = true;
    deferring.onCall = [&] {
        if (defer)
            timer().deferRunningEntry(MainThread::now() + std::chrono::milliseconds(25));
    };
    timer().addEntry(deferring.delegate(), 10);
    timer().addEntry(other.delegate(), 10);
    runFor(10);
    EXPECT_EQ(deferring.calls, 1);
    EXPECT_EQ(other.calls, 1) << "the entries after it run";
    timer().removeEntry(other.delegate());
    EXPECT_EQ(timer().nextDue(), MainThread::now() + std::chrono::milliseconds(25)) << "as asked, not its interval";
    defer = false;
    runFor(24);
    EXPECT_EQ(deferring.calls, 1);
    runFor(1);
    EXPECT_EQ(deferring.calls, 2);
    runFor(9);
    EXPECT_EQ(deferring.calls, 2);
    runFor(1);
    EXPECT_EQ(deferring.calls, 3) << "its interval counts from the firing that did its work";

    // A time already passed: the next pass.
    defer = true;
    deferring.onCall = [&] { timer().deferRunningEntry(MainThread::now()); };
    runFor(10);
    const int calls = deferring.calls;
    runFor(1);
    EXPECT_EQ(deferring.calls, calls + 1);
}

TEST_F(MainTimerTest, NestedPassDoesNotCallAnyEntryAgain)
{
    Probe pumping, other;
    pumping.onCall = [] { MainThread::pump(); MainThread::pump(); };
    timer().addEntry(pumping.delegate(), 0);
    timer().addEntry(other.delegate(), 0);
    pump();
    EXPECT_EQ(pumping.calls, 1);
    EXPECT_EQ(other.calls, 1);
    pump();
    EXPECT_EQ(pumping.calls, 2);
    EXPECT_EQ(other.calls, 2);
}

TEST_F(MainTimerTest, ClockSetBackRestartsTheWaitInsteadOfStoppingEntries)
{
    Probe p;
    timer().addEntry(p.delegate(), 100);
    advance(50);
    MainThread::setManualTime(MainThread::now() - std::chrono::hours(1));
    pump();
    EXPECT_EQ(p.calls, 0);
    runFor(100);
    EXPECT_EQ(p.calls, 1);
}

TEST_F(MainTimerTest, PumpNeverCreatesTheTimer)
{
    destroyExecutionners(nullptr);
    ASSERT_EQ(MainTimer::instance(true), nullptr);
    pump();
    EXPECT_EQ(MainTimer::instance(true), nullptr);
}

TEST_F(MainTimerTest, DeferredRequestFromAnotherThreadBecomesAnEntryStampedAtTheRequest)
{
    Probe p;
    p.answer = false;
    auto delegate = p.delegate();
    MainTimer::DeferredEntry request(delegate, 20);
    MainTimer* t = &timer();
    std::thread([&] {
        t->addEntryDeferred(request);
        t->addEntryDeferred(request); // already queued: nothing more
    }).join();
    runFor(19);
    EXPECT_EQ(p.calls, 0);
    runFor(1);
    EXPECT_EQ(p.calls, 1);
    runFor(50);
    EXPECT_EQ(p.calls, 1);
    EXPECT_FALSE(request.isQueued());
}

TEST_F(MainTimerTest, CancelledOrRemovedDeferredRequestNeverRuns)
{
    Probe a, b;
    auto da = a.delegate();
    auto db = b.delegate();
    MainTimer::DeferredEntry ra(da, 0), rb(db, 0);
    timer().addEntryDeferred(ra);
    timer().addEntryDeferred(rb);
    timer().cancelDeferred(ra);
    timer().removeEntry(db);
    runFor(5);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(b.calls, 0);
    EXPECT_FALSE(ra.isQueued());
    EXPECT_FALSE(rb.isQueued());
}

// ---- Throttled refresh and action ----

namespace {

struct Refresher : Sunfold::ThrottledRefresh {
    using ThrottledRefresh::ThrottledRefresh;
    int refreshes = 0;
    std::function<void()> during;
    void refresh() override
    {
        ++refreshes;
        if (during)
            during();
    }
};

struct Debounced : Sunfold::ThrottledAction {
    int actions = 0;
    void action() override { ++actions; }
};

using ThrottledTest = MainTimerTest;

} // namespace

TEST_F(ThrottledTest, ManyRequestsWithinTheIntervalGiveOneRefreshAfterTheFirst)
{
    Refresher r(102);
    for (int i = 0; i < 10; ++i) {
        r.requestRefresh();
        runFor(5);
    }
    EXPECT_EQ(r.refreshes, 0);
    runFor(101 - 50);
    EXPECT_EQ(r.refreshes, 0);
    runFor(1);
    EXPECT_EQ(r.refreshes, 1);
    runFor(300);
    EXPECT_EQ(r.refreshes, 1);
    EXPECT_FALSE(r.isRefreshPending());
}

TEST_F(ThrottledTest, RefreshWithoutThrottlingIsImmediate)
{
    Refresher r(102, false);
    r.requestRefresh();
    r.requestRefresh();
    EXPECT_EQ(r.refreshes, 2);
}

TEST_F(ThrottledTest, RequestFromAnotherThreadRefreshesOnTheMainThreadAfterTheInterval)
{
    Refresher r(30);
    bool onMain = false;
    r.during = [&] { onMain = MainThread::isMainThread(); };
    timer(); // the timer exists before the audio side asks
    std::thread([&] { r.requestRefresh(); r.requestRefresh(); }).join();
    runFor(29);
    EXPECT_EQ(r.refreshes, 0);
    runFor(1);
    EXPECT_EQ(r.refreshes, 1);
    EXPECT_TRUE(onMain);
}

TEST_F(ThrottledTest, RequestDuringRefreshSchedulesAnother)
{
    Refresher r(10);
    r.during = [&] {
        if (r.refreshes == 1)
            r.requestRefresh();
    };
    r.requestRefresh();
    runFor(10);
    EXPECT_EQ(r.refreshes, 1);
    runFor(10);
    EXPECT_EQ(r.refreshes, 2);
}

TEST_F(ThrottledTest, DestroyedWithAPendingRefreshNeverRuns)
{
    {
        Refresher r(10);
        r.requestRefresh();
        Refresher fromThread(10);
        std::thread([&] { fromThread.requestRefresh(); }).join();
    }
    runFor(50); // would touch freed objects if their entries had stayed
    EXPECT_EQ(timer().entryCount(), 0u);
}

TEST_F(ThrottledTest, TriggersCloserThanTheWaitRunTheActionOnceAfterTheLast)
{
    Debounced d;
    d.trigger();
    runFor(60);
    d.trigger();
    runFor(60);
    d.trigger(); // at 120 ms
    runFor(99);
    EXPECT_EQ(d.actions, 0);
    runFor(1); // 220 ms
    EXPECT_EQ(d.actions, 1);
    runFor(300);
    EXPECT_EQ(d.actions, 1);
    EXPECT_FALSE(d.isArmed());
}

TEST_F(ThrottledTest, DestroyedArmedActionNeverRuns)
{
    {
        Debounced d;
        d.trigger();
        runFor(50);
    }
    runFor(100);
    EXPECT_EQ(timer().entryCount(), 0u);
}

// ---- On-demand entries and the next due time ----------------------------------------------------

TEST_F(MainTimerTest, OnDemandEntryRunsOnceArmedAtItsIntervalAndOncePerArming)
{
    Probe p;
    auto trigger = std::make_shared<Sunfold::TimerTrigger>();
    timer().addEntry(p.delegate(), 5, "on demand", trigger);
    runFor(50);
    EXPECT_EQ(p.calls, 0) << "ran without being armed";

    // Armed long after its last stamp: the next pass runs it, then it waits for the next arming.
    trigger->arm();
    pump();
    EXPECT_EQ(p.calls, 1);

    // Armed right after running: it still waits its interval, then runs once for two armings.
    trigger->arm();
    trigger->arm();
    runFor(4);
    EXPECT_EQ(p.calls, 1);
    runFor(1);
    EXPECT_EQ(p.calls, 2);
    runFor(50);
    EXPECT_EQ(p.calls, 2);

    // Armed while it runs: the work it was armed for is not lost, it runs again.
    p.onCall = [&] {
        if (p.calls == 3)
            trigger->arm();
    };
    trigger->arm();
    runFor(5);
    EXPECT_EQ(p.calls, 3);
    runFor(5);
    EXPECT_EQ(p.calls, 4);
    runFor(20);
    EXPECT_EQ(p.calls, 4);
}

TEST_F(MainTimerTest, NextDueIsTheEarliestEntryThatCanRunAndNoneWhileOnlyUnarmedOnesWait)
{
    const auto start = MainThread::now();
    EXPECT_FALSE(timer().nextDue().has_value());

    Probe slow, onDemand;
    auto trigger = std::make_shared<Sunfold::TimerTrigger>();
    timer().addEntry(onDemand.delegate(), 3, "on demand", trigger);
    EXPECT_FALSE(timer().nextDue().has_value()) << "an unarmed entry can never be due";

    timer().addEntry(slow.delegate(), 40);
    EXPECT_EQ(timer().nextDue(), start + std::chrono::milliseconds(40));
    trigger->arm();
    EXPECT_EQ(timer().nextDue(), start + std::chrono::milliseconds(3));
    runFor(3);
    EXPECT_EQ(onDemand.calls, 1);
    EXPECT_EQ(timer().nextDue(), start + std::chrono::milliseconds(40));

    // A deferred request is due at once.
    auto requestDelegate = onDemand.delegate();
    Sunfold::MainTimer::DeferredEntry request(requestDelegate, 0);
    std::thread([&] { timer().addEntryDeferred(request); }).join();
    EXPECT_EQ(timer().nextDue(), MainThread::now());
    timer().removeEntry(onDemand.delegate());
    timer().removeEntry(slow.delegate());
    pump();
    EXPECT_FALSE(timer().nextDue().has_value());
}

TEST_F(MainTimerTest, ThrowingOnDemandEntryIsArmedAgainForItsWorkStillWaits)
{
    Probe p;
    p.onCall = [&] {
        if (p.calls == 1)
            throw Poco::RuntimeException("boom");
    };
    auto trigger = std::make_shared<Sunfold::TimerTrigger>();
    timer().addEntry(p.delegate(), 2, "", trigger);
    trigger->arm();
    runFor(2);
    EXPECT_EQ(p.calls, 1);
    runFor(2);
    EXPECT_EQ(p.calls, 2);
    runFor(10);
    EXPECT_EQ(p.calls, 2);
}

// ---- The timer's own work with many entries ----------------------------------------------------

// Entries come due in the order of their due times whatever the order they were added in, those
// due at the same time in the order they were added; an entry changed to a shorter interval takes
// its new place.
TEST_F(MainTimerTest, DueEntriesRunInTheOrderTheyCameDue)
{
    std::vector<int> log;
    std::vector<Probe> probes(4);
    for (std::size_t i = 0; i < probes.size(); ++i) {
        probes[i].id = static_cast<int>(i);
        probes[i].log = &log;
        probes[i].answer = false;
    }
    timer().addEntry(probes[0].delegate(), 30);
    timer().addEntry(probes[1].delegate(), 10);
    timer().addEntry(probes[2].delegate(), 20);
    timer().addEntry(probes[3].delegate(), 20);
    pump();
    timer().setInterval(probes[0].delegate(), 5);
    advance(40);
    pump();
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(timer().entryCount(), 0u);
}

// Tens of thousands of entries, most of them far from due: a pass calls only the due ones, and the
// removed ones are erased by the pass that follows, however far off their due time was.
TEST_F(MainTimerTest, APassCallsOnlyTheDueEntriesOfManyAndErasesTheRemovedOnes)
{
    constexpr int kFar = 50000;
    std::vector<Probe> far(kFar);
    Probe near;
    for (Probe& p : far)
        timer().addEntry(p.delegate(), 1000000);
    timer().addEntry(near.delegate(), 5);
    runFor(10);
    EXPECT_EQ(near.calls, 2);
    int calledFar = 0;
    for (const Probe& p : far)
        calledFar += p.calls;
    EXPECT_EQ(calledFar, 0);
    for (int i = 0; i < kFar; i += 2)
        timer().removeEntry(far[i].delegate());
    pump();
    EXPECT_EQ(timer().entryCount(), static_cast<std::size_t>(kFar / 2 + 1));
    for (int i = 1; i < kFar; i += 2)
        timer().removeEntry(far[i].delegate());
    pump();
    EXPECT_EQ(timer().entryCount(), 1u);
    EXPECT_EQ(timer().nextDue(), MainThread::now() + std::chrono::milliseconds(5));
    advance(1000000);
    pump();
    for (const Probe& p : far)
        EXPECT_EQ(p.calls, 0);
}

// While a thread waits for the main lock (a host's call), a pass takes no more entries: what is due
// runs in the next pass, after the call.
TEST_F(MainTimerTest, APassStopsOnceAThreadWaitsForTheMainLock)
{
    std::vector<Probe> probes(3);
    std::thread waiting;
    probes[0].onCall = [&] {
        waiting = std::thread([] {
            MainThread::lock();
            MainThread::unlock();
        });
        ASSERT_TRUE(KrvTest::eventually([] { return MainThread::isLockAwaited(); }));
    };
    for (Probe& p : probes)
        timer().addEntry(p.delegate(), 1);
    runFor(1);
    EXPECT_EQ(probes[0].calls, 1);
    EXPECT_EQ(probes[1].calls + probes[2].calls, 0) << "the waiting call goes first";
    MainThread::unlock();
    waiting.join();
    MainThread::lock();
    probes[0].onCall = nullptr;
    pump();
    EXPECT_EQ(probes[1].calls, 1);
    EXPECT_EQ(probes[2].calls, 1);
}

// Host calls that take the main lock one after another (a host polling texts without a pause) keep
// a thread waiting for it at every pass: each pass still calls one entry, the first due, so that the
// entries go on (before, none ran, and a queue the main thread drains filled until the thread that
// fed it waited for good).
TEST_F(MainTimerTest, WhileAThreadAlwaysWaitsForTheMainLockEachPassCallsOneEntry)
{
    std::vector<Probe> probes(3);
    std::vector<int> log;
    for (int i = 0; i < 3; ++i) {
        probes[static_cast<std::size_t>(i)].id = i;
        probes[static_cast<std::size_t>(i)].log = &log;
        timer().addEntry(probes[static_cast<std::size_t>(i)].delegate(), 1);
    }
    advance(1);
    {
        const MainThread::AwaitedLock call;
        for (int pass = 1; pass <= 3; ++pass) {
            pump();
            EXPECT_EQ(log.size(), static_cast<std::size_t>(pass)) << "pass " << pass;
        }
    }
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
}

// Entries that only answer that they wait are the pass's own work: once they took kPassUpkeep of the
// service's clock, the pass leaves the rest to the next one, and every one is asked in turn over the
// passes. Entries that did their work do not count, however long they took.
TEST_F(MainTimerTest, APassLeavesTheRestToTheNextOnceWaitingEntriesTookItsUpkeep)
{
    // Each call holds the thread an eighth of the upkeep.
    const auto hold = [] { advanceMicroseconds(std::chrono::microseconds(MainTimer::kPassUpkeep).count() / 8); };
    constexpr int kEntries = 40;
    std::vector<Probe> waiting(kEntries);
    for (Probe& p : waiting) {
        p.onCall = [&] {
            hold();
            timer().deferRunningEntry(MainThread::now() + std::chrono::hours(1));
        };
        timer().addEntry(p.delegate(), 1);
    }
    runFor(1);
    int asked = 0;
    for (const Probe& p : waiting)
        asked += p.calls;
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 10) << "the pass went on past its upkeep";
    for (int pass = 0; pass < kEntries; ++pass)
        pump();
    for (const Probe& p : waiting)
        EXPECT_EQ(p.calls, 1) << "each one is asked once, in turn";

    std::vector<Probe> working(kEntries);
    for (Probe& p : working) {
        p.onCall = hold;
        timer().addEntry(p.delegate(), 1);
    }
    runFor(1);
    for (const Probe& p : working)
        EXPECT_EQ(p.calls, 1) << "work is not the pass's upkeep";
    for (Probe& p : working)
        timer().removeEntry(p.delegate());
    for (Probe& p : waiting)
        timer().removeEntry(p.delegate());
}

// An entry that waits (deferRunningEntry) is due sooner when woken: at the time it is woken for,
// not before; a wake for a later time than it waits for changes nothing, and one of another
// delegate nothing either.
TEST_F(MainTimerTest, AWaitingEntryWokenIsDueAtTheTimeItIsWokenFor)
{
    Probe waits;
    Probe other;
    waits.onCall = [&] { timer().deferRunningEntry(MainThread::now() + std::chrono::seconds(10)); };
    other.onCall = [&] { timer().deferRunningEntry(MainThread::now() + std::chrono::seconds(10)); };
    timer().addEntry(waits.delegate(), 1);
    timer().addEntry(other.delegate(), 1);
    runFor(1);
    ASSERT_EQ(waits.calls, 1);
    ASSERT_EQ(other.calls, 1);
    timer().wakeEntry(waits.delegate(), MainThread::now() + std::chrono::seconds(20));
    runFor(100);
    EXPECT_EQ(waits.calls, 1) << "woken for later than it waits";
    timer().wakeEntry(waits.delegate(), MainThread::now() + std::chrono::milliseconds(5));
    runFor(4);
    EXPECT_EQ(waits.calls, 1) << "before the time it was woken for";
    runFor(1);
    EXPECT_EQ(waits.calls, 2);
    EXPECT_EQ(other.calls, 1);
    // Woken from another entry's call in a pass, it runs in that pass.
    other.onCall = [&] { timer().wakeEntry(waits.delegate(), MainThread::now()); };
    timer().wakeEntry(other.delegate(), MainThread::now());
    pump();
    EXPECT_EQ(other.calls, 2);
    EXPECT_EQ(waits.calls, 3);
    timer().removeEntry(waits.delegate());
    timer().removeEntry(other.delegate());
}
