// Display sources: the peak search weighs values by the peak mode and never reads past a
// provider's end; the channel provider and the display adapter stay inside their source.

#include "framework/display/ICurveDisplayer.h"
#include "framework/display/SampleChannelProvider.h"
#include "framework/display/SampleDisplayAdapter.h"
#include "framework/display/SampleProvider.h"
#include "support/DisplayFixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using KrvTest::VectorSampleProvider;
using Sunfold::SampleProvider;

struct PeakCase {
    std::int32_t mode;
    std::int64_t start;
    // May run past the end of the data, just as start may be negative; the search has to cope with
    // both.
    std::int64_t count;
    float peak;
};

TEST(SampleProvider, PeakSearchWeighsByPeakModeAndStopsAtTheEnd)
{
    VectorSampleProvider provider({0.2f, -0.7f, 0.5f, -0.7f, 0.5f});
    // The peak keeps its sign, so the absolute mode answers -0.7 and not 0.7. Positions outside
    // the data count as 0: start -2 with count 3 covers -2, -1 and 0 and finds 0.2. A lone -0.7 in
    // positive mode gives 0, as does the unknown mode 7.
    for (const PeakCase& c : {PeakCase{SampleProvider::kPositive, 0, 3, 0.5f},
                              PeakCase{SampleProvider::kNegative, 0, 3, -0.7f},
                              PeakCase{SampleProvider::kAbsolute, 0, 3, -0.7f},
                              PeakCase{SampleProvider::kAbsolute, 2, 1, 0.5f},
                              // past the end reads as 0 (the provider throws there if asked)
                              PeakCase{SampleProvider::kPositive, 3, 100, 0.5f},
                              PeakCase{SampleProvider::kAbsolute, 5, 10, 0.0f},
                              PeakCase{SampleProvider::kAbsolute, -2, 3, 0.2f},
                              PeakCase{SampleProvider::kAbsolute, 0, 0, 0.0f},
                              PeakCase{SampleProvider::kPositive, 1, 1, 0.0f},
                              PeakCase{7, 0, 5, 0.0f}}) {
        provider.setPeakMode(c.mode);
        // Exact comparison works because the peak is one of the stored values, or 0, and not a
        // computed one.
        EXPECT_EQ(provider.getPeak(c.start, c.count), c.peak) << c.mode << " " << c.start << "+" << c.count;
    }
}

TEST(SampleProvider, FirstOfEqualPeaksWins)
{
    // Equal magnitudes of opposite sign: the first one found is the answer.
    VectorSampleProvider provider({0.1f, 0.6f, -0.6f});
    provider.setPeakMode(SampleProvider::kAbsolute);
    EXPECT_EQ(provider.getPeak(0, 3), 0.6f);
    // The same magnitudes in the other order, which shows that position decides and not the sign.
    VectorSampleProvider reversed({-0.6f, 0.6f});
    reversed.setPeakMode(SampleProvider::kAbsolute);
    EXPECT_EQ(reversed.getPeak(0, 2), -0.6f);
}

TEST(SampleChannelProvider, PicksOneChannelOfInterleavedData)
{
    VectorSampleProvider stereo({0.1f, -0.1f, 0.2f, -0.2f, 0.3f, -0.3f, 0.4f});
    Sunfold::SampleChannelProvider channel;
    EXPECT_EQ(channel.getLength(), 0) << "no source";
    EXPECT_EQ(channel.getSample(0), 0.0f);

    channel.source = &stereo;
    channel.channelCount = 2;
    // Seven values at two per frame make 7 / 2 = 3 whole frames.
    EXPECT_EQ(channel.getLength(), 3) << "the odd last value belongs to no whole frame";
    EXPECT_EQ(channel.getNumChannels(), 2);
    // Frame 2 of channel 0 is value 2 * 2 + 0 = 4.
    EXPECT_EQ(channel.getSample(2), 0.3f);
    channel.selectChannel(1);
    EXPECT_EQ(channel.getSelectedChannel(), 1);
    EXPECT_EQ(channel.getSample(0), -0.1f);
    // Frame 3 of channel 1 would be value 3 * 2 + 1 = 7, one past the last, where the fixture
    // throws.
    EXPECT_EQ(channel.getSample(3), 0.0f) << "past the end: the source is not asked";
    EXPECT_EQ(channel.getSample(-1), 0.0f);
    // Valid channels are 0 and 1 here; a refused selection leaves the previous one in place.
    channel.selectChannel(2);
    channel.selectChannel(-1);
    EXPECT_EQ(channel.getSelectedChannel(), 1) << "a channel outside the count is not taken";

    channel.setPeakMode(SampleProvider::kNegative);
    EXPECT_EQ(stereo.peakMode, SampleProvider::kNegative) << "the mode reaches the source";

    // A count of 0 must neither divide by zero nor hide the data: the length becomes 1, and frame
    // 0 reads value 0 * 0 + 1 = 1.
    channel.channelCount = 0;
    EXPECT_EQ(channel.getLength(), 1);
    EXPECT_EQ(channel.getSample(0), -0.1f) << "channel 1 of a count of 0 reads value 1";
    // Still in negative mode from above, so -0.1 beats the zeros of frames 1 to 3.
    EXPECT_EQ(channel.getPeak(0, 4), -0.1f) << "value 1 read once; the rest is past the end";
}

TEST(SampleDisplayAdapter, StrideAndOffsetPickEachPointsPeak)
{
    VectorSampleProvider mono({0.1f, 0.9f, -0.3f, 0.2f, -0.8f, 0.4f, 0.5f, 0.0f, 0.3f, -0.6f});
    Sunfold::SampleChannelProvider channel;
    channel.source = &mono;
    // Four points of three values each. Point 0 covers values 0 to 2, point 1 covers 3 to 5, and
    // point 3 covers 9 to 11, of which only value 9 exists.
    Sunfold::SampleDisplayAdapter adapter(&channel, 4, 3, 0);
    adapter.setPeakMode(SampleProvider::kAbsolute);
    // The mode passes through two layers, from the adapter to the channel and on to the source.
    EXPECT_EQ(mono.peakMode, SampleProvider::kAbsolute);
    EXPECT_EQ(adapter.getLength(), 4);
    EXPECT_EQ(adapter.getSample(0), 0.9f);
    EXPECT_EQ(adapter.getSample(1), -0.8f);
    EXPECT_EQ(adapter.getSample(2), 0.5f);
    EXPECT_EQ(adapter.getSample(3), -0.6f) << "the last point runs past the end";
    EXPECT_EQ(adapter.getSample(4), 0.0f) << "past the adapter's own length";
    EXPECT_EQ(adapter.getSample(-1), 0.0f);

    // The offset counts points, not values: point 0 now starts at (0 + 2) * 3 = 6 and finds 0.5.
    // Point 2 would start at value 12 of 10.
    adapter.offset = 2;
    EXPECT_EQ(adapter.getSample(0), 0.5f);
    EXPECT_EQ(adapter.getSample(2), 0.0f) << "starts past the source";
    // 1 plus the largest 64-bit value wraps to 0, which would read point 0 if the sum were used
    // unchecked.
    adapter.offset = ~std::uint64_t(0);
    EXPECT_EQ(adapter.getSample(1), 0.0f) << "an offset that wraps reads nothing";

    adapter.offset = 0;
    adapter.setPeakMode(SampleProvider::kPositive);
    // Same values 0.2, -0.8 and 0.4 as before, but the positive mode passes over -0.8.
    EXPECT_EQ(adapter.getSample(1), 0.4f);
    EXPECT_EQ(adapter.getNumChannels(), 1);

    // Without a source, reads and length are 0 instead of a null access.
    Sunfold::SampleDisplayAdapter empty;
    EXPECT_EQ(empty.getSample(0), 0.0f);
    EXPECT_EQ(empty.getLength(), 0);
}

} // namespace

namespace {

using Sunfold::ICurveDisplayer;

// Returns its input, so a deformer's result shows directly which position it looked up.
const ICurveDisplayer::Deformer::Curve kIdentity = [](float x) { return x; };

TEST(Deformers, PulseWidthMovesThePivotToTheWidth)
{
    ICurveDisplayer::PwmDeformer pwm;
    // Here 0.25 is the pivot on the curve and 0.3 the reference value for the drag.
    pwm.init(0.25f, 0.3f);
    pwm.update(0.5f, 0.3f); // value = reference: no bump
    EXPECT_FLOAT_EQ(pwm.map(0.5f, kIdentity), 0.25f);
    // Past the width, the rest of the curve is stretched over what remains: 0.25 + (0.75 - 0.5) /
    // (1 - 0.5) * 0.75 = 0.625. Up to the width, 0 to 0.5 covers 0 to 0.25.
    EXPECT_FLOAT_EQ(pwm.map(0.75f, kIdentity), 0.625f);
    // A width of 0 or 1 would leave one side of the pivot with no length, so both are ignored and
    // 0.5 stays.
    pwm.update(1.0f, 0.3f);
    EXPECT_EQ(pwm.width, 0.5f) << "the edges keep the width";
    pwm.update(0.0f, 0.3f);
    EXPECT_EQ(pwm.width, 0.5f);
    // A vertical drag bends the curve at the pivot, clamped to the range.
    pwm.update(0.5f, 1.3f);
    // The drag is 1.3 - 0.3 = 1.0 above the reference. The constant curve takes the position
    // mapping out of the result, leaving only the bend, which reaches the top of the range.
    EXPECT_FLOAT_EQ(pwm.map(0.25f, [](float) { return 0.5f; }), 1.0f);
    // An empty curve is not checked for; calling the empty std::function throws.
    EXPECT_THROW(pwm.map(0.5f, ICurveDisplayer::Deformer::Curve()), std::bad_function_call);
}

TEST(Deformers, SyncAndClip)
{
    auto sync = ICurveDisplayer::makeDeformer(1);
    ASSERT_NE(sync, nullptr);
    sync->update(0.5f, 0.9f);
    // Past the sync point the curve restarts and is stretched over the rest: (0.75 - 0.5) / (1 -
    // 0.5) = 0.5. Positions before it pass unchanged, as 0.25 does.
    EXPECT_FLOAT_EQ(sync->map(0.75f, kIdentity), 0.5f);
    EXPECT_FLOAT_EQ(sync->map(0.25f, kIdentity), 0.25f);

    auto clip = ICurveDisplayer::makeDeformer(2);
    // The sign of the value picks the side: -0.3 is a floor that lifts -0.8 and leaves 0.5 alone,
    // while 0.3 below is a ceiling that cuts 0.5.
    clip->update(0.9f, -0.3f);
    EXPECT_FLOAT_EQ(clip->map(0.0f, [](float) { return -0.8f; }), -0.3f);
    EXPECT_FLOAT_EQ(clip->map(0.0f, [](float) { return 0.5f; }), 0.5f);
    clip->update(0.0f, 0.3f);
    EXPECT_FLOAT_EQ(clip->map(0.0f, [](float) { return 0.5f; }), 0.3f);

    // Unknown kinds give null instead of a default deformer, so callers have to check the result.
    EXPECT_EQ(ICurveDisplayer::makeDeformer(3), nullptr);
    EXPECT_EQ(ICurveDisplayer::makeDeformer(-1), nullptr);
}

} // namespace
