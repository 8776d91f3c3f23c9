#include "ManualMainThread.h"

#include "framework/core/Executionner.h"
#include "framework/events/Delegate.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/OfflineWait.h"
#include "framework/thread/ThreadCheckers.h"
#include "framework/timer/MainTimer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

using Sunfold::AudioThreadRunnableChecker;
using Sunfold::MainThread;
using Sunfold::MainTimer;
using Sunfold::UiThreadRunnableChecker;

namespace {

std::size_t threadCount()
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

struct Passes {
    std::atomic<int> count{0};
    std::atomic<bool> heldLock{true};
    bool tick(void*&)
    {
        if (!MainThread::isMainThread())
            heldLock = false;
        ++count;
        return true;
    }
};

} // namespace

TEST(MainThreadService, MainThreadMeansHoldingTheMainLock)
{
    EXPECT_FALSE(MainThread::isMainThread());
    EXPECT_FALSE(UiThreadRunnableChecker::isCurrentThread());
    {
        MainThread::Lock outer;
        EXPECT_TRUE(MainThread::isMainThread());
        {
            MainThread::Lock inner; // recursive
            EXPECT_TRUE(UiThreadRunnableChecker::isCurrentThread());
        }
        EXPECT_TRUE(MainThread::isMainThread());
        bool otherSeesMain = true, otherGotLock = true;
        std::thread([&] {
            otherSeesMain = MainThread::isMainThread();
            otherGotLock = MainThread::tryLockFor(std::chrono::microseconds(100));
            if (otherGotLock)
                MainThread::unlock();
        }).join();
        EXPECT_FALSE(otherSeesMain);
        EXPECT_FALSE(otherGotLock);
    }
    EXPECT_FALSE(MainThread::isMainThread());
}

TEST(MainThreadService, AudioMarkIsPerThread)
{
    EXPECT_FALSE(AudioThreadRunnableChecker::isCurrentThread());
    bool marked = false;
    std::thread([&] {
        MainThread::markAudioThread();
        marked = AudioThreadRunnableChecker::isCurrentThread();
    }).join();
    EXPECT_TRUE(marked);
    EXPECT_FALSE(MainThread::isAudioThread());
    MainThread::markAudioThread();
    EXPECT_TRUE(MainThread::isAudioThread());
    MainThread::clearAudioThreadMark();
    EXPECT_FALSE(MainThread::isAudioThread());
}

TEST(MainThreadService, PumpThreadRunsTimerEntriesWithoutIdleCallsAndStopsWithTheLastUser)
{
    ASSERT_FALSE(MainThread::isPumpThreadRunning());
    std::thread([] {}).join(); // a sanitizer's helper thread starts with the first thread
    const std::size_t before = threadCount();
    Passes passes;
    Sunfold::Delegate<Passes> d(&passes, &Passes::tick);
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(d, 0);
    }
    MainThread::addPumpUser();
    MainThread::addPumpUser();
    EXPECT_TRUE(MainThread::isPumpThreadRunning());
    EXPECT_TRUE(KrvTest::eventually([&] { return passes.count >= 5; }));
    EXPECT_TRUE(passes.heldLock);

    MainThread::removePumpUser();
    EXPECT_TRUE(MainThread::isPumpThreadRunning()); // one user left
    {
        // The last user may hold the main lock while it stops and joins the pump thread.
        MainThread::Lock lock;
        MainThread::removePumpUser();
        EXPECT_FALSE(MainThread::isPumpThreadRunning());
        const int frozen = passes.count;
        MainTimer::instance()->removeEntry(d);
        destroyExecutionners(nullptr);
        EXPECT_EQ(passes.count, frozen);
    }
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(MainThread::pumpUserCount(), 0);
    MainThread::removePumpUser(); // unbalanced: ignored
    EXPECT_EQ(MainThread::pumpUserCount(), 0);
}

TEST(MainThreadService, PumpThreadNeverRecreatesTornDownServices)
{
    MainThread::PumpUser user;
    {
        MainThread::Lock lock;
        MainTimer::instance();
        destroyExecutionners(nullptr);
    }
    // Without a timer nothing is ever due: only wakes make it run passes.
    const auto passes = MainThread::pumpThreadPasses();
    EXPECT_TRUE(KrvTest::eventually([&] {
        MainThread::wake();
        return MainThread::pumpThreadPasses() >= passes + 3;
    }));
    EXPECT_EQ(MainTimer::instance(true), nullptr);
}

TEST(MainThreadService, ManualModeStopsThePumpThreadAndLeavingItRestartsIt)
{
    MainThread::PumpUser user;
    EXPECT_TRUE(MainThread::isPumpThreadRunning());
    MainThread::setManualMode(true);
    EXPECT_TRUE(MainThread::isManualMode());
    EXPECT_FALSE(MainThread::isPumpThreadRunning());

    Passes passes;
    Sunfold::Delegate<Passes> d(&passes, &Passes::tick);
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(d, 10);
    }
    const auto t0 = MainThread::now();
    EXPECT_EQ(MainThread::now(), t0); // frozen
    MainThread::advanceManualTime(std::chrono::milliseconds(9));
    MainThread::pump();
    EXPECT_EQ(passes.count, 0);
    MainThread::advanceManualTime(std::chrono::milliseconds(1));
    MainThread::pump();
    EXPECT_EQ(passes.count, 1);

    MainThread::setManualMode(false);
    EXPECT_TRUE(MainThread::isPumpThreadRunning());
    EXPECT_TRUE(KrvTest::eventually([&] { return passes.count >= 2; }));
    MainThread::Lock lock;
    MainTimer::instance()->removeEntry(d);
    destroyExecutionners(nullptr);
}

TEST(MainThreadService, HostIdleCallsPumpOnTheHostThread)
{
    MainThread::setManualMode(true);
    Passes passes;
    Sunfold::Delegate<Passes> d(&passes, &Passes::tick);
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(d, 0);
    }
    MainThread::hostIdle();
    MainThread::hostIdle();
    EXPECT_EQ(passes.count, 2);
    EXPECT_TRUE(passes.heldLock);
    MainThread::Lock lock;
    destroyExecutionners(nullptr);
    MainThread::setManualMode(false);
}

// ---- The pump sleeps while nothing is due -------------------------------------------------------

namespace {

// Counts the pump thread's wakeups over a stretch of real time.
std::uint64_t wakeupsOver(std::chrono::milliseconds stretch)
{
    const auto before = MainThread::pumpThreadWakeups();
    std::this_thread::sleep_for(stretch);
    return MainThread::pumpThreadWakeups() - before;
}

struct Stamped {
    std::atomic<int> count{0};
    std::atomic<std::int64_t> lastRunNs{0};
    bool tick(void*&)
    {
        lastRunNs = std::chrono::steady_clock::now().time_since_epoch().count();
        ++count;
        return true;
    }
};

} // namespace

TEST(MainThreadService, PumpWithOnlyUnarmedAndDistantEntriesSleepsAndWakesForWhatIsHandedToIt)
{
    MainThread::PumpUser user;
    Stamped onDemand, distant, added;
    Sunfold::Delegate<Stamped> onDemandDelegate(&onDemand, &Stamped::tick);
    Sunfold::Delegate<Stamped> distantDelegate(&distant, &Stamped::tick);
    Sunfold::Delegate<Stamped> addedDelegate(&added, &Stamped::tick);
    auto trigger = std::make_shared<Sunfold::TimerTrigger>();
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(onDemandDelegate, 0, "drain", trigger);
        MainTimer::instance()->addEntry(distantDelegate, 60000, "distant");
    }
    // Settle: the additions woke it once or twice.
    wakeupsOver(std::chrono::milliseconds(50));
    EXPECT_LE(wakeupsOver(std::chrono::milliseconds(400)), 2u) << "the pump polls with nothing due";
    EXPECT_EQ(onDemand.count, 0);

    // A request from an audio thread: lock-free, and the pump runs it (it would sleep forever
    // otherwise).
    std::thread([&] {
        MainThread::markAudioThread();
        trigger->arm();
    }).join();
    EXPECT_TRUE(KrvTest::eventually([&] { return onDemand.count == 1; }));

    // An entry added from another thread runs after its interval, not before.
    const auto addedAt = std::chrono::steady_clock::now();
    std::thread([&] { MainTimer::instance()->addEntry(addedDelegate, 30, "added"); }).join();
    EXPECT_TRUE(KrvTest::eventually([&] { return added.count >= 1; }));
    EXPECT_GE(added.lastRunNs.load() - addedAt.time_since_epoch().count(),
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(30)).count());

    MainThread::Lock lock;
    MainTimer::instance()->removeEntry(onDemandDelegate);
    MainTimer::instance()->removeEntry(distantDelegate);
    MainTimer::instance()->removeEntry(addedDelegate);
    destroyExecutionners(nullptr);
}

// Arming races the pump's return to sleep: a wake lost there would leave the entry waiting
// forever. Each round waits for the run before arming again.
TEST(MainThreadService, NoArmingFromAnotherThreadIsLostAcrossManyRounds)
{
    MainThread::PumpUser user;
    Stamped runs;
    Sunfold::Delegate<Stamped> delegate(&runs, &Stamped::tick);
    auto trigger = std::make_shared<Sunfold::TimerTrigger>();
    MainTimer::instance()->addEntry(delegate, 0, "drain", trigger);
    bool allRan = true;
    std::thread audio([&] {
        MainThread::markAudioThread();
        for (int round = 1; round <= 2000 && allRan; ++round) {
            trigger->arm();
            // Spinning, so that the next arming lands right as the pump goes back to sleep.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (runs.count < round && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            allRan = runs.count >= round;
        }
    });
    audio.join();
    EXPECT_TRUE(allRan) << "an arming was lost after " << runs.count << " runs";
    MainThread::Lock lock;
    MainTimer::instance()->removeEntry(delegate);
    destroyExecutionners(nullptr);
}

// A host's call that waits for the main lock while the pump thread runs a pass gets the lock when
// that pass ends: the pump starts no pass while a call waits (the lock itself is not fair, and a
// pump trying it again right after a long pass took it ahead of the waiting call, pass after
// pass). Passes of 20 ms, always due, and a host calling in between.
TEST(MainThreadService, AHostCallWaitingForTheLockGoesBeforeThePumpsNextPass)
{
    struct Long {
        bool tick(void*&)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return true;
        }
    } longPass;
    Sunfold::Delegate<Long> delegate(&longPass, &Long::tick);
    MainThread::PumpUser user;
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(delegate, 0);
    }
    ASSERT_TRUE(KrvTest::eventually([] { return MainThread::pumpThreadPasses() >= 2; }));
    // The passes are counted from the moment an observer sees the call wait, not from before the
    // call: a thread held off the processor between the two (a busy machine) would count passes
    // begun before it waited. At most the pass under way then ends meanwhile.
    std::int64_t mostPassesWaited = 0;
    int callsSeenWaiting = 0;
    constexpr std::uint64_t kNotSeen = ~std::uint64_t{0};
    for (int call = 0; call < 30 || (callsSeenWaiting == 0 && call < 3000); ++call) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> passesWhenSeen{kNotSeen};
        std::thread observer([&] {
            while (!done && passesWhenSeen == kNotSeen)
                if (MainThread::isLockAwaited())
                    passesWhenSeen = MainThread::pumpThreadPasses();
        });
        MainThread::lock();
        const std::uint64_t passes = MainThread::pumpThreadPasses();
        MainThread::unlock();
        done = true;
        observer.join();
        if (const std::uint64_t seen = passesWhenSeen; seen != kNotSeen) {
            ++callsSeenWaiting;
            mostPassesWaited = std::max(mostPassesWaited, static_cast<std::int64_t>(passes - seen));
        }
    }
    EXPECT_GT(callsSeenWaiting, 0) << "no call was seen waiting for the lock";
    EXPECT_LE(mostPassesWaited, 1) << "a call waited for passes begun after it";
    MainThread::Lock lock;
    MainTimer::instance()->removeEntry(delegate);
    destroyExecutionners(nullptr);
}

// ---- What a block that waits offline asks for is served at once ---------------------------------

namespace {

// Runs of an entry: how many, on which threads, and when the host's last idle call began then.
struct Runs {
    std::atomic<int> count{0};
    std::atomic<int> onTheHostsThread{0};
    // Runs on another thread within 80 ms of the end of the host's last idle call (its idle calls
    // keep those).
    std::atomic<int> besideRecentIdleCalls{0};
    std::thread::id host;
    const std::atomic<std::int64_t>* lastIdle = nullptr;
    std::shared_ptr<Sunfold::TimerTrigger> rearm;
    bool tick(void*&)
    {
        ++count;
        if (std::this_thread::get_id() == host) {
            ++onTheHostsThread;
        } else if (lastIdle != nullptr) {
            const auto since = std::chrono::steady_clock::now().time_since_epoch().count() - lastIdle->load();
            if (since < std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::milliseconds(80)).count())
                ++besideRecentIdleCalls;
        }
        if (rearm)
            rearm->arm();
        return true;
    }
};

} // namespace

// A host idling every 5 ms (as an open editor makes it), and a block on another thread that waits
// offline: what the block asks for (an on-demand entry that serves waiting blocks, whose interval
// of a minute would hold it back) runs within its wait, asked before the wait began and while it
// waits; the host's idle calls keep the other entries (one on demand, one periodic) for themselves
// meanwhile; and an entry that serves waiting blocks and arms itself again at every run keeps its
// interval while a block waits for something else.
TEST(MainThreadService, WhatAWaitingBlockAsksForIsServedAtOnceAndTheHostsIdleCallsKeepTheRest)
{
    MainThread::PumpUser user;
    std::atomic<std::int64_t> lastIdle{0};
    std::atomic<bool> stop{false};
    Runs asked, other, periodic, rearming;
    std::thread hostThread([&] {
        while (!stop) {
            // Stamped as the call ends: a pass the pump began before the first one may still run.
            MainThread::hostIdle();
            lastIdle = std::chrono::steady_clock::now().time_since_epoch().count();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    for (Runs* runs : {&asked, &other, &periodic, &rearming}) {
        runs->host = hostThread.get_id();
        runs->lastIdle = &lastIdle;
    }
    auto askedTrigger = std::make_shared<Sunfold::TimerTrigger>(true);
    auto otherTrigger = std::make_shared<Sunfold::TimerTrigger>();
    auto rearmingTrigger = std::make_shared<Sunfold::TimerTrigger>(true);
    rearming.rearm = rearmingTrigger;
    Sunfold::Delegate<Runs> askedDelegate(&asked, &Runs::tick);
    Sunfold::Delegate<Runs> otherDelegate(&other, &Runs::tick);
    Sunfold::Delegate<Runs> periodicDelegate(&periodic, &Runs::tick);
    Sunfold::Delegate<Runs> rearmingDelegate(&rearming, &Runs::tick);
    {
        MainThread::Lock lock;
        MainTimer::instance()->addEntry(askedDelegate, 60000, "asked", askedTrigger);
        MainTimer::instance()->addEntry(otherDelegate, 0, "other", otherTrigger);
        MainTimer::instance()->addEntry(periodicDelegate, 2, "periodic");
        MainTimer::instance()->addEntry(rearmingDelegate, 30, "re-arming", rearmingTrigger);
    }
    rearmingTrigger->arm();
    ASSERT_TRUE(KrvTest::eventually([&] { return rearming.count >= 1; }));
    std::thread block([&] {
        MainThread::markAudioThread();
        for (int round = 1; round <= 20; ++round) {
            // Asked before the wait (the host's value set before its block), or while it waits.
            if (round % 2 == 0)
                askedTrigger->arm();
            otherTrigger->arm();
            Sunfold::OfflineWait wait;
            bool armed = false;
            const bool ran = wait.until([&] { return asked.count >= round; },
                                        [&] {
                                            if (!armed && round % 2 == 1)
                                                askedTrigger->arm();
                                            armed = true;
                                            return true;
                                        });
            EXPECT_TRUE(ran) << "round " << round << ": the asked entry did not run within the wait";
        }
        // A wait for what never comes: the re-arming entry keeps its 30-ms interval meanwhile.
        const int before = rearming.count;
        Sunfold::OfflineWait wait;
        const auto start = std::chrono::steady_clock::now();
        (void)wait.until([] { return false; },
                         [&] { return std::chrono::steady_clock::now() - start < std::chrono::milliseconds(300); });
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LE(rearming.count - before, 2 + static_cast<int>(waited / std::chrono::milliseconds(30)))
            << "an entry that arms itself ran past its interval while a block waited";
    });
    block.join();
    stop = true;
    hostThread.join();
    EXPECT_GT(other.onTheHostsThread, 0);
    EXPECT_EQ(other.besideRecentIdleCalls, 0) << "the pump ran an entry the host's idle calls keep";
    EXPECT_GT(periodic.onTheHostsThread, 0);
    EXPECT_EQ(periodic.besideRecentIdleCalls, 0) << "the pump ran an entry the host's idle calls keep";
    MainThread::Lock lock;
    for (auto* d : {&askedDelegate, &otherDelegate, &periodicDelegate, &rearmingDelegate})
        MainTimer::instance()->removeEntry(*d);
    destroyExecutionners(nullptr);
}
