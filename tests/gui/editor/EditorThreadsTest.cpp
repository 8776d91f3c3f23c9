// One open editor (headless) under every thread that reaches it at once: the host's idle calls, the
// pump thread's timer ticks, an audio thread posting parameter changes and key changes, and a
// worker posting messages. Run under ThreadSanitizer by CI.
#include "tests/gui/editor/EditorSupport.h"

#include "framework/platform/MessageBox.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <atomic>
#include <thread>

namespace EditorTest {
namespace {

class EditorThreads : public ShellTest::ShellFixture {};

TEST_F(EditorThreads, HostIdlePumpTicksAudioAndMessagesShareOneOpenEditor)
{
    VSTGUI::IPlatformFrame::setHeadless(true);
    EditorShell* shell = nullptr;
    CountingEditor* editor = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        shell = new EditorShell(&ShellTest::testHost, ShellTest::kPluginJson, ShellTest::kParametersJson);
        open_.push_back(shell->getAeffect());
        editor = new CountingEditor(shell);
    }
    AEffect* effect = shell->getAeffect();
    start(effect);
    int parent = 0;
    ASSERT_EQ(dispatch(effect, effEditOpen, 0, 0, &parent), 1);

    constexpr int kRounds = 300;
    std::atomic<bool> audioDone{false};
    std::thread hostIdle([&] {
        for (int i = 0; i < kRounds; ++i)
            effect->dispatcher(effect, effEditIdle, 0, 0, nullptr, 0.0f);
    });
    std::thread pumpTicks([&] {
        for (int i = 0; i < kRounds; ++i) {
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
            Sunfold::MainThread::pump();
            Sunfold::MainThread::Lock lock;
            editor->timerIdle();
        }
    });
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < kRounds; ++i) {
            effect->processReplacing(effect, nullptr, outputs, 64);
            effect->setParameter(effect, 0, static_cast<float>(i % 100) / 100.0f);
            shell->keys.keyDown(static_cast<std::uint8_t>(40 + i % 20), i % 2 == 0 ? 100 : 0);
            shell->modWheel = static_cast<float>(i % 7) / 7.0f;
        }
        audioDone = true;
    });
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i)
            Sunfold::messageBox("Worker", "message " + std::to_string(i));
    });
    hostIdle.join();
    pumpTicks.join();
    audio.join();
    worker.join();
    EXPECT_TRUE(audioDone);

    dispatch(effect, effEditIdle);
    EXPECT_GE(editor->getTickCount(), static_cast<std::uint64_t>(kRounds));
    ASSERT_NE(editor->getEditorFrame(), nullptr);
    EXPECT_FALSE(editor->getEditorFrame()->modalStack.empty()) << "the worker's messages are shown";
    EXPECT_LE(editor->getEditorFrame()->modalStack.size(), 40u);
    dispatch(effect, effEditClose);
}

} // namespace
} // namespace EditorTest
