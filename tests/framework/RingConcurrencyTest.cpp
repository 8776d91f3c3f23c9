// Run under ThreadSanitizer in CI: the rings and the timer with real producer and consumer threads.
#include "ManualMainThread.h"

#include "framework/events/Delegate.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/queue/MultipleWritersQueue.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "framework/timer/MainTimer.h"

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

using Sunfold::MainThread;
using Sunfold::MainTimer;

namespace {

// Compared with the final count in both ordering tests, so a lost tail fails them even when
// nothing came out of order.
constexpr std::uintptr_t kMessages = 1000000;

// Checks that values arrive as 0, 1, 2, ...
struct InOrder {
    // Plain integers are enough here: one thread drains the ring, and the results are read on that
    // same thread or after it is joined.
    std::uintptr_t expected = 0;
    std::uintptr_t outOfOrder = 0;
    bool call(void*& argument)
    {
        // A lost message shifts every later one: 0, 1, 3, 4 counts 3 and 4 as wrong. Two swapped
        // neighbours count as two, and the rest match again.
        if (reinterpret_cast<std::uintptr_t>(argument) != expected)
            ++outOfOrder;
        // Advances on a mismatch too, so it doubles as the number of calls received.
        ++expected;
        return true;
    }
};

// The number itself travels as the pointer value, so nothing is allocated or owned; the result
// must not be dereferenced.
void* arg(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

} // namespace

TEST(RingConcurrency, MillionMessagesTowardTheMainThreadArriveInOrder)
{
    InOrder sink;
    Sunfold::Delegate<InOrder> d(&sink, &InOrder::call);
    Sunfold::MainThreadRunnableQueue ring;
    std::atomic<bool> done{false};
    // Written by the producer alone and read after the join, so it needs no atomic.
    std::uint64_t refused = 0;
    std::thread audio([&] {
        MainThread::markAudioThread();
        for (std::uintptr_t i = 0; i < kMessages; ++i) {
            // The audio side never waits; this producer retries a refused message itself.
            while (!ring.post(&d, nullptr, arg(i))) {
                ++refused;
                std::this_thread::yield();
            }
        }
        // Set only after the last message was accepted; the consumer relies on that order.
        done = true;
    });
    {
        MainThread::Lock lock;
        // The flag must be read before the emptiness check. The other way round, the ring could
        // look empty, then receive its last message and the flag, and the loop would leave that
        // message behind.
        while (!done || !ring.isEmpty())
            if (ring.runAll() == 0)
                std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ(sink.expected, kMessages);
    EXPECT_EQ(sink.outOfOrder, 0u);
    // The ring counts each refused attempt, not each lost message: one message refused three times
    // before it gets in adds three on both sides.
    EXPECT_EQ(ring.droppedCount(), refused);
}

TEST(RingConcurrency, MillionMessagesTowardTheAudioThreadArriveInOrder)
{
    InOrder sink;
    Sunfold::Delegate<InOrder> d(&sink, &InOrder::call);
    Sunfold::AudioThreadRunnableQueue ring(256, std::chrono::seconds(60));
    std::atomic<int> hooked{0};
    // The test demands that this hook stays silent for the whole run.
    ring.setFullHook([&](const SimpleAsyncRunnableQueueMessage&) { ++hooked; });
    std::atomic<bool> done{false};
    std::thread audio([&] {
        MainThread::markAudioThread();
        while (!done || !ring.isEmpty())
            if (ring.runAll() == 0)
                std::this_thread::yield();
    });
    {
        MainThread::Lock lock;
        // Nothing is retried here and the result of post is ignored, so a message lost on the way
        // shows up as a final count below kMessages.
        for (std::uintptr_t i = 0; i < kMessages; ++i)
            ring.post(&d, nullptr, arg(i));
    }
    // Must come before the join, because the consumer loops until it sees the flag.
    done = true;
    audio.join();
    EXPECT_EQ(hooked, 0);
    EXPECT_EQ(sink.expected, kMessages);
    EXPECT_EQ(sink.outOfOrder, 0u);
}

TEST(RingConcurrency, TwoAudioThreadsPostingAtOnceNeverCorruptTheRing)
{
    // A host may run process calls of one instance on different threads; even overlapping
    // producers only drop (and count), they never corrupt or duplicate.
    struct Tally {
        std::atomic<std::uint64_t> sum{0}, count{0};
        bool call(void*& a)
        {
            // The sum catches what the count cannot: losing 5 while delivering 7 twice keeps the
            // count but moves the sum by 2.
            sum += reinterpret_cast<std::uintptr_t>(a);
            ++count;
            return true;
        }
    } tally;
    Sunfold::Delegate<Tally> d(&tally, &Tally::call);
    Sunfold::MainThreadRunnableQueue ring(64);
    std::atomic<std::uint64_t> postedSum{0}, posted{0};
    std::atomic<int> running{2};
    auto producer = [&] {
        MainThread::markAudioThread();
        // Starts at 1 because a message of value 0 would leave no trace in the sum.
        for (std::uintptr_t i = 1; i <= 100000; ++i)
            if (ring.post(&d, nullptr, arg(i))) {
                // Only accepted messages enter the totals, since drops are allowed here and are
                // checked separately through droppedCount.
                postedSum += i;
                ++posted;
            }
        // Follows the producer's last post, so a zero seen by the drain loop means that only the
        // ring itself can still hold messages.
        --running;
    };
    std::thread a(producer), b(producer);
    while (running > 0 || !ring.isEmpty())
        ring.runAll();
    a.join();
    b.join();
    EXPECT_EQ(tally.count, posted);
    EXPECT_EQ(tally.sum, postedSum);
    // Each of the 2 x 100000 attempts must end up either posted or dropped, never both or neither.
    EXPECT_EQ(posted + ring.droppedCount(), 200000u);
}

TEST(RingConcurrency, ManyWritersOneReaderLosesNothing)
{
    struct Queue : MultipleWritersQueue<std::uint32_t> {
        Queue() : MultipleWritersQueue(128, false) {}
    } q;
    constexpr std::uint32_t kWriters = 4, kEach = 50000;
    std::vector<std::thread> writers;
    for (std::uint32_t w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // The value carries its writer and its position: item 7 of writer 2 is 2 * 50000 + 7 =
            // 100007, and 100007 / 50000 gives writer 2 back.
            for (std::uint32_t i = 0; i < kEach; ++i)
                q.push(w * kEach + i);
        });
    std::vector<std::uint32_t> last(kWriters, 0);
    // Needed because last starts at 0: the first value of writer 0 is also 0 and would otherwise
    // count as misordered.
    std::vector<bool> seenAny(kWriters, false);
    std::uint32_t received = 0, misordered = 0;
    // Ends on the count alone, so all 4 x 50000 = 200000 values must arrive before the checks
    // below run.
    while (received < kWriters * kEach) {
        std::uint32_t v;
        if (!q.tryPop(v)) {
            std::this_thread::yield();
            continue;
        }
        const std::uint32_t w = v / kEach;
        // Order is only required within one writer, as the writers interleave freely. Using <=
        // also catches a value delivered twice in a row.
        if (seenAny[w] && v <= last[w])
            ++misordered;
        seenAny[w] = true;
        last[w] = v;
        ++received;
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(misordered, 0u);
    // A surplus copy left over after the expected count would show here.
    EXPECT_TRUE(q.isEmpty());
}

TEST(RingConcurrency, GlobalQueueFedByWorkersWhileThePumpThreadDrains)
{
    {
        MainThread::Lock lock;
        // Creates the queue under the lock before any worker asks for it.
        Sunfold::GlobalEventsQueue::instance();
    }
    // Declared first, so it is destroyed last, after the lock at the end of the test has been
    // released.
    MainThread::PumpUser pumpUser;
    Poco::BasicEvent<const int> event;
    struct Count {
        std::atomic<int> n{0};
        // Latches: one call off the main thread marks the whole run.
        std::atomic<bool> offMain{false};
        void on(const void*, const int&)
        {
            if (!MainThread::isMainThread())
                offMain = true;
            ++n;
        }
    } count;
    event += Poco::delegate(&count, &Count::on);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = 0; i < 5000; ++i)
                Sunfold::GlobalEventsQueue::instance(true)->notify(event, nullptr, i);
        });
    for (auto& t : workers)
        t.join();
    // Joined workers have queued all 4 x 5000 notifications, but delivery happens on another
    // thread, so the count is polled.
    EXPECT_TRUE(KrvTest::eventually([&] { return count.n == 20000; }));
    EXPECT_FALSE(count.offMain);
    MainThread::Lock lock;
    // The event and its target are locals, so the link is cut under the lock before they go out of
    // scope.
    event -= Poco::delegate(&count, &Count::on);
    destroyExecutionners(nullptr);
}

TEST(RingConcurrency, TimerEntriesAddedAndRemovedFromOtherThreadsDuringPassesAreNeverLost)
{
    MainThread::setManualMode(true);
    MainTimer* timer = nullptr;
    {
        MainThread::Lock lock;
        timer = MainTimer::instance();
    }
    constexpr int kThreads = 3, kEach = 2000;
    struct OneShot {
        std::atomic<int> calls{0};
        bool fire(void*&)
        {
            ++calls;
            // False ends the entry after one call, which is why exactly one call per object is
            // expected however many passes run.
            return false;
        }
    };
    struct Forever {
        // Always asks to stay, so only removeEntry takes this entry out.
        bool fire(void*&) { return true; }
    };
    // The delegates hold raw pointers to these objects; the vector keeps them alive until after
    // destroyExecutionners.
    std::vector<std::unique_ptr<OneShot>> shots(kThreads * kEach);
    for (auto& s : shots)
        s = std::make_unique<OneShot>();
    std::vector<std::unique_ptr<Forever>> churn(kThreads);
    for (auto& c : churn)
        c = std::make_unique<Forever>();
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own target, so its add and remove pairs never name another
            // thread's object.
            Sunfold::Delegate<Forever> churnDelegate(churn[t].get(), &Forever::fire);
            for (int i = 0; i < kEach; ++i) {
                // Gives each thread its own block of 2000: thread 2, step 5 uses index 4005.
                OneShot* s = shots[t * kEach + i].get();
                timer->addEntry(Sunfold::Delegate<OneShot>(s, &OneShot::fire), 0);
                timer->addEntry(churnDelegate, 0);
                timer->removeEntry(churnDelegate);
            }
            --running;
        });
    while (running > 0)
        MainThread::pump();
    for (auto& t : threads)
        t.join();
    // Entries added after the loop's last pass began may not have fired yet; this pass picks them
    // up once no thread can add more.
    MainThread::pump();
    int wrong = 0;
    // Counts both failures, an entry that never fired and one that fired twice.
    for (auto& s : shots)
        wrong += s->calls != 1;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(timer->entryCount(), 0u);
    MainThread::Lock lock;
    destroyExecutionners(nullptr);
    // Puts the mode back so that later tests in the same process do not inherit it.
    MainThread::setManualMode(false);
}
