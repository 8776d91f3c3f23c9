// Structural changes of a module hold its instrument's lock; a render that try-locks the instrument
// on another thread meanwhile skips its block. What a change can make before it (a level change's
// voices) it makes while blocks render.

#include "EngineFixture.h"

#include "framework/events/LocalEvents.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "support/TempDir.h"

#include <Poco/Delegate.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace KrvTest {
namespace {

class InstrumentLockTest : public EngineFixture {
protected:
    InstrumentLockTest()
    {
        fx.reset(make<TestFx>());
        fx->setInstrument(&instrument);
        fx->attachToEvents(&hub);
    }
    ~InstrumentLockTest() override { fx->detachFromEvents(); }

    // Renders one block of the instrument on another thread and waits for it to end.
    void renderOnAnotherThread()
    {
        std::thread audio([this] { instrument.renderBlock(); });
        audio.join();
    }

    // Runs during while another thread holds the instrument's lock, as a block rendering it does.
    template <class F>
    void whileAnotherThreadHoldsTheLock(F&& during)
    {
        std::atomic<int> step{0};
        std::thread holder([&] {
            instrument.lock();
            step.store(1);
            while (step.load() != 2)
                std::this_thread::yield();
            instrument.unlock();
        });
        while (step.load() != 1)
            std::this_thread::yield();
        during();
        step.store(2);
        holder.join();
    }

    TestInstrument instrument;
    std::unique_ptr<TestFx> fx;
};

TEST_F(InstrumentLockTest, RenderRunsWhileNothingHoldsTheLock)
{
    renderOnAnotherThread();
    EXPECT_EQ(instrument.rendered, 1);
    EXPECT_EQ(instrument.skipped, 0);
}

// A level change and a new voice manager make the module's voices before they take the lock,
// which only swaps them in: a block rendered while they are made renders. (Made under the lock,
// 96 voices' delay lines of seconds held every block for as long as making them took.)
TEST_F(InstrumentLockTest, LevelChangeAndNewVoiceManagerMakeTheirVoicesWhileBlocksRender)
{
    const struct {
        const char* name;
        void (*change)(TestFx& fx);
        int level;
    } rows[] = {
        {"level change", [](TestFx& m) { m.KrvPlugin::requestProcessingLevel(1); }, 1},
        {"new voice manager", [](TestFx& m) { m.recreateVoiceManager(); }, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        instrument.rendered = 0;
        instrument.skipped = 0;
        Sunfold::IVoiceManager* before = fx->getVoiceManager();
        fx->onCreateVoiceManager = [this] { renderOnAnotherThread(); };
        row.change(*fx);
        fx->onCreateVoiceManager = nullptr;
        EXPECT_EQ(fx->getProcessingLevel(), row.level);
        EXPECT_NE(fx->getVoiceManager(), before);
        EXPECT_EQ(instrument.rendered, 1);
        EXPECT_EQ(instrument.skipped, 0);
    }
}

TEST_F(InstrumentLockTest, FeedbackPluginChangeSkipsTheRender)
{
    auto* feedback = make<TestVoiceFx>("fb");
    feedback->onCreateVoiceManager = [this] { renderOnAnotherThread(); };
    fx->setCustomFeedbackPlugin(feedback);
    EXPECT_EQ(instrument.skipped, 1);
    EXPECT_EQ(feedback->getInstrument(), &instrument);
}

TEST_F(InstrumentLockTest, PanelPresetSkipsTheRender)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/panelPresets/@TestFx");
    std::ofstream(dir.path() + "/panelPresets/@TestFx/p.json") << R"({"pluginSettings": {"x": 1}})";
    Krv::PhysicalFileSystem fileSystem(dir.path());
    TestSettings* settings = fx->addSettings();
    settings->onRead = [this] { renderOnAnotherThread(); };
    fx->setPanelPreset("p", fileSystem, 1024);
    EXPECT_EQ(settings->x, 1);
    EXPECT_EQ(instrument.skipped, 1);
    renderOnAnotherThread();
    EXPECT_EQ(instrument.rendered, 1) << "the lock is free again";
}

// A module parameter set while another thread holds the instrument (a block rendering it) neither
// waits for the lock nor walks the voices the block plays: the voices hear of it at the module's
// next control tick, with the newest value.
TEST_F(InstrumentLockTest, ParameterChangeWhileTheLockIsHeldReachesTheVoicesAtTheNextTick)
{
    fx->noteOn(0, 60, 100);
    ASSERT_EQ(fx->activeVoices(), 1);
    RecordingVoice* voice = fx->activeVoice(0);
    voice->changes.clear();

    whileAnotherThreadHoldsTheLock([&] {
        fx->setParameter(4, 0.3f);
        fx->setParameter(4, 0.6f);
        fx->setParameter(3, 0.2f);
        EXPECT_FLOAT_EQ(fx->getParameter(4), 0.6f) << "the module holds the value at once";
        EXPECT_TRUE(voice->changes.empty()) << "no voice walk under another thread's block";
    });

    fx->controlTick();
    const std::vector<std::pair<int, float>> expected{{3, 0.2f}, {4, 0.6f}};
    EXPECT_EQ(voice->changes, expected);
    voice->changes.clear();
    fx->controlTick();
    EXPECT_TRUE(voice->changes.empty()) << "each deferred change is given once";

    // With the lock free the change reaches the voice at once, as before.
    fx->setParameter(4, 0.9f);
    EXPECT_EQ(voice->changes, (std::vector<std::pair<int, float>>{{4, 0.9f}}));
}

// The host's tempo reaches a synced module on the main thread; while a block holds the instrument
// the voices hear of it at the next control tick, the newest tempo once.
TEST_F(InstrumentLockTest, TempoChangeWhileTheLockIsHeldReachesTheVoicesAtTheNextTick)
{
    fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
    fx->noteOn(0, 60, 100);
    ASSERT_EQ(fx->activeVoices(), 1);
    RecordingVoice* voice = fx->activeVoice(0);

    whileAnotherThreadHoldsTheLock([&] {
        hub.tempoChanged.notify(this, 90.0f);
        hub.tempoChanged.notify(this, 96.0f);
        EXPECT_TRUE(voice->tempos.empty()) << "no voice walk under another thread's block";
    });
    EXPECT_EQ(fx->tempos, (std::vector<float>{90.0f, 96.0f})) << "the module itself hears at once";

    fx->controlTick();
    EXPECT_EQ(voice->tempos, std::vector<float>{96.0f});
    fx->controlTick();
    EXPECT_EQ(voice->tempos.size(), 1u) << "a deferred tempo is given once";

    hub.tempoChanged.notify(this, 120.0f);
    EXPECT_EQ(voice->tempos, (std::vector<float>{96.0f, 120.0f})) << "with the lock free, at once";
}

// Records the modules-changed announcements.
struct ModulesChangedLog {
    std::vector<Krv::KrvInstrument*> seen;
    void on(const void*, Krv::KrvInstrument*& instrument) { seen.push_back(instrument); }
};

TEST_F(InstrumentLockTest, LevelChangeAnnouncesTheModulesChanged)
{
    ModulesChangedLog log;
    hub.modulesChanged += Poco::delegate(&log, &ModulesChangedLog::on);
    instrument.attachToEvents(&hub);
    {
        Sunfold::MainThread::Lock main;
        fx->KrvPlugin::requestProcessingLevel(1);
    }
    EXPECT_EQ(log.seen, std::vector<Krv::KrvInstrument*>{&instrument});
    // Off the main thread the announcement waits for the main thread.
    fx->KrvPlugin::requestProcessingLevel(0);
    EXPECT_EQ(log.seen.size(), 1u);
    {
        Sunfold::MainThread::Lock main;
        Sunfold::GlobalEventsQueue::instance()->runAll();
    }
    EXPECT_EQ(log.seen.size(), 2u);
    hub.modulesChanged -= Poco::delegate(&log, &ModulesChangedLog::on);
    instrument.detachFromEvents();
}

} // namespace
} // namespace KrvTest
