// A script's edits of a layer's delay and chorus while an audio thread renders the instrument back
// to back with a note held (8 kHz, so that 96 voices' lines of seconds stay small): level switches
// make their voices while the blocks go on and swap them in under the instrument's lock, and a
// reload of the layer's state takes its old modules out, makes the new ones on their lines and
// puts them in; the host's automation of the delay's time on the audio thread, whose lines the
// main thread grows; and a host thread (neither the audio thread nor the main thread) applying host
// values to the delay's time while the main thread adds and removes modules: only the main thread
// grows lines. Under ThreadSanitizer, nothing the threads share is touched outside the lock.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "modules/fx/KrvDelay.h"
#include "modules/registry/ModuleList.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace KrvTest {
namespace {

class DelayEditsConcurrency : public InstrumentFixture {
protected:
    DelayEditsConcurrency()
    {
        host.sampleRate = 8000.0f;
        host.blockSize = 128;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        layer = addLayer("L1");
        addSine(layer, "L1.sine", false);
        for (const char* type : {"@Delay", "@Chorus"}) {
            Krv::KrvEffect* fx = layer->getEffects().createModule(type, "");
            fx->setParameter(Krv::KrvEffect::kDryWet, 0.5f);
            fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
            layer->addEffect(fx);
        }
    }

    // L1's effect of that type (its uid changes with every reload).
    Krv::KrvEffect* effect(const std::string& type)
    {
        Krv::KrvEffect* found = nullptr;
        layer->getEffects().forEach([&](Krv::KrvEffect* e) {
            if (e->getPluginKey() == type)
                found = e;
        });
        return found;
    }

    Krv::KrvLayer* layer = nullptr;
};

TEST_F(DelayEditsConcurrency, LevelSwitchesAndReloadsWhileAnAudioThreadRenders)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        for (int b = 0; !stop.load(); ++b) {
            EventList events;
            if (b % 40 == 0)
                events.note(0, 0x90, static_cast<std::uint8_t>(60 + b / 40 % 12), 100);
            render(128, &events);
            for (float x : left)
                if (!std::isfinite(x))
                    finite.store(false);
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() < 4)
        std::this_thread::yield();

    for (int round = 0; round < 6; ++round) {
        for (const int level : {Krv::PerVoice, Krv::AfterVoices}) {
            effect("@Delay")->requestProcessingLevel(level);
            effect("@Chorus")->requestProcessingLevel(1 - level);
            std::this_thread::yield();
        }
        picojson::value state(picojson::object_type);
        layer->saveState(state);
        ASSERT_TRUE(layer->loadState(state, false));
    }
    const int during = blocks.load();
    stop.store(true);
    audio.join();

    EXPECT_GT(during, 4);
    EXPECT_TRUE(finite.load());
    ASSERT_NE(effect("@Delay"), nullptr);
    EXPECT_EQ(effect("@Delay")->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_EQ(effect("@Chorus")->getProcessingLevel(), Krv::PerVoice);
}

// The host automates the per-voice delay's time on the audio thread, longer at every tenth block:
// each time past the lines' room is held there and told to the main thread, which grows the lines
// (made outside the instrument's lock, swapped in under it) while the blocks go on. At the end the
// voices play the last time whole.
TEST_F(DelayEditsConcurrency, TimesMovedOnTheAudioThreadGrowTheLinesOnTheMainThreadWhileItRenders)
{
    Sunfold::MainThreadRunnableQueue ring(64);
    host.mainQueue = &ring;
    auto* delay = dynamic_cast<Krv::KrvDelay*>(effect("@Delay"));
    ASSERT_NE(delay, nullptr);
    delay->requestProcessingLevel(Krv::PerVoice);
    delay->setParameter(Krv::KrvPlugin::kTempoSync, 0.0f);
    delay->delaySettings().maxDelayTime = 8000.0f;
    delay->settingsChanged();
    delay->setParameter(Krv::KrvDelay::kLeftDelay, 0.05f);

    constexpr int kSteps = 20;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        for (int b = 0; !stop.load(); ++b) {
            EventList events;
            if (b % 40 == 0)
                events.note(0, 0x90, static_cast<std::uint8_t>(60 + b / 40 % 12), 100);
            if (b % 10 == 0 && b / 10 <= kSteps && instrument->tryLock()) {
                // As the host's automation reaches a module on the audio thread: under the lock.
                delay->setParameter(Krv::KrvDelay::kLeftDelay, 0.05f + 0.95f * static_cast<float>(b / 10) / kSteps);
                instrument->unlock();
            }
            render(128, &events);
            for (float x : left)
                if (!std::isfinite(x))
                    finite.store(false);
            blocks.fetch_add(1);
        }
        Sunfold::MainThread::clearAudioThreadMark();
    });
    while (blocks.load() < 10 * (kSteps + 2)) {
        ring.runAll();
        std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    ring.runAll();
    host.mainQueue = nullptr;
    render(128);

    EXPECT_TRUE(finite.load());
    ASSERT_EQ(delay->getParameter(Krv::KrvDelay::kLeftDelay), 1.0f);
    const auto longest = static_cast<std::int32_t>(delay->delayTime(1.0f) * 8000.0f);
    delay->forEachActiveVoice([longest](Krv::KrvPlugin::KrvVoice* v) {
        auto* voice = static_cast<Krv::KrvDelay::Voice*>(v);
        EXPECT_GE(voice->leftLine.reserved(), longest);
        EXPECT_EQ(voice->leftLine.length(), longest) << "the time whole, not held";
    });
}

// A host thread that applies the host's values while the plug-in is resumed and no block renders
// holds the instrument's lock for each (as the engine's parameter path does): every value moves
// the delay's time past the room its lines hold. Meanwhile the main thread adds and removes
// modules, which leaves their release to the main thread's work after the lock. The host thread
// only tells the main thread, and once the main thread has passed, every voice's lines have room
// for the last time.
TEST_F(DelayEditsConcurrency, AHostThreadsValuesOnADelaysTimeGrowItsLinesOnTheMainThreadOnly)
{
    Sunfold::MainThreadRunnableQueue ring(1024);
    host.mainQueue = &ring;
    auto* delay = dynamic_cast<Krv::KrvDelay*>(effect("@Delay"));
    ASSERT_NE(delay, nullptr);
    delay->requestProcessingLevel(Krv::PerVoice);
    delay->setParameter(Krv::KrvPlugin::kTempoSync, 0.0f);
    delay->delaySettings().maxDelayTime = 8000.0f;
    delay->settingsChanged();
    ASSERT_EQ(delay->getInstrument(), instrument.get());
    // The value of a time in ms (1 ms to 8 s).
    const auto valueOf = [](double ms) { return static_cast<float>((ms - 1.0) / 7999.0); };
    delay->setParameter(Krv::KrvDelay::kLeftDelay, valueOf(1.0));

    // Each a third longer than the last, past the quarter more the lines hold: 1.3 ms to 2.6 s.
    constexpr int kValues = 30;
    std::atomic<int> applied{0};
    std::thread hostThread([&] {
        for (int i = 1; i <= kValues; ++i) {
            {
                Krv::KrvInstrument::ScopedLock lock(instrument.get());
                delay->setParameter(Krv::KrvDelay::kLeftDelay, valueOf(std::pow(1.3, i)));
            }
            applied.fetch_add(1);
            // The main thread's edits come in between.
            std::this_thread::yield();
        }
    });
    for (int round = 0; applied.load() < kValues; ++round) {
        const std::string uid = "added" + std::to_string(round);
        ASSERT_NE(instrument->addEffect("@Gain", uid), nullptr);
        instrument->removeModule(uid);
        ring.runAll();
        Sunfold::GlobalEventsQueue::instance()->runAll();
    }
    hostThread.join();

    // One more, the longest, while the main thread waits: the host thread grows nothing.
    const auto longestRoom = [delay] {
        std::int32_t room = 0;
        delay->forEachVoice([&room](Krv::KrvPlugin::KrvVoice* v, bool) {
            room = std::max(room, static_cast<Krv::KrvDelay::Voice*>(v)->leftLine.reserved());
        });
        return room;
    };
    const std::int32_t before = longestRoom();
    std::thread([&] {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        delay->setParameter(Krv::KrvDelay::kLeftDelay, 1.0f);
    }).join();
    EXPECT_EQ(longestRoom(), before) << "the lines grew on the host thread";
    // The main thread passes.
    ring.runAll();
    Sunfold::GlobalEventsQueue::instance()->runAll();
    host.mainQueue = nullptr;

    const std::int32_t longest =
        static_cast<std::int32_t>(delay->delayTime(delay->getParameter(Krv::KrvDelay::kLeftDelay)) * 8000.0f);
    int delayVoices = 0;
    delay->forEachVoice([&](Krv::KrvPlugin::KrvVoice* v, bool) {
        auto* voice = static_cast<Krv::KrvDelay::Voice*>(v);
        EXPECT_GE(voice->leftLine.reserved(), longest);
        ++delayVoices;
    });
    EXPECT_EQ(delayVoices, 96);
    EXPECT_LT(before, longest);
}

} // namespace
} // namespace KrvTest
