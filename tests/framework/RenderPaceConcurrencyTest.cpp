// The judgement of a host's render across threads: the blocks judge on the audio thread while a
// resume restarts the judgement on the main thread and the main thread reads it (a tempo event
// asks whether the render is offline), and a second thread that calls a block at the same moment
// (a host's fault) leaves the judgement as it was. The product's offline waits count in one union,
// whatever instance and thread made them, and time two threads waited at once counts once: an
// export's judgement across a host's threads, beside other instances that wait. Run under
// ThreadSanitizer too.
#include "framework/host/RenderPace.h"
#include "framework/thread/OfflineWait.h"
#include "framework/thread/WaitUnion.h"
#include "support/HostThreads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Sunfold::OfflineWait;
using Sunfold::RenderPace;
using Sunfold::WaitUnion;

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

// The union of waits against the intervals themselves, on the test's clock: waits on up to eight
// threads begin and end at random moments (at once with another's end or begin, of no length,
// nested in another, far apart), and the total read at random moments, during a wait or between
// them, is the length of the union of what went on up to then. Seeded, 200 mixes.
TEST(WaitUnion, CountsTheTimeInWhichAnyWaitWentOnOnce)
{
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const std::int64_t origin = static_cast<std::int64_t>(random() % 1000) * 1'000'000;
        WaitUnion waits(origin);
        const int threads = 1 + static_cast<int>(random() % 8);
        // Each thread's wait going on (its begin), and every wait that ended.
        std::vector<std::int64_t> begun(static_cast<std::size_t>(threads), -1);
        std::vector<std::pair<std::int64_t, std::int64_t>> ended;
        const auto unionUpTo = [&](std::int64_t now) {
            std::vector<std::pair<std::int64_t, std::int64_t>> spans = ended;
            for (const std::int64_t b : begun)
                if (b >= 0)
                    spans.emplace_back(b, now);
            std::sort(spans.begin(), spans.end());
            std::int64_t total = 0;
            std::int64_t reached = origin;
            for (const auto& [b, e] : spans) {
                const std::int64_t from = std::max(b, reached);
                if (e > from)
                    total += e - from;
                reached = std::max(reached, e);
            }
            return total;
        };
        std::int64_t now = origin;
        std::int64_t lastRead = 0;
        for (int step = 0; step < 400; ++step) {
            // Often no time between two steps (a begin at another's end), sometimes a long gap.
            const std::uint32_t gap = random() % 4;
            now += gap == 0   ? 0
                   : gap == 1 ? static_cast<std::int64_t>(random() % 1000)
                              : static_cast<std::int64_t>(random() % 50'000'000);
            const auto t = static_cast<std::size_t>(random() % static_cast<std::uint32_t>(threads));
            if (begun[t] < 0) {
                ASSERT_TRUE(waits.begin([now] { return now; }));
                begun[t] = now;
            } else {
                waits.end([now] { return now; });
                ended.emplace_back(begun[t], now);
                begun[t] = -1;
            }
            const int going =
                static_cast<int>(std::count_if(begun.begin(), begun.end(), [](std::int64_t b) { return b >= 0; }));
            ASSERT_EQ(waits.waiting(), going);
            // Read now or a little later (the clock moves on to the read).
            now += random() % 2 == 0 ? 0 : static_cast<std::int64_t>(random() % 5'000'000);
            const std::int64_t total = waits.waitedNanos([now] { return now; });
            ASSERT_EQ(total, unionUpTo(now)) << "step " << step;
            ASSERT_GE(total, lastRead) << "the total never falls";
            lastRead = total;
        }
    }
}

// A begin past kMaxWaits waits going on at once counts nothing, and the others still count.
TEST(WaitUnion, ABeginPastTheMostWaitsAtOnceCountsNothing)
{
    WaitUnion waits;
    for (std::uint64_t i = 0; i < WaitUnion::kMaxWaits; ++i)
        ASSERT_TRUE(waits.begin([] { return std::int64_t{10}; }));
    EXPECT_FALSE(waits.begin([] { return std::int64_t{20}; }));
    EXPECT_EQ(waits.waitedNanos([] { return std::int64_t{30}; }), 20);
    for (std::uint64_t i = 0; i < WaitUnion::kMaxWaits; ++i)
        waits.end([] { return std::int64_t{40}; });
    EXPECT_EQ(waits.waiting(), 0);
    EXPECT_EQ(waits.waitedNanos([] { return std::int64_t{100}; }), 30);
}

// Threads that wait at once on the steady clock, through the product's own count: the union grows
// by no more than the wall clock (two threads waiting together count once) and by no less than
// the waits of any one thread, and a reader meanwhile never sees it fall.
TEST(WaitUnion, WaitsOnSeveralThreadsAtOnceCountOnceOnTheSteadyClock)
{
    constexpr int kThreads = 4;
    constexpr int kWaits = 200;
    const std::int64_t before = OfflineWait::waitedNanos();
    const std::int64_t start = OfflineWait::steadyNanos();
    std::atomic<bool> done{false};
    std::vector<std::int64_t> own(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kWaits; ++i) {
                const std::int64_t b = OfflineWait::steadyNanos();
                {
                    const OfflineWait::Counted counted;
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
                own[static_cast<std::size_t>(t)] += OfflineWait::steadyNanos() - b;
                std::this_thread::yield();
            }
        });
    std::int64_t seen = before;
    bool fell = false;
    std::thread reader([&] {
        while (!done.load()) {
            const std::int64_t total = OfflineWait::waitedNanos();
            fell = fell || total < seen;
            seen = std::max(seen, total);
        }
    });
    for (std::thread& t : threads)
        t.join();
    done.store(true);
    reader.join();
    const std::int64_t end = OfflineWait::steadyNanos();
    const std::int64_t waited = OfflineWait::waitedNanos() - before;
    EXPECT_FALSE(fell);
    EXPECT_LE(waited, end - start) << "waits at once counted more than once";
    // Each thread's waits lie within its own measurement of them, less a little clock reading.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_GE(waited, own[static_cast<std::size_t>(t)] * 9 / 10) << "thread " << t;
}

// One block of an instance on a host's thread, as the shell makes it, on the test's clock: judged
// with the product's waits so far; then a wait of up to `wanted` while the judgement lets it go on
// (counted in the product's waits, the clock moving on by it); the judgement and how long it
// waited.
struct Judged {
    bool offline = false;
    std::int64_t waited = 0;
    bool operator==(const Judged&) const = default;
};

Judged block(KrvTest::HostThreads& threads, int thread, RenderPace& pace, WaitUnion& waits, std::int64_t& now,
             std::int64_t wanted)
{
    Judged judged;
    threads.run(thread, [&] {
        pace.blockBegins(RenderPace::HostSays::nothing, 512, 48000.0, now, waits.waitedNanos([&] { return now; }));
        judged.offline = pace.offline();
        while (judged.waited < wanted && pace.mayWaitAt(now + judged.waited))
            judged.waited += 100'000;
        if (judged.waited > 0) {
            waits.begin([&] { return now; });
            now += judged.waited;
            waits.end([&] { return now; });
        }
    });
    return judged;
}

// One instance's export of 4 s at 40 times real time, its blocks alternating between two threads,
// one of which waited far longer before (in another instance's block: 10 ms, 1 s): judged offline
// from its third block on, and its own waits (2 ms at every tenth block, on either thread) let
// through whole. A second instance's blocks on the same threads between the first's wait too (at
// every seventh, 15 ms: longer than the audio of a block, as a stream late in another track makes
// the host call every track's next block that much later): the first's judgement is the same as
// when the second one takes no time, and no block of it plays as one that came at real-time pace.
TEST(RenderPaceAcrossThreads, AnExportWhoseBlocksAlternateBetweenThreadsBesideAnotherThatWaitsWaitsAsOnOne)
{
    constexpr std::int64_t kMs = 1'000'000;
    const std::int64_t blockNanos = std::llround(512 * 1e9 / 48000.0);
    for (const std::int64_t before : {10 * kMs, 1000 * kMs}) {
        std::vector<Judged> withoutWaits;
        for (const bool secondWaits : {false, true}) {
            SCOPED_TRACE("the first thread waited " + std::to_string(before / kMs) + " ms before" +
                         (secondWaits ? ", the second instance waits" : ", the second instance takes no time"));
            KrvTest::HostThreads threads(2);
            WaitUnion waits;
            RenderPace exported;
            RenderPace other;
            std::int64_t now = 0;
            // A block of the other instance, which the host says it renders offline, waits first.
            threads.run(0, [&] {
                other.blockBegins(
                    RenderPace::HostSays::offline, 512, 48000.0, now, waits.waitedNanos([&] { return now; }));
                waits.begin([&] { return now; });
                now += before;
                waits.end([&] { return now; });
            });
            std::vector<Judged> judged;
            int waited = 0;
            for (int k = 0; k < 375; ++k) {
                const int thread = k % 2;
                const std::int64_t wanted = k % 10 == 9 ? 2 * kMs : 0;
                judged.push_back(block(threads, thread, exported, waits, now, wanted));
                if (k >= 2) {
                    ASSERT_TRUE(judged.back().offline) << "block " << k;
                    ASSERT_EQ(judged.back().waited, wanted) << "block " << k;
                    waited += wanted > 0 ? 1 : 0;
                }
                // The other instance's block on the same thread, then the host's own time.
                threads.run(thread, [&] {
                    other.blockBegins(
                        RenderPace::HostSays::nothing, 512, 48000.0, now, waits.waitedNanos([&] { return now; }));
                    if (secondWaits && k % 7 == 3) {
                        waits.begin([&] { return now; });
                        now += 15 * kMs;
                        waits.end([&] { return now; });
                    }
                });
                now += 100'000 + blockNanos / 40;
            }
            EXPECT_EQ(waited, 37);
            if (secondWaits)
                EXPECT_TRUE(judged == withoutWaits) << "the other instance's waits changed the judgement";
            else
                withoutWaits = judged;
        }
    }
}

} // namespace
