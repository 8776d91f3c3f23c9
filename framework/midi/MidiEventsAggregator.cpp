/*
 * Merges the sources by peeking at the pending event of each and advancing only the one whose
 * event is handed out, so the others keep theirs for the next call.
 */
#include "framework/midi/MidiEventsAggregator.h"

namespace Sunfold {

namespace {
constexpr VstInt32 kLatestConsidered = 1000000000;
}

int MidiEventsAggregator::addSource()
{
    // The new source's index is one less than the returned count.
    sources_.emplace_back();
    return static_cast<int>(sources_.size());
}

void MidiEventsAggregator::rewind()
{
    for (auto& s : sources_)
        s.rewind();
}

VstMidiEvent* MidiEventsAggregator::next()
{
    MidiEventsSource* best = nullptr;
    VstMidiEvent* bestEvent = nullptr;
    for (auto& s : sources_) {
        VstMidiEvent* e = s.peek();
        if (!e || e->deltaFrames > kLatestConsidered)
            continue;
        // Pending offsets 10, 10 and 12 in sources 0, 1 and 2 give source 1's event first.
        if (!bestEvent || e->deltaFrames <= bestEvent->deltaFrames) {
            best = &s;
            bestEvent = e;
        }
    }
    if (best)
        best->advance();
    return bestEvent;
}

int64_t MidiEventsAggregator::getNumEvents() const
{
    int64_t n = 0;
    for (const auto& s : sources_)
        n += s.getNumEvents();
    return n;
}

} // namespace Sunfold
