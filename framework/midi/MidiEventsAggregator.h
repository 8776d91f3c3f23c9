#pragma once
// Presents several event lists as one list in time order. The plug-in shell keeps the host's events
// in source 0 and, with MIDI output, the lists of its internal and outgoing generators in sources
// 1 and 2. No lock: the lists are set and read on the audio thread.

#include "framework/midi/MidiEventsSource.h"

#include <cstddef>
#include <vector>

namespace Sunfold {

class MidiEventsAggregator : public IMidiEventsSource {
public:
    // Appends an empty source (not on the audio thread: it may allocate); returns the new count.
    int addSource();
    int getNumSources() const { return static_cast<int>(sources_.size()); }
    MidiEventsSource& getSource(int index) { return sources_[static_cast<size_t>(index)]; }

    void rewind() override;
    // The earliest pending event over all sources; on equal frame offsets the later source wins.
    // Events beyond 1000000000 frames are never taken.
    VstMidiEvent* next() override;
    int64_t getNumEvents() const override;

private:
    std::vector<MidiEventsSource> sources_;
};

} // namespace Sunfold
