// The product's front end open (headless) while every thread reaches it at once: the host
// automates a bound parameter from the audio thread while the user drags its knob through the
// host's idle calls and the pump thread's timer ticks. Run under ThreadSanitizer by CI.
#include "tests/gui/editor/FrontEndSupport.h"

#include "gui/widgets/CustomKnob.h"

#include <atomic>
#include <thread>

namespace FrontEndTest {
namespace {

class FrontEndThreads : public FrontEndFixture {};

TEST_F(FrontEndThreads, AudioThreadAutomationDuringAUserDragThroughIdleAndPumpTicks)
{
    constexpr std::int32_t kLevel = 1;
    makeProduct(HOOKS_ARCHIVE);
    ASSERT_TRUE(openEditor());
    addTestKnob(kLevel);
    {
        Sunfold::MainThread::Lock lock;
        product_->setParameter(kLevel, 0.5f);
    }
    ShellTest::resetHost();
    AEffect* e = effect();
    VSTGUI::OffscreenPlatformFrame* frame = platform();

    constexpr int kRounds = 200;
    std::thread user([&] {
        {
            Sunfold::MainThread::Lock lock;
            frame->mouseDown(VSTGUI::CPoint(124, 124), VSTGUI::kLButton);
        }
        for (int i = 0; i < kRounds; ++i) {
            {
                Sunfold::MainThread::Lock lock;
                frame->mouseMoved(VSTGUI::CPoint(124, 124 - (i % 40)), VSTGUI::kLButton);
            }
            e->dispatcher(e, effEditIdle, 0, 0, nullptr, 0.0f);
        }
        Sunfold::MainThread::Lock lock;
        frame->mouseUp(VSTGUI::CPoint(124, 100), VSTGUI::kLButton);
    });
    std::thread pumpTicks([&] {
        for (int i = 0; i < kRounds; ++i) {
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
            Sunfold::MainThread::pump();
            Sunfold::MainThread::Lock lock;
            if (Sunfold::VstEditor* editor = product_->getVstEditor())
                editor->timerIdle();
        }
    });
    std::thread audio([&] {
        Sunfold::MainThread::markAudioThread();
        std::vector<float> left(64), right(64);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < kRounds; ++i) {
            e->processReplacing(e, nullptr, outputs, 64);
            e->setParameter(e, kLevel, static_cast<float>(i % 100) / 100.0f);
        }
        Sunfold::MainThread::clearAudioThreadMark();
    });
    user.join();
    pumpTicks.join();
    audio.join();
    // The audio thread's last changes reach the controls through the main thread.
    Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(16));
    pump();
    hostIdle();

    EXPECT_EQ(ShellTest::hostCalls(audioMasterBeginEdit).size(), 1u);
    EXPECT_EQ(ShellTest::hostCalls(audioMasterEndEdit).size(), 1u);
    const float value = e->getParameter(e, kLevel);
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 1.0f);
    closeEditor();
}

} // namespace
} // namespace FrontEndTest
