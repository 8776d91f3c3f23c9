#pragma once
// Event lists read by the block driver: the interface and the list over an array of VST 2 event
// pointers (a host's VstEvents, or one of our generators' lists).
//
// Only MIDI records are ever handed out: records of other types (a host's SysEx dump) and null
// entries are skipped, so no reader decodes them as notes.

#include "framework/midi/VstEvents.h"

#include <cstdint>

namespace Sunfold {

class IMidiEventsSource {
public:
    virtual ~IMidiEventsSource() = default;
    virtual void rewind() = 0;
    // The next MIDI event, or null at the end.
    virtual VstMidiEvent* next() = 0;
    virtual int64_t getNumEvents() const = 0;
};

class MidiEventsSource : public IMidiEventsSource {
public:
    MidiEventsSource() = default;
    // With owns, the array (allocated with new[]) is freed with the source.
    MidiEventsSource(VstEvent** events, int64_t count, bool owns = false);
    ~MidiEventsSource() override;

    MidiEventsSource(MidiEventsSource&& other) noexcept;
    MidiEventsSource& operator=(MidiEventsSource&& other) noexcept;
    MidiEventsSource(const MidiEventsSource&) = delete;
    MidiEventsSource& operator=(const MidiEventsSource&) = delete;

    // Points the source at an array of event pointers, read index 0. Frees an owned array first.
    void set(VstEvent** events, int64_t count, bool owns = false);
    // Points the source at a VST 2 event list (not owned); null gives an empty source.
    void set(VstEvents* list);
    // No events, nothing owned.
    void clear() { set(nullptr, 0, false); }

    void rewind() override { readIndex_ = 0; }
    VstMidiEvent* next() override;
    // The number of records in the array, MIDI or not.
    int64_t getNumEvents() const override { return count_; }

    // The MIDI event at the read position without taking it (skipping other records), or null.
    VstMidiEvent* peek();
    // Takes the event peek() returned.
    void advance() { ++readIndex_; }

    int64_t getReadIndex() const { return readIndex_; }

private:
    int64_t count_ = 0;
    int64_t readIndex_ = 0;
    bool owns_ = false;
    VstEvent** events_ = nullptr;
};

} // namespace Sunfold
