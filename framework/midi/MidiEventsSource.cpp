/*
 * Walks an array of event pointers with one read index and hands out the MIDI records in it.
 * next() takes what peek() finds, and set() swaps the array and restarts the walk. Ownership
 * covers the pointer array alone, not the events it points to.
 */
#include "framework/midi/MidiEventsSource.h"

#include <utility>

namespace Sunfold {

MidiEventsSource::MidiEventsSource(VstEvent** events, int64_t count, bool owns)
    : count_(events ? count : 0), owns_(owns), events_(events)
{
    if (count_ < 0)
        count_ = 0;
}

MidiEventsSource::~MidiEventsSource()
{
    if (owns_)
        delete[] events_;
}

// The moved-from source is left empty and not owning, so the array is deleted once.
MidiEventsSource::MidiEventsSource(MidiEventsSource&& other) noexcept
    : count_(std::exchange(other.count_, 0)),
      readIndex_(std::exchange(other.readIndex_, 0)),
      owns_(std::exchange(other.owns_, false)),
      events_(std::exchange(other.events_, nullptr))
{
}

MidiEventsSource& MidiEventsSource::operator=(MidiEventsSource&& other) noexcept
{
    if (this != &other) {
        if (owns_)
            delete[] events_;
        count_ = std::exchange(other.count_, 0);
        readIndex_ = std::exchange(other.readIndex_, 0);
        owns_ = std::exchange(other.owns_, false);
        events_ = std::exchange(other.events_, nullptr);
    }
    return *this;
}

void MidiEventsSource::set(VstEvent** events, int64_t count, bool owns)
{
    // Passing the array already held must not free it, because it is stored again just below.
    if (owns_ && events_ != events)
        delete[] events_;
    events_ = events;
    count_ = (events && count > 0) ? count : 0;
    owns_ = owns;
    readIndex_ = 0;
}

void MidiEventsSource::set(VstEvents* list)
{
    if (!list) {
        set(nullptr, 0, false);
        return;
    }
    VstEvent** array = list->events; // the list really holds numEvents entries
    set(array, list->numEvents, false);
}

VstMidiEvent* MidiEventsSource::peek()
{
    // The index moves past skipped records, so a repeated peek() returns the same event and next()
    // steps over exactly that one.
    while (readIndex_ < count_) {
        VstEvent* e = events_[readIndex_];
        if (e && e->type == kVstMidiType)
            return reinterpret_cast<VstMidiEvent*>(e);
        ++readIndex_;
    }
    return nullptr;
}

VstMidiEvent* MidiEventsSource::next()
{
    VstMidiEvent* e = peek();
    if (e)
        ++readIndex_;
    return e;
}

} // namespace Sunfold
