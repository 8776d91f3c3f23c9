// The limiter's knee, gains and mix, its clip indicator (per block in the voice, latched in the
// module, shown through a deferred view refresh) and its curve provider.

#include "CountingLimiter.h"
#include "EffectHarness.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "modules/fx/LimiterEffect.h"

#include <memory>
#include <stdexcept>

namespace KrvTest {
namespace {

using Krv::KrvEffect;
using Krv::LimiterEffect;

// Calls the limiter's static knee function directly, so that rendered blocks and drawn curves can
// be compared with the same calculation. The fixture tests set parameters, render one constant
// block and read the last output sample together with the clip flags. The flag in the voice
// describes the latest block, while the one in the module stays set until the next attach. The
// refresh test uses its own harness with manual time, because it has to play both the audio thread
// and the main thread.
float knee(float x, float k)
{
    bool unused = false;
    return LimiterEffect::softKnee(x, k, unused);
}

class LimiterTest : public EffectTest {
protected:
    std::unique_ptr<LimiterEffect> fx = make<LimiterEffect>("@Limiter");

    LimiterEffect::Voice* voice() { return EffectHarness::voice<LimiterEffect::Voice>(*fx); }
    // One block of a constant input; the left output.
    float renderConstant(float x, int frames = 16)
    {
        Stereo block(static_cast<std::size_t>(frames), x, -x);
        render(*fx, block);
        EXPECT_EQ(block.right.back(), -block.left.back()) << "odd-symmetric";
        return block.left.back();
    }
};

TEST_F(LimiterTest, KneeBendsAboveItAndLeavesTheRestAlone)
{
    ASSERT_NE(fx, nullptr);
    setAndRestart(*fx, {{LimiterEffect::kHardness, 0.0f}}); // k = 0.75
    EXPECT_NEAR(renderConstant(2.0f), 0.9583333f, 1e-6f);
    EXPECT_NEAR(knee(-2.0f, 0.75f), -0.9583333f, 1e-6f);
    EXPECT_TRUE(voice()->clipped);
    EXPECT_TRUE(fx->isClipped());
    // Even an input of 1000 must stay below 1, so the curve flattens out and needs no hard cut.
    EXPECT_LT(knee(1000.0f, 0.75f), 1.0f) << "approaches 1 without reaching it";

    setAndRestart(*fx, {{LimiterEffect::kHardness, 0.5f}}); // k = 0.812475
    EXPECT_FLOAT_EQ(voice()->knee, 0.812475f);
    // The last input lies exactly on the knee. It must pass unchanged and must not count as
    // clipping, so the comparison with the knee is a strict one.
    for (float x : {0.0f, 0.3f, 0.812475f}) {
        EXPECT_EQ(renderConstant(x), x) << x;
        EXPECT_FALSE(voice()->clipped) << x;
    }
}

TEST_F(LimiterTest, PreAndPostGainsSpanTwelveDecibels)
{
    // A factor of 4 is 20 x log10(4) = 12.04 dB, shown as 12.0 dB. The middle of the range leaves
    // the level alone.
    EXPECT_FLOAT_EQ(LimiterEffect::gainOf(1.0f), 4.0f);
    EXPECT_FLOAT_EQ(LimiterEffect::gainOf(0.5f), 1.0f);
    EXPECT_FLOAT_EQ(LimiterEffect::gainOf(0.0f), 0.25f);
    EXPECT_EQ(fx->getParameterDisplay(LimiterEffect::kPreGain, 1.0f), "12.0 dB");
    EXPECT_EQ(fx->getParameterDisplay(LimiterEffect::kPostGain, 0.0f), "-12.0 dB");
    EXPECT_EQ(fx->getParameterDisplay(LimiterEffect::kHardness, 0.5f), "50");

    setAndRestart(*fx, {{LimiterEffect::kPreGain, 1.0f}, {LimiterEffect::kHardness, 0.0f}});
    // 0.1 x 4 = 0.4 is still below the knee of 0.75 and stays linear. The next input becomes 0.5 x
    // 4 = 2 and is bent.
    EXPECT_FLOAT_EQ(renderConstant(0.1f), 0.4f) << "x4 before the knee, below it";
    EXPECT_FLOAT_EQ(renderConstant(0.5f), knee(2.0f, 0.75f)) << "x4 into the knee";

    // The pre gain has to go back to 0.5, or the x4 set above would still apply. Then 0.4 passes
    // below the knee and 0.4 x 0.25 = 0.1 comes out.
    setAndRestart(*fx, {{LimiterEffect::kPreGain, 0.5f}, {LimiterEffect::kPostGain, 0.0f}});
    EXPECT_FLOAT_EQ(renderConstant(0.4f), 0.1f) << "x0.25 after the knee";
}

TEST_F(LimiterTest, DryStillRaisesTheIndicatorAndAQuietBlockClearsTheVoiceFlag)
{
    // Fully dry, so the output says nothing about the knee, and only the flags can show that it
    // ran.
    setAndRestart(*fx, {{KrvEffect::kDryWet, 0.0f}});
    EXPECT_EQ(renderConstant(3.0f), 3.0f) << "dry: the input passes";
    EXPECT_TRUE(voice()->clipped) << "the knee still ran";
    EXPECT_TRUE(fx->isClipped());

    renderConstant(0.1f);
    EXPECT_FALSE(voice()->clipped) << "cleared as the quiet block began";
    EXPECT_TRUE(fx->isClipped()) << "the indicator stays until the next attach";

    // Detaching and attaching again is what clears the module's flag; the quiet block did not.
    fx->detachFromEvents();
    fx->attachToEvents(&hub);
    EXPECT_FALSE(fx->isClipped());
}

TEST(LimiterRefresh, ClippingBlocksAskForOneDeferredRefreshOnTheMainThread)
{
    Sunfold::MainThread::setManualMode(true);
    {
        EffectHarness h;
        Sunfold::MainTimer::instance();
        CountingLimiter fx(&h.registry, "lim");
        fx.setProcessingLevel(1);
        fx.attachToEvents(&h.hub);

        // The test thread does not hold the main lock here: it renders as the audio thread does.
        ASSERT_FALSE(Sunfold::MainThread::isMainThread());
        for (int i = 0; i < 3; ++i) {
            Stereo block(32, 2.0f, 2.0f);
            EffectHarness::render(fx, block);
        }
        EXPECT_TRUE(fx.isRefreshPending());
        EXPECT_EQ(fx.refreshCount(), 0) << "nothing runs on the audio thread";

        Sunfold::MainThread::lock();
        // Time moves in steps of 1 ms with a pump after each one, so a second refresh within the
        // 150 ms would be run and counted too.
        for (int ms = 0; ms < 150; ++ms) {
            Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(1));
            Sunfold::MainThread::pump();
        }
        Sunfold::MainThread::unlock();
        EXPECT_EQ(fx.refreshCount(), 1) << "three requests, one refresh";
        fx.detachFromEvents();
    }
    // Taken again for the clean-up, since the lock was released after the pumping.
    Sunfold::MainThread::lock();
    destroyExecutionners(nullptr);
    Sunfold::MainThread::unlock();
    Sunfold::MainThread::setManualMode(false);
}

TEST_F(LimiterTest, CurveProviderCoversInputsUpTo1point25)
{
    fx->setProgramName("Soft");
    EXPECT_EQ(fx->getNumWaveforms(), 1);
    EXPECT_EQ(fx->getWaveformName(0), "Soft");

    std::unique_ptr<Sunfold::SampleProvider> curve(fx->getWaveformProvider(0, 100, 1));
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->getLength(), 100);
    EXPECT_EQ(curve->peakMode, Sunfold::SampleProvider::kAbsolute);
    const float k = LimiterEffect::kneeOf(0.5f);
    EXPECT_EQ(curve->getSample(0), 0.0f);
    // 100 points cover inputs from 0 in steps of 1.25 / 100 = 0.0125, so point 99 is the input
    // 1.2375 and 1.25 itself is not reached.
    EXPECT_NEAR(curve->getSample(99), knee(1.2375f, k), 1e-6f);
    EXPECT_GT(curve->getSample(99), k) << "bent";
    // Indexes outside 0..99 throw instead of being clamped to the nearest point.
    EXPECT_THROW(curve->getSample(100), std::out_of_range);
    EXPECT_THROW(curve->getSample(-1), std::out_of_range);

    fx->setParameter(LimiterEffect::kHardness, 1.0f);
    std::unique_ptr<Sunfold::SampleProvider> harder(fx->getWaveformProvider(0, 100, 1));
    // The first curve is read again after the change. If it followed the parameter, both values
    // would be equal, so this also shows that a provider keeps the Hardness it was made with.
    EXPECT_GT(harder->getSample(99), curve->getSample(99)) << "the stored Hardness, read when asked";

    std::unique_ptr<Sunfold::SampleProvider> empty(fx->getWaveformProvider(0, 0, 1));
    EXPECT_EQ(empty->getLength(), 0);
    EXPECT_THROW(empty->getSample(0), std::out_of_range);
    // A negative count is treated like 0 and gives an empty curve.
    std::unique_ptr<Sunfold::SampleProvider> negative(fx->getWaveformProvider(0, -5, 1));
    EXPECT_EQ(negative->getLength(), 0);
}

} // namespace
} // namespace KrvTest
