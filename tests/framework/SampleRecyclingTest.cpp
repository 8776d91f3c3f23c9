#include "framework/pool/SampleRecycling.h"

#include "framework/pool/FirstTouch.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

using Sunfold::SampleRecycling;

namespace {

// A block as a line holds it: `count` floats, all `value`.
std::unique_ptr<float[]> block(std::size_t count, float value)
{
    auto b = std::make_unique<float[]>(count);
    std::fill(b.get(), b.get() + count, value);
    return b;
}

// The page faults that needed no disk the calling thread has taken so far.
long firstTouchesOfThisThread()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

bool allZero(const float* block, std::size_t count)
{
    return std::all_of(block, block + count, [](float x) { return x == 0.0f; });
}

} // namespace

// Within the thread's outermost scope what is given back is kept, and a taker gets the smallest
// kept block that holds its count, as it was; past the scope blocks are made and freed as usual.
TEST(SampleRecycling, KeepsWhatIsGivenAndHandsOutTheSmallestThatHolds)
{
    std::size_t size = 0;
    {
        SampleRecycling recycling;
        SampleRecycling::give(block(3000, 3.0f), 3000);
        SampleRecycling::give(block(1000, 1.0f), 1000);
        {
            SampleRecycling inner; // adds nothing: the outermost keeps
            SampleRecycling::give(block(2000, 2.0f), 2000);
            EXPECT_EQ(inner.keptBlocks(), 0u);
        }
        SampleRecycling::give(block(2, 9.0f), 2); // too small to list: freed
        EXPECT_EQ(recycling.keptBlocks(), 3u);
        EXPECT_EQ(recycling.keptFloats(), 6000u);

        std::unique_ptr<float[]> b = SampleRecycling::take(1500, size);
        EXPECT_EQ(size, 2000u);
        EXPECT_EQ(b[1999], 2.0f) << "as it was";
        b = SampleRecycling::take(1000, size);
        EXPECT_EQ(size, 1000u);
        EXPECT_EQ(b[500], 1.0f);
        b = SampleRecycling::take(4000, size);
        EXPECT_EQ(size, 4000u) << "none holds it: a new one";
        EXPECT_EQ(b[3999], 0.0f) << "zeroed";
        EXPECT_EQ(recycling.keptBlocks(), 1u);

        // Another thread has its own (none here).
        std::thread([] {
            std::size_t n = 0;
            std::unique_ptr<float[]> other = SampleRecycling::take(3000, n);
            EXPECT_EQ(other[0], 0.0f);
            SampleRecycling::give(std::move(other), n);
        }).join();
        EXPECT_EQ(recycling.keptBlocks(), 1u);
    } // the 3000 block no one took is freed here

    SampleRecycling::give(block(100, 1.0f), 100); // no scope: freed
    std::unique_ptr<float[]> fresh = SampleRecycling::take(100, size);
    EXPECT_EQ(fresh[99], 0.0f);
}

// A large new block is zeroed, its pages touched by a thread of its own: the taker's thread (a
// script's, whose deadline counts its processor time) takes almost none of the page faults, and
// what the touch cost is kept for it (the scripts' schedule charges it). Memory the allocator hands
// back as it was (written, then let go) is zeroed too.
TEST(SampleRecycling, ALargeNewBlockIsZeroedAndTouchedElsewhere)
{
    constexpr std::size_t kFloats = std::size_t{4} << 20;
    const std::size_t pages = kFloats * sizeof(float) / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = 0;
    const long before = firstTouchesOfThisThread();
    const auto spentBefore = Sunfold::FirstTouch::spentElsewhere();
    std::unique_ptr<float[]> fresh = SampleRecycling::take(kFloats, size);
    const long touched = firstTouchesOfThisThread() - before;
    EXPECT_LT(touched, static_cast<long>(pages / 4)) << "of " << pages << " pages";
    EXPECT_GT(Sunfold::FirstTouch::spentElsewhere(), spentBefore) << "the touch's cost is kept for the caller";
    EXPECT_EQ(size, kFloats);
    EXPECT_TRUE(allZero(fresh.get(), kFloats));
    fresh.reset();

    std::unique_ptr<float[]> used = block(kFloats, 7.0f);
    used.reset();
    std::unique_ptr<float[]> again = SampleRecycling::take(kFloats, size);
    EXPECT_TRUE(allZero(again.get(), kFloats));
}
