// The instrument under several threads at once (run under ThreadSanitizer in CI): the main thread
// changes modules, layers, buses, feedback plug-ins and effect levels while the audio thread renders; two instruments
// on two audio threads update the process-wide voice count; a reader takes keyboard snapshots; a host
// parameter reaches a uid while the main thread makes and removes modules under it; work another
// thread asks for after the lock goes to the main thread.

#include "InstrumentFixture.h"

#include "engine/project/KrvProject.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "support/Eventually.h"

#include <atomic>
#include <functional>
#include <thread>

namespace KrvTest {
namespace {

using KeyboardInstrument = Sunfold::KeyboardStateMidiProcessor<Krv::KrvInstrument>;

// Renders blocks of the instrument until stopped, alternating a block of note-ons with a block of
// note-offs.
class AudioThread {
public:
    explicit AudioThread(Krv::KrvInstrument& instrument) : instrument_(instrument)
    {
        for (int k = 0; k < 3; ++k) {
            on_.note(k * 10, 0x90, static_cast<std::uint8_t>(60 + k), 100);
            off_.note(k * 10 + 5, 0x80, static_cast<std::uint8_t>(60 + k), 0);
        }
        on_.note(40, 0xE0, 0, 0x50);
    }
    void start()
    {
        thread_ = std::thread([this] {
            std::vector<float> left(256), right(256);
            float* outputs[2] = {left.data(), right.data()};
            Sunfold::MidiEventsSource on;
            Sunfold::MidiEventsSource off;
            on.set(on_.get());
            off.set(off_.get());
            while (!stop_.load(std::memory_order_relaxed)) {
                std::fill(left.begin(), left.end(), 0.0f);
                std::fill(right.begin(), right.end(), 0.0f);
                const int block = blocks_.load(std::memory_order_relaxed);
                instrument_.processAddingWithEvents((block & 1) ? &off : &on, nullptr, outputs, 256);
                blocks_.store(block + 1, std::memory_order_release);
            }
            // Every note ends, and the voices with them.
            instrument_.processAddingWithEvents(&off, nullptr, outputs, 256);
            for (int i = 0; i < 4; ++i)
                instrument_.processAddingWithEvents(nullptr, nullptr, outputs, 256);
        });
    }
    void stop()
    {
        stop_.store(true, std::memory_order_relaxed);
        if (thread_.joinable())
            thread_.join();
    }
    int blocks() const { return blocks_.load(std::memory_order_acquire); }

private:
    Krv::KrvInstrument& instrument_;
    EventList on_;
    EventList off_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocks_{0};
};

class InstrumentConcurrencyTest : public InstrumentFixture {
protected:
    Krv::KrvLayer* addLayerTo(Krv::KrvInstrument& target, const std::string& uid)
    {
        Krv::KrvInstrument::ScopedLock lock(&target);
        Krv::KrvLayer* layer = target.getLayers().createModule("", uid);
        {
            layer->getLayerSettings().alwaysPlaying = true;
        }
        target.getLayers().add(layer);
        return layer;
    }
};

TEST_F(InstrumentConcurrencyTest, StructuralChangesWhileTheAudioThreadRenders)
{
    KeyboardInstrument keyboard("kb");
    keyboard.attachToEvents(&hub);
    keyboard.setActive(true);
    addLayerTo(keyboard, "base");

    AudioThread audio(keyboard);
    std::atomic<bool> stopReader{false};
    std::atomic<int> snapshots{0};
    std::thread reader([&] {
        while (!stopReader.load(std::memory_order_relaxed)) {
            Sunfold::KeyboardState::Snapshot s = keyboard.getKeyboardState().snapshot();
            (void)s;
            (void)keyboard.getModWheel();
            (void)keyboard.getPitchBend();
            (void)keyboard.isIdle();
            snapshots.fetch_add(1, std::memory_order_relaxed);
        }
    });
    audio.start();
    // The changes start once both threads run, so that they overlap the blocks and the snapshots
    // however late a busy machine lets the threads start.
    EXPECT_TRUE(eventually([&] { return audio.blocks() > 0 && snapshots.load() > 0; }));

    for (int round = 0; round < 60; ++round) {
        const std::string n = std::to_string(round);
        Krv::KrvLayer* layer = addLayerTo(keyboard, "L" + n);
        auto* tail = new TailEffect(keyboard.getPluginsRegistry(), "tail" + n);
        tail->setProcessingLevel(1);
        layer->addEffect(tail);
        auto* fx = new TestFx(keyboard.getPluginsRegistry(), "fx" + n);
        fx->setProcessingLevel(1);
        layer->addEffect(fx);
        fx->setCustomFeedbackPlugin(new TestVoiceFx(keyboard.getPluginsRegistry(), "fb" + n));
        Krv::KrvEffect* bus = keyboard.addEffect(kTestBus);
        Krv::KrvEffect* instrumentFx = keyboard.addEffect(kTestFx);
        hub.effectLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("fx" + n, Krv::PerVoice));
        hub.effectLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("fx" + n, Krv::AfterVoices));
        instrumentFx->requestProcessingLevel(0);
        layer->setParameter(Krv::KrvLayer::kSolo, round % 3 == 0 ? 1.0f : 0.0f);
        keyboard.setParameter(Krv::KrvInstrument::kLevel, 0.25f + 0.01f * static_cast<float>(round % 10));
        std::this_thread::yield();
        keyboard.removeModule(bus->getUid());
        keyboard.removeModule(instrumentFx->getUid());
        hub.moduleRemoved.notify(this, "tail" + n);
        if (round % 4 == 1)
            hub.moduleRemoved.notify(this, "fb" + n);
        if (round % 2 == 0)
            keyboard.removeModule("L" + n);
    }
    audio.stop();
    stopReader.store(true, std::memory_order_relaxed);
    reader.join();
    EXPECT_GT(audio.blocks(), 0);
    EXPECT_GT(snapshots.load(), 0);
    EXPECT_EQ(keyboard.getLayers().size(), 31u);
    EXPECT_TRUE(keyboard.getBuses().empty());
    keyboard.detachFromEvents();
}

TEST_F(InstrumentConcurrencyTest, TwoInstrumentsShareTheVoiceCount)
{
    const int base = Krv::KrvInstrument::getCrossInstanceVoices();
    Krv::KrvInstrument first("first");
    Krv::KrvInstrument second("second");
    for (Krv::KrvInstrument* i : {&first, &second}) {
        i->attachToEvents(&hub);
        i->setActive(true);
        addLayerTo(*i, i->getUid() + ".layer");
    }
    std::atomic<bool> stopReader{false};
    std::atomic<bool> negative{false};
    std::thread reader([&] {
        while (!stopReader.load(std::memory_order_relaxed))
            if (Krv::KrvInstrument::getCrossInstanceVoices() < 0)
                negative.store(true);
    });
    AudioThread a(first);
    AudioThread b(second);
    a.start();
    b.start();
    // Many blocks of each, however late a busy machine lets the threads run.
    EXPECT_TRUE(eventually([&] { return a.blocks() >= 200 && b.blocks() >= 200; }));
    a.stop();
    b.stop();
    stopReader.store(true);
    reader.join();
    EXPECT_FALSE(negative.load());
    EXPECT_GT(a.blocks(), 0);
    EXPECT_GT(b.blocks(), 0);
    EXPECT_EQ(Krv::KrvInstrument::getCrossInstanceVoices(), base) << "every note ended";
    first.detachFromEvents();
    second.detachFromEvents();
}

// A module that edits make outside the instrument's lock (with its voices, before the lock links it
// in) is reached by a host parameter's thread only once it is whole: the thread applies the
// parameter as the audio thread does (the instrument try-locked, the target found by its uid) while
// the main thread makes and removes a module under that uid, in each of the ways edits do.
TEST_F(InstrumentConcurrencyTest, AHostParameterReachesOnlyWholeModules)
{
    registerLayerTestModules();
    activate();
    Krv::KrvLayer* layer = addLayer("layer");
    Krv::KrvProject::Parameters map;
    map.load(R"([{"id": "depth", "m": {"t": "clav", "p": 3}}])");
    struct Edit {
        const char* what;
        std::function<void()> make;
        std::function<void()> remove;
    };
    const Edit edits[] = {
        {"an effect of the instrument",
         [&] { instrument->addEffect(kTestFx, "clav"); },
         [&] { instrument->removeModule("clav"); }},
        {"an oscillator of a layer",
         [&] { layer->addOscillator(kTestSine, "clav"); },
         [&] {
             Krv::KrvInstrument::ScopedLock lock(instrument.get());
             hub.moduleRemoved.notify(this, "clav");
         }},
    };
    for (const Edit& edit : edits) {
        std::atomic<bool> stop{false};
        std::thread parameters([&] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                if (!instrument->tryLock())
                    continue;
                map.setParameter(*instrument->getPluginsRegistry(), 0, 0.001f * static_cast<float>(i % 1000));
                instrument->unlock();
            }
        });
        for (int round = 0; round < 300; ++round) {
            edit.make();
            const bool made = instrument->getPluginsRegistry()->find("clav") != nullptr;
            std::this_thread::yield();
            edit.remove();
            const bool removed = instrument->getPluginsRegistry()->find("clav") == nullptr;
            if (!made || !removed) {
                ADD_FAILURE() << edit.what << ": made " << made << ", removed " << removed;
                break;
            }
        }
        stop = true;
        parameters.join();
    }
}

// A host thread asks for work after the lock while it holds it (as a line growth its host value
// needs did), over and over, while the main thread adds and removes modules, whose release is the
// main thread's work after the lock. The host thread never runs the work nor touches the main
// thread's list of it: the work runs on the main thread at its next pass, all of it, and work whose
// owner went first (forgotten) never runs.
TEST_F(InstrumentConcurrencyTest, WorkAnotherThreadAsksForAfterTheLockRunsOnTheMainThread)
{
    activate();
    constexpr int kAsks = 400;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<int> ran{0};
    std::atomic<int> elsewhere{0};
    std::atomic<int> asked{0};
    const int owner = 0;
    std::thread hostThread([&] {
        for (int i = 0; i < kAsks; ++i) {
            Krv::KrvInstrument::ScopedLock lock(instrument.get());
            instrument->runUnlocked(&owner, [&] {
                ran.fetch_add(1);
                if (std::this_thread::get_id() != mainThread)
                    elsewhere.fetch_add(1);
            });
            asked.fetch_add(1);
        }
    });
    for (int round = 0; asked.load() < kAsks; ++round) {
        const std::string uid = "fx" + std::to_string(round);
        ASSERT_NE(instrument->addEffect(kTestFx, uid), nullptr);
        instrument->removeModule(uid);
        Sunfold::GlobalEventsQueue::instance()->runAll();
    }
    hostThread.join();
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_EQ(ran.load(), kAsks);
    EXPECT_EQ(elsewhere.load(), 0) << "work ran on the thread that asked for it";

    // Handed over, then forgotten before the main thread's pass: its owner went.
    const int gone = 0;
    bool goneRan = false;
    bool keptRan = false;
    std::thread([&] {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        instrument->runUnlocked(&gone, [&goneRan] { goneRan = true; });
        instrument->runUnlocked(&owner, [&keptRan] { keptRan = true; });
    }).join();
    instrument->forgetUnlocked(&gone);
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_FALSE(goneRan);
    EXPECT_TRUE(keptRan);
}

} // namespace
} // namespace KrvTest
