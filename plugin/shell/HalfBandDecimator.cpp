/*
 * Halves the sample rate once per stage with a symmetric FIR filter in transposed form: each input
 * pair adds its products to a chain of partial sums, and the oldest sum leaves as one output
 * sample. Records must be initialised before processing, and one record serves one stage of one
 * channel, since its chain continues into the next block.
 */
#include "plugin/shell/HalfBandDecimator.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace Sunfold::HalfBandDecimator {
namespace {

// The centre tap and the side taps c1..c9, as the exact float bit patterns of the filter design
// (0.3143562376, -0.0947515890, 0.0463142134, -0.0240881704, 0.0120250406, -0.0054317084,
// 0.0020742626, -0.0005726882, 0.0000518945).
constexpr std::uint32_t kTapBits[10] = {0x3F000000, 0x3EA0F34D, 0xBDC20D1F, 0x3D3DB3F9, 0xBCC5548E,
                                        0x3C4504AD, 0xBBB1FC79, 0x3B07F05A, 0xBA162075, 0x3859A94A};

} // namespace

void initRecord(float* record)
{
    for (std::size_t i = 0; i < 10; ++i)
        record[i] = std::bit_cast<float>(kTapBits[i]);
    clearState(record);
}

void clearState(float* record)
{
    // The taps below kStateBegin survive, so a cleared record can be used again without
    // initRecord.
    std::fill(record + kStateBegin, record + kRecordSize, 0.0f);
}

void processStage(float* record, const float* in, float* out, int frames)
{
    const float c0 = record[0], c1 = record[1], c2 = record[2], c3 = record[3], c4 = record[4];
    const float c5 = record[5], c6 = record[6], c7 = record[7], c8 = record[8], c9 = record[9];
    float s10 = record[10], s11 = record[11], s12 = record[12], s13 = record[13], s14 = record[14];
    float s15 = record[15], s16 = record[16], s17 = record[17], s18 = record[18], s19 = record[19];
    float s20 = record[20], s21 = record[21], s22 = record[22], s23 = record[23], s24 = record[24];
    float s25 = record[25], s26 = record[26];
    for (int i = 0; i < frames; ++i) {
        const float x0 = in[2 * i];
        const float x1 = in[2 * i + 1];
        // The updates run from s26 down to s10 so that each reads its neighbour's value from the
        // previous frame; reversed, one input would race through the chain. A lone 1 in x0 gives
        // c9 to c1 in frames 0 to 8, then c1 to c9 in frames 9 to 17.
        const float y = c9 * x0 + s26;
        s26 = c8 * x0 + s25;
        s25 = c7 * x0 + s24;
        s24 = c6 * x0 + s23;
        s23 = c5 * x0 + s22;
        s22 = c4 * x0 + s21;
        s21 = c3 * x0 + s20;
        s20 = c2 * x0 + s19;
        s19 = c1 * x0 + s18;
        // The odd sample meets only the centre tap: it leaves nine frames later, a delay of 17
        // input samples, the middle of the 35 taps.
        s18 = c0 * x1 + c1 * x0 + s17;
        s17 = c2 * x0 + s16;
        s16 = c3 * x0 + s15;
        s15 = c4 * x0 + s14;
        s14 = c5 * x0 + s13;
        s13 = c6 * x0 + s12;
        s12 = c7 * x0 + s11;
        s11 = c8 * x0 + s10;
        s10 = c9 * x0;
        out[i] = y;
    }
    record[10] = s10, record[11] = s11, record[12] = s12, record[13] = s13, record[14] = s14;
    record[15] = s15, record[16] = s16, record[17] = s17, record[18] = s18, record[19] = s19;
    record[20] = s20, record[21] = s21, record[22] = s22, record[23] = s23, record[24] = s24;
    record[25] = s25, record[26] = s26;
}

void decimate(float* records, int stages, float* buffer, float* out, int frames)
{
    for (int stage = 0; stage < stages; ++stage) {
        // With 3 stages and 64 frames, the stages write 256, 128 and 64 samples, each reading
        // twice that.
        const int outFrames = frames << (stages - 1 - stage);
        float* target = stage == stages - 1 ? out : buffer;
        processStage(records + static_cast<std::size_t>(stage) * kRecordSize, buffer, target, outFrames);
    }
}

} // namespace Sunfold::HalfBandDecimator
