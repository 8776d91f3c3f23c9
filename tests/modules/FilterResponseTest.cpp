// Measured responses: sines through the filters, the gain read from the settled output.
#include "modules/dsp/ButterFilter.h"
#include "modules/dsp/CytomicMixSVF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using Sunfold::Dsp::ButterFilter;
using Sunfold::Dsp::CytomicMixSVF;
using Sunfold::Dsp::CytomicMixSVF24;

namespace {

constexpr double kRate = 48000.0;
// The order of the enumerators matters, since the value is handed to setMode as an integer: Peak
// is 4, the last mode modeForValue can return, and 5 is already outside the table.
enum Mode { LowPass, HiPass, BandPass, Notch, Peak };

// The gain in dB of a filter at a frequency (fraction of the rate): a sine of amplitude 0.1 runs
// for two seconds, and the second one is projected onto the sine and cosine at that frequency.
template <typename Filter> double gainDb(Filter& filter, double frequency)
{
    // Both spans are whole numbers of blocks (375 each), so the measured part starts on a block
    // boundary and holds exactly 48000 samples. A frequency of 0.05 then fits 2400 cycles into it,
    // and with whole cycles the sine and cosine sums don't leak into one another.
    constexpr int kSettle = 48000, kMeasure = 48000, kBlock = 128;
    constexpr double kAmplitude = 0.1;
    std::vector<float> left(kBlock), right(kBlock);
    double sinSum = 0.0, cosSum = 0.0;
    const double w = 2.0 * M_PI * frequency;
    for (int start = 0; start < kSettle + kMeasure; start += kBlock) {
        // The phase comes from the running index start + i, so the sine continues across block
        // borders without a jump. Both channels get the same samples, which the equality check
        // below relies on.
        for (int i = 0; i < kBlock; ++i)
            left[static_cast<std::size_t>(i)] = right[static_cast<std::size_t>(i)] =
                static_cast<float>(kAmplitude * std::sin(w * (start + i)));
        filter.process(left.data(), right.data(), kBlock);
        for (int i = 0; i < kBlock; ++i) {
            // Exact equality holds only if both channels go through the same arithmetic with the
            // same coefficients and equal states.
            EXPECT_EQ(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]);
            if (start + i >= kSettle) {
                sinSum += left[static_cast<std::size_t>(i)] * std::sin(w * (start + i));
                cosSum += left[static_cast<std::size_t>(i)] * std::cos(w * (start + i));
            }
        }
    }
    // An output A * sin(wn + p) gives sums of A * N / 2 times cos p and sin p, so their hypot is A
    // * N / 2 whatever the phase shift. An output of 0.1 gives 2400, and 2 * 2400 / 48000 is 0.1
    // again, or 0 dB.
    const double amplitude = 2.0 * std::hypot(sinSum, cosSum) / kMeasure;
    return 20.0 * std::log10(amplitude / kAmplitude);
}

template <typename Filter> void setSvf(Filter& filter, Mode mode, float cutoff, float resonance)
{
    filter.setMode(mode);
    filter.setCutoffAndResonance(cutoff, resonance);
}

} // namespace

// The peak of 6.0206 dB is a factor of 2. The 24 variant runs two equal stages in series, so its
// decibels double to 12.0412, while modes at 0 dB stay there. Fresh filters are built for each
// case, so no state carries over.
TEST(CytomicMixSVF, ModesAtResonanceHalfHaveTheirGainsAtTheCutoff)
{
    const struct {
        Mode mode;
        double twoPoleDb;
        double fourPoleDb;
    } cases[] = {
        {Peak, 6.0206, 12.0412},
        {LowPass, 0.0, 0.0}, // a quality factor of 1
        {HiPass, 0.0, 0.0},
        {BandPass, 0.0, 0.0},
    };
    for (float cutoff : {0.01f, 0.05f, 0.2f}) {
        for (const auto& c : cases) {
            CytomicMixSVF<float> two;
            setSvf(two, c.mode, cutoff, 0.5f);
            EXPECT_NEAR(gainDb(two, cutoff), c.twoPoleDb, 0.1) << "mode " << c.mode << " at " << cutoff;
            CytomicMixSVF24<float> four;
            setSvf(four, c.mode, cutoff, 0.5f);
            EXPECT_NEAR(gainDb(four, cutoff), c.fourPoleDb, 0.1) << "mode " << c.mode << " at " << cutoff;
        }
        CytomicMixSVF<float> notch;
        setSvf(notch, Notch, cutoff, 0.5f);
        // The limit of -60 dB is a thousandth of the input. The same filter is measured again
        // below without a reset; the unmeasured first second in gainDb lets the old state die
        // away.
        EXPECT_LT(gainDb(notch, cutoff), -60.0) << cutoff;
        // Away from the cutoff the notch passes.
        EXPECT_NEAR(gainDb(notch, cutoff / 8.0f), 0.0, 0.2) << cutoff;
    }
}

// The probes lie three and four octaves above the cutoff of 0.005, where the response has settled
// onto its slope. Taking the difference of two gains cancels the level, so only the fall over that
// one octave counts.
TEST(CytomicMixSVF, LowPassFallsTwelveDecibelsPerOctavePerStage)
{
    CytomicMixSVF<float> two;
    setSvf(two, LowPass, 0.005f, 0.5f);
    EXPECT_NEAR(gainDb(two, 0.04) - gainDb(two, 0.08), 12.0, 1.0);
    CytomicMixSVF24<float> four;
    setSvf(four, LowPass, 0.005f, 0.5f);
    EXPECT_NEAR(gainDb(four, 0.04) - gainDb(four, 0.08), 24.0, 1.5);
}

TEST(CytomicMixSVF, SoftClippingKeepsEveryStageWithinOne)
{
    // A fixed seed makes a failing sample come back on the next run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> fullScale(-1.0f, 1.0f);
    CytomicMixSVF24<float> four;
    setSvf(four, Peak, 0.02f, 0.999f);
    std::vector<float> left(128), right(128);
    for (int block = 0; block < 400; ++block) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = fullScale(random);
            // The right channel holds full scale for 20 blocks, 2560 samples, before its sign
            // flips. That drives the filter with long steady levels and hard jumps, while the left
            // gets noise.
            right[i] = (block / 20) % 2 ? 1.0f : -1.0f;
        }
        // The first stage alone, then both: within +-1 after each.
        std::vector<float> l1 = left, r1 = right;
        // The probe is a copy, so running it leaves the states inside four untouched. It has its
        // own buffers because process overwrites its input, and four still needs the original
        // samples.
        CytomicMixSVF<float> probe = four.stageB;
        probe.process<true>(l1.data(), r1.data(), 128);
        four.process<true>(left.data(), right.data(), 128);
        for (std::size_t i = 0; i < left.size(); ++i) {
            ASSERT_LE(std::abs(l1[i]), 1.0f);
            ASSERT_LE(std::abs(r1[i]), 1.0f);
            ASSERT_LE(std::abs(left[i]), 1.0f);
            ASSERT_LE(std::abs(right[i]), 1.0f);
        }
    }
}

// Both filters get the same weights, cutoff and resonance, and the test asks for bit equality, not
// closeness. A block loop that reorders the float operations or carries its states differently
// from tick would fail here.
TEST(CytomicMixSVF, BlockProcessingEqualsPerSampleTicks)
{
    CytomicMixSVF24<float> block, ticked;
    for (auto* f : {&block, &ticked}) {
        f->setWeights(0.3f, 0.5f, -0.2f);
        f->setCutoffAndResonance(0.07f, 0.8f);
    }
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> l(256), r(256);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = noise(random);
        r[i] = noise(random);
    }
    // The block run works on copies, since process writes in place and the tick loop below needs
    // the untouched input.
    std::vector<float> bl = l, br = r;
    block.process(bl.data(), br.data(), 256);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ticked.tick(l[i], r[i]);
        ASSERT_EQ(l[i], bl[i]) << i;
        ASSERT_EQ(r[i], br[i]) << i;
    }
}

TEST(CytomicMixSVF, ConstructionAndResetGiveALowPassAtOneTwentieth)
{
    CytomicMixSVF24<float> filter;
    // Mode, cutoff, resonance and states are all moved off their defaults first, so that reset has
    // something to undo.
    filter.setMode(Peak);
    filter.setCutoffAndResonance(0.2f, 0.9f);
    float l = 1.0f, r = 1.0f;
    filter.tick(l, r);
    filter.reset();
    // The coefficients are compared with those of a newly built filter instead of written numbers,
    // which ties reset and construction to the same result.
    CytomicMixSVF<float> fresh;
    for (const CytomicMixSVF<float>* s : {&filter.stageA, &filter.stageB}) {
        EXPECT_EQ(s->cutoff, 0.05f);
        EXPECT_EQ(s->resonance, 0.0f);
        EXPECT_EQ(s->m0, 1.0f);
        EXPECT_EQ(s->m2, 0.0f);
        EXPECT_EQ(s->ic1L, 0.0f);
        EXPECT_EQ(s->ic2R, 0.0f);
        EXPECT_EQ(s->offset, 1e-24f);
        EXPECT_EQ(s->c1, fresh.c1);
        EXPECT_EQ(s->c10, fresh.c10);
    }
    // A mode outside the table leaves the weights as they are.
    filter.setMode(5);
    // The weights still hold the low pass that reset left, so m0 staying at 1 shows that neither
    // call wrote anything.
    filter.setMode(-1);
    EXPECT_EQ(filter.stageA.m0, 1.0f);
}

// The rows follow 4 * value cut to an integer and held within 0..4: 0.24 gives 0.96 and so mode 0,
// 0.25 gives 1, and 1.24 gives 4.96 and so 4. NaN must land on 0, since the result picks a table
// row.
TEST(CytomicMixSVF, ModeValuesPickTheirRowAndTheNearestOneOutOfRange)
{
    const struct {
        float value;
        int mode;
    } cases[] = {{0.0f, 0}, {0.24f, 0}, {0.25f, 1}, {0.5f, 2}, {0.75f, 3}, {1.0f, 4}, {1.24f, 4}, {1.25f, 4},
                 {7.0f, 4}, {-0.2f, 0}, {-0.25f, 0}, {-3.0f, 0}, {std::nanf(""), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CytomicMixSVF<float>::modeForValue(c.value), c.mode) << c.value;
}

TEST(CytomicMixSVF, BoundedTicksHoldTheStatesWithinTwo)
{
    CytomicMixSVF24<float> damping;
    damping.setCutoffAndResonance(0.1f, 0.0f);
    for (int i = 0; i < 1000; ++i) {
        // The input flips between -50 and 50 at half the sample rate, far above the bound of 2.
        // Only the left states are checked because this tick takes a left sample alone.
        const float y = damping.tickLeftBounded(i % 2 ? 50.0f : -50.0f);
        ASSERT_TRUE(std::isfinite(y));
        for (const CytomicMixSVF<float>* s : {&damping.stageA, &damping.stageB}) {
            ASSERT_LE(std::abs(s->ic1L), 2.0f);
            ASSERT_LE(std::abs(s->ic2L), 2.0f);
        }
    }
}

// The value runs straight from the square root of 2, the inverse Q of a Butterworth section, to a
// floor that depends on the number of sections. Halfway, two sections give (1.41421 + 0.2) / 2 =
// 0.80711 and one gives (1.41421 + 0.05) / 2 = 0.73211.
TEST(ButterFilter, InverseQRunsFromButterworthDownWithResonance)
{
    const struct {
        float rez;
        float twoSections;
        float oneSection;
    } cases[] = {{0.0f, 1.4142135f, 1.4142135f}, {0.5f, 0.80711f, 0.73211f}, {1.0f, 0.2f, 0.05f}};
    for (const auto& c : cases) {
        // The extra parentheses are needed: without them the preprocessor would split the macro's
        // arguments at the comma between the template arguments.
        EXPECT_NEAR((ButterFilter<float, 2>::inverseQ(c.rez)), c.twoSections, 1e-5f) << c.rez;
        EXPECT_NEAR((ButterFilter<float, 1>::inverseQ(c.rez)), c.oneSection, 1e-5f) << c.rez;
    }
}

template <int N> struct ButterCase {
    static void check(bool highPass, float cutoff, bool slope = true)
    {
        ButterFilter<float, N> filter;
        // Setting the field computes nothing by itself, so it comes before updateCoefficients.
        filter.highPass = highPass;
        filter.updateCoefficients(cutoff, 0.0f);
        const double atCutoff = gainDb(filter, cutoff);
        // At resonance 0 the sections are equal Butterworth filters in series, so the loss adds
        // up: -3.0103 dB for one, -6.0206 dB for two.
        EXPECT_NEAR(atCutoff, -3.0103 * N, 0.1) << N << (highPass ? " HP" : " LP") << " at " << cutoff;
        if (!slope)
            return;
        // Two octaves past the cutoff the slope is 12 dB per octave per section.
        const double twoOctaves = highPass ? cutoff / 4.0 : cutoff * 4.0;
        const double threeOctaves = highPass ? cutoff / 8.0 : cutoff * 8.0;
        // Clearing drops what the previous sine left in the sections. The coefficients must
        // survive it, as they are not computed again before the next measurement.
        filter.clearStates();
        const double g2 = gainDb(filter, twoOctaves);
        filter.clearStates();
        const double g3 = gainDb(filter, threeOctaves);
        EXPECT_NEAR(g2 - g3, 12.0 * N, 1.0) << N << (highPass ? " HP" : " LP");
    }
};

TEST(ButterFilter, ButterworthIsThreeDecibelsDownPerSectionAtTheCutoff)
{
    ButterCase<1>::check(false, 0.01f);
    ButterCase<2>::check(false, 0.01f);
    ButterCase<1>::check(true, 0.04f);
    ButterCase<2>::check(true, 0.04f);
    // Near the top of the range (octaves above would pass half the rate).
    ButterCase<1>::check(false, 0.2f, false);
    ButterCase<2>::check(false, 0.45f, false);
    // A high pass this high can keep the slope check, as its probes lie below the cutoff, at 0.05
    // and 0.025.
    ButterCase<2>::check(true, 0.2f);
}

TEST(ButterFilter, CoefficientsStayFiniteAtAndBeyondTheEdges)
{
    // The first entry is about 0.686, beyond half the rate. Zero, negative and NaN cutoffs must
    // also end up strictly between 0 and 0.5; the two comparisons below fail on NaN too.
    const float cutoffs[] = {21951.74f / 32000.0f, 0.5f, 0.4999f, 1.0f, 0.0f, -1.0f, std::nanf(""), 1e-9f};
    for (bool highPass : {false, true}) {
        for (float fc : cutoffs) {
            for (float rez : {0.0f, 1.0f, 2.0f}) {
                ButterFilter<float, 2> filter;
                filter.highPass = highPass;
                filter.updateCoefficients(fc, rez);
                EXPECT_GT(filter.cutoff, 0.0f);
                EXPECT_LT(filter.cutoff, 0.5f);
                const auto& s = filter.sections[1];
                for (float c : {s.b0, s.b1, s.b2, s.a1, s.a2})
                    ASSERT_TRUE(std::isfinite(c)) << fc << (highPass ? " HP" : " LP");
                std::vector<float> l(512), r(512);
                for (std::size_t i = 0; i < l.size(); ++i)
                    l[i] = r[i] = i % 3 ? 0.5f : -0.5f;
                filter.process(l.data(), r.data(), 512);
                for (float y : l)
                    ASSERT_TRUE(std::isfinite(y)) << fc;
            }
        }
    }
    // Inside the range the cutoff is taken as asked.
    ButterFilter<float, 1> filter;
    filter.updateCoefficients(21951.74f / 44100.0f, 0.5f);
    // The ratio is about 0.4978, close under the upper limit, and exact equality shows that the
    // limit doesn't touch it.
    EXPECT_EQ(filter.cutoff, 21951.74f / 44100.0f);
}

TEST(ButterFilter, ConstructionIsALowPassAtPointTwelveAndSampleRateClearsStates)
{
    ButterFilter<float, 2> filter;
    EXPECT_EQ(filter.cutoff, 0.12f);
    EXPECT_EQ(filter.resonance, 0.0f);
    EXPECT_FALSE(filter.highPass);
    EXPECT_EQ(filter.sections[0].type, 7);
    float l = 1.0f, r = -1.0f;
    filter.tick(l, r);
    // The tick has to leave something in the state, or the zeros checked after setSampleRate would
    // prove nothing.
    EXPECT_NE(filter.sections[0].s1L, 0.0f);
    const float b0 = filter.sections[0].b0;
    filter.setSampleRate(48000.0f);
    EXPECT_EQ(filter.sections[0].sampleRate, 48000.0f);
    EXPECT_EQ(filter.sections[0].s1L, 0.0f);
    EXPECT_EQ(filter.sections[1].s2R, 0.0f);
    // The cutoff is a fraction of the rate, so a new sample rate clears the states but leaves the
    // coefficients alone.
    EXPECT_EQ(filter.sections[0].b0, b0);
}
