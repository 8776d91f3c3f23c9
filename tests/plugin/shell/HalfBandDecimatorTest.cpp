// The half-band decimation stages: taps, DC gain, impulse response, block continuity and in-place use.
#include "plugin/shell/HalfBandDecimator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace Hb = Sunfold::HalfBandDecimator;

// One stage's coefficients and history in a flat array: value 0 is the centre tap, 1 to 9 the side
// taps, and the delay state runs from kStateBegin to the end. Each test builds its own, so no
// history leaks between runs.
struct Record {
    Record() { Hb::initRecord(values); }
    float values[Hb::kRecordSize];
};

TEST(HalfBandDecimator, TapsAreTheFilterDesignBitForBit)
{
    const std::uint32_t bits[] = {0x3EA0F34D, 0xBDC20D1F, 0x3D3DB3F9, 0xBCC5548E, 0x3C4504AD,
                                  0xBBB1FC79, 0x3B07F05A, 0xBA162075, 0x3859A94A};
    Record r;
    EXPECT_EQ(r.values[0], 0.5f);
    for (int i = 0; i < 9; ++i) {
        std::uint32_t actual;
        // Copying the bytes reads the float's bit pattern without breaking the aliasing rules.
        std::memcpy(&actual, &r.values[i + 1], sizeof actual);
        EXPECT_EQ(actual, bits[i]) << "c" << i + 1;
    }
    for (std::size_t i = Hb::kStateBegin; i < Hb::kRecordSize; ++i)
        EXPECT_EQ(r.values[i], 0.0f);
}

TEST(HalfBandDecimator, ConstantInputSettlesOnTheSumOfTheTaps)
{
    Record r;
    std::vector<float> in(80, 1.0f), out(40);
    Hb::processStage(r.values, in.data(), out.data(), 40);
    double sum = 0.5;
    // Each side tap counts twice because the filter is symmetric.
    for (int i = 1; i <= 9; ++i)
        sum += 2.0 * r.values[i];
    EXPECT_NEAR(sum, 0.99995, 1e-5);
    // An output takes in one more even sample, so output n has met n + 1 of the 18 side taps: 17
    // at output 16, all 18 from output 17 on.
    EXPECT_NE(out[16], out[17]) << "still filling the delay chain";
    for (int i = 17; i < 40; ++i)
        EXPECT_NEAR(out[i], sum, 1e-6) << i;
}

TEST(HalfBandDecimator, ImpulseResponseIsTheHalfBandFilter)
{
    Record even, odd;
    std::vector<float> in(64, 0.0f), out(32);
    in[0] = 1.0f;
    Hb::processStage(even.values, in.data(), out.data(), 32);
    const float* c = even.values;
    // The newest even sample meets the outermost tap first, so the response climbs from c9 to c1
    // and mirrors back.
    const std::vector<float> expected = {c[9], c[8], c[7], c[6], c[5], c[4], c[3], c[2], c[1],
                                         c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]};
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 18), expected);
    for (int i = 18; i < 32; ++i)
        EXPECT_EQ(out[i], 0.0f);

    // The odd samples meet only the centre tap, in the middle of the response.
    in[0] = 0.0f;
    in[1] = 1.0f;
    Hb::processStage(odd.values, in.data(), out.data(), 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], i == 9 ? 0.5f : 0.0f) << i;
}

TEST(HalfBandDecimator, BlocksInPiecesInPlaceAndChainedMatchOneRun)
{
    std::vector<float> signal(4 * 96);
    // The pattern repeats every 97 samples, out of step with the 128-sample blocks, so a slip at a
    // block edge shows up.
    for (std::size_t i = 0; i < signal.size(); ++i)
        signal[i] = static_cast<float>((i * 7919) % 97) / 97.0f - 0.5f;

    // Reference: two stages over the whole signal, each out of place.
    Record a1, a2;
    std::vector<float> mid(2 * 96), reference(96);
    Hb::processStage(a1.values, signal.data(), mid.data(), 2 * 96);
    Hb::processStage(a2.values, mid.data(), reference.data(), 96);

    // The same through decimate(), in place, in blocks of 32 output frames.
    float records[2 * Hb::kRecordSize];
    // One record per stage, back to back; they outlive the loop because each block continues from
    // the previous one's state.
    Hb::initRecord(records);
    Hb::initRecord(records + Hb::kRecordSize);
    std::vector<float> result;
    for (int block = 0; block < 3; ++block) {
        // Two halvings need 4 * 32 = 128 input samples; the copy leaves the signal intact.
        std::vector<float> buffer(signal.begin() + block * 128, signal.begin() + (block + 1) * 128);
        std::vector<float> out(32);
        Hb::decimate(records, 2, buffer.data(), out.data(), 32);
        result.insert(result.end(), out.begin(), out.end());
    }
    EXPECT_EQ(result, reference);
}

} // namespace
