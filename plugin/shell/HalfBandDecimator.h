#pragma once
// Oversampling back to the host rate: a chain of half-band stages, each halving the rate with a
// 35-tap half-band low-pass filter (centre tap 0.5, nine non-zero side taps, every other tap
// zero). Its DC gain is 0.99995.
//
// A stage keeps its taps and delay chain in one record of 27 floats: [0] the centre tap, [1..9]
// the side taps c1..c9, [10..26] the delay chain, which carries over from block to block.
#include <cstddef>

namespace Sunfold::HalfBandDecimator {

constexpr std::size_t kRecordSize = 27;
constexpr std::size_t kStateBegin = 10;

// Fills a record with the taps and a cleared delay chain.
void initRecord(float* record);
// Clears the delay chain of a record.
void clearState(float* record);

// One stage: reads 2 * frames samples of in and writes frames samples to out. out may be in
// itself (each output sample goes where input already read lies).
void processStage(float* record, const float* in, float* out, int frames);

// All stages of one channel: buffer holds frames * 2^stages samples at the high rate; every
// stage but the last writes back into buffer, the last writes frames samples to out. records
// holds the stages' records one after the other, the first stage first. stages 0 copies nothing.
void decimate(float* records, int stages, float* buffer, float* out, int frames);

} // namespace Sunfold::HalfBandDecimator
