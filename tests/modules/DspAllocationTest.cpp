// The audio path of every building block, run with the allocation counter on: nothing is allocated
// or freed once the main thread has reserved what the lines need.
#include "framework/dsp/ProcessRandom.h"
#include "modules/dsp/ButterFilter.h"
#include "modules/dsp/CytomicMixSVF.h"
#include "modules/dsp/MSEG.h"
#include "modules/dsp/SimpleLfo.h"
#include "modules/dsp/VariableDelay.h"
#include "modules/dsp/VariableDelayPair.h"
#include "modules/dsp/Wavetable.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <vector>

namespace Counter = KrvTest::AllocationCounter;

namespace {

// Returns its first argument and ignores the second. It has to be a named function, since the
// envelopes take its address as a template argument.
float straight(float x, float) { return x; }

} // namespace

TEST(DspAllocation, AudioPathsAllocateAndFreeNothing)
{
    constexpr int kVoices = 96, kBlock = 128;
    // Main thread: the voices and their reservations.
    std::vector<Sunfold::Dsp::CytomicMixSVF24<float>> svfs(kVoices);
    std::vector<Sunfold::Dsp::ButterFilter<float, 2>> butters(kVoices);
    std::vector<Sunfold::Dsp::VariableDelay> lines(kVoices);
    std::vector<Sunfold::Dsp::VariableDelayPair> units(kVoices);
    std::vector<Sunfold::Dsp::MSEG<6, float, &straight>> envelopes(kVoices);
    std::vector<Sunfold::Dsp::SimpleLfo<float>> lfos(kVoices);
    for (int v = 0; v < kVoices; ++v) {
        // Both reservations come before counting starts. The loop later resizes the first line to
        // the same 48000, and the highest rate it passes to prepare is 46100.
        lines[static_cast<std::size_t>(v)].reserve(48000);
        units[static_cast<std::size_t>(v)].reserve(48000.0f);
    }
    Sunfold::Dsp::Wavetable<float> table(2048);
    std::vector<float> left(kBlock, 0.25f), right(kBlock, -0.25f);

    // Zeroing after the setup leaves the vectors, the table and the reservations out of the count.
    Counter::reset();
    Counter::setCounting(true);
    float sum = 0.0f;
    for (int round = 0; round < 3; ++round) {
        for (int v = 0; v < kVoices; ++v) {
            const auto i = static_cast<std::size_t>(v);
            // Voice start: sizes and wipes within the reservation.
            lines[i].resize(48000);
            // The length differs by voice and by round, from 1000 up to 1000 + 9500 + 2 = 10502,
            // so rounds two and three restart a used voice with a changed length.
            lines[i].setLength(1000 + 100 * v + round);
            units[i].prepare(44100.0f + 1000.0f * static_cast<float>(round));
            units[i].lineA.clear();
            envelopes[i].lengths[1] = 4;
            envelopes[i].start();
            svfs[i].reset();
            // Render.
            svfs[i].setCutoffAndResonance(0.01f + 0.001f * static_cast<float>(v), 0.5f);
            svfs[i].process<true>(left.data(), right.data(), kBlock);
            butters[i].updateCoefficients(0.1f + 0.001f * static_cast<float>(round), 0.5f);
            butters[i].process(left.data(), right.data(), kBlock);
            for (int f = 0; f < kBlock; ++f) {
                lines[i].write(left[static_cast<std::size_t>(f)]);
                sum += lines[i].read(10.5f) + lines[i].readNext();
                // The running sum goes back into the line, and the factor 1e-6 keeps what is
                // written small.
                units[i].lineA.write(sum * 1e-6f);
                sum += units[i].highPass(units[i].lineA.read(100.25f));
                sum += table.readInterpolated(static_cast<float>(f) * 3.7f);
            }
            sum += envelopes[i].tick() + lfos[i].next() + Sunfold::Dsp::ProcessRandom::nextBipolar();
            envelopes[i].release();
            envelopes[i].setSegmentLength(5, 3);
        }
    }
    // Counting stops before the checks, so nothing the test framework allocates is counted.
    Counter::setCounting(false);
    EXPECT_EQ(Counter::allocations(), 0);
    EXPECT_EQ(Counter::deallocations(), 0);
    // The sum gathers the results of the reads and ticks, so a NaN or an infinity from one of them
    // would still show here.
    EXPECT_TRUE(std::isfinite(sum));
}
