#pragma once
// Tempo and time signature over the render's timeline, for the transport the host reports to the
// plug-in (VstTimeInfo): musical position, tempo and bar start at any point in seconds.
#include <vector>

namespace Minihost {

class TempoMap {
public:
    struct Change {
        double seconds = 0.0; // where the change takes effect
        double ppq = 0.0; // the musical position there, in quarter notes
        double bpm = 120.0;
        int numerator = 4;
        int denominator = 4;
    };

    struct Position {
        double ppq = 0.0;
        double bpm = 120.0;
        double barStartPpq = 0.0;
        int numerator = 4;
        int denominator = 4;
    };

    // 120 beats per minute in 4/4 from the start.
    TempoMap();

    // Adds a change; changes come in time order. A change at 0 s replaces the default.
    // Throws Poco::InvalidArgumentException for a change before the last one or a value out of range.
    void add(const Change& change);

    Position at(double seconds) const;

    const Change& first() const { return changes_.front().change; }

private:
    struct Entry {
        Change change;
        double barOriginPpq; // a bar line at or before the change: where bars are counted from
    };
    std::vector<Entry> changes_;
};

} // namespace Minihost
