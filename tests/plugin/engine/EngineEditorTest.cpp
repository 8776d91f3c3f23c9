// The engine plug-in's editor: made with the plug-in, and idled every 50 ms by a main-timer entry
// while it is open under the maker's mini host (canHostDo "isKrvHost").
#include "plugin/engine/EngineVst.h"

#include "framework/thread/MainThread.h"
#include "gui/editor/EngineEditor.h"
#include "gui/view/IPlatformFrame.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace ShellTest;
using Krv::EngineVst;

VstIntPtr krvHostAnswer = 1;

// The test host, answering the mini host's capability question as told.
VstIntPtr krvHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterCanDo && ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "isKrvHost") == 0)
        return krvHostAnswer;
    return testHost(effect, opcode, index, value, ptr, opt);
}

class EngineEditorTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        VSTGUI::IPlatformFrame::setHeadless(true);
        const std::string folder = dataRoot_->path() + "/Wrenfield/Plinkette 2/";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "config.properties");
        std::filesystem::copy_file(ENGINE_FIXTURE_ARCHIVE, folder + "Plinkette 2.krvz");
    }

    EngineVst* startEngine()
    {
        EngineVst* engine = nullptr;
        {
            Sunfold::MainThread::Lock lock;
            engine = new EngineVst(&krvHost);
            open_.push_back(engine->getAeffect());
        }
        start(engine->getAeffect());
        return engine;
    }
    static void advance(int ms)
    {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms));
        pump();
    }
    // Ticks run by timers over `ms` of injected clock, while the host sends an idle call every
    // 40 ms (which keeps the editor's own 16 ms entry quiet); the host's own ticks not counted.
    std::uint64_t timerTicksOver(EngineVst* engine, int ms)
    {
        const std::uint64_t before = engine->getVstEditor()->getTickCount();
        std::uint64_t hostTicks = 0;
        for (int t = 0; t < ms; t += 5) {
            if (t % 40 == 0) {
                dispatch(engine->getAeffect(), effEditIdle);
                ++hostTicks;
            }
            advance(5);
        }
        return engine->getVstEditor()->getTickCount() - before - hostTicks;
    }
};

TEST_F(EngineEditorTest, TheEngineMakesItsEditorWithThePlugin)
{
    EngineVst* engine = startEngine();
    EXPECT_NE(engine->getAeffect()->flags & effFlagsHasEditor, 0);
    EXPECT_NE(dynamic_cast<Krv::EngineEditor*>(engine->getVstEditor()), nullptr);
    int parent = 0;
    EXPECT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    EXPECT_NE(engine->getVstEditor()->getFrame(), nullptr);
    dispatch(engine->getAeffect(), effEditClose);
    EXPECT_EQ(engine->getVstEditor()->getFrame(), nullptr);
}

TEST_F(EngineEditorTest, UnderTheMiniHostTheEditorIdlesOncePerFiftyMilliseconds)
{
    krvHostAnswer = 1;
    EngineVst* engine = startEngine();
    int parent = 0;
    ASSERT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    EXPECT_EQ(timerTicksOver(engine, 500), 10u);

    dispatch(engine->getAeffect(), effEditClose);
    const std::uint64_t closed = engine->getVstEditor()->getTickCount();
    for (int i = 0; i < 40; ++i)
        advance(5);
    EXPECT_EQ(engine->getVstEditor()->getTickCount(), closed) << "the entry goes with the editor";

    // Opened again: the entry comes back, once.
    ASSERT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    EXPECT_EQ(timerTicksOver(engine, 250), 5u);
}

TEST_F(EngineEditorTest, WithoutTheMiniHostThereIsNoIdleEntry)
{
    krvHostAnswer = 0;
    EngineVst* engine = startEngine();
    int parent = 0;
    ASSERT_EQ(dispatch(engine->getAeffect(), effEditOpen, 0, 0, &parent), 1);
    EXPECT_EQ(timerTicksOver(engine, 500), 0u);
    krvHostAnswer = 1;
}

} // namespace
