/*
 * Exercises the queues that carry calls and events between threads: the per-instance rings toward
 * the audio and main threads, the multiple-writers ring, and the global events queue that the main
 * timer drains. Calls carry a small integer as their argument, so a recorder can show which ones
 * ran, in what order and on which thread. Tests on the manual main thread fixture post first and
 * then call pump() to make a timer pass happen, so what was delivered before and after it can be
 * compared. The last tests follow data source notifications and audio thread calls through the
 * same queues.
 */
#include "ManualMainThread.h"

#include "framework/events/Delegate.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/platform/MessageBox.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/queue/MultipleWritersQueue.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "framework/timer/MainTimer.h"
#include "framework/ui/IAbstractDataSource.h"

#include <Poco/BasicEvent.h>
#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/Tuple.h>

#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <vector>

using Sunfold::GlobalEventsQueue;
using Sunfold::MainThread;
using Sunfold::MainTimer;

namespace {

// Records the argument of every deferred call it receives.
struct Recorder {
    std::vector<std::uintptr_t> seen;
    std::vector<bool> onMain;
    bool throwOn13 = false;
    bool call(void*& argument)
    {
        // The argument is a number stored in the pointer's bits by arg(), so it is converted back
        // and not dereferenced.
        const auto value = reinterpret_cast<std::uintptr_t>(argument);
        seen.push_back(value);
        onMain.push_back(MainThread::isMainThread());
        // The value is recorded before the throw, so a failing call still shows up in seen.
        if (throwOn13 && value == 13)
            throw Poco::RuntimeException("thirteen");
        return true;
    }
};

void* arg(std::uintptr_t v) { return reinterpret_cast<void*>(v); }

class MessageCapture {
public:
    MessageCapture()
    {
        // Setting a sink hands back the one it replaces, which the destructor puts back so that
        // later tests report as before. The lambda holds this, so the capture has to stay at one
        // address while it is installed.
        previous_ = Sunfold::setMessageSink([this](const Sunfold::MessageBoxRequest& r) { messages.push_back(r); });
    }
    ~MessageCapture() { Sunfold::setMessageSink(previous_); }
    std::vector<Sunfold::MessageBoxRequest> messages;

private:
    Sunfold::MessageSink previous_;
};

} // namespace

// ---- The instance rings ----

TEST(InstanceRings, RingOf256HoldsExactly255Messages)
{
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    std::vector<SimpleAsyncRunnableQueueMessage> hooked;
    // With a wait budget of zero, a post to a full ring fails at once instead of waiting for a
    // consumer that this single-threaded test does not have.
    Sunfold::AudioThreadRunnableQueue toAudio(256, std::chrono::milliseconds(0));
    toAudio.setFullHook([&](const SimpleAsyncRunnableQueueMessage& m) { hooked.push_back(m); });
    for (std::uintptr_t i = 0; i < 255; ++i)
        ASSERT_TRUE(toAudio.post(&d, nullptr, arg(i)));
    EXPECT_EQ(toAudio.size(), 255u);
    EXPECT_TRUE(hooked.empty());

    EXPECT_FALSE(toAudio.post(&d, nullptr, arg(255)));
    ASSERT_EQ(hooked.size(), 1u);
    EXPECT_EQ(hooked[0].argument, arg(255));
    EXPECT_EQ(hooked[0].delegate, &d);

    // Running one call frees one slot. Argument 0 leaves, 256 takes the room, and runAll() then
    // finds 1 to 254 plus 256, which is 255 calls. The rejected 255 appears nowhere.
    EXPECT_TRUE(toAudio.runOne());
    EXPECT_TRUE(toAudio.post(&d, nullptr, arg(256)));
    EXPECT_EQ(toAudio.runAll(), 255u);
    ASSERT_EQ(r.seen.size(), 256u);
    for (std::uintptr_t i = 0; i < 255; ++i)
        EXPECT_EQ(r.seen[i], i);
    EXPECT_EQ(r.seen.back(), 256u);
}

TEST(InstanceRings, RingTowardTheMainThreadDropsAndCountsWhenFull)
{
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    Sunfold::MainThreadRunnableQueue toMain(256);
    MainThread::markAudioThread();
    for (std::uintptr_t i = 0; i < 258; ++i)
        toMain.post(&d, nullptr, arg(i));
    // The mark belongs to the thread, so it is cleared before this same thread goes on to act as
    // the consumer and to run later tests.
    MainThread::clearAudioThreadMark();
    // Of 258 posts the first 255 fit, so arguments 255, 256 and 257 are dropped and the last one
    // to run is 254.
    EXPECT_EQ(toMain.droppedCount(), 3u);
    EXPECT_EQ(toMain.runAll(), 255u);
    EXPECT_EQ(r.seen.back(), 254u);
    EXPECT_EQ(toMain.capacity(), 256u);
    EXPECT_EQ(Sunfold::MainThreadRunnableQueue().capacity(), 10240u);
    EXPECT_EQ(Sunfold::AudioThreadRunnableQueue().capacity(), 256u);
}

TEST(InstanceRings, DefaultFullHookReportsThroughTheMessageSinkAndDrops)
{
    MessageCapture capture;
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    // A ring of 2 holds one message, so the second post already finds it full. No hook is set
    // here, which leaves the default one to report.
    Sunfold::AudioThreadRunnableQueue toAudio(2, std::chrono::milliseconds(0));
    EXPECT_TRUE(toAudio.post(&d, nullptr, arg(1)));
    EXPECT_FALSE(toAudio.post(&d, nullptr, arg(2)));
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].caption, "Korvu Engine");
    EXPECT_EQ(toAudio.droppedCount(), 1u);
    toAudio.runAll();
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{1}));
}

TEST(InstanceRings, PosterWaitsForTheConsumerWithinItsBudget)
{
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    // The 60 seconds are an upper limit, not a delay: the post goes through as soon as the
    // consumer has made room. A long limit keeps a slow machine from failing the test.
    Sunfold::AudioThreadRunnableQueue toAudio(2, std::chrono::seconds(60));
    bool hooked = false;
    toAudio.setFullHook([&](const SimpleAsyncRunnableQueueMessage&) { hooked = true; });
    ASSERT_TRUE(toAudio.post(&d, nullptr, arg(1)));
    std::thread consumer([&] {
        // Exactly one call is taken, enough to let the blocked post in. Argument 2 stays in the
        // ring until the runAll() after the join, so the two threads do not write to the recorder
        // at the same time.
        KrvTest::eventually([&] { return toAudio.runOne(); });
    });
    EXPECT_TRUE(toAudio.post(&d, nullptr, arg(2))); // full until the consumer takes the first
    consumer.join();
    EXPECT_FALSE(hooked);
    toAudio.runAll();
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{1, 2}));
}

TEST(InstanceRings, RunOrPostOnTheConsumerThreadCallsAtOnce)
{
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    Sunfold::MainThreadRunnableQueue toMain(16);
    {
        // Holding the lock makes this thread count as the main thread, which is the consumer of
        // this ring, so the call runs in place and nothing is queued.
        MainThread::Lock lock;
        toMain.runOrPost(&d, nullptr, arg(7));
    }
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{7}));
    EXPECT_TRUE(toMain.isEmpty());

    std::thread([&] {
        // A thread marked as audio is not the consumer of the main thread's ring, so the call with
        // 8 is queued and seen keeps its single entry.
        MainThread::markAudioThread();
        toMain.runOrPost(&d, nullptr, arg(8));
    }).join();
    EXPECT_EQ(r.seen.size(), 1u);
    EXPECT_EQ(toMain.size(), 1u);

    Sunfold::AudioThreadRunnableQueue toAudio(16);
    // The same rule in the other direction: once marked, this thread is the consumer of the audio
    // ring and the call runs in place.
    MainThread::markAudioThread();
    toAudio.runOrPost(&d, nullptr, arg(9));
    MainThread::clearAudioThreadMark();
    EXPECT_TRUE(toAudio.isEmpty());
    EXPECT_EQ(r.seen.back(), 9u);
}

TEST(InstanceRings, EmptyRingAndThrowingCalls)
{
    Recorder r;
    r.throwOn13 = true;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    Sunfold::MainThreadRunnableQueue toMain(16);
    EXPECT_FALSE(toMain.runOne());
    toMain.post(&d, nullptr, arg(12));
    toMain.post(&d, nullptr, arg(13));
    toMain.post(nullptr, nullptr, arg(99)); // no delegate: skipped
    toMain.post(&d, nullptr, arg(14));
    // The count is of messages taken, not of calls that succeeded: the one that throws and the one
    // without a delegate both count, giving 4 for three recorded values.
    EXPECT_EQ(toMain.runAll(), 4u);
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{12, 13, 14}));
}

// ---- The multiple-writers ring ----

namespace {
// Replaces the wait with a pop on the pushing thread, so a full queue can be tested without a
// second thread. Both the number of waits and the popped items are kept for checking.
struct CountingQueue : MultipleWritersQueue<int> {
    using MultipleWritersQueue::MultipleWritersQueue;
    int waits = 0;
    void waitWhileFull() override
    {
        ++waits;
        int item = -1;
        if (tryPop(item)) // make room, as the owner's hook would by draining
            popped.push_back(item);
    }
    std::vector<int> popped;
};
} // namespace

TEST(MultipleWritersQueue, HoldsCapacityMinusOneThenCallsTheWaitHook)
{
    CountingQueue q(4, true);
    for (int i = 0; i < 3; ++i)
        q.push(i);
    EXPECT_EQ(q.waits, 0);
    EXPECT_EQ(q.size(), 3u);
    // Items 0, 1 and 2 fill the three usable slots of 4. This push calls the hook once, the hook
    // pops 0, and 3 then fits behind 1 and 2.
    q.push(3);
    EXPECT_EQ(q.waits, 1);
    EXPECT_EQ(q.popped, (std::vector<int>{0}));
    std::vector<int> rest;
    int v;
    while (q.tryPop(v))
        rest.push_back(v);
    EXPECT_EQ(rest, (std::vector<int>{1, 2, 3}));
    // Signalling: one count per push.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(q.semaphore().tryWait(0));
    // The four pushes left four counts although the items were already popped, so tryPop() does
    // not touch the semaphore.
    EXPECT_FALSE(q.semaphore().tryWait(0));
}

TEST(MultipleWritersQueue, RejectsUselessCapacities)
{
    // One slot is kept free to tell full from empty, so a capacity of 1 could not hold a single
    // item.
    EXPECT_THROW(MultipleWritersQueue<int>(1, false), Poco::InvalidArgumentException);
    EXPECT_THROW(::LockFreeQueue<int>(0), Poco::InvalidArgumentException);
}

// ---- The global events queue ----

namespace {

struct EventSink {
    std::vector<float> values;
    std::vector<bool> onMain;
    void onFloat(const void*, const float& v)
    {
        values.push_back(v);
        onMain.push_back(MainThread::isMainThread());
    }
    std::vector<std::string> texts;
    void onText(const void*, std::string& s) { texts.push_back(s); }
    void onThrow(const void*, const float&) { throw Poco::RuntimeException("handler failed"); }
};

class GlobalQueueTest : public KrvTest::ManualMainThread {
protected:
    GlobalEventsQueue& queue() { return *GlobalEventsQueue::instance(); }
};

} // namespace

TEST_F(GlobalQueueTest, GetterAddsOneDrainEntry)
{
    EXPECT_EQ(MainTimer::instance()->countEntries(queue().drainDelegate()), 1u);
}

TEST_F(GlobalQueueTest, EventPostedFromAWorkerIsDeliveredOnTheNextPumpOnTheMainThread)
{
    Poco::BasicEvent<const float> tempo;
    EventSink sink;
    tempo += Poco::delegate(&sink, &EventSink::onFloat);
    // The queue is fetched here so that it already exists, created on the main thread, before the
    // worker posts to it.
    GlobalEventsQueue* q = &queue();
    std::thread([&] {
        EXPECT_FALSE(MainThread::isMainThread());
        q->notify(tempo, nullptr, 120.5f);
    }).join();
    EXPECT_TRUE(sink.values.empty());
    pump();
    ASSERT_EQ(sink.values.size(), 1u);
    EXPECT_EQ(sink.values[0], 120.5f);
    EXPECT_TRUE(sink.onMain[0]);
    tempo -= Poco::delegate(&sink, &EventSink::onFloat);
}

TEST_F(GlobalQueueTest, OnTheMainThreadRaisesAtOnceUnlessForcedAsync)
{
    Poco::BasicEvent<const float> tempo;
    Poco::BasicEvent<std::string> script;
    EventSink sink;
    tempo += Poco::delegate(&sink, &EventSink::onFloat);
    script += Poco::delegate(&sink, &EventSink::onText);
    queue().notify(tempo, nullptr, 90.0f);
    EXPECT_EQ(sink.values.size(), 1u);
    // The last argument forces queuing even on the main thread, so 91 waits for the pump while 90
    // above was raised inside notify().
    queue().notify(tempo, nullptr, 91.0f, true);
    std::string code = "main();";
    queue().notify(script, nullptr, code, true);
    code.clear(); // the queued copy is independent
    EXPECT_EQ(sink.values.size(), 1u);
    pump();
    EXPECT_EQ(sink.values, (std::vector<float>{90.0f, 91.0f}));
    EXPECT_EQ(sink.texts, (std::vector<std::string>{"main();"}));
    tempo -= Poco::delegate(&sink, &EventSink::onFloat);
    script -= Poco::delegate(&sink, &EventSink::onText);
}

TEST_F(GlobalQueueTest, ThrowingRunnableDoesNotStopTheDrain)
{
    Poco::BasicEvent<const float> bad, good;
    EventSink sink;
    bad += Poco::delegate(&sink, &EventSink::onThrow);
    good += Poco::delegate(&sink, &EventSink::onFloat);
    queue().notify(bad, nullptr, 1.0f, true);
    queue().notify(good, nullptr, 2.0f, true);
    // A runnable whose handler throws still counts as run and is removed, so the next call reaches
    // the good event and the third finds the queue empty.
    EXPECT_TRUE(queue().runOne());
    EXPECT_TRUE(queue().runOne());
    EXPECT_FALSE(queue().runOne());
    EXPECT_EQ(sink.values, (std::vector<float>{2.0f}));
    bad -= Poco::delegate(&sink, &EventSink::onThrow);
    good -= Poco::delegate(&sink, &EventSink::onFloat);
}

TEST_F(GlobalQueueTest, SuspendThenResumeRunsWhatIsPendingAndLeavesOneDrainEntry)
{
    Poco::BasicEvent<const float> e;
    EventSink sink;
    e += Poco::delegate(&sink, &EventSink::onFloat);
    // resume() adds an entry without looking for an existing one, so the count goes from 1 to 2.
    // suspend() has to remove both, and it runs the pending 3.0 itself. The 4.0 posted afterwards
    // waits for the next resume and pump.
    queue().resume(); // two drain entries now
    EXPECT_EQ(MainTimer::instance()->countEntries(queue().drainDelegate()), 2u);
    queue().notify(e, nullptr, 3.0f, true);
    queue().suspend();
    EXPECT_EQ(sink.values.size(), 1u);
    EXPECT_EQ(MainTimer::instance()->countEntries(queue().drainDelegate()), 0u);
    queue().notify(e, nullptr, 4.0f, true);
    pump();
    EXPECT_EQ(sink.values.size(), 1u); // suspended: nothing drains
    queue().resume();
    EXPECT_EQ(MainTimer::instance()->countEntries(queue().drainDelegate()), 1u);
    pump();
    EXPECT_EQ(sink.values, (std::vector<float>{3.0f, 4.0f}));
    e -= Poco::delegate(&sink, &EventSink::onFloat);
}

TEST_F(GlobalQueueTest, MainThreadPosterThatFindsTheQueueFullDrainsItItself)
{
    Poco::BasicEvent<const float> e;
    EventSink sink;
    e += Poco::delegate(&sink, &EventSink::onFloat);
    // The queue holds kCapacity - 1 runnables, so the next post finds it full and drains them all
    // on the spot, since no other thread would. The remaining 6 of kCapacity + 5 wait for the
    // pump, and the order is kept across both drains.
    const int total = static_cast<int>(GlobalEventsQueue::kCapacity) + 5;
    for (int i = 0; i < total; ++i)
        queue().notify(e, nullptr, static_cast<float>(i), true);
    EXPECT_EQ(sink.values.size(), GlobalEventsQueue::kCapacity - 1);
    pump();
    ASSERT_EQ(sink.values.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(sink.values[i], static_cast<float>(i));
    e -= Poco::delegate(&sink, &EventSink::onFloat);
}

TEST_F(GlobalQueueTest, RunnableThatPostsAgainRunsAtTheNextPassNotForever)
{
    Poco::BasicEvent<const float> e;
    int calls = 0;
    struct Again {
        Poco::BasicEvent<const float>* e;
        int* calls;
        // Posting from inside the handler is forced async. A pass that also took runnables added
        // while it runs would never end, which is why each pump is expected to raise calls by one.
        void on(const void*, const float&) { ++*calls; GlobalEventsQueue::instance()->notify(*e, nullptr, 0.0f, true); }
    } again{&e, &calls};
    e += Poco::delegate(&again, &Again::on);
    queue().notify(e, nullptr, 0.0f, true);
    pump();
    EXPECT_EQ(calls, 1);
    pump();
    EXPECT_EQ(calls, 2);
    e -= Poco::delegate(&again, &Again::on);
    // The second pump left one more runnable queued for the local event e. It is run now, after
    // the handler was removed, so it posts nothing new and does not outlive the event.
    queue().runAll();
}

TEST_F(GlobalQueueTest, TeardownDeletesQueuedRunnablesWithoutRunningThem)
{
    Poco::BasicEvent<const float> e;
    EventSink sink;
    e += Poco::delegate(&sink, &EventSink::onFloat);
    queue().notify(e, nullptr, 1.0f, true);
    // The sink is still subscribed at this point, so its empty list shows that the queued runnable
    // was discarded and not raised.
    destroyExecutionners(nullptr);
    EXPECT_TRUE(sink.values.empty());
    // Passing true asks for an existing instance, so the getter returns null here instead of
    // creating a new queue.
    EXPECT_EQ(GlobalEventsQueue::instance(true), nullptr);
    EXPECT_EQ(MainTimer::instance(true), nullptr);
    e -= Poco::delegate(&sink, &EventSink::onFloat);
}

// ---- Data sources ----

namespace {
struct Rows : Sunfold::IAbstractDataSource {
    int rows = 0;
    int getNumRows() override { return rows; }
    void later() { notifySizeChangedLater(); }
};
struct SizeSink {
    std::vector<int> sizes;
    void on(const void*, const int& n) { sizes.push_back(n); }
};
using DataSourceTest = KrvTest::ManualMainThread;
} // namespace

TEST_F(DataSourceTest, SizeChangeIsRaisedAtOnceOnTheMainThreadElsePostedThere)
{
    Rows rows;
    SizeSink sink;
    rows.sizeChanged += Poco::delegate(&sink, &SizeSink::on);
    rows.rows = 3;
    rows.notifySizeChanged();
    EXPECT_EQ(sink.sizes, (std::vector<int>{3}));
    // Creates the queue on the main thread before the worker needs it.
    GlobalEventsQueue::instance();
    std::thread([&] { rows.rows = 5; rows.notifySizeChanged(); }).join();
    EXPECT_EQ(sink.sizes.size(), 1u);
    pump();
    EXPECT_EQ(sink.sizes, (std::vector<int>{3, 5}));
    rows.rows = 8;
    rows.later();
    // The deferred form does not raise at once even on the main thread, unlike notifySizeChanged()
    // above.
    EXPECT_EQ(sink.sizes.size(), 2u);
    pump();
    pump();
    EXPECT_EQ(sink.sizes, (std::vector<int>{3, 5, 8}));
    rows.sizeChanged -= Poco::delegate(&sink, &SizeSink::on);
}

TEST_F(DataSourceTest, DestroyedSourceRemovesItsDeferredNotification)
{
    // Declared outside the block so that it outlives the source and could still record a late
    // notification.
    SizeSink sink;
    {
        Rows rows;
        rows.sizeChanged += Poco::delegate(&sink, &SizeSink::on);
        rows.later();
    }
    pump();
    EXPECT_TRUE(sink.sizes.empty());
}

TEST_F(DataSourceTest, NotificationPostedForASourceThatIsGoneIsDropped)
{
    // A model rescanned on a worker and destroyed on the main thread before the next pass; a new
    // model then takes the same memory, as the allocator is free to arrange.
    alignas(Rows) unsigned char storage[sizeof(Rows)];
    GlobalEventsQueue::instance();
    SizeSink oldSink, newSink;
    Rows* rows = new (storage) Rows;
    rows->sizeChanged += Poco::delegate(&oldSink, &SizeSink::on);
    rows->rows = 4;
    std::thread([&] { rows->notifySizeChanged(); }).join();
    rows->~Rows();

    // The pending notification was posted for this very address, so telling sources apart by
    // pointer alone would deliver it to newSink.
    rows = new (storage) Rows;
    rows->sizeChanged += Poco::delegate(&newSink, &SizeSink::on);
    pump();
    EXPECT_TRUE(oldSink.sizes.empty());
    EXPECT_TRUE(newSink.sizes.empty()); // the old model's notification reaches no one
    rows->~Rows();
}

// ---- Calls for the audio thread through the hub ----

namespace {
struct HostWithRings : Sunfold::IHostPlugin {
    float getSampleRate() const override { return 48000.0f; }
    std::uint32_t getBlockSize() const override { return 64; }
    float getOversamplingFactor() const override { return 1.0f; }
    float getTempo() const override { return 120.0f; }
    Sunfold::AudioThreadRunnableQueue* getAudioThreadQueue() override { return &toAudio; }
    Sunfold::MainThreadRunnableQueue* getMainThreadQueue() override { return &toMain; }
    Sunfold::AudioThreadRunnableQueue toAudio;
    Sunfold::MainThreadRunnableQueue toMain;
};
// Leaves the queue getters at their inherited versions, so the hub finds no audio ring to post to.
struct BareHost : Sunfold::IHostPlugin {
    float getSampleRate() const override { return 48000.0f; }
    std::uint32_t getBlockSize() const override { return 64; }
    float getOversamplingFactor() const override { return 1.0f; }
    float getTempo() const override { return 120.0f; }
};
} // namespace

TEST(RunOnAudioThread, MainThreadPostsAndTheNextBlockRunsTheCall)
{
    HostWithRings host;
    Sunfold::LocalEvents hub(&host);
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    {
        MainThread::Lock lock;
        hub.runOnAudioThread(&d, &hub, arg(1));
    }
    EXPECT_TRUE(r.seen.empty());
    std::thread([&] {
        // The shell's block: mark the thread, drain the ring, then calls made here run at once.
        MainThread::markAudioThread();
        host.toAudio.runAll();
        // This call comes after the drain, so the order is 1 then 2, and it bypasses the ring,
        // which therefore ends up empty.
        hub.runOnAudioThread(&d, &hub, arg(2));
    }).join();
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{1, 2}));
    EXPECT_TRUE(host.toAudio.isEmpty());
}

TEST(RunOnAudioThread, HostWithoutAnAudioSideRunsTheCallAtOnce)
{
    BareHost host;
    Sunfold::LocalEvents hub(&host);
    Recorder r;
    Sunfold::Delegate<Recorder> d(&r, &Recorder::call);
    // With no ring and no thread mark, the call runs inside runOnAudioThread() on the calling
    // thread, so r can be checked straight away.
    hub.runOnAudioThread(&d, nullptr, arg(5));
    EXPECT_EQ(r.seen, (std::vector<std::uintptr_t>{5}));
    EXPECT_EQ(host.getAudioThreadQueue(), nullptr);
}
