#pragma once
// What the render host plays: short MIDI messages at times in seconds, the tempo map the transport
// reports, and where the input ends.
#include "hosts/minihost/TempoMap.h"

#include <cstdint>
#include <vector>

namespace Minihost {

struct TimedMidiEvent {
    double seconds = 0.0;
    uint8_t data[3] = {0, 0, 0}; // status byte first
    uint8_t size = 0; // 1 to 3
};

struct MidiSequence {
    std::vector<TimedMidiEvent> events; // in time order; messages at one instant keep their order
    TempoMap tempo;
    double endSeconds = 0.0; // end of the input: its last event, or a later end the input states
};

// The longest render the host accepts (inputs, --length and --tail together), one day.
constexpr double kMaxRenderSeconds = 24.0 * 3600.0;

// The frame at which something `seconds` into the render happens (rounded to the nearest frame).
int64_t frameAt(double seconds, double sampleRate);

} // namespace Minihost
