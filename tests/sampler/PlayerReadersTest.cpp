// The region player's inner loops on a ring of known frames: interpolation at increments 1, 2 and
// 0.5, stereo channel order, the choke fade ending on its tenth frame, the slice decay, reads
// across the ring's end, and the slice timing at host tempo 120 and 480.

#include "sampler/engine/PlayerReaders.h"

#include <gtest/gtest.h>

#include <vector>

namespace KrvTest {
namespace {

using Krv::Sampler::ReaderState;
using Krv::Sampler::readFrames;
using Krv::Sampler::sliceTiming;

// Must stay a power of two: positions wrap by a bitwise AND with the mask, which is only right
// when the mask is all ones.
constexpr uint64_t kSize = 1024;
constexpr uint64_t kMask = kSize - 1;

std::vector<float> ramp()
{
    std::vector<float> ring(kSize);
    for (uint64_t i = 0; i < kSize; ++i)
        ring[i] = static_cast<float>(i % 97) * 0.01f + ((i % 5) == 0 ? 0.3f : 0.0f);
    return ring;
}

TEST(SamplerPlayerReaders, MonoIncrementsOneTwoAndAHalf)
{
    const std::vector<float> ring = ramp();
    const struct {
        double increment;
        uint64_t moved;
    } rows[] = {{1.0, 64}, {2.0, 128}, {0.5, 32}};
    for (const auto& r : rows) {
        // A fresh state for every row, since reading changes it.
        ReaderState s;
        s.increment = r.increment;
        s.leftGain = 0.5f;
        s.rightGain = 0.25f;
        std::vector<float> left(64, 0.0f);
        std::vector<float> right(64, 0.0f);
        // The result is how far the read position moved in source frames, not how many frames were
        // written: 64 frames at increment 0.5 move it by 32.
        const uint64_t moved = readFrames<false, false>(ring.data(), kMask, 10, 1, s, left.data(), right.data(), 64);
        EXPECT_EQ(moved, r.moved) << r.increment;
        for (int n = 0; n < 64; ++n) {
            float expected;
            // Frame 1 falls halfway between ring[10] and ring[11]: 0.5 * (0.40 + 0.11) = 0.255,
            // and 0.1275 on the left after its gain.
            if (r.increment == 0.5) // every other frame is the average of two neighbours
                expected = n % 2 == 0 ? ring[10 + n / 2] : 0.5f * (ring[10 + n / 2] + ring[11 + n / 2]);
            else
                expected = ring[10 + static_cast<int>(n * r.increment)];
            EXPECT_NEAR(left[n], expected * 0.5f, 1e-6f) << "increment " << r.increment << " frame " << n;
            EXPECT_NEAR(right[n], expected * 0.25f, 1e-6f);
        }
    }
}

TEST(SamplerPlayerReaders, StereoReadsPairsAndWrapsAroundTheRing)
{
    const std::vector<float> ring = ramp();
    ReaderState s;
    s.increment = 1.0;
    std::vector<float> left(8, 0.0f);
    std::vector<float> right(8, 0.0f);
    const uint64_t base = kSize - 6; // three frames before the end, five after the wrap
    const uint64_t moved = readFrames<true, false>(ring.data(), kMask, base, 2, s, left.data(), right.data(), 8);
    // Counted in frames, so 8 and not the 16 floats that were read.
    EXPECT_EQ(moved, 8u);
    for (uint64_t n = 0; n < 8; ++n) {
        // Exact equality holds because whole positions need no interpolation and the gains are
        // left at 1.
        EXPECT_EQ(left[n], ring[(base + 2 * n) & kMask]) << n;
        EXPECT_EQ(right[n], ring[(base + 2 * n + 1) & kMask]) << n;
    }
}

TEST(SamplerPlayerReaders, ChokeFadeEndsOnTheTenthFrame)
{
    std::vector<float> ring(kSize, 1.0f);
    ReaderState s;
    s.increment = 1.0;
    s.fadeStep = 0.1f;
    std::vector<float> left(12, 0.0f);
    std::vector<float> right(12, 0.0f);
    readFrames<false, false>(ring.data(), kMask, 0, 1, s, left.data(), right.data(), 12);
    // The step is taken before the frame is scaled, so the first frame is already at 0.9.
    for (int n = 0; n < 9; ++n)
        EXPECT_NEAR(left[n], 0.9f - 0.1f * n, 1e-5f) << n;
    // Exactly zero, not the rounding remainder of ten float steps of 0.1.
    EXPECT_EQ(left[9], 0.0f);
    EXPECT_EQ(left[11], 0.0f);
    EXPECT_EQ(s.fadeGain, 0.0f);
    // A finished fade clears its step, and the zero gain keeps later frames silent.
    EXPECT_EQ(s.fadeStep, 0.0f);
}

TEST(SamplerPlayerReaders, DecayFallsOnePercentAFrame)
{
    std::vector<float> ring(kSize, 1.0f);
    ReaderState s;
    s.increment = 1.0;
    std::vector<float> left(4, 0.0f);
    std::vector<float> right(4, 0.0f);
    readFrames<false, true>(ring.data(), kMask, 0, 1, s, left.data(), right.data(), 4);
    EXPECT_FLOAT_EQ(left[0], 1.0f);
    EXPECT_FLOAT_EQ(left[1], 0.99f);
    EXPECT_FLOAT_EQ(left[3], 0.99f * 0.99f * 0.99f);
    // The gain falls after each frame and is kept in the state, so the next block carries on from
    // 0.99 to the fourth power.
    EXPECT_FLOAT_EQ(s.decayGain, 0.99f * 0.99f * 0.99f * 0.99f);
}

TEST(SamplerPlayerReaders, SliceTimingFollowsTheHostTempo)
{
    // Four slices of 11025 frames over 44100 frames at 44100 Hz: the sample's tempo is 240.
    const struct {
        float hostTempo;
        double increment;
        // Output frames. The slot is 11025 * 240 / tempo, rounded down: 22050 at 120. The slice
        // plays for 11025 / increment frames, and the gap fills the rest of the slot, or is 0 when
        // the slot is shorter. The last 1024 played frames decay: 11025 - 1024 = 10001 plain. A
        // slot of 689 cannot hold that, so it is split into 172 plain and 517 decaying.
        uint32_t slot, gap, plain, decay;
    } rows[] = {
        {120.0f, 1.0, 22050, 11025, 10001, 1024},
        {480.0f, 1.0, 5512, 0, 4488, 1024},
        {120.0f, 2.0, 22050, 22050 - 5512, 5512 - 1024, 1024},
        {120.0f * 32.0f, 1.0, 689, 0, 172, 517},
    };
    for (const auto& r : rows) {
        // The third argument is the reciprocal of the host tempo, not the tempo itself.
        const auto t = sliceTiming(11025, 240.0f, 1.0f / r.hostTempo, r.increment);
        EXPECT_EQ(t.slot, r.slot) << r.hostTempo;
        EXPECT_EQ(t.gap, r.gap) << r.hostTempo;
        EXPECT_EQ(t.plain, r.plain) << r.hostTempo;
        EXPECT_EQ(t.decay, r.decay) << r.hostTempo;
    }
}

} // namespace
} // namespace KrvTest
