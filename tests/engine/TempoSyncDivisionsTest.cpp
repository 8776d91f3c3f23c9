/*
 * Checks the tempo-sync division lists: the shared default list of 26 entries, the shared
 * catalogue of 95, and lists built by hand or from stored rates. A division carries a name, its
 * length in beats and a rate that is one over the beats, so the ascending rate order of the shared
 * lists runs from the longest division to the shortest. Selection turns a position between 0 and 1
 * into an entry, with 0 at the short end unless flipped. One test tears the singletons down, which
 * the others survive because instance() builds them anew.
 */
#include <gtest/gtest.h>

#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/core/Executionner.h"

#include <set>

namespace {

using Krv::AllTempoSyncDivisionsManager;
using Krv::DefaultTempoSyncDivisionsManager;
using Krv::TempoSyncDivisionsManager;

std::string nameAt(const TempoSyncDivisionsManager& m, float x, bool flipped)
{
    const Krv::TempoSyncDivision* d = m.getDivision(x, flipped);
    return d ? d->name : "<none>";
}

TEST(TempoSyncDivisions, DefaultListInRateOrder)
{
    const auto& d = DefaultTempoSyncDivisionsManager::instance()->getDivisions();
    const char* expected[] = {"8",     "6",     "5",     "4",     "3 1/2", "3",   "2 1/2", "2",   "1 3/4",
                              "1 2/3", "1 1/2", "1 1/3", "1 1/4", "1",     "3/4", "2/3",   "1/2", "1/3",
                              "1/4",   "1/5",   "1/6",   "1/8",   "1/12",  "1/16", "1/24", "1/32"};
    // Must be fatal: the loop indexes expected, which holds exactly 26 names, by the size of the
    // list.
    ASSERT_EQ(d.size(), 26u);
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(d[i].name, expected[i]) << i;
}

TEST(TempoSyncDivisions, CatalogueHoldsNinetyFiveDistinctRates)
{
    const auto& d = AllTempoSyncDivisionsManager::instance()->getDivisions();
    ASSERT_EQ(d.size(), 95u);
    EXPECT_EQ(d.front().name, "8");
    EXPECT_EQ(d.back().name, "1/128");
    // A set drops equal values, so its size matches the list's only if no two divisions share a
    // rate.
    std::set<float> rates;
    for (const auto& division : d)
        rates.insert(division.rate);
    EXPECT_EQ(rates.size(), 95u);
    // 10/12 keeps its spelling. As the rates are distinct, the list cannot also hold 5/6, which
    // has the same rate.
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [](const Krv::TempoSyncDivision& x) { return x.name == "10/12"; }))
        << "fractions are not reduced";
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [](const Krv::TempoSyncDivision& x) { return x.name == "7 3/4"; }));
}

TEST(TempoSyncDivisions, RatesAndBeatsInSinglePrecision)
{
    TempoSyncDivisionsManager m;
    m.addDivision(2, 3);
    // One whole and one third make 4/3 beats, so the rate is 3/4. It is added last but sorts
    // first, because its rate is below the 1.5 of 2/3.
    m.addMixedDivision(1, 1, 3);
    ASSERT_EQ(m.size(), 2u);
    // Sorted by rate: 1 1/3 (0.75) before 2/3 (1.5).
    EXPECT_EQ(m.getDivisions()[0].name, "1 1/3");
    EXPECT_EQ(m.getDivisions()[0].rate, 0.75f);
    EXPECT_EQ(m.getDivisions()[0].beats, 4.0f / 3.0f);
    EXPECT_EQ(m.getDivisions()[1].name, "2/3");
    EXPECT_EQ(m.getDivisions()[1].rate, 1.5f);
    EXPECT_EQ(m.getDivisions()[1].beats, 2.0f / 3.0f);
}

struct SelectionCase {
    float x;
    bool flipped;
    const char* name;
    float beats;
};

class DefaultListSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(DefaultListSelection, PicksTheEntry)
{
    const SelectionCase& c = GetParam();
    const auto* m = DefaultTempoSyncDivisionsManager::instance();
    EXPECT_EQ(nameAt(*m, c.x, c.flipped), c.name);
    EXPECT_FLOAT_EQ(m->getDivisionValue(c.x, c.flipped), c.beats);
}

// The 26 entries span 25 steps. Position 0.5 falls at 12.5 and picks index 12, "1 1/4", in both
// directions. NaN acts like position 0.
INSTANTIATE_TEST_SUITE_P(Positions, DefaultListSelection,
                         ::testing::Values(SelectionCase{0.0f, false, "1/32", 0.03125f},
                                           SelectionCase{0.5f, false, "1 1/4", 1.25f},
                                           SelectionCase{1.0f, false, "8", 8.0f},
                                           SelectionCase{0.0f, true, "8", 8.0f},
                                           SelectionCase{0.5f, true, "1 1/4", 1.25f},
                                           SelectionCase{1.0f, true, "1/32", 0.03125f},
                                           // Positions outside 0..1 are clamped.
                                           SelectionCase{-3.0f, false, "1/32", 0.03125f},
                                           SelectionCase{7.0f, false, "8", 8.0f},
                                           SelectionCase{std::numeric_limits<float>::quiet_NaN(), false, "1/32",
                                                         0.03125f}));

TEST(TempoSyncDivisions, RebuildKeepsTheStoredOrderAndSkipsMisses)
{
    TempoSyncDivisionsManager m;
    m.addDivision(1, 2);
    // Rate 4.0 is a quarter beat and 0.5 is two beats. 7.0 matches no division and "x" is no
    // number, so both are dropped, and the call still answers true. The "1/2" added before is
    // replaced.
    picojson::array rates{picojson::value(4.0), picojson::value(0.5), picojson::value(7.0), picojson::value("x")};
    EXPECT_TRUE(m.rebuildFromValues(rates));
    ASSERT_EQ(m.size(), 2u);
    // The stored order puts rate 4.0 before 0.5. A rebuild keeps it, whereas adding divisions
    // sorts them by rate.
    EXPECT_EQ(m.getDivisions()[0].name, "1/4");
    EXPECT_EQ(m.getDivisions()[1].name, "2");

    // Rates written by a list come back as the same list.
    TempoSyncDivisionsManager copy;
    copy.rebuildFromValues(m.getRateValues());
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_EQ(copy.getDivisions()[0].name, "1/4");
    EXPECT_EQ(copy.getDivisions()[1].rate, m.getDivisions()[1].rate);
}

TEST(TempoSyncDivisions, EmptyListSelectsNothing)
{
    TempoSyncDivisionsManager m;
    // The only rate matches nothing, which leaves a list without entries: index -1, a null
    // division and a value of 1.0 beat.
    m.rebuildFromValues(picojson::array{picojson::value(7.0)});
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.getDivisionIndex(0.5f, false), -1);
    EXPECT_EQ(m.getDivision(0.5f, false), nullptr);
    EXPECT_FLOAT_EQ(m.getDivisionValue(0.5f, false), 1.0f);
}

TEST(TempoSyncDivisions, SingletonsComeBackAfterTeardown)
{
    auto* first = DefaultTempoSyncDivisionsManager::instance();
    ASSERT_NE(first, nullptr);
    // After this call the pointer in first must not be used. instance(true) answers null rather
    // than creating a new list; the plain instance() creates one.
    destroyExecutionners(first);
    EXPECT_EQ(DefaultTempoSyncDivisionsManager::instance(true), nullptr);
    EXPECT_EQ(DefaultTempoSyncDivisionsManager::instance()->size(), 26u);
}

} // namespace
