// The phaser's clipped output path, feedback law, stage coefficient, channel independence and its
// rate, free and tempo-synced.

#include "EffectHarness.h"

#include "modules/fx/KrvPhaser.h"

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::KrvEffect;
using Krv::KrvPhaser;

// 4 clip(x / 4): the output of a chain that adds nothing (Depth 0).
float clippedPath(float x)
{
    // The cubic meets the limits without a step: 0.14814815 is 4/27, so at y = 1.5 it gives 1.5 -
    // 0.5 = 1. Below the knee x = 3 gives y = 0.75 and 0.75 - 0.0625 = 0.6875, hence an output of
    // 2.75.
    const float y = x * 0.25f;
    const float c = y > 1.5f ? 1.0f : y < -1.5f ? -1.0f : y - 0.14814815f * y * y * y;
    return 4.0f * c;
}

class PhaserTest : public EffectTest {
protected:
    std::unique_ptr<KrvPhaser> fx = make<KrvPhaser>("@Phaser");

    // Looked up anew on each call, so a test that recreates the voice manager never reads through
    // an old pointer.
    KrvPhaser::Voice* voice() { return EffectHarness::voice<KrvPhaser::Voice>(*fx); }
};

TEST_F(PhaserTest, WithoutDepthTheOutputIsTheSoftClippedInput)
{
    ASSERT_NE(fx, nullptr);
    setAndRestart(*fx, {{KrvPhaser::kDepth, 0.0f}, {KrvPhaser::kDirt, 0.0f}});
    // 6 and -6 land exactly on the knee (y = 1.5 and -1.5), where the cubic branch still applies;
    // 8, 20 and -9 lie beyond it.
    for (float x : {0.0f, 0.5f, -1.0f, 3.0f, 6.0f, -6.0f, 8.0f, 20.0f, -9.0f}) {
        Stereo block(8, x, -x);
        render(*fx, block);
        EXPECT_FLOAT_EQ(block.left.back(), clippedPath(x)) << x;
        EXPECT_FLOAT_EQ(block.right.back(), clippedPath(-x)) << x;
        // Beyond the knee the output is the constant 4 x 1, so it is compared exactly. 6 is left
        // out because the cubic reaches 1 there only to within rounding.
        if (std::fabs(x) >= 8.0f) {
            EXPECT_EQ(std::fabs(block.left.back()), 4.0f) << x;
        }
    }
}

TEST_F(PhaserTest, FeedbackFollowsOneMinusTheCubeOfTheRest)
{
    struct Case {
        float value;
        float feedback;
    };
    // The law is 0.98 x (1 - (1 - v)^3): 0.5 leaves 1 - 0.125 = 0.875 of the maximum. The row for
    // 0 has to stay last, because the glide checked below starts from the feedback it leaves
    // behind.
    for (const Case& c : {Case{1.0f, 0.98f}, Case{0.5f, 0.98f * 0.875f}, Case{0.0f, 0.0f}}) {
        setAndRestart(*fx, {{KrvPhaser::kFeedback, c.value}});
        Stereo block(4, 0.1f, 0.1f);
        render(*fx, block);
        EXPECT_FLOAT_EQ(voice()->leftChain.feedback, c.feedback) << c.value;
        EXPECT_FLOAT_EQ(voice()->rightChain.feedback, c.feedback) << c.value;
    }
    // A change glides over "feedbackDezipperTime".
    fx->setParameter(KrvPhaser::kFeedback, 1.0f);
    // Four frames are too few for the glide to finish, so the feedback must have left 0 but still
    // be well short of 0.98.
    Stereo block(4, 0.1f, 0.1f);
    render(*fx, block);
    EXPECT_GT(voice()->leftChain.feedback, 0.0f);
    EXPECT_LT(voice()->leftChain.feedback, 0.5f);
}

TEST(PhaserCoefficient, RescalesTheSweepFromTheRateOf44100)
{
    // The number can be checked by hand: (1 + a) / (1 - a) is 1/3 for a = -0.5, times 44100/48000
    // = 0.91875 that is 0.30625, and (t - 1) / (t + 1) turns it back into about -0.531. A ratio of
    // 1 must return the coefficient unchanged.
    EXPECT_NEAR(KrvPhaser::coefficient(-0.5f, 44100.0f / 48000.0f), -0.531f, 5e-4f);
    EXPECT_FLOAT_EQ(KrvPhaser::coefficient(-0.5f, 1.0f), -0.5f);
    EXPECT_FLOAT_EQ(KrvPhaser::coefficient(-0.9f, 1.0f), -0.9f);
}

TEST_F(PhaserTest, EachOutputHearsOnlyItsOwnInput)
{
    setAndRestart(*fx, {{KrvPhaser::kDepth, 1.0f}, {KrvPhaser::kDirt, 0.7f}, {KrvPhaser::kFeedback, 0.8f}});
    std::vector<float> noise(256);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = std::sin(0.37f * float(i)) * 0.8f;
    Stereo a(noise, std::vector<float>(256, 0.0f));
    render(*fx, a);
    // The second run must start from the same state as the first. Otherwise the filter memory and
    // sweep position left by the first run could make the left outputs differ without any
    // crosstalk.
    fx->recreateVoiceManager();
    Stereo b(noise, std::vector<float>(256, 0.5f));
    render(*fx, b);
    EXPECT_EQ(a.left, b.left) << "the right input does not reach the left output";
    // These two checks keep the equality above meaningful: the changed right input does alter its
    // own output, and the left output is not merely the input passed through.
    EXPECT_NE(a.right, b.right);
    EXPECT_NE(a.left, noise) << "the chain colours the sound";
}

TEST_F(PhaserTest, FreeRateShowsHertzAndSweepsAtThatRateOverTheControlPeriod)
{
    EXPECT_FALSE(fx->isTempoSynced());
    // 0.01 + 9.99 x 0.5^4
    EXPECT_EQ(fx->getParameterDisplay(KrvPhaser::kSpeed, 0.5f), "0.63 Hz");
    EXPECT_EQ(fx->getParameterDisplay(KrvPhaser::kSpeed, 1.0f), "10.00 Hz");
    EXPECT_EQ(fx->getParameterDisplay(KrvPhaser::kDepth, 0.25f), "25");
    setAndRestart(*fx, {{KrvPhaser::kSpeed, 1.0f}});
    EXPECT_FLOAT_EQ(voice()->lfoStep, 2.0f * std::sin(3.14159265f * 10.0f / 128.0f / 48000.0f));
}

TEST_F(PhaserTest, TempoSyncShowsADivisionAndFollowsTheTempo)
{
    ASSERT_TRUE(fx->supportsTempoSync());
    host.setTempo(120.0f);
    fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
    ASSERT_TRUE(fx->isTempoSynced());
    const std::string division = fx->getParameterDisplay(KrvPhaser::kSpeed, 0.5f);
    // The display must switch from hertz to the division's name, so the two functions have to
    // agree for the same value.
    EXPECT_EQ(division, fx->getSyncedDivisionName(0.5f));
    EXPECT_FALSE(division.empty());
    EXPECT_EQ(division.find("Hz"), std::string::npos);

    const float at120 = voice()->lfoStep;
    EXPECT_GT(at120, 0.0f);
    host.setTempo(60.0f);
    // Setting the host's tempo is followed by the hub's notification, and no block is rendered
    // before the check, so the voice has to take the new rate from the notification itself.
    hub.tempoChanged.notify(&hub, 60.0f);
    EXPECT_NEAR(voice()->lfoStep, at120 * 0.5f, at120 * 1e-3f) << "half the tempo, half the rate";

    fx->setParameter(Krv::KrvPlugin::kTempoSync, 0.0f);
    // Speed is never set in this test, so the comparison with speedOf(0.5f) relies on 0.5 being
    // the parameter's default.
    EXPECT_FLOAT_EQ(voice()->lfoStep, 2.0f * std::sin(3.14159265f * fx->speedOf(0.5f) / 128.0f / 48000.0f))
        << "back to the free rate";
}

TEST_F(PhaserTest, NewRateRangeReachesARunningVoice)
{
    picojson::value settings;
    // Equal ends pin the rate to 1 Hz wherever Speed stands. picojson::parse returns its error
    // text, so an empty string means success.
    ASSERT_EQ(picojson::parse(settings, R"({"minLfoFrequency": 1, "maxLfoFrequency": 1})"), "");
    fx->getSettings()->read(settings);
    fx->settingsChanged();
    EXPECT_FLOAT_EQ(voice()->lfoStep, 2.0f * std::sin(3.14159265f * 1.0f / 128.0f / 48000.0f));
}

// A number beyond float range in the settings is not read: as infinity it would turn the sweep
// and then the output into NaN.
TEST_F(PhaserTest, ASettingBeyondFloatRangeKeepsTheOutputFinite)
{
    picojson::value settings;
    // 1.0e39 fits a double but exceeds the largest float, about 3.4e38, so the text parses and the
    // limit matters only when the value is narrowed.
    ASSERT_EQ(picojson::parse(settings, R"({"minLfoFrequency": -1.0e39, "maxLfoFrequency": 1.0e39})"), "");
    fx->getSettings()->read(settings);
    fx->settingsChanged();
    // Speed in the middle lets both ends of the range count, and full Depth lets the sweep reach
    // the output.
    setAndRestart(*fx, {{KrvPhaser::kSpeed, 0.5f}, {KrvPhaser::kDepth, 1.0f}});
    Stereo block(256, 0.5f, -0.5f);
    render(*fx, block);
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(block.left[i])) << i;
        ASSERT_TRUE(std::isfinite(block.right[i])) << i;
    }
}

// Negative dezipper times from the settings jump like 0 instead of driving the smoothers (and
// with them Dry/Wet and the feedback) away from their targets.
TEST_F(PhaserTest, NegativeDezipperTimesStillLandOnTheTarget)
{
    picojson::value settings;
    ASSERT_EQ(picojson::parse(settings, R"({"dryWetDezipperTime": -5, "feedbackDezipperTime": -5})"), "");
    fx->getSettings()->read(settings);
    fx->settingsChanged();
    // Both parameters restart at 0 and are then set to 1 without a restart, so the smoothers have
    // a real distance to cover under the negative times.
    setAndRestart(*fx, {{KrvEffect::kDryWet, 0.0f}, {KrvPhaser::kFeedback, 0.0f}});
    fx->setParameter(KrvEffect::kDryWet, 1.0f);
    fx->setParameter(KrvPhaser::kFeedback, 1.0f);
    Stereo block(512, 0.5f, -0.5f);
    render(*fx, block);
    for (std::size_t i = 0; i < block.left.size(); ++i) {
        // 4 is the ceiling of the clipped path and the dry input is only 0.5, so a correct mix of
        // the two cannot exceed it.
        ASSERT_TRUE(std::isfinite(block.left[i]) && std::fabs(block.left[i]) <= 4.0f) << i << " " << block.left[i];
        ASSERT_TRUE(std::isfinite(block.right[i]) && std::fabs(block.right[i]) <= 4.0f) << i;
    }
    // Compared exactly: the mix has to arrive at its target, not just come close.
    EXPECT_EQ(voice()->dryWet.current, 1.0f);
    EXPECT_FLOAT_EQ(voice()->leftChain.feedback, 0.98f);
}

} // namespace
} // namespace KrvTest
