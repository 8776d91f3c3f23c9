#include <gtest/gtest.h>

#include "framework/buffer/IBlockSizeBuffers.h"

#include <climits>
#include <cstdint>

using namespace Sunfold;

namespace {

bool aligned(const float* p)
{
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

} // namespace

TEST(BlockSizeBuffers, GrowsWithHeadroomAndKeepsTheBlockWithinCapacity)
{
    IBlockSizeBuffers b(3);
    EXPECT_EQ(b.getCapacity(), 0);
    b.resize(100);
    EXPECT_EQ(b.getCapacity(), 116);
    EXPECT_EQ(b.getSize(), 100);
    for (int ch = 0; ch < 3; ++ch) {
        EXPECT_TRUE(aligned(b.getChannel(ch))) << ch;
        EXPECT_EQ(b.getCleanCount(ch), 116);
    }
    // Write the whole capacity of every channel: channels never overlap.
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 116; ++i)
            b.getChannel(ch)[i] = float(ch + 1);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 116; ++i)
            ASSERT_EQ(b.getChannel(ch)[i], float(ch + 1));

    float* before = b.getChannel(0);
    b.clearCounts(2);
    EXPECT_EQ(b.getCleanCount(0), 0);
    EXPECT_EQ(b.getCleanCount(2), 116);
    b.resize(110); // within the capacity: same block, zeroed
    EXPECT_EQ(b.getChannel(0), before);
    EXPECT_EQ(b.getSize(), 110);
    EXPECT_EQ(b.getCapacity(), 116);
    EXPECT_EQ(b.getCleanCount(0), 116);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 116; ++i)
            ASSERT_EQ(b.getChannel(ch)[i], 0.0f);

    b.resize(200);
    EXPECT_EQ(b.getCapacity(), 216);
    EXPECT_TRUE(aligned(b.getChannel(2)));
    EXPECT_EQ(b.getBuffers()[1], b.getChannel(1));
}

TEST(BlockSizeBuffers, EnsureCleanZeroesOnlyWhatIsNotKnownClean)
{
    IBlockSizeBuffers b(1);
    b.resize(32);
    b.getChannel(0)[3] = 5.0f; // a render wrote here...
    b.ensureClean(0, 16); // ...but the count still says clean: left alone
    EXPECT_EQ(b.getChannel(0)[3], 5.0f);
    b.clearCounts(1);
    b.ensureClean(0, 16);
    EXPECT_EQ(b.getChannel(0)[3], 0.0f);
    EXPECT_EQ(b.getCleanCount(0), 16);
}

// A size no block reaches (the largest int and near it, as a host may set) is held to the most the
// buffers take, before anything is reckoned from it; a negative one is none.
TEST(BlockSizeBuffers, ASizeBeyondTheMostIsHeldToIt)
{
    IBlockSizeBuffers b(2);
    for (const int frames : {INT_MAX, INT_MAX - 16, IBlockSizeBuffers::kMaxFrames + 1}) {
        b.resize(frames);
        EXPECT_EQ(b.getSize(), IBlockSizeBuffers::kMaxFrames) << frames;
        EXPECT_EQ(b.getCapacity(), IBlockSizeBuffers::kMaxFrames + IBlockSizeBuffers::kHeadroom) << frames;
        b.getChannel(1)[IBlockSizeBuffers::kMaxFrames - 1] = 1.0f;
    }
    b.resize(-5);
    EXPECT_EQ(b.getSize(), 0);
}
