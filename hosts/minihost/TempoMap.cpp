/*
 * Converts a time in seconds to a musical position, tempo and bar start from a time-ordered list
 * of changes. The constructor's entry at 0 s means the list is never empty, which add() and at()
 * rely on. Each entry carries its own starting position, so at() needs only the entry in force.
 */
#include "hosts/minihost/TempoMap.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>

namespace Minihost {

TempoMap::TempoMap()
{
    changes_.push_back({Change{}, 0.0});
}

void TempoMap::add(const Change& change)
{
    // Writing the tempo test as !(bpm > 0.0) refuses NaN too.
    if (!std::isfinite(change.seconds) || change.seconds < 0.0 || !std::isfinite(change.ppq) ||
        !(change.bpm > 0.0) || !std::isfinite(change.bpm) || change.numerator < 1 || change.denominator < 1)
        throw Poco::InvalidArgumentException("tempo change out of range");
    const Entry& last = changes_.back();
    if (change.seconds < last.change.seconds)
        throw Poco::InvalidArgumentException("tempo changes must come in time order");

    const bool signatureChanged =
        change.numerator != last.change.numerator || change.denominator != last.change.denominator;
    // A new time signature starts a bar; a tempo change alone keeps counting bars as before.
    const Entry entry{change, signatureChanged ? change.ppq : last.barOriginPpq};
    if (change.seconds == last.change.seconds)
        changes_.back() = entry; // a later change at the same instant wins (the default at 0 s too)
    else
        changes_.push_back(entry);
}

TempoMap::Position TempoMap::at(double seconds) const
{
    auto it = std::upper_bound(changes_.begin(), changes_.end(), seconds,
                               [](double s, const Entry& e) { return s < e.change.seconds; });
    // The entry before the first later one is in force, so a change counts from its own instant. A
    // negative time falls back to the first entry.
    const Entry& e = it == changes_.begin() ? changes_.front() : *(it - 1);
    const Change& c = e.change;

    Position p;
    p.bpm = c.bpm;
    p.numerator = c.numerator;
    p.denominator = c.denominator;
    // At 120 bpm, 1.5 s after the change adds 3 quarter notes.
    p.ppq = c.ppq + std::max(0.0, seconds - c.seconds) * c.bpm / 60.0;
    const double barLength = c.numerator * 4.0 / c.denominator;
    // In 4/4 a bar is 4 quarters, in 6/8 it is 3. With the origin at 0 in 4/4, position 9 gives
    // floor(2.25) = 2 and a bar start of 8. The small addend keeps a position rounded to just
    // under a bar line in the new bar.
    const double bars = std::floor((p.ppq - e.barOriginPpq) / barLength + 1e-9);
    p.barStartPpq = e.barOriginPpq + bars * barLength;
    return p;
}

} // namespace Minihost
