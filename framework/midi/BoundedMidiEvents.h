#pragma once
// A list of MIDI events in order, of a fixed capacity made at construction, that never refuses what
// ends a note: when it is full, the keep rule (framework/midi/MidiKeepRule.h) makes room by
// dropping values later ones replace, repeated note-offs and pedal releases that end nothing more,
// and then the oldest note-ons, leaving a quarter of it free when it can (an eighth for what ends
// notes, before the oldest values). Only more channels and keys released than it holds fill it
// with what ends notes; then it refuses the newest. It can also be read as a queue: events taken
// from the front leave room at the back.
//
// Threads: one thread at a time (its owner's lock or its owner's thread); dropped() any thread.
// Nothing allocates after construction.

#include "framework/midi/MidiKeepRule.h"
#include "framework/midi/VstEvents.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Sunfold {

class BoundedMidiEvents {
public:
    enum class Keep : std::uint8_t {
        Everything,
        // Only what ends something and values (MidiKeepRule): a note-on or a system message is
        // refused at once. For events that must not start anything later.
        EndsAndValues,
    };

    // Its own storage (made here, zeroed, so its pages are resident before the audio thread
    // writes them).
    explicit BoundedMidiEvents(int capacity);
    // Over storage the caller owns, of `capacity` events, used from its start.
    BoundedMidiEvents(VstMidiEvent* storage, int capacity);
    BoundedMidiEvents(const BoundedMidiEvents&) = delete;
    BoundedMidiEvents& operator=(const BoundedMidiEvents&) = delete;

    // Appends the event unless the rule drops it; a full list first makes room. False when the
    // event itself was not kept (the events dropped to make room are counted all the same).
    bool add(const VstMidiEvent& event, Keep keep = Keep::Everything) noexcept;
    // Applies the rule now, keeping only what ends something and the last values; nothing else.
    void keepOnlyEndsAndValues() noexcept;

    int size() const noexcept { return end_ - head_; }
    bool empty() const noexcept { return end_ == head_; }
    int capacity() const noexcept { return capacity_; }
    const VstMidiEvent& operator[](int i) const noexcept { return events_[head_ + i]; }
    VstMidiEvent& operator[](int i) noexcept { return events_[head_ + i]; }

    void clear() noexcept
    {
        head_ = end_ = 0;
        refusalsBeforeNextPass_ = 0;
    }
    // Takes the first n events away (n at most size()).
    void removeFront(int n) noexcept;

    // Events dropped since construction (those refused and those dropped to make room).
    std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

private:
    // Frees the room before the head, then applies the rule when the list is still full.
    void makeRoom() noexcept;
    void countDropped(int n) noexcept;

    std::unique_ptr<VstMidiEvent[]> owned_;
    VstMidiEvent* events_;
    const int capacity_;
    int head_ = 0;
    int end_ = 0;
    // Set when the rule freed too little (the list is nearly all what must stay): the next adds
    // to the full list are refused without another pass, so a flood costs each event a constant
    // share of a pass.
    int refusalsBeforeNextPass_ = 0;
    MidiKeepRule rule_;
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace Sunfold
