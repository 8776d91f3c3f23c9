// The limiter's clip indicator between threads: an audio thread renders blocks that clip while the
// main thread runs the main timer (which carries out the refreshes the render requested), reads the
// indicator and draws curves from the stored "Hardness".

#include "CountingLimiter.h"
#include "EffectHarness.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "modules/fx/LimiterEffect.h"

#include <atomic>
#include <memory>
#include <thread>

namespace KrvTest {
namespace {

TEST(LimiterConcurrency, ClippingRendersAndMainThreadRefreshesRunTogether)
{
    Sunfold::MainThread::setManualMode(true);
    {
        EffectHarness h;
        Sunfold::MainTimer::instance();
        CountingLimiter fx(&h.registry, "lim");
        fx.setProcessingLevel(1);
        fx.attachToEvents(&h.hub);

        std::atomic<bool> done{false};
        std::thread audio([&] {
            Stereo block(64, 0.0f, 0.0f);
            for (int i = 0; i < 4000; ++i) {
                const float level = (i / 50) % 2 ? 3.0f : 0.1f; // clipping and quiet stretches
                std::fill(block.left.begin(), block.left.end(), level);
                std::fill(block.right.begin(), block.right.end(), -level);
                EffectHarness::render(fx, block);
            }
            done.store(true);
        });

        // At least one pass, however soon the audio thread is done.
        int curves = 0;
        do {
            Sunfold::MainThread::Lock lock;
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(5));
            Sunfold::MainThread::pump();
            std::unique_ptr<Sunfold::SampleProvider> curve(fx.getWaveformProvider(0, 32, 1));
            curves += curve->getLength() == 32 ? 1 : 0;
            (void)fx.isClipped();
        } while (!done.load());
        audio.join();
        {
            Sunfold::MainThread::Lock lock;
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(200));
            Sunfold::MainThread::pump();
        }
        EXPECT_TRUE(fx.isClipped());
        EXPECT_GE(fx.refreshCount(), 1);
        EXPECT_FALSE(fx.isRefreshPending()) << "every request was carried out";
        EXPECT_GT(curves, 0);
        fx.detachFromEvents();
    }
    {
        Sunfold::MainThread::Lock lock;
        destroyExecutionners(nullptr);
    }
    Sunfold::MainThread::setManualMode(false);
}

} // namespace
} // namespace KrvTest
