#pragma once
// The harmonic description of one single cycle (128 harmonic levels and phases, harmonic 0 being the
// constant term) and the tables built from it: one table with every harmonic (single mode), or
// band-limited tables, one per range of MIDI notes, so that no table holds harmonics above
// 22050 Hz at the notes it serves.
//
// A definition is reference-counted and never changed once published: the single-cycle oscillator
// replaces it by a new one, and its voices keep playing from the one they hold until they pick up
// the new one.
//
// Threads: built (analyseCycle, readState, rebuildTables) on the thread that makes it, the main or
// editor thread, before it is published; after that the audio thread only reads its tables and
// noteTable, and every thread may duplicate and release it (the count is atomic).

#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/json/Json.h"
#include "framework/voice/Observable.h"
#include "modules/dsp/Wavetable.h"

#include <Poco/RefCountedObject.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sunfold {
class SampleProvider;
}

namespace Krv::Osc {

class WavetableDefinition : public Sunfold::ISampleDataProviderInterface,
                            public Sunfold::Observable<WavetableDefinition*>,
                            public Poco::RefCountedObject {
public:
    using Table = Sunfold::Dsp::Wavetable<float>;
    static constexpr std::uint64_t kTableSize = 2048;
    static constexpr std::uint64_t kHarmonicCount = 128;
    static constexpr int kNotes = 128;

    // Silence: all levels 0, phases 0.5 (cosine phase), single mode, its one table built.
    WavetableDefinition();

    // Deletes every table and points every note at table 0.
    void clearTables();
    // Levels and phases from one cycle (any power-of-two size): levels scaled so that the largest of
    // harmonics 1 to 127 is 1.
    void analyseCycle(const Table& cycle);
    // Builds table from the first n harmonics.
    void synthesizeTable(Table& table, unsigned n) const;
    // The tables from levels, phases and singleMode, then the observers hear of it.
    void rebuildTables();

    // "levels", "phases" (arrays of 128 numbers) and "singleMode" into an object.
    void writeState(picojson::value& object) const;
    // Reads what is there: singleMode from "singleMode" (true when absent); each element of
    // "levels" and "phases" present as a number (integer or real) replaces the current value, the
    // others keep theirs; elements past 128 are ignored. The tables are not rebuilt.
    void readState(const picojson::value& value);

    // --- Sunfold::ISampleDataProviderInterface ---
    // A display of the first table (peak per point, absolute display mode); the caller owns it. The
    // provider holds a reference to the definition while it lives.
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int) override { return std::string(); }

    // The same display over any table; the table must outlive the provider.
    static Sunfold::SampleProvider* getWavetableWaveformProvider(const Table* table, int points);

    // The table that serves a note (0..127; other values are clamped). Never null once built.
    const Table* tableForNote(int note) const noexcept
    {
        const int n = note < 0 ? 0 : (note >= kNotes ? kNotes - 1 : note);
        return tables[static_cast<std::size_t>(noteTable[static_cast<std::size_t>(n)])].get();
    }

    const std::uint64_t tableSize = kTableSize;
    const std::uint64_t harmonicCount = kHarmonicCount;
    // From the most harmonics to the fewest.
    std::vector<std::unique_ptr<Table>> tables;
    std::array<float, kHarmonicCount> levels{};
    std::array<float, kHarmonicCount> phases{};
    std::array<std::int64_t, kNotes> noteTable{};
    bool singleMode = true;

protected:
    // Only release() deletes a definition.
    ~WavetableDefinition() override;
};

} // namespace Krv::Osc
