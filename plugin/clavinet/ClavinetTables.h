#pragma once
// The tables every clavinet voice reads: note frequencies, pitch-bend factors and the pluck
// waveform that fills a string when it is struck. All are constant for the life of the process.

#include <array>
#include <cmath>

namespace ClavinetTables {

constexpr int kNumNotes = 128;
constexpr int kExcitationSize = 876;

// Entry n: 13.75 * 2^((n + 3) / 12) Hz; note 69 gives 880 Hz (the strings sound two octaves lower).
extern const std::array<float, kNumNotes> noteFrequencies;

// Entry n: (2^(1/6))^(n / 64 - 1), the pitch factor of a 7-bit bend value; entry 64 is exactly 1,
// entry 0 is two semitones down.
extern const std::array<float, kNumNotes> bendFactors;

// One period of a pluck waveform, peak magnitude 1, equal first and last entries.
extern const std::array<float, kExcitationSize> pluckExcitation;

// Upper bound of the delay of a string loop's filters, in samples.
constexpr float kMaxFixedLoopDelay = 16.0f;

// The string loop of a note, in samples: four periods of its table frequency less the delay of the
// loop's filters (the subtraction in double precision). The voice tunes to it; the instrument sizes
// every voice's ring from note 0's (ringCapacity).
inline float loopLength(float sampleRate, int note)
{
    const float period = sampleRate / noteFrequencies[note];
    return static_cast<float>((static_cast<double>(period * 4.0f) - 4.5) * 0.9973554);
}

// Entries of a voice's string ring at a sample rate: the lowest note's loop, lengthened by the
// filters' delay and a full bend down, with room for the read position and the entry before it.
// The pickups read the same ring: their delays are shorter than any loop.
inline int ringCapacity(float sampleRate)
{
    const double longestBent = (static_cast<double>(loopLength(sampleRate, 0)) + kMaxFixedLoopDelay) / bendFactors[0];
    return static_cast<int>(std::ceil(longestBent)) + 4;
}

} // namespace ClavinetTables
