#pragma once
// Outgoing MIDI: events sent from any thread are collected in one of two lists; once per audio
// block the audio thread swaps the lists and plays (and sends to the host) the filled one.
//
// Each list has its own half of the record pool, so a list handed out by swapEvents() stays intact
// until the next swap: events sent meanwhile (on-screen keyboard, scripts) go into the other list
// and never overwrite records the current block is still reading.
//
// A generator made with a carry never loses an event to a full list: what does not fit waits, in
// order, in the carry (made at construction) and fills the next lists first. A carry that fills up
// keeps what the keep rule keeps (framework/midi/MidiKeepRule.h), so a note-off is never what goes.
// With a carry, a note-off never joins a list that holds a note-on of its key (on any channel): it
// waits, with what follows it, for the next list, so the note sounds for whatever time lies between
// the two lists rather than ending where it starts.

#include "framework/midi/BoundedMidiEvents.h"
#include "framework/midi/VstEvents.h"
#include "framework/pool/LockFreePool.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Sunfold {

class IMidiEventsGenerator {
public:
    virtual ~IMidiEventsGenerator() = default;
    // False, and the event is lost, when the current list is full (and it cannot wait).
    virtual bool sendMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) = 0;
};

class MidiEventsGenerator : public IMidiEventsGenerator {
public:
    static constexpr int kMaxEvents = 256;

    // carry: events that may wait for later lists (0: none, a full list loses the event).
    explicit MidiEventsGenerator(int carry = 0);
    ~MidiEventsGenerator() override;
    MidiEventsGenerator(const MidiEventsGenerator&) = delete;
    MidiEventsGenerator& operator=(const MidiEventsGenerator&) = delete;

    // Any thread. Takes the generator's lock for a few stores. With a carry, false only when the
    // carry is full of what must stay.
    bool sendMidiEvent(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, int32_t deltaFrames) override;

    // Audio thread, once per block: returns the filled list and starts filling the other one.
    // The returned list and its records stay valid and unchanged until the next call. With nothing
    // sent since the last call, an empty list of its own, without the lock. The list starts with
    // the events that waited in the carry.
    VstEvents* swapEvents();

    // Events waiting in the carry (under the lock).
    int getNumCarried();
    // Any thread: whether the list the next swapEvents returns holds events yet (right after a
    // swap, those that waited in the carry).
    bool hasWaitingEvents() const { return pending_.load(std::memory_order_acquire) > 0; }
    // Events the carry dropped to make room since construction.
    std::uint64_t getDroppedCarried() const { return carry_ ? carry_->dropped() : 0; }

private:
    struct List {
        std::unique_ptr<std::byte[]> storage; // a VstEvents with room for kMaxEvents pointers
        VstEvents* events = nullptr;
        LockFreePool<VstMidiEvent> records{kMaxEvents};
        // The keys of the note-ons in the list, whatever their channel.
        std::uint64_t noteOnKeys[2] = {};
    };

    // Appends to the list (which has room and a record); under the lock.
    void append(List& list, const VstMidiEvent& event);
    // With a carry: a note-off of a key the list has a note-on of, which waits for the next list.
    bool waitsForNextList(const List& list, const VstMidiEvent& event) const;

    std::mutex lock_;
    std::atomic<int32_t> pending_{0}; // events in the current list, set under the lock
    // Under the lock. Not empty only while the current list is full.
    std::unique_ptr<BoundedMidiEvents> carry_;
    const int32_t maxEvents_ = kMaxEvents;
    int32_t current_ = 0;
    List lists_[2];
};

} // namespace Sunfold
