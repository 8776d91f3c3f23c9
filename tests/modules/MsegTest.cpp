#include "modules/dsp/MSEG.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// An owner whose shaper is one of its own static members, as the envelope voice has it.
struct EnvelopeOwner {
    // 1 - (1 - x)^9 blended with the straight line by c.
    static float shaper(float x, float c)
    {
        const float h = x * x * x - 3.0f * x * x + 3.0f * x;
        const float g = h * h * h - 3.0f * h * h + 3.0f * h;
        return g * c + (1.0f - c) * x;
    }
    Sunfold::Dsp::MSEG<6, float, &EnvelopeOwner::shaper> gen;
};

enum { Delay, Attack, Hold, Decay, Sustain, Release };

class MsegTest : public ::testing::Test {
protected:
    void setUp(std::array<int, 6> lengths, float sustain)
    {
        auto& g = owner.gen;
        const float levels[6] = {0.0f, 1.0f, 1.0f, sustain, sustain, 0.0f};
        for (int i = 0; i < 6; ++i) {
            g.levels[i] = levels[i];
            g.lengths[i] = lengths[static_cast<std::size_t>(i)];
            g.curves[i] = 0.0f;
        }
        g.lengths[Sustain] = 1;
        g.sustainSegment = Sustain;
    }

    std::vector<float> ticks(int n)
    {
        std::vector<float> out;
        for (int i = 0; i < n; ++i)
            out.push_back(owner.gen.tick());
        return out;
    }

    EnvelopeOwner owner;
};

} // namespace

TEST_F(MsegTest, OutputsItsInitialLevelUntilStarted)
{
    setUp({2, 4, 2, 4, 1, 4}, 0.5f);
    EXPECT_EQ(owner.gen.tick(), 0.0f);
    EXPECT_FALSE(owner.gen.running);
}

TEST_F(MsegTest, WalksTheSegmentsTickByTickAndHoldsAtSustain)
{
    setUp({2, 4, 2, 4, 1, 4}, 0.5f);
    owner.gen.start();
    const std::vector<float> expected = {0.0f, 0.0f,   0.25f, 0.5f,   0.75f, 1.0f, 1.0f, 1.0f,
                                         0.875f, 0.75f, 0.625f, 0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_EQ(ticks(static_cast<int>(expected.size())), expected);
    EXPECT_EQ(owner.gen.segment, Sustain);

    owner.gen.release();
    EXPECT_EQ(ticks(5), (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f, 0.0f}));
    EXPECT_TRUE(owner.gen.finished);
}

TEST_F(MsegTest, ReleaseMidAttackStartsFromTheReachedLevel)
{
    setUp({0, 4, 2, 4, 1, 4}, 0.5f);
    owner.gen.start(); // the zero-length delay is skipped
    EXPECT_EQ(ticks(2), (std::vector<float>{0.25f, 0.5f}));
    owner.gen.release();
    EXPECT_EQ(ticks(4), (std::vector<float>{0.375f, 0.25f, 0.125f, 0.0f}));
}

// Zero-length segments everywhere: no step is ever formed from a zero length, and every output is
// a plain level.
TEST_F(MsegTest, ZeroLengthSegmentsPassWithoutDividingByZero)
{
    setUp({0, 0, 0, 0, 1, 0}, 0.5f);
    owner.gen.start();
    EXPECT_EQ(owner.gen.segment, Attack);
    EXPECT_EQ(owner.gen.step, 0.0f);
    EXPECT_EQ(ticks(3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    owner.gen.release();
    EXPECT_EQ(owner.gen.step, 0.0f);
    EXPECT_TRUE(std::isfinite(owner.gen.level()));
    EXPECT_EQ(ticks(2), (std::vector<float>{0.0f, 0.0f}));
    EXPECT_TRUE(owner.gen.finished);

    // Every segment empty, the release too: the start stops at the release instead of running off.
    setUp({0, 0, 0, 0, 0, 0}, 0.0f);
    owner.gen.levels[Attack] = owner.gen.levels[Hold] = 0.0f;
    owner.gen.lengths[Sustain] = 0;
    owner.gen.start();
    EXPECT_EQ(owner.gen.segment, Release);
    EXPECT_EQ(owner.gen.tick(), 0.0f);
    EXPECT_TRUE(owner.gen.finished);
}

TEST_F(MsegTest, ShorteningTheRunningSegmentLeavesAtLeastSixteenTicksAndKeepsItsCurve)
{
    setUp({0, 4, 0, 40, 1, 4}, 0.0f);
    owner.gen.start();
    ticks(4); // the attack, then into the decay
    ASSERT_EQ(owner.gen.segment, Decay);
    const std::vector<float> decay = ticks(10);
    ASSERT_FLOAT_EQ(decay.back(), 0.75f);
    owner.gen.curves[Decay] = 0.7f; // a running segment keeps the curvature it was entered with
    owner.gen.setSegmentLength(Decay, 1);
    EXPECT_EQ(owner.gen.lengths[Decay], 1);
    EXPECT_EQ(owner.gen.remaining, 16);
    EXPECT_EQ(owner.gen.curve, 0.0f);
    std::vector<float> rest = ticks(16);
    EXPECT_EQ(owner.gen.segment, Sustain);
    // It goes on from where it stood, without a jump, down to the sustain level.
    EXPECT_NEAR(rest.front(), 0.75f - 0.75f / 16.0f, 1e-6f);
    EXPECT_EQ(rest.back(), 0.0f);
    for (std::size_t i = 1; i + 1 < rest.size(); ++i)
        EXPECT_LT(rest[i], rest[i - 1]) << i;

    // Lengthening stretches it the same way: what was left plus the added ticks.
    setUp({0, 4, 0, 40, 1, 4}, 0.0f);
    owner.gen.start();
    ticks(14);
    owner.gen.setSegmentLength(Decay, 100);
    EXPECT_EQ(owner.gen.remaining, 90);
}

TEST_F(MsegTest, WithoutASustainSegmentTheEnvelopeRunsThroughToTheEnd)
{
    setUp({0, 2, 0, 2, 1, 2}, 0.5f);
    owner.gen.sustainSegment = -1;
    owner.gen.start();
    EXPECT_EQ(ticks(7), (std::vector<float>{0.5f, 1.0f, 0.75f, 0.5f, 0.5f, 0.25f, 0.0f}));
    EXPECT_TRUE(owner.gen.finished);
    EXPECT_EQ(owner.gen.tick(), 0.0f);
}

// A one-shot envelope runs through its release without a hold; a release asked for afterwards (a
// note-off once one-shot is off, a gate switched off) leaves it at its end level. Its spent ramp
// would otherwise start a new release below the end level. The gate clears all the same, so that
// the next gate on starts it again.
TEST_F(MsegTest, AReleaseAfterTheEndStaysAtTheEndLevel)
{
    for (const float sustain : {0.5f, 1.0f, 0.0f}) {
        setUp({0, 2, 0, 2, 1, 4}, sustain);
        owner.gen.sustainSegment = -1;
        owner.gen.start();
        ticks(9);
        ASSERT_TRUE(owner.gen.finished) << sustain;
        ASSERT_TRUE(owner.gen.holdAtSustain) << "a one-shot passes its sustain without clearing the gate";

        owner.gen.release();
        EXPECT_FALSE(owner.gen.holdAtSustain);
        for (const float level : ticks(8))
            EXPECT_EQ(level, 0.0f) << sustain;
        EXPECT_TRUE(owner.gen.finished);

        owner.gen.start();
        EXPECT_FALSE(owner.gen.finished);
        EXPECT_EQ(ticks(2), (std::vector<float>{0.5f, 1.0f})) << sustain;
    }
}
