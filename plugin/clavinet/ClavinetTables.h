#pragma once
// The tables every clavinet voice reads: note frequencies, pitch-bend factors and the pluck
// waveform that fills a string when it is struck. All are constant for the life of the process.

#include <array>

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

} // namespace ClavinetTables
