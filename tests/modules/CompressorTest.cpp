// The compressor's static curve and make-up gain, its displays, the dry path and the "RMS" output.

#include "EffectHarness.h"

#include "modules/fx/CompressorEffect.h"

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::CompressorEffect;
using Krv::KrvEffect;

// Takes a linear amplitude gain, so 0.5 gives about -6.02 dB; a gain of 0 gives minus infinity.
float decibels(float gain) { return 20.0f * std::log10(gain); }

class CompressorTest : public EffectTest {
protected:
    std::unique_ptr<CompressorEffect> fx = make<CompressorEffect>("@Compressor");

    CompressorEffect::Voice* voice() { return EffectHarness::voice<CompressorEffect::Voice>(*fx); }
    // Renders a steady signal (both channels at x) for the given time; the last left gain.
    float settle(float x, float seconds)
    {
        // Rounds down to whole blocks: 0.05 s at 48 kHz is 2400 samples, 18.75 blocks, so 18 are
        // rendered. A time shorter than one block renders nothing and returns 1.
        const int blocks = static_cast<int>(seconds * kRate / 128.0f);
        Stereo block(128, x, x);
        for (int i = 0; i < blocks; ++i) {
            // render() leaves the output in the block, so the input is written afresh each time;
            // otherwise the compressor would be fed its own output.
            block = Stereo(128, x, x);
            render(*fx, block);
        }
        // x must not be zero. The result is the whole gain, reduction and make-up together.
        return block.left.back() / x;
    }
};

TEST_F(CompressorTest, RatioOneReducesNothing)
{
    ASSERT_NE(fx, nullptr);
    setAndRestart(*fx, {{CompressorEffect::kRatio, 1.0f}, {CompressorEffect::kThreshold, 1.0f}});
    EXPECT_NEAR(settle(0.9f, 0.2f), 1.0f, 1e-5f);
    // 0.9 on both channels sums to a mean square of 1.62, about 2 dB, which is some 38 dB over the
    // -36 dB threshold; unity gain therefore comes from the ratio, not from an idle detector.
    EXPECT_GT(voice()->envelope, 30.0f) << "the detector runs";
}

TEST_F(CompressorTest, FullRatioAtTheLowestThresholdTakes27dBAndMakesUp18)
{
    setAndRestart(*fx, {{CompressorEffect::kRatio, 0.0f}, {CompressorEffect::kThreshold, 1.0f}});
    // Both channels at 1/sqrt(2): the combined mean square is 1, 0 dB, 36 dB above the threshold.
    const float gain = settle(std::sqrt(0.5f), 2.0f);
    EXPECT_NEAR(voice()->envelope, 36.0f, 0.01f);
    EXPECT_NEAR(decibels(voice()->autogainSmoother.target), 18.0f, 1e-3f);
    EXPECT_NEAR(decibels(gain), -27.0f + 18.0f, 0.01f);

    // Set without a restart, so the envelope stays at 36 dB and only the make-up has to glide away
    // within the 18 blocks that follow.
    fx->setParameter(CompressorEffect::kAutogain, 0.0f);
    EXPECT_NEAR(decibels(settle(std::sqrt(0.5f), 0.05f)), -27.0f, 0.01f) << "no make-up";
}

TEST_F(CompressorTest, SilenceReleasesTowardsUnity)
{
    setAndRestart(*fx, {{CompressorEffect::kRatio, 0.0f}, {CompressorEffect::kThreshold, 1.0f},
                        {CompressorEffect::kAutogain, 0.0f}});
    settle(0.7f, 0.5f);
    EXPECT_GT(voice()->envelope, 30.0f);
    // Almost silent rather than zero, because settle() divides by the input. Three seconds are
    // about 19 of the default 155 ms release times.
    settle(1e-6f, 3.0f);
    EXPECT_LT(voice()->envelope, 1e-3f);
}

TEST_F(CompressorTest, DryPassesTheInputWhileTheDetectorRuns)
{
    setAndRestart(*fx, {{KrvEffect::kDryWet, 0.0f}, {CompressorEffect::kThreshold, 1.0f}});
    // Compared exactly: fully dry must hand back the very samples that went in.
    EXPECT_EQ(settle(0.8f, 0.1f), 1.0f);
    EXPECT_GT(voice()->envelope, 10.0f);
}

TEST_F(CompressorTest, Displays)
{
    struct Case {
        int index;
        float value;
        const char* text;
    };
    for (const Case& c : {Case{CompressorEffect::kAttack, 0.0f, "0.00 ms"}, Case{CompressorEffect::kRelease, 0.5f, "155.00 ms"},
                          Case{CompressorEffect::kWindow, 0.5f, "5.50 ms"}, Case{CompressorEffect::kThreshold, 0.5f, "-18.0 dB"},
                          Case{CompressorEffect::kRatio, 0.5f, "50"}, Case{CompressorEffect::kRatio, 0.0f, "100"},
                          Case{CompressorEffect::kAutogain, 0.0f, "OFF"}, Case{CompressorEffect::kAutogain, 0.25f, "25 %"},
                          Case{KrvEffect::kDryWet, 0.4f, "40"}})
        EXPECT_EQ(fx->getParameterDisplay(c.index, c.value), c.text) << fx->getParameterName(c.index);
    EXPECT_EQ(fx->getNumParameters(), 11);
    EXPECT_EQ(fx->getParameterName(10), "Autogain");
    EXPECT_EQ(fx->getParameterDefault(10), 1.0f);
}

TEST_F(CompressorTest, TimeConstantsCountWholeSamples)
{
    // The coefficient is exp(-1/n) for n samples, so n has to be at least 1.
    EXPECT_FLOAT_EQ(voice()->attackCoef, std::exp(-1.0f)) << "0 ms is one sample";
    // Release 0.5: 155 ms, 7440 samples at 48 kHz.
    EXPECT_FLOAT_EQ(voice()->releaseCoef, std::exp(-1.0f / 7440.0f));
    // Window 0.5: 5.5 ms, 264 samples.
    EXPECT_FLOAT_EQ(voice()->windowCoef, std::exp(-1.0f / 264.0f));
}

TEST_F(CompressorTest, NewSettingsReachARunningVoice)
{
    picojson::value settings;
    ASSERT_EQ(picojson::parse(settings, R"({"minThreshold": -24, "maxRelease": 10, "gainScale": 6})"), "");
    fx->getSettings()->read(settings);
    // read() only changes the settings object; this call carries them to the voice, which is not
    // restarted here.
    fx->settingsChanged();
    // Threshold is at 0.5, half of the new -24 dB.
    EXPECT_FLOAT_EQ(voice()->threshold, -12.0f);
    EXPECT_FLOAT_EQ(voice()->releaseCoef, std::exp(-1.0f / 480.0f));
    // Autogain 1, Ratio 0.5: 6 + 12 x 0.25 dB.
    EXPECT_NEAR(decibels(voice()->autogainSmoother.target), 9.0f, 1e-4f);
}

TEST_F(CompressorTest, RmsOutputHoldsTheLastFrameClamped)
{
    ASSERT_EQ(fx->kmodOutputNames, std::vector<std::string>{"RMS"});
    ASSERT_EQ(fx->kmodOutputs.size(), 1u);
    settle(0.3f, 0.1f);
    EXPECT_NEAR(fx->kmodOutputs[0], 0.3f * std::sqrt(2.0f), 1e-3f);
    // The combined level would be 2 x sqrt(2), about 2.83, so the output sits exactly on its upper
    // limit of 1.
    settle(2.0f, 0.1f);
    EXPECT_EQ(fx->kmodOutputs[0], 1.0f);
}

} // namespace
} // namespace KrvTest
