// The engine plug-in's scripts under threads: scripts evaluated on the main thread change modules,
// parameters and presets while an audio thread renders and a pump thread fires script timers, and
// re-make the module the host's parameters target while the host automates them.
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "framework/thread/MainThread.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace ShellTest;

class EngineScriptThreads : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(SCRIPT_FIXTURE_ARCHIVE, folder + "Plinkette 2.krvz");
    }
};

TEST_F(EngineScriptThreads, ScriptsRunOnTheMainThreadWhileTheAudioThreadRendersAndTimersFire)
{
    Krv::EngineVst* engine = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        engine = new Krv::EngineVst(&testHost);
        open_.push_back(engine->getAeffect());
    }
    AEffect* effect = engine->getAeffect();
    start(effect);
    ASSERT_TRUE(engine->getInstrument()->isPatchRead());
    {
        Sunfold::MainThread::Lock lock;
        engine->evaluate("var ticks = 0; var timer = plugin.createTimer('ticks++; plugin.getParameter(0); 1', 1);"
                         "plugin.wantParametersNotifications = true;");
    }

    std::atomic<bool> stop{false};
    BlockLoop audio(effect, &notesInTurns,
                    [effect](int i) { effect->setParameter(effect, 0, static_cast<float>(i % 10) / 10.0f); });
    std::thread pumpThread([&] {
        while (!stop.load()) {
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(1));
            Sunfold::MainThread::pump();
            // Leaves the main lock free for the test's own scripts most of the time.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int i = 0; i < 20; ++i) {
        {
            Sunfold::MainThread::Lock lock;
            const std::string n = std::to_string(i);
            engine->evaluate("var e = plugin.addEffect('@Gain', 'g" + n + "', 'L1');"
                             "plugin.addOscillator('@SCycle', 'o" + n + "', 'L1');"
                             "plugin.setParameter(1, " + std::to_string((i % 4) / 4.0) + ");"
                             "plugin.getLayer('L1').polyphony = " + std::to_string(4 + i % 8) + ";"
                             "plugin.removeModule('o" + n + "');");
            if (i % 10 == 9)
                engine->evaluate("plugin.getExpansion(0).loadPreset(" + std::to_string(i % 2) + ")");
        }
        audio.waitForBlocks(2);
    }
    stop.store(true);
    audio.stop();
    pumpThread.join();

    Sunfold::MainThread::Lock lock;
    EXPECT_GT(std::stoi(engine->evaluate("ticks")), 0);
    EXPECT_EQ(engine->evaluate("calls.indexOf('param:1') >= 0"), "true");
    EXPECT_TRUE(messages_->messages().empty());
}

// A package re-makes, again and again, the module whose uid the host's parameters target ("xabc"),
// in a layer and in the instrument, while the host automates those parameters from its audio
// thread: a parameter reaches the module only once it is whole (its construction, its parameters
// and its voices are watched by ThreadSanitizer).
TEST_F(EngineScriptThreads, AModuleAScriptRemakesIsReachedByTheHostOnlyOnceWhole)
{
    Krv::EngineVst* engine = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        engine = new Krv::EngineVst(&testHost);
        open_.push_back(engine->getAeffect());
    }
    AEffect* effect = engine->getAeffect();
    start(effect);
    ASSERT_TRUE(engine->getInstrument()->isPatchRead());
    BlockLoop audio(effect, &notesInTurns, [effect](int i) {
        effect->setParameter(effect, 0, static_cast<float>(i % 10) / 10.0f);
        effect->setParameter(effect, 1, static_cast<float>(i % 2));
    });
    for (int i = 0; i < 300; ++i) {
        Sunfold::MainThread::Lock lock;
        const std::string where = i % 2 == 0 ? "'L1'" : "''";
        engine->evaluate("plugin.removeModule('xabc'); plugin.addEffect('@Gain', 'xabc', " + where + ");");
    }
    audio.waitForBlocks(2);
    audio.stop();
    Sunfold::MainThread::Lock lock;
    EXPECT_EQ(engine->evaluate("plugin.getEffect('xabc') != null"), "true");
    EXPECT_TRUE(messages_->messages().empty());
}

} // namespace
