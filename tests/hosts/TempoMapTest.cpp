/*
 * Adds tempo and signature changes to a map in time order, then asks for the quarter-note
 * position, bar start, tempo and signature at given seconds. Until the first change the map is
 * expected to run at 120 bpm in 4/4.
 */
#include "hosts/minihost/TempoMap.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Minihost::TempoMap;

namespace {

TEST(TempoMap, CountsBeatsAndBarsAcrossTempoAndSignatureChanges)
{
    TempoMap map;
    map.add({2.0, 4.0, 60.0, 4, 4}); // slower from bar 2
    map.add({4.0, 6.0, 60.0, 3, 4}); // 3/4 from beat 6, in the middle of a 4/4 bar

    // Worked through: 2 s at 120 bpm make 4 quarters, and 2 s more at 60 make 6. The signature
    // change starts a new bar at 6, so 7 s falls on 9, the next 3/4 bar line.
    const struct {
        double seconds, ppq, barStart, bpm;
        int numerator;
    } cases[] = {
        {0.0, 0.0, 0.0, 120.0, 4}, {1.9, 3.8, 0.0, 120.0, 4}, {3.0, 5.0, 4.0, 60.0, 4},
        {4.0, 6.0, 6.0, 60.0, 3},  {5.5, 7.5, 6.0, 60.0, 3},  {7.0, 9.0, 9.0, 60.0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const TempoMap::Position p = map.at(c.seconds);
        EXPECT_NEAR(p.ppq, c.ppq, 1e-9);
        EXPECT_NEAR(p.barStartPpq, c.barStart, 1e-9);
        EXPECT_DOUBLE_EQ(p.bpm, c.bpm);
        EXPECT_EQ(p.numerator, c.numerator);
        EXPECT_EQ(p.denominator, 4);
    }
}

TEST(TempoMap, AChangeAtTheStartReplacesTheDefault)
{
    TempoMap map;
    map.add({0.0, 0.0, 90.0, 6, 8});
    const TempoMap::Position p = map.at(2.0);
    EXPECT_DOUBLE_EQ(p.bpm, 90.0);
    // 2 s at 90 bpm are 3 quarters.
    EXPECT_DOUBLE_EQ(p.ppq, 3.0);
    EXPECT_DOUBLE_EQ(p.barStartPpq, 3.0); // a 6/8 bar is three quarters long
    EXPECT_EQ(map.first().numerator, 6);
}

TEST(TempoMap, RefusesChangesOutOfOrderOrOutOfRange)
{
    TempoMap map;
    map.add({2.0, 4.0, 100.0, 4, 4});
    EXPECT_THROW(map.add({1.0, 2.0, 100.0, 4, 4}), Poco::InvalidArgumentException);
    EXPECT_THROW(map.add({3.0, 6.0, 0.0, 4, 4}), Poco::InvalidArgumentException);
    EXPECT_THROW(map.add({3.0, 6.0, 100.0, 0, 4}), Poco::InvalidArgumentException);
}

} // namespace
