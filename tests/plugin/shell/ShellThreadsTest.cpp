// How the shell carries calls between threads: parameter notifications by the road of the calling
// thread, the tempo from the host's time info, and the two instance rings when they are full.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"

#include <atomic>
#include <chrono>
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

    // An unmarked host thread: it holds the main lock while it sets, the event is raised at once.
    std::thread host([&] { effect->setParameter(effect, 0, 0.25f); });
    const auto hostThread = host.get_id();
    host.join();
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
