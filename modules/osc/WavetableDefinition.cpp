/*
 * Turns one cycle of sound into harmonic levels and phases, and turns those back into playable
 * tables. The harmonics are filled either by analysing a cycle or by reading saved state, and
 * neither step touches the tables, so rebuildTables has to follow before the new harmonics can be
 * heard. It synthesises either one full table or a band-limited set, fills the note lookup to
 * match, then notifies observers. Small display classes let an editor draw a table without copying
 * its samples.
 */
#include "modules/osc/WavetableDefinition.h"

#include "framework/display/SampleDisplayAdapter.h"
#include "modules/dsp/BandLimitPlan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Krv::Osc {

namespace {

const std::string kLevels = "levels";
const std::string kPhases = "phases";
const std::string kSingleMode = "singleMode";

// The samples of one table as display points.
class TableSamples : public Sunfold::SampleProvider {
public:
    explicit TableSamples(const Sunfold::Dsp::Wavetable<float>* table) : table_(table) {}

    std::int64_t getLength() override { return table_ ? static_cast<std::int64_t>(table_->size()) : 0; }
    float getSample(std::int64_t index) override
    {
        // A null table reports length 0, so any index throws here before the pointer is
        // dereferenced.
        if (index < 0 || index >= getLength())
            throw std::out_of_range("TableSamples::sample");
        return (*table_)[static_cast<std::uint64_t>(index)];
    }

private:
    const Sunfold::Dsp::Wavetable<float>* table_;
};

// A table shown in a number of points: each point is the sample of largest magnitude among the
// size / points samples it covers (one sample a point when there are more points than samples).
class TableDisplay : public Sunfold::SampleDisplayAdapter {
public:
    TableDisplay(const Sunfold::Dsp::Wavetable<float>* table, int points) : samples_(table)
    {
        // The adapter points at a member of this same object, so a copied display would still
        // refer to the original's samples.
        source = &samples_;
        length = points > 0 ? static_cast<std::uint64_t>(points) : 0;
        const auto size = static_cast<std::uint64_t>(samples_.getLength());
        // With 2048 samples, 256 points give a stride of 8, while 4096 points would give 0 and are
        // raised to 1. Zero or negative points make length 0, which must not reach the division.
        stride = length != 0 ? std::max<std::uint64_t>(1, size / length) : 1;
        offset = 0;
        setPeakMode(kAbsolute);
    }

private:
    TableSamples samples_;
};

// The display of a definition's first table; keeps the definition alive while it is shown.
class DefinitionDisplay : public TableDisplay {
public:
    DefinitionDisplay(WavetableDefinition* definition, int points)
        : TableDisplay(definition->tables.empty() ? nullptr : definition->tables[0].get(), points),
          definition_(definition)
    {
        // The base keeps a bare pointer to a table that the definition owns, so this reference
        // keeps that table alive. Rebuilding the definition while it is shown would still destroy
        // the table under the display.
        definition_->duplicate();
    }
    ~DefinitionDisplay() override { definition_->release(); }

private:
    WavetableDefinition* definition_;
};

// 128 harmonics at this limit add up to 1.28e8, far below the largest float.
constexpr double kLargestNumber = 1.0e6;

// Reads the numbers present in an array over values: a number (integer or real) replaces the
// element, anything else keeps it, elements past the end are ignored.
void readNumbers(const picojson::value& array, std::array<float, WavetableDefinition::kHarmonicCount>& values)
{
    if (!array.is<picojson::array>())
        return;
    const picojson::array& a = array.get<picojson::array>();
    const std::size_t n = std::min(a.size(), values.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Held to a magnitude whose sum over every harmonic stays finite: beyond it the synthesis
        // overflows and the table, scaled to its peak, turns into NaN.
        if (a[i].is<double>())
            values[i] = static_cast<float>(std::clamp(a[i].get<double>(), -kLargestNumber, kLargestNumber));
        else if (a[i].is<std::int32_t>())
            values[i] = static_cast<float>(a[i].get<std::int32_t>());
    }
}

} // namespace

// singleMode starts true, so the rebuild makes one table and tableForNote has something to return
// as soon as construction ends.
WavetableDefinition::WavetableDefinition()
{
    levels.fill(0.0f);
    phases.fill(0.5f);
    noteTable.fill(0);
    rebuildTables();
    setValue(this);
    notifyObservers();
}

WavetableDefinition::~WavetableDefinition()
{
    clearTables();
}

// Until tables are built again, tableForNote would index an empty vector, so no reader may use the
// definition in between.
void WavetableDefinition::clearTables()
{
    tables.clear();
    noteTable.fill(0);
}

// An empty cycle leaves the present harmonics as they are. Harmonics the cycle is too short to
// supply become silent.
void WavetableDefinition::analyseCycle(const Table& cycle)
{
    const std::uint64_t m = cycle.size();
    if (m == 0)
        return;
    std::vector<float> re(m), im(m);
    cycle.fft(cycle.data(), nullptr, re.data(), im.data(), false);

    const std::uint64_t count = std::min<std::uint64_t>(harmonicCount, m);
    constexpr double kTwoPi = 6.283185307179586;
    float largest = 0.0f;
    // Starts at 1 so that a constant offset cannot shrink the audible harmonics. The offset is
    // still scaled with them: magnitudes 1024, 512 and 256 for harmonics 0, 1 and 2 become levels
    // 2, 1 and 0.5.
    for (std::uint64_t k = 1; k < count; ++k)
        largest = std::max(largest, std::sqrt(im[k] * im[k] + re[k] * re[k]));
    // With nothing above harmonic 0 the scale stays 1, which avoids dividing by zero.
    const float scale = (largest == 0.0f || harmonicCount < 2) ? 1.0f : 1.0f / largest;
    for (std::uint64_t k = 0; k < harmonicCount; ++k) {
        if (k >= count) {
            levels[k] = 0.0f;
            phases[k] = 0.5f;
            continue;
        }
        const float magnitude = std::sqrt(im[k] * im[k] + re[k] * re[k]);
        // The real part first: the phase convention that fromHarmonics synthesises back.
        const float p = static_cast<float>(std::atan2(re[k], im[k]) / kTwoPi) + 0.5f;
        levels[k] = scale * magnitude;
        // A purely real positive bin gives p = 0.75 and phase 0.5, the cosine phase; a purely
        // imaginary positive one gives p = 0.5 and phase 0.75. Results run from 0.25 to 1.25 and
        // are not wrapped.
        phases[k] = 1.0f - (p - 0.25f);
    }
}

void WavetableDefinition::synthesizeTable(Table& table, unsigned n) const
{
    const std::uint64_t size = std::max<std::uint64_t>(tableSize, table.size());
    std::vector<float> scratchLevels(size, 0.0f);
    std::vector<float> scratchPhases(size, 0.5f);
    // The cap keeps the copies inside the 128 stored harmonics. Entries past count stay at level 0
    // in the scratch arrays.
    const std::uint64_t count = std::min<std::uint64_t>(n, harmonicCount);
    std::copy_n(levels.begin(), count, scratchLevels.begin());
    std::copy_n(phases.begin(), count, scratchPhases.begin());
    table.fromHarmonics(scratchLevels.data(), scratchPhases.data(), static_cast<unsigned>(count));
}

void WavetableDefinition::rebuildTables()
{
    // Also resets noteTable, which is why single mode needs no lookup of its own: every note
    // already points at table 0.
    clearTables();
    if (singleMode) {
        tables.push_back(std::make_unique<Table>(tableSize));
        synthesizeTable(*tables.back(), static_cast<unsigned>(harmonicCount));
    } else {
        const Sunfold::Dsp::BandLimitPlan plan = Sunfold::Dsp::BandLimitPlan::make(harmonicCount);
        for (int t = 0; t < plan.tableCount; ++t) {
            // Tables must be added in plan order, because noteTable stores positions in this
            // vector.
            tables.push_back(std::make_unique<Table>(tableSize));
            synthesizeTable(*tables.back(), plan.tableHarmonics[static_cast<std::size_t>(t)]);
        }
        for (int note = 0; note < kNotes; ++note)
            noteTable[static_cast<std::size_t>(note)] = plan.noteTable[static_cast<std::size_t>(note)];
    }
    notifyObservers();
}

void WavetableDefinition::writeState(picojson::value& object) const
{
    // A value that is not an object is replaced by an empty one; an existing object keeps its
    // other members.
    if (!object.is<picojson::object>())
        object = picojson::value(picojson::object_type);
    picojson::array l, p;
    l.reserve(levels.size());
    p.reserve(phases.size());
    for (float v : levels)
        l.emplace_back(static_cast<double>(v));
    for (float v : phases)
        p.emplace_back(static_cast<double>(v));
    picojson::object& o = object.get<picojson::object>();
    o[kLevels] = picojson::value(std::move(l));
    o[kPhases] = picojson::value(std::move(p));
    o[kSingleMode] = picojson::value(singleMode);
}

void WavetableDefinition::readState(const picojson::value& value)
{
    const picojson::value& mode = value.get(kSingleMode);
    singleMode = mode.is<bool>() ? mode.get<bool>() : true;
    if (!value.is<picojson::object>())
        return;
    readNumbers(value.get(kLevels), levels);
    readNumbers(value.get(kPhases), phases);
}

// The waveform and cycles arguments have no effect, since a definition has only one shape to show.
Sunfold::SampleProvider* WavetableDefinition::getWaveformProvider(int, int points, int)
{
    return new DefinitionDisplay(this, points);
}

Sunfold::SampleProvider* WavetableDefinition::getWavetableWaveformProvider(const Table* table, int points)
{
    return new TableDisplay(table, points);
}

} // namespace Krv::Osc
