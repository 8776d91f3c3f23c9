// How the shell carries calls between threads: parameter notifications by the road of the calling
// thread, the tempo from the host's time info, the two instance rings when they are full, what a
// block meets of a host's own change or close, and a parameter call while the main thread is busy.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace ShellTest {
namespace {

using ShellThreads = ShellFixture;
using Change = Sunfold::LocalEvents::ParameterChange;

std::size_t globalQueueSize()
{
    Sunfold::GlobalEventsQueue* queue = Sunfold::GlobalEventsQueue::instance(true);
    return queue != nullptr ? queue->size() : 0;
}

TEST_F(ShellThreads, ParameterNotificationTakesTheRoadOfTheCallingThread)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    process(effect, 16); // marks the audio thread
    EventProbe<const Change> changes(shell->getEvents()->parameterChanged);
    const auto mainThread = std::this_thread::get_id();

    // An unmarked host thread while suspended: it holds the main lock while it sets, the event is
    // raised at once. (Resumed, it goes without the main lock: the event is queued, as for the
    // worker below.)
    dispatch(effect, effMainsChanged, 0, 0);
    std::thread host([&] { effect->setParameter(effect, 0, 0.25f); });
    const auto hostThread = host.get_id();
    host.join();
    dispatch(effect, effMainsChanged, 0, 1);
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.threads()[0], hostThread);
    EXPECT_EQ(changes.values()[0].get<1>(), 0.25f);

    // The marked audio thread: through the ring toward the main thread, delivered at the next pump
    // with the value current then.
    audio_->run([&] {
        effect->setParameter(effect, 0, 0.5f);
        effect->setParameter(effect, 0, 0.625f);
    });
    EXPECT_EQ(shell->active()->getParameter(0), 0.625f) << "the engine value is set on the calling thread";
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_EQ(shell->getMainThreadQueue()->size(), 2u);
    EXPECT_EQ(globalQueueSize(), 0u);
    pump();
    ASSERT_EQ(changes.count(), 3u);
    EXPECT_EQ(changes.values()[1].get<1>(), 0.625f);
    EXPECT_EQ(changes.values()[2].get<1>(), 0.625f);
    EXPECT_EQ(changes.threads()[1], mainThread);

    // A worker of the plug-in that calls the shell directly: through the global events queue.
    std::thread([&] { shell->setParameter(2, 0.75f); }).join();
    EXPECT_EQ(changes.count(), 3u);
    EXPECT_EQ(globalQueueSize(), 1u);
    pump();
    ASSERT_EQ(changes.count(), 4u);
    EXPECT_EQ(changes.values()[3].get<0>(), 2);
    EXPECT_EQ(changes.values()[3].get<1>(), 0.75f);
    EXPECT_EQ(changes.threads()[3], mainThread);
    for (const void* sender : changes.senders())
        EXPECT_EQ(sender, static_cast<const Sunfold::VstPlugin*>(shell));
    EXPECT_TRUE(hostCalls(audioMasterAutomate).empty()) << "the host's own sets are not sent back";
}

TEST_F(ShellThreads, DispatcherTakesTheMainLockAsTheThreadRequires)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    char what[] = "receiveVstEvents";
    VstEvents none{};

    // An unmarked host thread holds the main lock for every opcode but effProcessEvents.
    std::thread([&] {
        effect->dispatcher(effect, effCanDo, 0, 0, what, 0.0f);
        effect->dispatcher(effect, effProcessEvents, 0, 0, &none, 0.0f);
    }).join();
    EXPECT_TRUE(shell->canDoOnMainThread);
    EXPECT_FALSE(shell->eventsOnMainThread);

    // A thread that has processed takes it only for the lifecycle and state opcodes.
    process(effect, 16);
    audio_->run([&] {
        effect->dispatcher(effect, effCanDo, 0, 0, what, 0.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 256, nullptr, 0.0f);
    });
    EXPECT_FALSE(shell->canDoOnMainThread);
    EXPECT_TRUE(shell->blockSizeOnMainThread);
}

TEST_F(ShellThreads, HostIdleCallsPumpTheMainTimer)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    process(effect, 16);
    EventProbe<const Change> changes(shell->getEvents()->parameterChanged);
    audio_->run([&] { effect->setParameter(effect, 0, 0.5f); });
    EXPECT_EQ(changes.count(), 0u);
    dispatch(effect, effEditIdle);
    EXPECT_EQ(changes.count(), 1u);
    audio_->run([&] { effect->setParameter(effect, 0, 0.25f); });
    dispatch(effect, effIdle);
    EXPECT_EQ(changes.count(), 2u);
}

TEST_F(ShellThreads, FullRingTowardTheMainThreadDropsAndCounts)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    process(effect, 16);
    dispatch(effect, effMainsChanged, 0, 0); // nothing drains the ring while suspended
    EventProbe<const Change> changes(shell->getEvents()->parameterChanged);
    const std::uint32_t room = shell->getMainThreadQueue()->capacity() - 1;
    EXPECT_EQ(room, 10239u);
    audio_->run([&] {
        for (std::uint32_t i = 0; i < room + 5; ++i)
            effect->setParameter(effect, 0, 0.5f);
    });
    EXPECT_EQ(shell->getMainThreadQueue()->size(), room);
    EXPECT_EQ(shell->getMainThreadQueue()->droppedCount(), 5u);
    EXPECT_EQ(changes.count(), 0u);

    dispatch(effect, effMainsChanged, 0, 1);
    pump();
    EXPECT_EQ(changes.count(), room);
}

TEST_F(ShellThreads, FullRingTowardTheAudioThreadRunsBetweenBlocks)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    process(effect, 16);
    dispatch(effect, effMainsChanged, 0, 0); // the host stops calling process

    struct Counter {
        bool call(void*& argument)
        {
            order.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
            onAudioThread.push_back(Sunfold::MainThread::isAudioThread());
            return true;
        }
        std::vector<int> order;
        std::vector<bool> onAudioThread;
    } counter;
    Sunfold::Delegate<Counter> delegate(&counter, &Counter::call);
    {
        Sunfold::MainThread::Lock mainThread;
        for (int i = 0; i < 300; ++i)
            shell->getEvents()->runOnAudioThread(&delegate, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    }
    // The poster did not hang: once the ring stayed full, what it held and the call ran under the
    // processing lock; the rest waits for the next block.
    ASSERT_EQ(counter.order.size(), 256u);
    dispatch(effect, effMainsChanged, 0, 1);
    process(effect, 16);
    ASSERT_EQ(counter.order.size(), 300u);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(counter.order[static_cast<std::size_t>(i)], i) << "in the order posted";
    EXPECT_TRUE(counter.onAudioThread.back());
}

TEST_F(ShellThreads, HostTempoTravelsThroughTheInstanceRing)
{
    {
        std::lock_guard<std::mutex> lock(hostLock());
        host().sendsTimeInfo = true;
        host().timeInfo.tempo = 140.0;
        host().timeInfo.flags = kVstTempoValid;
    }
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(shell->getTempo(), 140.0f);
    EventProbe<const float> tempo(shell->getEvents()->tempoChanged);
    {
        std::lock_guard<std::mutex> lock(hostLock());
        host().timeInfo.tempo = 150.0;
    }
    process(effect, 32);
    EXPECT_EQ(shell->getTempo(), 150.0f);
    EXPECT_FLOAT_EQ(shell->getInverseTempo(), 1.0f / 150.0f);
    EXPECT_EQ(tempo.count(), 0u);
    EXPECT_EQ(globalQueueSize(), 0u) << "never through the global events queue";
    EXPECT_EQ(shell->getMainThreadQueue()->size(), 1u);

    // Changes before the main thread gets to it share one notification with the latest tempo.
    for (double bpm : {151.0, 152.0, 153.0}) {
        {
            std::lock_guard<std::mutex> lock(hostLock());
            host().timeInfo.tempo = bpm;
        }
        process(effect, 32);
    }
    EXPECT_EQ(shell->getMainThreadQueue()->size(), 1u);
    pump();
    EXPECT_EQ(tempo.values(), std::vector<float>{153.0f});
    EXPECT_EQ(tempo.threads()[0], std::this_thread::get_id());

    process(effect, 32); // the same tempo: nothing
    pump();
    EXPECT_EQ(tempo.count(), 1u);
}

// ---- A host's own change, close and automation while blocks run ----

// Something a test holds another thread in until it lets it go (or a long while passes, so that a
// fault shows as a failed expectation rather than a hang).
struct Hold {
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};

    void enter()
    {
        entered = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!released.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    bool awaitEntered() const
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!entered.load() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return entered.load();
    }
};

Hold& levelQueryHold()
{
    static Hold hold;
    return hold;
}

// The test host, except that the process-level query made while the hold is armed is answered only
// once the test lets it go, as a host that answers late.
VstIntPtr lateLevelHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterGetCurrentProcessLevel && levelQueryHold().armed.exchange(false))
        levelQueryHold().enter();
    return testHost(effect, opcode, index, value, ptr, opt);
}

// A host closes the plug-in on its GUI thread while its audio thread holds a block in the host's
// process-level query (the first thing a block asks): the close waits for the block, which sees
// the close and leaves with silence, touching nothing of the plug-in (the sanitizers watch it).
TEST_F(ShellThreads, ACloseWaitsForABlockHeldInTheHostsProcessLevelQuery)
{
    Hold& hold = levelQueryHold();
    hold.armed = false;
    hold.entered = false;
    hold.released = false;
    AEffect* effect = make(kPluginJson, kParametersJson, 1, &lateLevelHost);
    start(effect);
    shellOf(effect)->active()->setParameter(TestInstrument::Level, 0.5f);
    process(effect, 64);
    open_.clear(); // closed here

    std::vector<float> left(256, 123.0f), right(256, 123.0f);
    hold.armed = true;
    std::thread block([&] {
        float* outputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, 256);
    });
    if (!hold.awaitEntered()) {
        hold.released = true;
        block.join();
        FAIL() << "the block never asked for the process level";
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f), 1);
        EXPECT_TRUE(hold.released.load()) << "the close returned while the block was inside";
        closed = true;
    });
    // The close has the time to end if it does not wait for the block.
    for (int i = 0; i < 200 && !closed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(closed.load());
    hold.released = true;
    block.join();
    closer.join();
    EXPECT_EQ(left, std::vector<float>(256, 0.0f)) << "the block left with silence";
    EXPECT_EQ(right, std::vector<float>(256, 0.0f));
}

// Holds the thread that raises a hub event (the rate or the block size, whose handlers rebuild the
// patch for it) until the test lets it go.
template <class Arg>
class HeldEvent : public Hold {
public:
    explicit HeldEvent(Poco::BasicEvent<Arg>& event) : event_(event) { event_ += Poco::delegate(this, &HeldEvent::on); }
    ~HeldEvent() { event_ -= Poco::delegate(this, &HeldEvent::on); }
    HeldEvent(const HeldEvent&) = delete;
    HeldEvent& operator=(const HeldEvent&) = delete;

    void on(const void*, Arg&)
    {
        if (armed.exchange(false))
            enter();
    }

private:
    Poco::BasicEvent<Arg>& event_;
};

// A host that changes the rate or the block size without suspending first: while the patch is
// rebuilt for it, a real-time block renders silence at once (keeping its events) instead of waiting
// for the rebuild; an offline block waits for it and renders.
TEST_F(ShellThreads, AResumedHostsRateOrSizeChangeHoldsNoRealTimeBlock)
{
    AEffect* effect = make();
    start(effect, 48000.0f, 256);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.5f);
    process(effect, 64);
    Sunfold::LocalEvents& hub = *shell->getEvents();
    HeldEvent<const float> rate(hub.sampleRateChanged);
    HeldEvent<const Poco::UInt32> size(hub.blockSizeChanged);
    struct Change {
        const char* what;
        Hold& hold;
        VstInt32 opcode;
        VstIntPtr value;
        float opt;
        bool offline;
    };
    const Change changes[] = {{"the rate in real time", rate, effSetSampleRate, 0, 44100.0f, false},
                              {"the block size in real time", size, effSetBlockSize, 512, 0.0f, false},
                              {"the rate offline", rate, effSetSampleRate, 0, 48000.0f, true},
                              {"the block size offline", size, effSetBlockSize, 256, 0.0f, true}};
    const auto levelQueries = [] { return hostCalls(audioMasterGetCurrentProcessLevel).size(); };
    for (const Change& change : changes) {
        {
            std::lock_guard<std::mutex> lock(hostLock());
            host().processLevel = change.offline ? kVstProcessLevelOffline : kVstProcessLevelRealtime;
        }
        process(effect, 64);
        shell->active()->clearLogs();
        change.hold.entered = false;
        change.hold.released = false;
        change.hold.armed = true;
        std::thread hostThread([&] { dispatch(effect, change.opcode, 0, change.value, nullptr, change.opt); });
        if (!change.hold.awaitEntered()) {
            hostThread.join();
            FAIL() << change.what << ": no rebuild";
        }
        if (!change.offline) {
            midi(3, 0x90, 60, 100);
            const Block block = process(effect, 64);
            EXPECT_FALSE(change.hold.released.load()) << change.what << ": the block waited for the rebuild";
            EXPECT_EQ(block.left, std::vector<float>(64, 0.0f)) << change.what;
            change.hold.released = true;
            hostThread.join();
            process(effect, 64);
            const auto received = shell->active()->received();
            ASSERT_EQ(received.size(), 1u) << change.what << ": the silent block's note comes with the next block";
            EXPECT_EQ(received[0].status, 0x90);
            continue;
        }
        // The block asks for the level first, then waits for the lock (the rebuild goes on once the
        // block has asked, perhaps before it waits: then it waits for nothing).
        const std::size_t asked = levelQueries();
        std::future<Block> block = std::async(std::launch::async, [&] { return process(effect, 64); });
        while (levelQueries() == asked)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        change.hold.released = true;
        hostThread.join();
        EXPECT_FLOAT_EQ(block.get().left[10], 0.5f) << change.what << ": the block waited and rendered";
    }
}

// A host's thread that is not the plug-in's main thread (a render thread before its first block,
// the host's own automation) sets a parameter while the main thread holds the main lock (a preset
// load, a script): while resumed the call goes without the main lock and returns, its value read
// back at once and its notice queued for the main thread; while suspended it holds the main lock,
// so that a chunk saved right after holds the change.
TEST_F(ShellThreads, AParameterCallFromANewThreadDoesNotWaitForTheMainThreadWhileResumed)
{
    AEffect* effect = make();
    start(effect);
    const std::size_t notices = globalQueueSize();
    std::future<void> call;
    {
        Sunfold::MainThread::Lock busy;
        call = std::async(std::launch::async, [effect] { effect->setParameter(effect, TestInstrument::Level, 0.25f); });
        ASSERT_EQ(call.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << "the call waited for the main thread";
        EXPECT_FLOAT_EQ(effect->getParameter(effect, TestInstrument::Level), 0.25f);
        EXPECT_EQ(globalQueueSize(), notices + 1) << "the notice waits for the main thread";
    }

    dispatch(effect, effMainsChanged, 0, 0);
    {
        Sunfold::MainThread::Lock busy;
        call = std::async(std::launch::async, [effect] { effect->setParameter(effect, TestInstrument::Level, 0.75f); });
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
            << "suspended, the call holds the main lock";
    }
    call.get();
    void* data = nullptr;
    const auto length = dispatch(effect, effGetChunk, 0, 0, &data);
    ASSERT_GT(length, 0);
    EXPECT_NE(std::string(static_cast<const char*>(data), static_cast<std::size_t>(length)).find("0.75"),
              std::string::npos);
}

// ---- All at once ----

class ShellThreadsAtOnce : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        Sunfold::MainThread::setManualMode(false); // the real pump thread
    }
};

// The host's GUI thread restores and saves chunks and changes the rate, size and oversampling, a
// worker of the plug-in hands in chunks and parameters, the pump thread runs the timer entries and
// the audio thread renders with events and parameter sets, all at the same time: every thread gets
// through (no lock waits on another in the reverse order) and the last chunk wins.
TEST_F(ShellThreadsAtOnce, HostThreadsWorkerPumpAndAudioDoNotBlockEachOther)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 3);
    start(effect, 48000.0f, 256);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.25f);
    const std::string saved = [&] {
        void* data = nullptr;
        const auto size = dispatch(effect, effGetChunk, 0, 0, &data);
        return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
    }();

    std::atomic<bool> hostDone{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        PluginTest::EventList events(4);
        std::vector<float> left(600), right(600), in(600, 0.1f);
        float* outputs[2] = {left.data(), right.data()};
        float* inputs[2] = {in.data(), in.data()};
        for (int block = 0; block < 400 || !hostDone.load(); ++block) {
            events.clear();
            events.add(PluginTest::midiEvent(block % 300, 0x90, 60, 100));
            effect->dispatcher(effect, effProcessEvents, 0, 0, events.get(), 0.0f);
            effect->processReplacing(effect, inputs, outputs, block % 3 == 0 ? 600 : 256);
            effect->setParameter(effect, 2, 0.001f * static_cast<float>(block % 1000));
            ++blocks;
        }
    });
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) {
            shell->setParameter(2, 0.5f);
            shell->setChunk(const_cast<char*>(saved.data()), static_cast<VstInt32>(saved.size()), false);
        }
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(saved.size()),
                           const_cast<char*>(saved.data())),
                  0);
        void* data = nullptr;
        EXPECT_GT(dispatch(effect, effGetChunk, 0, 0, &data), 0);
        dispatch(effect, effSetSampleRate, 0, 0, nullptr, i % 2 == 0 ? 44100.0f : 48000.0f);
        dispatch(effect, effSetBlockSize, 0, i % 2 == 0 ? 512 : 256);
        dispatch(effect, effEditIdle);
        Sunfold::MainThread::Lock mainThread;
        shell->setOversampling(i % 3 == 0 ? 1 : 0);
        if (Sunfold::InternalPlugin* spare = shell->takeSpareInstrument())
            shell->swapActiveInstrument(spare);
        if (i % 2 == 1)
            shell->releaseTailInstruments();
    }
    worker.join();
    hostDone = true;
    audio.join();
    EXPECT_GE(blocks.load(), 400);

    // The worker's last chunk is applied by the next pass of the pump thread.
    shell->active()->setParameter(TestInstrument::Level, 0.75f);
    shell->setChunk(const_cast<char*>(saved.data()), static_cast<VstInt32>(saved.size()), false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shell->active()->getParameter(TestInstrument::Level) != 0.25f &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(shell->active()->getParameter(TestInstrument::Level), 0.25f);
}

} // namespace
} // namespace ShellTest
