#include <gtest/gtest.h>

#include "framework/dsp/DenormalGuard.h"
#include "framework/dsp/Dsp.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Sunfold::Dsp;

TEST(Dsp, ShapeCurveRunsFromZeroToOneForEveryShape)
{
    for (float s : {-1.0f, -0.5f, -0.1f, 0.0f, 0.3f, 1.0f}) {
        EXPECT_FLOAT_EQ(shapeCurve(0.0f, s), 0.0f) << s;
        EXPECT_FLOAT_EQ(shapeCurve(1.0f, s), 1.0f) << s;
    }
    // Negative shapes are the mirror image of positive ones.
    for (float s : {0.1f, 0.5f, 1.0f}) {
        for (float x : {0.1f, 0.5f, 0.8f})
            EXPECT_NEAR(shapeCurve(x, -s), 1.0f - shapeCurve(1.0f - x, s), 1e-6f) << x << " " << s;
    }
    EXPECT_FLOAT_EQ(shapeCurve(0.5f, 0.0f), 0.625f);
    // Positive shapes rise early, negative ones late.
    EXPECT_GT(shapeCurve(0.25f, 1.0f), shapeCurve(0.25f, 0.0f));
    EXPECT_LT(shapeCurve(0.25f, -1.0f), 0.25f);
}

TEST(Dsp, FastSineAndCosineHitTheirLandmarks)
{
    EXPECT_EQ(fastSin5(1.0f), 1.0f);
    EXPECT_EQ(fastSin3(1.0f), 1.0f);
    EXPECT_EQ(fastSin5(3.0f), -1.0f);
    EXPECT_EQ(fastSin5(-1.0f), -1.0f);
    EXPECT_NEAR(fastSin5(0.5f), 0.70710678f, 1e-3f);
    EXPECT_EQ(fastSin5(0.0f), 0.0f);
    EXPECT_EQ(fastSin5(2.0f), 0.0f);
    EXPECT_EQ(fastCos4(0.0f), 1.0f);
    EXPECT_NEAR(fastCos4(1.0f), 0.0f, 1e-7f);
    EXPECT_EQ(fastCos4(2.0f), -1.0f);
    EXPECT_EQ(fastCos4(4.0f), 1.0f);
}

TEST(Dsp, FastSineAndCosineFollowTheRealOnesOverSeveralPeriods)
{
    const struct {
        float (*f)(float);
        double (*ref)(double);
        float tolerance;
    } cases[] = {
        {fastSin3, [](double p) { return std::sin(p * M_PI / 2); }, 0.03f},
        {fastSin5, [](double p) { return std::sin(p * M_PI / 2); }, 0.003f},
        {fastCos4, [](double p) { return std::cos(p * M_PI / 2); }, 0.003f},
    };
    for (const auto& c : cases) {
        for (float p = -9.0f; p <= 9.0f; p += 0.0625f)
            EXPECT_NEAR(c.f(p), c.ref(p), c.tolerance) << p;
    }
}

TEST(Dsp, FastSineAndCosineAreExactlyPeriodicAndFiniteForHugePhases)
{
    for (float p : {0.3f, 1.7f, 2.5f, 3.9f}) {
        EXPECT_EQ(fastSin5(p + 4000.0f), fastSin5(std::fmod(p + 4000.0f, 4.0f)));
        EXPECT_EQ(fastCos4(-p - 40.0f), fastCos4(std::fmod(p + 40.0f, 4.0f)));
    }
    EXPECT_TRUE(std::isfinite(fastSin5(1e30f)));
    EXPECT_TRUE(std::isfinite(fastCos4(-FLT_MAX)));
    EXPECT_TRUE(std::isnan(fastSin3(INFINITY))); // no endless reduction
}

// The period fold is fmod(p, 4) bit for bit wherever it folds, and leaves every other phase alone
// (signed zeros and NaN included): every float in (4, 64), and a stride over all the rest.
TEST(Dsp, PeriodFoldIsFmodBitForBit)
{
    const auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    const auto expected = [](float p) { return p > 4.0f ? std::fmod(p, 4.0f) : p; };
    int mismatches = 0;
    const auto check = [&](std::uint32_t pattern) {
        float p;
        std::memcpy(&p, &pattern, sizeof p);
        if (bits(detail::foldPeriod(p)) != bits(expected(p)) && !(std::isnan(p) && std::isnan(detail::foldPeriod(p))))
            ++mismatches;
    };
    for (std::uint32_t b = bits(4.0f) + 1; b < bits(64.0f); ++b)
        check(b);
    for (std::uint64_t b = 0; b <= 0xFFFFFFFFull; b += 997)
        check(static_cast<std::uint32_t>(b));
    for (float p : {0.0f, -0.0f, 4.0f, 8388607.5f, 8388608.0f, FLT_MAX, INFINITY, -INFINITY})
        check(bits(p));
    EXPECT_EQ(mismatches, 0);
}

TEST(Dsp, AddBufferAddsEveryFrameForAnyCount)
{
    for (int count = 0; count <= 9; ++count) {
        std::vector<float> src(12), dst(12);
        for (int i = 0; i < 12; ++i) {
            src[i] = 1.0f + i;
            dst[i] = 100.0f * i;
        }
        addBuffer(src.data(), dst.data(), count);
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(dst[i], 100.0f * i + (i < count ? 1.0f + i : 0.0f)) << count << " " << i;
    }
}

#if SUNFOLD_HAS_MXCSR
namespace {

// Keeps the test's own floating-point mode whatever a case does.
class DenormalGuardTest : public testing::Test {
protected:
    void SetUp() override { saved_ = _mm_getcsr(); }
    void TearDown() override { _mm_setcsr(saved_); }
    unsigned saved_ = 0;
};

float multiplyOpaque(float a, float b)
{
    volatile float x = a;
    volatile float y = b;
    return x * y;
}

} // namespace

TEST_F(DenormalGuardTest, FlushesDenormalsInsideAndRestoresTheModeExactly)
{
    _mm_setcsr(0x1F80); // the default: all exceptions masked, FTZ and DAZ off
    const float tiny = FLT_MIN;
    EXPECT_NE(multiplyOpaque(tiny, 0.5f), 0.0f); // a denormal result
    {
        DenormalGuard guard;
        EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
        EXPECT_EQ(multiplyOpaque(tiny, 0.5f), 0.0f);
        EXPECT_FALSE(guard.ftzWasOn);
        EXPECT_FALSE(guard.dazWasOn);
        EXPECT_EQ(guard.masks, 0x1F80u);
        _mm_setcsr(_mm_getcsr() & ~0x3Fu); // forget the flags raised by the test itself
    }
    EXPECT_EQ(_mm_getcsr(), 0x1F80u);
}

TEST_F(DenormalGuardTest, RestoresMasksAndKeepsModesThatWereOn)
{
    // Some exceptions unmasked (overflow, invalid kept masked) and FTZ already on.
    const unsigned before = (0x1F80u & ~(0x100u | 0x800u)) | 0x8000u;
    _mm_setcsr(before);
    DenormalGuard guard;
    EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u & (before | 0x900u));
    EXPECT_TRUE(guard.ftzWasOn);
    EXPECT_FALSE(guard.dazWasOn);
    guard.restore();
    EXPECT_EQ(_mm_getcsr(), before);
    // A second restore (and the destructor) change nothing.
    _mm_setcsr(before | 0x40u);
    guard.restore();
    EXPECT_EQ(_mm_getcsr(), before | 0x40u);
}
#endif
