// The engine plug-in under threads: presets swap on the main thread while an audio thread renders
// notes, both threads change host parameters and the pump thread runs the main timer.
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/thread/MainThread.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace ShellTest;

class EngineVstThreads : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(ENGINE_FIXTURE_ARCHIVE, folder + "Plinkette 2.krvz");
    }
};

TEST_F(EngineVstThreads, SwapsWhileTheAudioThreadRendersAndBothThreadsSetParameters)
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
    // Changes the audio thread cannot apply, and their script notices, go to the main thread.
    engine->setWantParametersNotifications(true);
    // The pump thread runs the main timer (the deferred parameters) against the swaps below.
    Sunfold::MainThread::setManualMode(false);
    ASSERT_TRUE(Sunfold::MainThread::isPumpThreadRunning());
    const std::uint64_t passesBefore = Sunfold::MainThread::pumpThreadPasses();

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        PluginTest::EventList events(4);
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; !stop.load(); ++i) {
            events.clear();
            events.add(PluginTest::midiEvent(0, (i % 8) < 4 ? 0x90 : 0x80, static_cast<std::uint8_t>(60 + i % 5), 100));
            effect->dispatcher(effect, effProcessEvents, 0, 0, events.get(), 0.0f);
            effect->processReplacing(effect, nullptr, outputs, 256);
            effect->setParameter(effect, 0, static_cast<float>(i % 10) / 10.0f);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 40; ++i) {
        {
            Sunfold::MainThread::Lock lock;
            engine->loadPreset(i % 2 ? "Init.krvp" : "Other.krvp", engine->getProject()->getContents().front(), false);
        }
        effect->setParameter(effect, 1, static_cast<float>(i % 3) / 3.0f);
        char display[64] = {}; // hosts give more room than the documented 8 characters
        effect->dispatcher(effect, effGetParamDisplay, 1, 0, display, 0.0f);
        const int seen = blocks.load();
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(Sunfold::MainThread::pumpThreadPasses(), passesBefore) << "the pump thread ran meanwhile";
    Sunfold::MainThread::setManualMode(true);
    EXPECT_LE(engine->getNumSpareInstruments() + engine->getNumTailInstruments() + 1, Krv::EngineVst::kPoolSize);
    EXPECT_GE(engine->getNumSpareInstruments() + engine->getNumTailInstruments() + 1, Krv::EngineVst::kPoolSize - 0);
}

} // namespace
