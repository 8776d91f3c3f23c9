// The judgement of a host's render across threads: the blocks judge on the audio thread while a
// resume restarts the judgement on the main thread and the main thread reads it (a tempo event
// asks whether the render is offline), and a second thread that calls a block at the same moment
// (a host's fault) leaves the judgement as it was. The waits an instance's blocks make count for
// that instance, whatever threads the host runs them on, and only for it: its judgement across a
// host's threads. Run under ThreadSanitizer too.
#include "framework/host/RenderPace.h"
#include "framework/thread/OfflineWait.h"
#include "support/HostThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using Sunfold::OfflineWait;
using Sunfold::RenderPace;

TEST(RenderPaceConcurrency, RestartsAndReadsOnTheMainThreadMeetTheBlocksJudgement)
{
    RenderPace pace;
    constexpr int kBlocks = 200000;
    std::atomic<int> offlineSeen{0};
    // Two block threads (the second a host's fault) of an export at 60 times real time, on the
    // test's clock, which each block moves on.
    std::atomic<std::int64_t> clock{0};
    auto blocks = [&] {
        for (int i = 0; i < kBlocks; ++i) {
            const std::int64_t now = clock.fetch_add(177'778);
            pace.blockBegins(RenderPace::HostSays::nothing, 512, 48000.0, now, 0);
            if (pace.offline() && pace.mayWaitAt(now))
                offlineSeen.fetch_add(1);
        }
    };
    std::thread audio(blocks);
    std::thread fault(blocks);
    // Resumes and reads meanwhile, then reads alone while the blocks go on.
    for (int i = 0; i < 2000; ++i) {
        if (i % 100 == 0)
            pace.restart(i % 200 == 0 ? RenderPace::HostSays::nothing : RenderPace::HostSays::offline);
        (void)pace.offline();
        (void)pace.waitDeadline();
        std::this_thread::yield();
    }
    while (clock.load() < std::int64_t{2} * kBlocks * 177'778) {
        (void)pace.offline();
        std::this_thread::yield();
    }
    audio.join();
    fault.join();
    EXPECT_GT(offlineSeen.load(), 0);
}

// A wait through OfflineWait counts for the instance whose block makes it, on whatever thread the
// host runs the block; a block of another instance that runs inside it (a host's nested call)
// counts its own and hands the count back; a wait outside any block counts for none.
TEST(OfflineWaitAccounts, AWaitCountsForTheInstanceWhoseBlockMakesItOnWhateverThread)
{
    OfflineWait::Account first;
    OfflineWait::Account second;
    KrvTest::HostThreads threads(2);
    // A wait of three looks at least (each sleeps OfflineWait::kStep).
    const auto waitThreeLooks = [] {
        OfflineWait wait;
        int looks = 0;
        EXPECT_TRUE(wait.until([&looks] { return ++looks > 3; }, [] { return true; }));
    };
    const std::int64_t threeLooks = 3 * std::chrono::nanoseconds(OfflineWait::kStep).count();
    threads.run(0, [&] {
        const OfflineWait::Counting block(first);
        waitThreeLooks();
    });
    const std::int64_t onOneThread = first.waitedNanos();
    EXPECT_GE(onOneThread, threeLooks);
    threads.run(1, [&] {
        const OfflineWait::Counting block(first);
        waitThreeLooks();
    });
    EXPECT_GE(first.waitedNanos(), onOneThread + threeLooks) << "the other thread's wait is the instance's too";
    EXPECT_EQ(second.waitedNanos(), 0);
    const std::int64_t beforeNested = first.waitedNanos();
    threads.run(1, [&] {
        const OfflineWait::Counting block(first);
        {
            const OfflineWait::Counting nested(second);
            waitThreeLooks();
        }
        EXPECT_EQ(first.waitedNanos(), beforeNested) << "the nested block's wait is not the outer one's";
        OfflineWait::countWaitedNanos(1000);
    });
    EXPECT_GE(second.waitedNanos(), threeLooks);
    EXPECT_EQ(first.waitedNanos(), beforeNested + 1000) << "the outer block counts again after the nested one";
    const std::int64_t firstBefore = first.waitedNanos();
    const std::int64_t secondBefore = second.waitedNanos();
    threads.run(0, waitThreeLooks);
    OfflineWait::countWaitedNanos(1000);
    EXPECT_EQ(first.waitedNanos(), firstBefore) << "outside any block";
    EXPECT_EQ(second.waitedNanos(), secondBefore) << "outside any block";
}

// An instance as the shell drives it: its pace and its account.
struct Instance {
    RenderPace pace;
    OfflineWait::Account waits;
};

// One block of an instance on a host's thread, as the shell makes it, at the test's clock: counted
// for the instance, judged with the instance's waits so far; then a wait of up to `wanted` (counted
// for the block's instance, the clock moving on by it) while the judgement lets it go on; the
// judgement (offline, its bound) and how long it waited.
struct Judged {
    bool offline = false;
    std::int64_t deadline = RenderPace::kNever;
    std::int64_t waited = 0;
    bool operator==(const Judged&) const = default;
};

Judged block(KrvTest::HostThreads& threads, int thread, Instance& instance, std::int64_t& now, std::int64_t wanted)
{
    Judged judged;
    threads.run(thread, [&] {
        const OfflineWait::Counting counting(instance.waits);
        instance.pace.blockBegins(RenderPace::HostSays::nothing, 512, 48000.0, now, instance.waits.waitedNanos());
        judged.offline = instance.pace.offline();
        judged.deadline = instance.pace.waitDeadline();
        while (judged.waited < wanted && instance.pace.mayWaitAt(now + judged.waited))
            judged.waited += 100'000;
        OfflineWait::countWaitedNanos(judged.waited);
        now += judged.waited;
    });
    return judged;
}

// One instance's export of 4 s at 40 times real time, its blocks alternating between two threads,
// one of which waited far longer before (in another instance's block: 10 ms, 1 s): judged offline
// from its third block on, and its own waits (2 ms at every tenth block, on either thread) let
// through whole. A second instance's blocks on the same threads between the first's, each waiting
// 0.1 ms, change nothing of the first's judgement: it is the same as when the second one spends
// that time rendering.
TEST(RenderPaceAcrossThreads, AnExportWhoseBlocksAlternateBetweenThreadsWaitsAsOnOne)
{
    constexpr std::int64_t kMs = 1'000'000;
    const std::int64_t blockNanos = std::llround(512 * 1e9 / 48000.0);
    for (const std::int64_t before : {10 * kMs, 1000 * kMs}) {
        std::vector<Judged> withoutWaits;
        for (const bool secondWaits : {false, true}) {
            SCOPED_TRACE("the first thread waited " + std::to_string(before / kMs) + " ms before" +
                         (secondWaits ? ", the second instance waits" : ", the second instance renders"));
            KrvTest::HostThreads threads(2);
            Instance exported;
            Instance other;
            std::int64_t now = 0;
            // A block of the other instance, which the host says it renders offline, waits first.
            threads.run(0, [&] {
                const OfflineWait::Counting counting(other.waits);
                other.pace.blockBegins(RenderPace::HostSays::offline, 512, 48000.0, now, other.waits.waitedNanos());
                OfflineWait::countWaitedNanos(before);
                now += before;
            });
            ASSERT_EQ(other.waits.waitedNanos(), before);
            std::vector<Judged> judged;
            int waits = 0;
            for (int k = 0; k < 375; ++k) {
                const int thread = k % 2;
                const std::int64_t wanted = k % 10 == 9 ? 2 * kMs : 0;
                judged.push_back(block(threads, thread, exported, now, wanted));
                if (k >= 2) {
                    ASSERT_TRUE(judged.back().offline) << "block " << k;
                    ASSERT_EQ(judged.back().waited, wanted) << "block " << k;
                    waits += wanted > 0 ? 1 : 0;
                }
                // The other instance's block on the same thread, then the host's own time.
                threads.run(thread, [&] {
                    const OfflineWait::Counting counting(other.waits);
                    if (secondWaits)
                        OfflineWait::countWaitedNanos(100'000);
                });
                now += 100'000 + blockNanos / 40;
            }
            EXPECT_EQ(waits, 37);
            EXPECT_EQ(exported.waits.waitedNanos(), 37 * 2 * kMs) << "the export's own waits, and only those";
            if (secondWaits)
                EXPECT_TRUE(judged == withoutWaits) << "the other instance's waits changed the judgement";
            else
                withoutWaits = judged;
        }
    }
}

} // namespace
