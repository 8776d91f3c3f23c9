/*
 * Checks a single-cycle wavetable and the plan that shares such tables between notes, each against
 * values worked out independently. The table tests build a cycle from harmonic levels and phases,
 * or write its slots directly, then compare it with closed-form waves, its own spectrum or a known
 * polynomial. The plan tests read the finished note and table arrays and need no audio. Tests
 * share only a size constant and a one-harmonic builder, so their order does not matter.
 */
#include "modules/dsp/BandLimitPlan.h"
#include "modules/dsp/Wavetable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using Sunfold::Dsp::BandLimitPlan;
using Table = Sunfold::Dsp::Wavetable<float>;

namespace {

// A power of two, so size - 1 works as an index mask: 2048 & 2047 is 0.
constexpr std::uint64_t kSize = 2048;

// A table built from one harmonic at level 1.
Table tableOfHarmonic(unsigned harmonic, float phase)
{
    // Only bins below the count of 128 are used, so a larger harmonic would give silence here.
    Table table(kSize);
    std::vector<float> levels(kSize, 0.0f), phases(kSize, 0.5f);
    levels[harmonic] = 1.0f;
    phases[harmonic] = phase;
    table.fromHarmonics(levels.data(), phases.data(), 128);
    return table;
}

} // namespace

TEST(Wavetable, NewTableIsSilentAndMasksItsIndices)
{
    Table table(kSize);
    EXPECT_EQ(table.size(), kSize);
    EXPECT_EQ(table.mask(), kSize - 1);
    EXPECT_DOUBLE_EQ(table.sizeD(), 2048.0);
    EXPECT_DOUBLE_EQ(table.invSize(), 1.0 / 2048.0);
    for (std::uint64_t j = 0; j < kSize; ++j)
        ASSERT_EQ(table[j], 0.0f);
    Table empty(0);
    EXPECT_EQ(empty.data(), nullptr);
}

TEST(Wavetable, HarmonicPhaseHalfIsCosineAndThreeQuartersIsMinusSine)
{
    // A phase is a fraction of a cycle and 0.5 stands for no shift. 0.75 is a quarter cycle
    // further on: cos(angle + pi/2) = -sin(angle).
    const Table cosine = tableOfHarmonic(1, 0.5f);
    const Table minusSine = tableOfHarmonic(1, 0.75f);
    for (std::uint64_t j = 0; j < kSize; ++j) {
        const double angle = 2.0 * M_PI * static_cast<double>(j) / kSize;
        ASSERT_NEAR(cosine[j], std::cos(angle), 2e-6) << j;
        ASSERT_NEAR(minusSine[j], -std::sin(angle), 2e-6) << j;
    }
}

TEST(Wavetable, HarmonicsAboveTheCountAreLeftOutAndSilenceStaysSilent)
{
    Table table(kSize);
    std::vector<float> levels(kSize, 0.0f), phases(kSize, 0.5f);
    levels[5] = 1.0f;
    table.fromHarmonics(levels.data(), phases.data(), 5); // bins 0-4 only
    // The exact comparison also fails on NaN, so scaling a cycle whose peak is zero must not
    // divide by that peak.
    for (std::uint64_t j = 0; j < kSize; ++j)
        ASSERT_EQ(table[j], 0.0f) << j;
}

TEST(Wavetable, ForwardTransformFindsTheHarmonicASynthesisPutIn)
{
    const Table third = tableOfHarmonic(3, 0.5f);
    std::vector<float> re(kSize), im(kSize);
    third.fft(third.data(), nullptr, re.data(), im.data(), false);
    for (std::uint64_t k = 0; k < kSize / 2; ++k) {
        // The forward transform is unscaled: a cosine of level 1 puts 2048 / 2 = 1024 into its
        // bin, which the division turns back into 1. The upper half of the bins only mirrors the
        // lower for real input.
        const double magnitude = std::hypot(re[k], im[k]) / (kSize / 2);
        ASSERT_NEAR(magnitude, k == 3 ? 1.0 : 0.0, 1e-5) << k;
    }
    // The inverse brings the cycle back, peak-normalised.
    std::vector<float> back(kSize), backIm(kSize);
    third.fft(re.data(), im.data(), back.data(), backIm.data(), true);
    for (std::uint64_t j = 0; j < kSize; ++j)
        ASSERT_NEAR(back[j], third[j], 1e-5) << j;
}

TEST(Wavetable, TransformMayRunInPlace)
{
    // Phase 0.6 is neither a pure cosine nor a pure sine, so both the real and the imaginary parts
    // carry signal.
    const Table third = tableOfHarmonic(3, 0.6f);
    std::vector<float> re(third.data(), third.data() + kSize), im(kSize, 0.0f);
    std::vector<float> outRe(kSize), outIm(kSize);
    third.fft(third.data(), nullptr, outRe.data(), outIm.data(), false);
    // The same input, now with explicit zeros where the first call passed null for the imaginary
    // part, and with the outputs written over the inputs. The results must match exactly, not just
    // closely.
    third.fft(re.data(), im.data(), re.data(), im.data(), false);
    EXPECT_EQ(re, outRe);
    EXPECT_EQ(im, outIm);
}

TEST(Wavetable, InterpolatedReadIsExactAtWholePositions)
{
    Table table(kSize);
    for (std::uint64_t j = 0; j < kSize; ++j)
        table[j] = std::sin(0.37f * static_cast<float>(j)) + 0.01f * static_cast<float>(j % 7);
    // Positions outside the table wrap both ways: 2048 reads slot 0, 4100 reads slot 4, -1 reads
    // slot 2047 and -3 reads slot 2045.
    for (std::int64_t x : {0L, 1L, 2L, 17L, 1024L, 2046L, 2047L, 2048L, 4100L, -1L, -3L}) {
        const float stored = table[static_cast<std::uint64_t>(x) & 2047];
        EXPECT_EQ(table.readInterpolated(static_cast<float>(x)), stored) << x;
        EXPECT_EQ(table.readLinear(static_cast<float>(x)), stored) << x;
    }
}

// A quartic laid out so that it runs on across the wrap: slots below 1024 hold the values of the
// positions one table length further on.
TEST(Wavetable, InterpolatedReadReproducesAQuarticAcrossTheWrap)
{
    // Centred on the wrap and divided by 4 to keep values small near it. The jump this layout
    // needs lies between slots 1023 and 1024, far from the positions read below.
    const auto quartic = [](double u) {
        const double s = (u - 2047.5) / 4.0;
        return 0.3 + 0.5 * s - 0.2 * s * s + 0.1 * s * s * s - 0.05 * s * s * s * s;
    };
    Table table(kSize);
    for (std::uint64_t j = 0; j < kSize; ++j)
        table[j] = static_cast<float>(quartic(static_cast<double>(j < 1024 ? j + kSize : j)));

    // At 2047.5 the read takes slots 2045, 2046, 2047, 0, 1, 2.
    EXPECT_NEAR(table.readInterpolated(2047.5f), quartic(2047.5), 1e-6);
    // Steps of 0.125 are exact in a float here, so the cast moves no position. The tolerance grows
    // with the value.
    for (double x = 2040.0; x < 2056.0; x += 0.125)
        ASSERT_NEAR(table.readInterpolated(static_cast<float>(x)), quartic(x), 2e-4 * (1.0 + std::abs(quartic(x))))
            << x;
    // The linear read interpolates the two neighbours around the wrap.
    EXPECT_NEAR(table.readLinear(2047.5f), 0.5f * (table[2047] + table[0]), 1e-6);
}

TEST(BandLimitPlan, NotesShareTablesByHarmonicCount)
{
    const BandLimitPlan plan = BandLimitPlan::make(128);
    for (int note = 0; note <= 52; ++note) {
        EXPECT_EQ(plan.noteTable[note], 0) << note;
        EXPECT_EQ(plan.noteHarmonics[note], 128u) << note;
    }
    EXPECT_EQ(plan.tableHarmonics[0], 128u);
    // A count includes the constant bin 0, so the single harmonic of note 127 is that constant
    // alone.
    const struct {
        int note;
        std::uint32_t harmonics;
    } cases[] = {{53, 126}, {69, 50}, {127, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(plan.noteHarmonics[c.note], c.harmonics) << c.note;
        EXPECT_EQ(plan.tableHarmonics[plan.noteTable[c.note]], c.harmonics) << c.note;
    }
    // Table 0 serves notes 0 to 52. The 75 notes from 53 up share the other 51 tables, because
    // neighbouring high notes often have the same count.
    EXPECT_EQ(plan.noteTable[53], 1);
    EXPECT_EQ(plan.tableCount, 52);
    EXPECT_EQ(plan.noteTable[127], 51);
    // Counts only fall as notes rise, so every table holds fewer harmonics than the one before.
    for (int t = 1; t < plan.tableCount; ++t)
        EXPECT_LT(plan.tableHarmonics[t], plan.tableHarmonics[t - 1]) << t;
}
