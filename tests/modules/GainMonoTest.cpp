// The gain effect's law, display and polarity, and the mono effect's modes, on in-place buffers.

#include "EffectHarness.h"

#include "modules/fx/GainEffect.h"
#include "modules/fx/MonoEffect.h"

#include <cmath>

namespace KrvTest {
namespace {

using Krv::GainEffect;
using Krv::KrvEffect;
using Krv::MonoEffect;

picojson::value parsedGain(const std::string& text)
{
    // picojson::parse returns its error text, empty on success. A bad literal is reported together
    // with its text, but the test runs on with whatever was parsed.
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "") << text;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Gain

struct GainCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* settings; // JSON, integers where a writer would put reals
    float gain;
    float dryWet;
    float factor; // output / input
    const char* display;
    // Expected only where a decibel range is symmetric about 0 dB, so that the middle of the
    // control means no change.
    bool bipolar;
};

class GainTable : public ::testing::TestWithParam<GainCase>, public EffectHarness {};

TEST_P(GainTable, OutputDisplayAndPolarity)
{
    const GainCase& c = GetParam();
    auto fx = make<GainEffect>("@Gain");
    ASSERT_NE(fx, nullptr);
    ASSERT_TRUE(fx->gainSettings().read(parsedGain(c.settings)));
    // The settings are read straight into the effect's own object, so it has to be told before the
    // values it derives from them can follow.
    fx->settingsChanged();
    setAndRestart(*fx, {{GainEffect::kGain, c.gain}, {KrvEffect::kDryWet, c.dryWet}});

    // The channels differ in size and sign, so a swap or a mix of the two would show. Checking
    // from sample 0 also requires that a restart begins at the set values without gliding towards
    // them.
    Stereo block(32, 0.5f, -0.25f);
    render(*fx, block);
    for (int i = 0; i < block.frames(); ++i) {
        EXPECT_NEAR(block.left[std::size_t(i)], 0.5f * c.factor, 1e-5f) << i;
        EXPECT_NEAR(block.right[std::size_t(i)], -0.25f * c.factor, 1e-5f) << i;
    }
    EXPECT_EQ(fx->getParameterDisplay(GainEffect::kGain, c.gain), c.display);
    EXPECT_EQ(fx->isParameterBipolar(GainEffect::kGain), c.bipolar);
    EXPECT_FALSE(fx->isParameterBipolar(KrvEffect::kDryWet));
}

// About 1.9953, not 2; this is why the halfway case below isn't exactly unity.
const float kPlus6 = std::pow(10.0f, 6.0f / 20.0f);

// The default law is linear in amplitude: 0.5 gives 0.5 * 1.9953 = 0.9976, which is -0.02 dB and
// prints as "-0.0 dB". With "linear" off, the value moves through the decibels: between -24 and
// 24, a value of 0.25 gives -24 + 0.25 * 48 = -12 dB. Inverting flips only the wet part, so half
// wet gives 1 + 0.5 * (-1.9953 - 1) = -0.4976, and the display doesn't show the sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, GainTable,
    ::testing::Values(
        GainCase{"DefaultZeroIsSilence", "{}", 0.0f, 1.0f, 0.0f, "-oo", false},
        GainCase{"DefaultOneIsPlus6dB", "{}", 1.0f, 1.0f, kPlus6, "6.0 dB", false},
        GainCase{"DefaultHalfIsLinearHalfway", "{}", 0.5f, 1.0f, 0.5f * kPlus6, "-0.0 dB", false},
        GainCase{"DecibelLawSymmetricIsBipolar", R"({"minGain": -24, "maxGain": 24, "linear": false})", 0.5f, 1.0f,
                 1.0f, "0.0 dB", true},
        GainCase{"DecibelLawQuarter", R"({"minGain": -24.0, "maxGain": 24.0, "linear": false})", 0.25f, 1.0f,
                 std::pow(10.0f, -12.0f / 20.0f), "-12.0 dB", true},
        GainCase{"BelowTheFloorIsSilence", R"({"minGain": -120, "maxGain": -100, "linear": false})", 1.0f, 1.0f,
                 0.0f, "-oo", false},
        GainCase{"InvertWet", R"({"invert": true})", 1.0f, 1.0f, -kPlus6, "6.0 dB", false},
        GainCase{"InvertHalfWet", R"({"invert": true})", 1.0f, 0.5f, 1.0f + 0.5f * (-kPlus6 - 1.0f), "6.0 dB",
                 false},
        GainCase{"DryPassesTheInput", "{}", 0.0f, 0.0f, 1.0f, "-oo", false}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return info.param.name; });

TEST(GainSettings, ReadRestoresDefaultsFirstAndWritesReals)
{
    GainEffect::GainEffectSettings s;
    // The integer 12 must be taken as a number, and the linear bound is derived within read, so it
    // is ready without a further call.
    ASSERT_TRUE(s.read(parsedGain(R"({"maxGain": 12, "invert": true, "dryWetDezipperTime": "slow"})")));
    EXPECT_EQ(s.maxGain, 12.0f);
    EXPECT_NEAR(s.maxGainLinear, std::pow(10.0f, 12.0f / 20.0f), 1e-5f);
    EXPECT_TRUE(s.invert);
    EXPECT_EQ(s.dryWetDezipperTime, 50.0f) << "a text is not a number: the default stays";

    ASSERT_TRUE(s.read(parsedGain("{}")));
    EXPECT_EQ(s.maxGain, 6.0f) << "absent keys take their defaults, not the last read";
    EXPECT_FALSE(s.invert);
    EXPECT_EQ(s.minGainLinear, 0.0f) << "-1000 dB lies below the floor";

    picojson::value written;
    s.write(written);
    EXPECT_TRUE(written.get("minGain").is<double>());
    EXPECT_TRUE(written.get("linear").is<bool>());
    // The value is written as a double, which is why get<double> works here.
    EXPECT_EQ(written.get("maxGain").get<double>(), 6.0);
}

TEST_F(EffectTest, GainFollowsNewBoundsWhenTheValueStays)
{
    auto fx = make<GainEffect>("@Gain");
    setAndRestart(*fx, {{GainEffect::kGain, 1.0f}});
    picojson::value state;
    fx->saveState(state);
    // The state keeps the gain value at 1 and swaps only the settings. Code that recomputes the
    // factor only when the parameter changes would keep the old 1.9953 and put out about 1.0
    // instead of 0.5.
    state.get<picojson::object>()["pluginSettings"] = parsedGain(R"({"maxGain": 0.0})");
    ASSERT_TRUE(fx->loadState(state, true));

    Stereo block(8, 0.5f, 0.5f);
    render(*fx, block);
    EXPECT_NEAR(block.left.back(), 0.5f, 1e-6f) << "0 dB at 1 under the new bounds, not +6 dB";
}

TEST_F(EffectTest, GainBoundsBeyondFloatRangeStayFinite)
{
    // As a factor, 1000 dB is 10^50, beyond the largest float of about 3.4e38. An infinite bound
    // times a gain value of 0 would be NaN.
    for (const char* settings : {R"({"maxGain": 1000.0})", R"({"minGain": 900.0, "maxGain": 1000.0, "linear": false})"}) {
        SCOPED_TRACE(settings);
        auto fx = make<GainEffect>("@Gain");
        setAndRestart(*fx, {{GainEffect::kGain, 0.0f}});
        picojson::value state;
        fx->saveState(state);
        state.get<picojson::object>()["pluginSettings"] = parsedGain(settings);
        ASSERT_TRUE(fx->loadState(state, true));
        // The input is tiny, so even a factor near the largest float gives an output of only about
        // 3e8; a result that isn't finite can then come only from the gain itself.
        Stereo block(8, 1.0e-30f, -1.0e-30f);
        render(*fx, block);
        EXPECT_TRUE(std::isfinite(block.left.back())) << block.left.back();
        EXPECT_TRUE(std::isfinite(block.right.back()));
    }
}

TEST_F(EffectTest, GainMixGlidesAndStepsPerChannelSample)
{
    auto fx = make<GainEffect>("@Gain");
    setAndRestart(*fx, {{GainEffect::kGain, 0.0f}, {KrvEffect::kDryWet, 0.0f}});
    // Set after the restart, so the mix glides from dry to wet instead of starting there. With
    // silence as the wet signal and an input of 1, the output falls as the mix rises.
    fx->setParameter(KrvEffect::kDryWet, 1.0f);
    Stereo block(64, 1.0f, 1.0f);
    render(*fx, block);
    EXPECT_GT(block.left[0], 0.99f) << "no step towards silence";
    EXPECT_LT(block.right[0], block.left[0]) << "the right sample takes the next step";
    // The glide advances for left and right in turn, so left 0, right 0 and left 1 must fall in
    // that order.
    EXPECT_LT(block.left[1], block.right[0]);
    EXPECT_GT(block.left.back(), 0.0f) << "still on its way";
}

// ---------------------------------------------------------------------------------------------
// Mono

struct MonoCase {
    // The parameter's value in 0..1; the seven modes sit at multiples of 1/6.
    float mode;
    int expectedMode;
    const char* name;
    float left;  // output for L = 0.6, R = 0.2 at "Dry/Wet" 1
    float right;
};

class MonoTable : public ::testing::TestWithParam<MonoCase>, public EffectHarness {};

TEST_P(MonoTable, ModesRoundAndRebuildTheChannelsInPlace)
{
    const MonoCase& c = GetParam();
    // The mode is 6 * value, rounded: 0.08 gives 0.48 and so 0, and 1/6 gives 1.
    EXPECT_EQ(MonoEffect::modeOf(c.mode), c.expectedMode);
    auto fx = make<MonoEffect>("@Mono");
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->getParameterDisplay(MonoEffect::kMode, c.mode), c.name);

    setAndRestart(*fx, {{MonoEffect::kMode, c.mode}});
    Stereo wet(16, 0.6f, 0.2f);
    render(*fx, wet);
    EXPECT_NEAR(wet.left[3], c.left, 1e-6f);
    // Both outputs may depend on both inputs, so left and right have to be read before either is
    // overwritten. "Swapped" shows it: writing 0.2 to the left first would lose the 0.6 meant for
    // the right.
    EXPECT_NEAR(wet.right[3], c.right, 1e-6f);

    fx->setParameter(KrvEffect::kDryWet, 0.5f); // read once per block: no glide
    Stereo half(16, 0.6f, 0.2f);
    render(*fx, half);
    // Half way between dry and wet: for "Swapped" the left becomes 0.6 + 0.5 * (0.2 - 0.6) = 0.4,
    // already at sample 0.
    EXPECT_NEAR(half.left[0], 0.6f + 0.5f * (c.left - 0.6f), 1e-6f);
    EXPECT_NEAR(half.right[0], 0.2f + 0.5f * (c.right - 0.2f), 1e-6f);

    fx->setParameter(KrvEffect::kDryWet, 0.0f);
    Stereo dry(16, 0.6f, 0.2f);
    render(*fx, dry);
    // Fully dry has to return the input bit for bit, not merely close to it.
    EXPECT_EQ(dry.left[0], 0.6f);
    EXPECT_EQ(dry.right[0], 0.2f);
}

// The sums use L + R = 0.8 and the differences L - R = 0.4. The factors are 0.707 and 0.5 for the
// sums and 1.414 and 2 for the differences, so the last difference mode gives 0.8.
INSTANTIATE_TEST_SUITE_P(
    Modes, MonoTable,
    ::testing::Values(MonoCase{0.0f, 0, "L", 0.6f, 0.6f}, MonoCase{0.08f, 0, "L", 0.6f, 0.6f},
                      MonoCase{1.0f / 6.0f, 1, "R", 0.2f, 0.2f},
                      MonoCase{2.0f / 6.0f, 2, "L+R (-3dB)", 0.8f * 0.707f, 0.8f * 0.707f},
                      MonoCase{0.5f, 3, "L+R (-6dB)", 0.4f, 0.4f},
                      MonoCase{4.0f / 6.0f, 4, "L-R (+3dB)", 0.4f * 1.414f, 0.4f * 1.414f},
                      MonoCase{5.0f / 6.0f, 5, "L-R (+6dB)", 0.8f, 0.8f}, MonoCase{1.0f, 6, "Swapped", 0.2f, 0.6f}));

// The value is held within the seven modes, and NaN falls to the first, so the result can still
// pick a mode.
TEST(MonoModes, OutOfRangeValuesStillNameAMode)
{
    EXPECT_EQ(MonoEffect::modeOf(-1.0f), 0);
    EXPECT_EQ(MonoEffect::modeOf(3.0f), 6);
    EXPECT_EQ(MonoEffect::modeOf(std::nanf("")), 0);
}

TEST_F(EffectTest, UtilityEffectsReportTheirLayout)
{
    auto gain = make<GainEffect>("@Gain");
    auto mono = make<MonoEffect>("@Mono");
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(gain->getPluginName(), "Gain");
    EXPECT_EQ(mono->getPluginName(), "Mono");
    // The casts give both pointers the common base type, which the braced list needs; gain and
    // mono keep ownership. The shared parameters come first, with "Dry/Wet" at 3, and the effect's
    // own parameter sits at 5.
    for (Krv::KrvEffect* fx : {static_cast<Krv::KrvEffect*>(gain.get()), static_cast<Krv::KrvEffect*>(mono.get())}) {
        EXPECT_EQ(fx->getNumParameters(), 6);
        EXPECT_EQ(fx->getParameterName(3), "Dry/Wet");
        EXPECT_EQ(fx->getParameterName(4), "unused");
        EXPECT_EQ(fx->getParameterDisplay(3, 0.3f), "30");
        EXPECT_EQ(fx->getPluginInfo()->category, "Utility");
    }
    EXPECT_EQ(gain->getParameterName(5), "Gain");
    EXPECT_EQ(gain->getParameterDefault(5), 0.5f);
    EXPECT_EQ(mono->getParameterName(5), "Mode");
    EXPECT_EQ(mono->getParameterDefault(5), 0.0f);
}

} // namespace
} // namespace KrvTest
