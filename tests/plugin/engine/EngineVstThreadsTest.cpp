// The engine plug-in under threads: presets swap on the main thread while an audio thread renders
// notes, both threads change host parameters and the pump thread runs the main timer; a state
// arrives from a thread that is not the main thread.
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/thread/MainThread.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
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
    // An engine made on the main thread.
    Krv::EngineVst* makeEngine()
    {
        Sunfold::MainThread::Lock lock;
        auto* engine = new Krv::EngineVst(&testHost);
        open_.push_back(engine->getAeffect());
        return engine;
    }
    // The same, opened and resumed, with its patch read.
    Krv::EngineVst* startEngine()
    {
        Krv::EngineVst* engine = makeEngine();
        start(engine->getAeffect());
        EXPECT_TRUE(engine->getInstrument()->isPatchRead());
        return engine;
    }
};

TEST_F(EngineVstThreads, SwapsWhileTheAudioThreadRendersAndBothThreadsSetParameters)
{
    Krv::EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    ASSERT_TRUE(engine->getInstrument()->isPatchRead());
    // Changes the audio thread cannot apply, and their script notices, go to the main thread.
    engine->setWantParametersNotifications(true);
    // The pump thread runs the main timer (the deferred parameters) against the swaps below.
    Sunfold::MainThread::setManualMode(false);
    ASSERT_TRUE(Sunfold::MainThread::isPumpThreadRunning());
    const std::uint64_t passesBefore = Sunfold::MainThread::pumpThreadPasses();

    BlockLoop audio(effect, &notesInTurns, [effect](int i) { effect->setParameter(effect, 0, static_cast<float>(i % 10) / 10.0f); });
    for (int i = 0; i < 40; ++i) {
        {
            Sunfold::MainThread::Lock lock;
            engine->loadPreset(i % 2 ? "Init.krvp" : "Other.krvp", engine->getProject()->getContents().front(), false);
        }
        effect->setParameter(effect, 1, static_cast<float>(i % 3) / 3.0f);
        char display[64] = {}; // hosts give more room than the documented 8 characters
        effect->dispatcher(effect, effGetParamDisplay, 1, 0, display, 0.0f);
        audio.waitForBlocks(2);
    }
    audio.stop();
    EXPECT_GT(Sunfold::MainThread::pumpThreadPasses(), passesBefore) << "the pump thread ran meanwhile";
    Sunfold::MainThread::setManualMode(true);
    EXPECT_LE(engine->getNumSpareInstruments() + engine->getNumTailInstruments() + 1, Krv::EngineVst::kPoolSize);
    EXPECT_GE(engine->getNumSpareInstruments() + engine->getNumTailInstruments() + 1, Krv::EngineVst::kPoolSize - 0);
}

// A host changing parameters from its own thread while the audio thread renders notes: no block
// finds the instrument taken and plays nothing, the host reads each value back at once, and the
// blocks apply the changes.
TEST_F(EngineVstThreads, HostParameterChangesWhileRenderingLeaveNoBlockSilent)
{
    Krv::EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    Krv::KrvInstrument* instrument = engine->getInstrument();
    ASSERT_TRUE(instrument->isPatchRead());
    const std::uint32_t skippedBefore = instrument->getSkippedBlocks();

    BlockLoop audio(effect, [](PluginTest::EventList& events, int i) {
        if (i % 16 == 0)
            events.add(PluginTest::midiEvent(0, (i % 32) == 0 ? 0x90 : 0x80, 60, 100));
    });
    audio.waitForBlocks(2);
    float last = 0.0f;
    for (int i = 0; i < 400; ++i) {
        last = static_cast<float>(i % 7) / 7.0f;
        effect->setParameter(effect, 1, last);
        EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), last);
        if (i % 20 == 0)
            audio.waitForBlocks(2);
    }
    // The block after the last change applies what is still pending.
    audio.stop();
    EXPECT_EQ(instrument->getSkippedBlocks(), skippedBefore) << "a parameter change silenced a block";
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), last);
    Krv::KrvProject::Parameters& map = engine->getProject()->getParameters();
    EXPECT_NEAR(map.getParameter(*instrument->getPluginsRegistry(), 1), last, 1e-6f)
        << "the instrument holds the last change";
}

// A host's generic editor polling every parameter's text while the audio thread renders: no block
// finds the instrument taken, and the text of a value just set shows it once the next block has
// applied it.
TEST_F(EngineVstThreads, HostTextPollsWhileRenderingLeaveNoBlockSilent)
{
    Krv::EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    Krv::KrvInstrument* instrument = engine->getInstrument();
    const auto text = [effect](int index) {
        char display[64] = {};
        effect->dispatcher(effect, effGetParamDisplay, index, 0, display, 0.0f);
        return std::string(display);
    };
    // The texts of both ends, asked while nothing renders.
    effect->setParameter(effect, 1, 0.0f);
    const std::string low = text(1);
    effect->setParameter(effect, 1, 1.0f);
    const std::string high = text(1);
    ASSERT_NE(low, high);
    const std::uint32_t skippedBefore = instrument->getSkippedBlocks();

    BlockLoop audio(effect, [](PluginTest::EventList& events, int i) {
        if (i % 16 == 0)
            events.add(PluginTest::midiEvent(0, (i % 32) == 0 ? 0x90 : 0x80, 60, 100));
    });
    audio.waitForBlocks(2);
    ASSERT_TRUE(instrument->isRenderedElsewhere());
    for (int round = 0; round < 100; ++round) {
        const bool up = round % 2 == 0;
        effect->setParameter(effect, 1, up ? 1.0f : 0.0f);
        EXPECT_EQ(text(1), up ? high : low) << round;
        for (int poll = 0; poll < 50; ++poll) {
            for (int index = 0; index < 3; ++index)
                static_cast<void>(text(index));
        }
    }
    audio.stop();
    EXPECT_EQ(instrument->getSkippedBlocks(), skippedBefore) << "a text poll silenced a block";
}

// While the host renders offline a block that finds the instrument held by the main thread waits
// for it instead of playing nothing.
TEST_F(EngineVstThreads, OfflineABlockWaitsForTheInstrumentTheMainThreadHolds)
{
    host().processLevel = kVstProcessLevelOffline;
    Krv::EngineVst* engine = startEngine();
    AEffect* effect = engine->getAeffect();
    Krv::KrvInstrument* instrument = engine->getInstrument();
    BlockLoop audio(effect, &notesInTurns);
    audio.waitForBlocks(4);
    ASSERT_TRUE(engine->isRenderingOffline());
    const std::uint32_t skippedBefore = instrument->getSkippedBlocks();
    for (int round = 0; round < 3; ++round) {
        Krv::KrvInstrument::ScopedLock lock(instrument);
        // The audio thread comes to the instrument meanwhile.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    audio.waitForBlocks(2);
    audio.stop();
    EXPECT_EQ(instrument->getSkippedBlocks(), skippedBefore) << "a block skipped the instrument the main thread held";
}

// A host thread that is not the main thread hands its chunk over: the main thread restores it at
// its next pass, and the initial preset the open scheduled never replaces it.
TEST_F(EngineVstThreads, AChunkFromAnotherThreadIsRestoredOnTheMainThreadAndKept)
{
    Krv::EngineVst* source = startEngine();
    {
        Sunfold::MainThread::Lock lock;
        source->loadPreset("Other.krvp", source->getProject()->getContents().front(), false);
    }
    void* data = nullptr;
    const auto size = static_cast<VstInt32>(dispatch(source->getAeffect(), effGetChunk, 0, 0, &data));
    ASSERT_GT(size, 2);
    const std::string chunk(static_cast<const char*>(data), static_cast<std::size_t>(size));

    Krv::EngineVst* engine = makeEngine();
    dispatch(engine->getAeffect(), effOpen);
    VstInt32 answer = 0;
    std::thread([&] { answer = engine->setChunk(const_cast<char*>(chunk.data()), size); }).join();
    EXPECT_EQ(answer, 1) << "handed over";
    EXPECT_FALSE(engine->getInstrument()->isPatchRead()) << "not yet";
    pump();
    ASSERT_TRUE(engine->getInstrument()->isPatchRead());
    char name[kVstMaxProgNameLen + 1] = {};
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Other");
    dispatch(engine->getAeffect(), effMainsChanged, 0, 1);
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(1500));
    pump();
    dispatch(engine->getAeffect(), effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Other") << "the restored state stays";
}

} // namespace
