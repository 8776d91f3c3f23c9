#pragma once
// Which band-limited table serves each MIDI note: a note's table holds only the harmonics that stay
// at or below 22050 Hz at the note's pitch, and notes that allow the same number of harmonics share
// one table. The wavetable definition builds one table per entry of tableHarmonics.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Sunfold::Dsp {

struct BandLimitPlan {
    static constexpr int kNotes = 128;
    static constexpr float kHighestFrequency = 22050.0f;

    // Harmonics (bin 0, the constant term, counted) that one note may hold.
    std::array<std::uint32_t, kNotes> noteHarmonics{};
    // For each note, the index of the table that serves it.
    std::array<std::int64_t, kNotes> noteTable{};
    // The harmonic count of each table, from the most harmonics to the fewest.
    std::array<std::uint32_t, kNotes> tableHarmonics{};
    int tableCount = 0;

    // The pitch of a note in single precision (ln 2 / 12 = 0.057762265).
    static float noteFrequency(int note)
    {
        return 440.0f * std::exp(static_cast<float>(note - 69) * 0.057762265f);
    }

    static std::uint32_t harmonicsAt(int note, std::uint64_t harmonicCount)
    {
        const auto fit = static_cast<std::uint64_t>(kHighestFrequency / noteFrequency(note) + 0.05f);
        return static_cast<std::uint32_t>(std::min(harmonicCount, fit));
    }

    // Walking the notes upward, a new table starts whenever the count changes.
    static BandLimitPlan make(std::uint64_t harmonicCount)
    {
        BandLimitPlan plan;
        for (int note = 0; note < kNotes; ++note) {
            const std::uint32_t count = harmonicsAt(note, harmonicCount);
            plan.noteHarmonics[note] = count;
            if (note == 0 || count != plan.noteHarmonics[note - 1])
                plan.tableHarmonics[plan.tableCount++] = count;
            plan.noteTable[note] = plan.tableCount - 1;
        }
        return plan;
    }
};

} // namespace Sunfold::Dsp
