#include "modules/dsp/VariableDelay.h"
#include "modules/dsp/VariableDelayPair.h"

#include "framework/pool/SampleRecycling.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using Sunfold::Dsp::VariableDelay;
using Sunfold::Dsp::VariableDelayPair;
namespace Counter = KrvTest::AllocationCounter;

namespace {

// Runs `body` with the allocation counter on and answers whether it allocated or freed anything.
template <typename F> bool allocatesOrFrees(F&& body)
{
    Counter::reset();
    Counter::setCounting(true);
    body();
    Counter::setCounting(false);
    return Counter::allocations() != 0 || Counter::deallocations() != 0;
}

} // namespace

TEST(VariableDelay, NewLineReadsZeroAndAllocatesNothing)
{
    EXPECT_FALSE(allocatesOrFrees([] {
        VariableDelay line;
        EXPECT_EQ(line.length(), 1);
        EXPECT_EQ(line.capacity(), 1);
        EXPECT_EQ(line.readNext(), 0.0f);
        EXPECT_EQ(line.read(0.5f), 0.0f);
    }));
}

TEST(VariableDelay, ResizeWipesAndSetsTheIndices)
{
    VariableDelay line;
    line.reserve(4000);
    line.resize(100);
    line.setLength(80);
    for (int i = 0; i < 130; ++i)
        line.write(1.0f + static_cast<float>(i));

    // The same capacity: every sample 0, write index 0, read index 1, length kept.
    line.resize(100);
    EXPECT_EQ(line.capacity(), 100);
    EXPECT_EQ(line.length(), 80);
    EXPECT_EQ(line.writeIndex(), 0);
    EXPECT_EQ(line.readIndex(), 1);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(line.readNext(), 0.0f) << i;

    // Another capacity that still holds the length keeps it; a smaller one cuts it.
    line.resize(200);
    EXPECT_EQ(line.capacity(), 200);
    EXPECT_EQ(line.length(), 80);
    line.resize(50);
    EXPECT_EQ(line.capacity(), 50);
    EXPECT_EQ(line.length(), 50);
    EXPECT_EQ(line.readIndex(), 1);
}

TEST(VariableDelay, GrowingPastTheCapacityAddsHalfAgainAndWipes)
{
    const struct {
        std::int32_t length;
        std::int32_t capacity;
    } cases[] = {{1000, 1500}, {7, 10}};
    for (const auto& c : cases) {
        VariableDelay line;
        line.reserve(4000);
        line.resize(5);
        line.setLength(5);
        for (int i = 0; i < 5; ++i)
            line.write(3.0f);
        line.setLength(c.length);
        EXPECT_EQ(line.capacity(), c.capacity) << c.length;
        EXPECT_EQ(line.length(), c.length);
        for (int i = 0; i < c.length; ++i)
            ASSERT_EQ(line.readNext(), 0.0f) << c.length << " at " << i;
    }
}

TEST(VariableDelay, LengthWithinTheCapacityKeepsSamplesAndWrapsIndices)
{
    const struct {
        std::int32_t writeIndex;
        std::int32_t expectedWrite;
        std::int32_t expectedRead;
    } cases[] = {{250, 50, 51}, {80, 80, 81}};
    for (const auto& c : cases) {
        VariableDelay line;
        line.reserve(300);
        line.resize(300);
        line.setLength(300);
        for (int i = 0; i < c.writeIndex; ++i) {
            line.readNext();
            line.write(static_cast<float>(i + 1));
        }
        ASSERT_EQ(line.writeIndex(), c.writeIndex);
        ASSERT_EQ(line.readIndex(), c.writeIndex + 1);
        line.setLength(100);
        EXPECT_EQ(line.capacity(), 300);
        EXPECT_EQ(line.writeIndex(), c.expectedWrite) << c.writeIndex;
        EXPECT_EQ(line.readIndex(), c.expectedRead) << c.writeIndex;
        // The samples stay: growing back within the capacity finds them.
        line.setLength(300);
        EXPECT_EQ(line.read(static_cast<float>(line.writeIndex()) - 9.0f), 10.0f);
    }
}

TEST(VariableDelay, ReadNextBeforeWriteDelaysByLengthLessOne)
{
    constexpr int kLength = 37;
    VariableDelay line;
    line.reserve(kLength);
    line.resize(kLength);
    line.setLength(kLength);
    for (int i = 0; i < 200; ++i) {
        const float out = line.readNext();
        line.write(static_cast<float>(i + 1));
        ASSERT_EQ(out, i < kLength - 1 ? 0.0f : static_cast<float>(i + 1 - (kLength - 1))) << i;
    }
}

TEST(VariableDelay, FractionalTapsInterpolateBehindTheWriteIndex)
{
    VariableDelay line;
    line.reserve(16);
    line.resize(16);
    line.setLength(16);
    for (int i = 0; i < 20; ++i) // wraps once; the newest samples are 19 and 20
        line.write(static_cast<float>(i + 1));
    EXPECT_EQ(line.read(1.0f), 20.0f);
    EXPECT_EQ(line.read(1.5f), 19.5f);
    EXPECT_EQ(line.read(2.0f), 19.0f);
    // Delay 0 is the oldest slot; between 0 and 1 the tap runs from the oldest to the newest.
    EXPECT_EQ(line.read(0.0f), 5.0f);
    EXPECT_EQ(line.read(0.25f), 20.0f + (5.0f - 20.0f) * 0.75f);

    // A tap whose slot is the last of the ring interpolates towards slot 0.
    VariableDelay ring;
    ring.reserve(8);
    ring.resize(8);
    ring.setLength(8);
    for (int i = 0; i < 8; ++i)
        ring.write(static_cast<float>(10 * i));
    ASSERT_EQ(ring.writeIndex(), 0);
    // p = 0 - 0.5 + 8 = 7.5: halfway from slot 7 (70) to slot 0 (0).
    EXPECT_EQ(ring.read(0.5f), 35.0f);
    // A tap out of the ring's range, or not a number, reads slot 0 instead of memory outside it.
    EXPECT_EQ(ring.read(100.0f), 0.0f);
    EXPECT_EQ(ring.read(std::nanf("")), 0.0f);
}

TEST(VariableDelay, LengthsBeyondTheReservationAreHeldUntilTheMainThreadGrowsIt)
{
    VariableDelay line;
    line.reserve(1000);
    line.resize(1000);
    EXPECT_FALSE(allocatesOrFrees([&] {
        line.setLength(5000);
        line.resize(9000);
    }));
    EXPECT_EQ(line.length(), 1000);
    EXPECT_EQ(line.capacity(), 1000);
    line.setLength(400);
    for (int i = 0; i < 150; ++i)
        line.write(static_cast<float>(i));

    // The main thread grows the room: nothing stored moves and the line plays on as it was.
    line.reserve(8000);
    EXPECT_EQ(line.reserved(), 8000);
    EXPECT_EQ(line.length(), 400);
    EXPECT_EQ(line.capacity(), 1000);
    EXPECT_EQ(line.read(1.0f), 149.0f);
    EXPECT_EQ(line.read(150.0f), 0.0f);
    // Now a longer length grows the capacity by half again on the audio thread, without allocating.
    EXPECT_FALSE(allocatesOrFrees([&] { line.setLength(5000); }));
    EXPECT_EQ(line.length(), 5000);
    EXPECT_EQ(line.capacity(), 7500);
    // A size computed from outside input is held below the ceiling.
    EXPECT_EQ(VariableDelay::samplesFor(1e12, 48000.0), VariableDelay::kMaxSamples);
    EXPECT_EQ(VariableDelay::samplesFor(-1.0, 48000.0), 0);
    EXPECT_EQ(VariableDelay::samplesFor(0.25, 48000.0), 12000);
}

// A plain model of the line: a clear zeroes every allocated sample, a growth
// allocates a fresh zeroed ring.
class PlainLine {
public:
    void resize(std::int32_t n)
    {
        if (n != static_cast<std::int32_t>(storage.size())) {
            storage.assign(static_cast<std::size_t>(n), 0.0f);
            length = std::min(length, n);
        } else {
            std::fill(storage.begin(), storage.end(), 0.0f);
        }
        writeIndex = 0;
        readIndex = 1;
    }
    void setLength(std::int32_t n)
    {
        if (n == length)
            return;
        if (static_cast<std::int32_t>(storage.size()) < n)
            resize(n + (n >> 1));
        length = n;
        writeIndex %= n;
        readIndex %= n;
    }
    void clear() { std::fill(storage.begin(), storage.end(), 0.0f); }
    void write(float x)
    {
        storage[static_cast<std::size_t>(writeIndex)] = x;
        writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;
    }
    float readNext()
    {
        const float x = storage[static_cast<std::size_t>(readIndex)];
        readIndex = readIndex + 1 == length ? 0 : readIndex + 1;
        return x;
    }
    float read(float delay) const
    {
        double p = writeIndex - static_cast<double>(delay);
        if (p < 0)
            p += length;
        else if (p >= length)
            p -= length;
        const auto i = static_cast<std::int32_t>(p);
        const auto frac = static_cast<float>(p - i);
        const std::int32_t j = i + 1 >= length ? i + 1 - length : i + 1;
        return (storage[static_cast<std::size_t>(j)] - storage[static_cast<std::size_t>(i)]) * frac +
            storage[static_cast<std::size_t>(i)];
    }

    std::vector<float> storage = std::vector<float>(1, 0.0f);
    std::int32_t length = 1, writeIndex = 0, readIndex = 0;
};

// Wipes that touch only what was written must leave exactly what zeroing everything leaves, through
// any mix of writes, length changes within and beyond the capacity, clears, resizes and growths of
// the room made while the line plays on (the plain ring then grows in place, keeping its samples).
// Also on memory other lines let go of (an edit that replaces modules hands it on): it holds their
// loud samples, and the line plays exactly as the plain ring zeroed at every wipe.
TEST(VariableDelay, PartialWipesMatchFullClearsBitForBit)
{
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    for (int run = 0; run < 20; ++run) {
        const bool recycled = run % 2 == 1;
        Sunfold::SampleRecycling recycling;
        if (recycled) {
            // Lines whose every chunk was written, gone within the scope.
            std::vector<std::unique_ptr<VariableDelay>> donors;
            for (const std::int32_t room : {6000, 9000, 3000}) {
                auto& donor = donors.emplace_back(std::make_unique<VariableDelay>());
                donor->reserve(room);
                donor->resize(room);
                donor->setLength(room);
                for (std::int32_t i = 0; i < room; ++i)
                    donor->write(0.9f);
            }
            donors.clear();
            ASSERT_EQ(recycling.keptBlocks(), 3u);
        }
        VariableDelay line;
        PlainLine plain;
        line.reserve(6000);
        if (recycled) {
            ASSERT_EQ(recycling.keptBlocks(), 2u) << "it took one of them";
        }
        line.resize(300);
        plain.resize(300);
        line.setLength(300);
        plain.setLength(300);
        for (int op = 0; op < 400; ++op) {
            const int kind = static_cast<int>(random() % 100);
            if (kind < 3) {
                line.clear();
                plain.clear();
            } else if (kind < 4) {
                // The room is made while blocks write, and taken after them.
                const auto n = static_cast<std::int32_t>(line.reserved() + 1 + random() % 3000);
                VariableDelay::Growth growth = line.prepareGrowth(n);
                for (int f = 0; f < 50; ++f) {
                    ASSERT_EQ(line.readNext(), plain.readNext()) << run << " " << op << " " << f;
                    const float x = sample(random);
                    line.write(x);
                    plain.write(x);
                }
                ASSERT_TRUE(line.grow(growth));
                plain.storage.resize(static_cast<std::size_t>(n), 0.0f);
            } else if (kind < 5) {
                const auto n = static_cast<std::int32_t>(2 + random() % 2500);
                line.resize(n);
                plain.resize(n);
            } else if (kind < 15) {
                const auto n = static_cast<std::int32_t>(2 + random() % 2500);
                line.setLength(n);
                plain.setLength(n);
            } else {
                const int frames = static_cast<int>(random() % 700);
                for (int f = 0; f < frames; ++f) {
                    ASSERT_EQ(line.readNext(), plain.readNext()) << run << " " << op << " " << f;
                    const float x = sample(random);
                    line.write(x);
                    plain.write(x);
                    const float delay = 1.0f + static_cast<float>(random() % 1000) / 1000.0f *
                        static_cast<float>(plain.length - 1);
                    ASSERT_EQ(line.read(delay), plain.read(delay)) << run << " " << op;
                }
            }
            ASSERT_EQ(line.length(), plain.length);
            ASSERT_EQ(line.capacity(), static_cast<std::int32_t>(plain.storage.size()));
            ASSERT_EQ(line.writeIndex(), plain.writeIndex);
            ASSERT_EQ(line.readIndex(), plain.readIndex);
        }
        // Every slot of the ring, read through the line, equals the plain one.
        for (std::int32_t d = 0; d < plain.length; ++d)
            ASSERT_EQ(line.read(static_cast<float>(d)), plain.read(static_cast<float>(d))) << d;
    }
}

// The room a line lacks is made apart from the line (allocating) and taken by it in a swap that
// allocates and frees nothing; the line plays on with what it held, and the old table goes with
// the growth.
TEST(VariableDelay, AGrowthMadeApartIsTakenWithoutAllocatingAndKeepsTheRing)
{
    const std::int32_t firstRooms[] = {0, 1000, 1024};
    for (const std::int32_t first : firstRooms) {
        SCOPED_TRACE(first);
        VariableDelay line;
        if (first > 0)
            line.reserve(first);
        line.resize(300);
        line.setLength(300);
        for (int i = 0; i < 1000; ++i) {
            line.readNext();
            line.write(static_cast<float>(i + 1));
        }
        const std::int32_t written = line.writeIndex();
        EXPECT_TRUE(line.prepareGrowth(line.reserved()).empty()) << "no growth for the room it has";

        VariableDelay::Growth growth = line.prepareGrowth(100000);
        ASSERT_FALSE(growth.empty());
        EXPECT_FALSE(allocatesOrFrees([&] { EXPECT_TRUE(line.grow(growth)); }));
        EXPECT_TRUE(growth.empty());
        EXPECT_FALSE(line.grow(growth)) << "taken once";
        EXPECT_EQ(line.reserved(), 100000);
        EXPECT_EQ(line.capacity(), 100000) << "the whole room: a longer length keeps the ring";
        EXPECT_EQ(line.length(), first > 0 ? 300 : 1);
        EXPECT_EQ(line.writeIndex(), first > 0 ? written : 0);
        if (first > 0) {
            EXPECT_EQ(line.read(1.0f), 1000.0f);
            EXPECT_EQ(line.read(299.0f), 702.0f);
            // Longer, within the room: the samples stay (the newest below the write index) and the
            // new slots read 0.
            line.setLength(90000);
            EXPECT_EQ(line.capacity(), 100000);
            EXPECT_EQ(line.read(1.0f), 1000.0f);
            EXPECT_EQ(line.read(99.0f), 902.0f);
            EXPECT_EQ(line.read(5000.0f), 0.0f);
        }
        // What the line let go of goes with the growth, wherever it is destroyed.
        EXPECT_EQ(allocatesOrFrees([&] { VariableDelay::Growth gone = std::move(growth); }), first > 0);
    }

    // A growth made before the line grew otherwise is refused, and changes nothing.
    VariableDelay line;
    line.reserve(500);
    VariableDelay::Growth stale = line.prepareGrowth(4000);
    line.reserve(2000);
    EXPECT_FALSE(line.grow(stale));
    EXPECT_EQ(line.reserved(), 2000);
}

TEST(VariableDelayPair, PrepareSizesBothLinesAndTheHighPass)
{
    VariableDelayPair unit;
    unit.maxDelaySeconds = 0.02f;
    unit.reserve(48000.0f);
    EXPECT_FALSE(allocatesOrFrees([&] { unit.prepare(48000.0f); }));
    EXPECT_EQ(unit.lineA.length(), 961);
    EXPECT_EQ(unit.lineB.length(), 961);
    EXPECT_EQ(unit.sampleRate, 48000.0f);

    unit.prepare(44100.0f);
    EXPECT_NEAR(unit.rcRatio, 350.94f, 0.01f);
    EXPECT_NEAR(unit.highPassOneMinusA, 0.99716f, 1e-5f);
    // The waveguide's own default: two seconds plus one sample.
    VariableDelayPair waveguide;
    EXPECT_EQ(waveguide.lineLengthFor(44100.0f), 88201);
}

TEST(VariableDelayPair, HighPassBlocksAConstant)
{
    VariableDelayPair unit;
    unit.prepare(48000.0f);
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i)
        y = unit.highPass(1.0f);
    EXPECT_LT(std::abs(y), 1e-3f);
}
