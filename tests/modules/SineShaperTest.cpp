// The sine shaper's curve, its folding at full scale, the level compensation and its floor, the
// unsmoothed offset and the bypass that engages after 16 control ticks.

#include "EffectHarness.h"

#include "modules/fx/SineShaperEffect.h"

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::KrvEffect;
using Krv::SineShaperEffect;

constexpr float kPi = 3.14159265f;
// The fast cosine's largest error against cos over a period (about 0.0028).
constexpr float kFastCosError = 3e-3f;

class SineShaperTest : public EffectTest {
protected:
    std::unique_ptr<SineShaperEffect> fx = make<SineShaperEffect>("@SineShaper");

    // One block of a constant input; the left output.
    float shape(float x)
    {
        // Both sides get the same input, so a difference between them means the channels do not
        // share one curve.
        Stereo block(8, x, x);
        render(*fx, block);
        EXPECT_EQ(block.left.back(), block.right.back());
        return block.left.back();
    }
    // A failed ASSERT here leaves this helper but not the calling test, which would then go on
    // with the old settings.
    void readSettings(const char* json)
    {
        picojson::value v;
        ASSERT_EQ(picojson::parse(v, json), "");
        fx->getSettings()->read(v);
        fx->settingsChanged();
    }
};

TEST_F(SineShaperTest, ScaleZeroIsAQuarterSine)
{
    ASSERT_NE(fx, nullptr);
    // The restart makes the smoothed scale start at its target; without it the short block in
    // shape() would be read in mid-glide.
    setAndRestart(*fx, {{SineShaperEffect::kScale, 0.0f}, {SineShaperEffect::kOffset, 0.0f}});
    EXPECT_NEAR(shape(0.0f), 0.0f, kFastCosError) << "not exactly 0: the phase is a quarter period";
    EXPECT_EQ(shape(1.0f), 1.0f);
    EXPECT_EQ(shape(-1.0f), -1.0f);
    EXPECT_NEAR(shape(0.5f), 0.70710677f, kFastCosError);
    // The range goes past full level to show that the input is not clamped: the sine runs on down
    // to 0 at x = 2. The step 0.0625 is exact in binary, so the loop does reach 2.
    for (float x = -2.0f; x <= 2.0f; x += 0.0625f)
        EXPECT_NEAR(shape(x), std::sin(kPi / 2.0f * x), kFastCosError) << x;
}

TEST_F(SineShaperTest, FullScaleFoldsEightCyclesAcrossTheRange)
{
    // Scale 1 gives a factor of 1 + 15 = 16, and pi/2 x 16 is the 8 pi expected below.
    setAndRestart(*fx, {{SineShaperEffect::kScale, 1.0f}});
    // A ramp from -1 to 1 in one block.
    const int n = 4001;
    std::vector<float> ramp(n);
    for (int i = 0; i < n; ++i)
        ramp[std::size_t(i)] = -1.0f + 2.0f * float(i) / float(n - 1);
    Stereo block(ramp, ramp);
    render(*fx, block);
    int crossings = 0;
    // The last sample is left out: sin(8 pi) is about 0 there, and a tiny error could flip its
    // sign and add a crossing.
    for (std::size_t i = 1; i + 1 < block.left.size(); ++i)
        if ((block.left[i - 1] < 0.0f) != (block.left[i] < 0.0f))
            ++crossings;
    EXPECT_EQ(crossings, 15) << "sin(8 pi x): sixteen half waves, fifteen crossings between the ends";
    // One cycle spans 500 samples. 97 shares no factor with 500, so the checks land on different
    // points of the cycle.
    for (std::size_t i = 0; i < block.left.size(); i += 97)
        EXPECT_NEAR(block.left[i], std::sin(8.0f * kPi * ramp[i]), kFastCosError) << ramp[i];
}

TEST_F(SineShaperTest, CompensationIsLinearInTheScale)
{
    readSettings(R"({"dynamicGainCompensationDB": -12})");
    // -12 dB is a gain of about 0.251. The blend is linear in gain, not in decibels: scale 0.5
    // gives 1 - 0.749 x 0.5 = 0.626, where half the decibels would give 0.501.
    const float full = std::pow(10.0f, -12.0f / 20.0f);
    for (float s : {0.0f, 0.5f, 1.0f}) {
        setAndRestart(*fx, {{SineShaperEffect::kScale, s}});
        // x h = 1: the peak of the sine, where the fast cosine is exactly 1.
        const float h = 1.0f + s * 15.0f;
        EXPECT_NEAR(shape(1.0f / h), 1.0f + (full - 1.0f) * s, 1e-5f) << s;
    }
}

TEST_F(SineShaperTest, CompensationBelowTheFloorFadesToSilence)
{
    readSettings(R"({"dynamicGainCompensationDB": -120.0})");
    // With a full-scale gain of 0 the blend becomes 1 - s, so scale 0.25 leaves 0.75 and scale 1
    // leaves nothing.
    for (float s : {0.0f, 0.25f, 1.0f}) {
        setAndRestart(*fx, {{SineShaperEffect::kScale, s}});
        EXPECT_NEAR(shape(1.0f / (1.0f + s * 15.0f)), 1.0f - s, 1e-5f) << s;
    }
}

TEST_F(SineShaperTest, OffsetStepsAtTheNextBlockWhileScaleGlides)
{
    setAndRestart(*fx, {{SineShaperEffect::kScale, 0.0f}, {SineShaperEffect::kOffset, 0.0f}});
    fx->setParameter(SineShaperEffect::kOffset, 1.0f / kPi); // g = 1: a quarter period on
    Stereo block(8, 0.0f, 0.0f);
    render(*fx, block);
    EXPECT_NEAR(block.left[0], 1.0f, kFastCosError) << "no glide";

    // The offset must be back at 0 from the first sample: a leftover quarter period would put it
    // near 1, well over the 0.2 limit below.
    fx->setParameter(SineShaperEffect::kOffset, 0.0f);
    fx->setParameter(SineShaperEffect::kScale, 1.0f);
    Stereo glide(64, 0.1f, 0.1f);
    render(*fx, glide);
    EXPECT_LT(glide.left[0], 0.2f) << "one step from sin(pi/2 x 0.1), far from the full-scale sin(0.8 pi)";
    EXPECT_GT(glide.left.back(), glide.left[0]);
}

TEST_F(SineShaperTest, BypassEngagesAfterSixteenTicks)
{
    // The parameter is inverted: 0 asks for the bypass and 1 for normal running.
    fx->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    for (int tick = 1; tick <= 15; ++tick) {
        fx->controlTick();
        EXPECT_FALSE(fx->isBypassed()) << tick;
    }
    fx->controlTick();
    EXPECT_TRUE(fx->isBypassed());
    fx->setParameter(Krv::KrvPlugin::kBypass, 1.0f);
    EXPECT_FALSE(fx->isBypassed()) << "switching off is immediate";
}

TEST_F(SineShaperTest, LayoutAndDisplay)
{
    EXPECT_EQ(fx->getPluginName(), "Sine Shaper");
    EXPECT_EQ(fx->getNumParameters(), 7);
    EXPECT_EQ(fx->getParameterName(5), "Scale");
    EXPECT_EQ(fx->getParameterName(6), "Offset");
    EXPECT_EQ(fx->getParameterDefault(5), 0.5f);
    EXPECT_EQ(fx->getParameterDisplay(5, 0.25f), "25");
    EXPECT_EQ(fx->getMuteRampLength(), 16);
}

} // namespace
} // namespace KrvTest
