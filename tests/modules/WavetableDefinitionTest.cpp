// The wavetable definition: harmonic synthesis through the definition, band-limited tables per
// note range, analysis back into harmonics, the lenient state reader and the display providers.

#include "modules/osc/WavetableDefinition.h"

#include "framework/display/SampleDisplayAdapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::Osc::WavetableDefinition;
using Table = WavetableDefinition::Table;

constexpr double kTwoPi = 6.283185307179586;

// A definition that is released when the test ends (definitions delete themselves).
struct Held {
    explicit Held(WavetableDefinition* d = new WavetableDefinition()) : d(d) {}
    ~Held() { d->release(); }
    WavetableDefinition* operator->() const { return d; }
    WavetableDefinition* d;
};

picojson::value parsedDefinition(const std::string& text)
{
    picojson::value v;
    EXPECT_EQ(picojson::parse(v, text), "");
    return v;
}

TEST(WavetableDefinition, NewDefinitionIsSilentSingleModeWithOneTable)
{
    Held def;
    EXPECT_TRUE(def->singleMode);
    ASSERT_EQ(def->tables.size(), 1u);
    EXPECT_EQ(def->tables[0]->size(), 2048u);
    for (std::uint64_t j = 0; j < 2048; ++j)
        ASSERT_EQ((*def->tables[0])[j], 0.0f) << j;
    EXPECT_EQ(def->phases[7], 0.5f);
    EXPECT_EQ(def->getValue(), def.d) << "the observable value is the definition itself";
    EXPECT_EQ(def->referenceCount(), 1);
}

TEST(WavetableDefinition, FirstHarmonicPhaseSelectsCosineOrMinusSine)
{
    const struct {
        float phase;
        double (*expected)(double);
    } rows[] = {
        {0.5f, [](double a) { return std::cos(a); }},
        {0.75f, [](double a) { return -std::sin(a); }},
    };
    for (const auto& r : rows) {
        Held def;
        def->levels[1] = 1.0f;
        def->phases[1] = r.phase;
        def->rebuildTables();
        const Table& t = *def->tables[0];
        for (std::uint64_t j = 0; j < 2048; j += 7)
            ASSERT_NEAR(t[j], r.expected(kTwoPi * static_cast<double>(j) / 2048.0), 2e-5) << r.phase << " at " << j;
    }
}

TEST(WavetableDefinition, BandLimitedTablesFollowTheNotes)
{
    Held def;
    for (std::size_t k = 1; k < 128; ++k)
        def->levels[k] = 1.0f / static_cast<float>(k);
    def->singleMode = false;
    def->rebuildTables();
    ASSERT_EQ(def->tables.size(), 52u);
    for (int note = 0; note <= 52; ++note)
        EXPECT_EQ(def->noteTable[note], 0) << note;
    EXPECT_EQ(def->noteTable[53], 1);
    EXPECT_EQ(def->noteTable[127], 51);
    EXPECT_EQ(def->tableForNote(69), def->tables[def->noteTable[69]].get());

    // The table of note 69 holds harmonics 0 to 49: bin 49 present, bin 50 empty.
    const Table& t69 = *def->tableForNote(69);
    std::vector<float> re(2048), im(2048);
    t69.fft(t69.data(), nullptr, re.data(), im.data(), false);
    EXPECT_GT(std::hypot(re[49], im[49]), 1.0f);
    EXPECT_LT(std::hypot(re[50], im[50]), 1e-3f);
    // Note 127 has only the constant term, which is 0 here: silence.
    const Table& t127 = *def->tableForNote(127);
    for (std::uint64_t j = 0; j < 2048; j += 64)
        ASSERT_EQ(t127[j], 0.0f);

    def->singleMode = true;
    def->rebuildTables();
    ASSERT_EQ(def->tables.size(), 1u);
    EXPECT_EQ(def->noteTable[127], 0);
}

TEST(WavetableDefinition, AnalysingASynthesisedThirdHarmonicGivesItBack)
{
    Held source;
    source->levels[3] = 1.0f;
    source->rebuildTables();
    Held analysed;
    analysed->analyseCycle(*source->tables[0]);
    EXPECT_NEAR(analysed->levels[3], 1.0f, 1e-6f);
    for (std::size_t k = 0; k < 128; ++k)
        if (k != 3) {
            ASSERT_NEAR(analysed->levels[k], 0.0f, 1e-4f) << k;
        }

    // Synthesised again it is the same cycle.
    analysed->rebuildTables();
    for (std::uint64_t j = 0; j < 2048; j += 5)
        ASSERT_NEAR((*analysed->tables[0])[j], (*source->tables[0])[j], 1e-4f) << j;
}

TEST(WavetableDefinition, SilentCycleAnalysesWithScaleOne)
{
    Held def;
    Table silence(2048);
    def->analyseCycle(silence);
    for (float level : def->levels)
        ASSERT_EQ(level, 0.0f);
    def->rebuildTables();
    for (std::uint64_t j = 0; j < 2048; ++j)
        ASSERT_EQ((*def->tables[0])[j], 0.0f);
}

TEST(WavetableDefinition, StateRoundTripsAndReadsWhatIsThere)
{
    Held def;
    def->levels[1] = 0.75f;
    def->phases[2] = 0.25f;
    def->singleMode = false;
    picojson::value state(picojson::object_type);
    def->writeState(state);
    ASSERT_EQ(state.get("levels").get<picojson::array>().size(), 128u);
    EXPECT_FALSE(state.get("singleMode").get<bool>());

    Held copy;
    copy->readState(state);
    EXPECT_EQ(copy->levels, def->levels);
    EXPECT_EQ(copy->phases, def->phases);
    EXPECT_FALSE(copy->singleMode);

    // Short arrays set their elements, integers read as numbers, other types keep the value,
    // elements past 128 are ignored; no "singleMode" means single mode.
    Held lenient;
    lenient->levels.fill(0.5f);
    std::string longArray = "[";
    for (int i = 0; i < 200; ++i)
        longArray += (i ? ",0.25" : "0.25");
    longArray += "]";
    lenient->readState(parsedDefinition(R"({"levels": [1, 0.5, "x", null], "phases": )" + longArray + "}"));
    EXPECT_EQ(lenient->levels[0], 1.0f);
    EXPECT_EQ(lenient->levels[1], 0.5f);
    EXPECT_EQ(lenient->levels[2], 0.5f) << "a text keeps the current value";
    EXPECT_EQ(lenient->levels[3], 0.5f);
    EXPECT_EQ(lenient->levels[127], 0.5f);
    EXPECT_EQ(lenient->phases[127], 0.25f);
    EXPECT_TRUE(lenient->singleMode);

    // Anything but an object changes no harmonics.
    lenient->readState(parsedDefinition("[1, 2, 3]"));
    EXPECT_EQ(lenient->levels[0], 1.0f);
}

// Levels and phases too large for a float (or for the sum over all harmonics) are held, so the
// tables built from a stored state stay finite.
TEST(WavetableDefinition, HugeStoredNumbersBuildFiniteTables)
{
    std::string huge = "[0";
    for (int i = 1; i < 128; ++i)
        huge += ", 3.0e38";
    huge += "]";
    for (const std::string& state : {std::string(R"({"levels": [0, 1.0e39, 0.5]})"),
                                     R"({"levels": )" + huge + "}",
                                     std::string(R"({"levels": [0, 1, 0.5], "phases": [0.5, 1.0e39, -1.0e300]})")}) {
        SCOPED_TRACE(state);
        Held def;
        def->readState(parsedDefinition(state));
        def->rebuildTables();
        bool anySound = false;
        for (std::uint64_t j = 0; j < 2048; ++j) {
            ASSERT_TRUE(std::isfinite((*def->tables[0])[j])) << j;
            anySound = anySound || (*def->tables[0])[j] != 0.0f;
        }
        EXPECT_TRUE(anySound);
    }
}

TEST(WavetableDefinition, DisplayShowsThePeakOfEachGroupOfSamples)
{
    Table table(2048);
    table[5] = -0.9f;
    table[6] = 0.4f;
    table[2047] = 0.3f;
    std::unique_ptr<Sunfold::SampleProvider> display(WavetableDefinition::getWavetableWaveformProvider(&table, 256));
    EXPECT_EQ(display->getLength(), 256);
    EXPECT_EQ(display->peakMode, Sunfold::SampleProvider::kAbsolute);
    EXPECT_EQ(display->getSample(0), -0.9f) << "points 0..7 cover samples 0..7";
    EXPECT_EQ(display->getSample(255), 0.3f);
    EXPECT_EQ(display->getSample(256), 0.0f) << "a point past the display reads nothing";

    // More points than samples, or none: one sample a point.
    std::unique_ptr<Sunfold::SampleProvider> wide(WavetableDefinition::getWavetableWaveformProvider(&table, 4096));
    EXPECT_EQ(static_cast<Sunfold::SampleDisplayAdapter*>(wide.get())->stride, 1u);
    EXPECT_EQ(wide->getSample(5), -0.9f);
    EXPECT_EQ(wide->getSample(3000), 0.0f) << "points past the table show nothing";
    std::unique_ptr<Sunfold::SampleProvider> none(WavetableDefinition::getWavetableWaveformProvider(&table, 0));
    EXPECT_EQ(none->getLength(), 0);

    // A definition's display keeps the definition alive while it is shown.
    auto* def = new WavetableDefinition();
    std::unique_ptr<Sunfold::SampleProvider> own(def->getWaveformProvider(0, 64, 1));
    EXPECT_EQ(def->referenceCount(), 2);
    def->release();
    EXPECT_EQ(own->getSample(3), 0.0f);
    EXPECT_EQ(def->getNumWaveforms(), 1);
    EXPECT_EQ(def->getWaveformName(0), "");
}

} // namespace
} // namespace KrvTest
