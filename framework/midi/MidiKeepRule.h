#pragma once
// What a bounded list of MIDI events keeps when more events come than it can hold, so that no note
// hangs and every controller ends where the player left it:
// - every event that ends something: a note-off (or a note-on of velocity 0), a sustain pedal
//   release, a channel-mode message (all sound off, reset controllers, all notes off, ...);
// - the last value of each controller, poly pressure (per note), channel pressure, pitch bend and
//   program, per channel: earlier values of the same kind are what goes first;
// - of the other events (note-ons, system messages), the newest, as the room left allows.
// What is kept stays in its order.
//
// The rule reads a list newest event first, twice: the first pass counts what must stay, the second
// says what to keep. It allocates nothing: the kinds already seen are bits in the object (about half
// a kilobyte). One object serves one list at a time; the thread that owns the list owns it.

#include "framework/midi/VstEvents.h"

#include <cstdint>

namespace Sunfold {

class MidiKeepRule {
public:
    enum class Role : std::uint8_t {
        Ends, // always kept
        LastValue, // kept when no later event of its kind follows
        Other, // kept as room allows, newest first
    };

    // The event's role; for LastValue, its kind (a controller, a note's pressure, ...) in `kind`.
    static Role roleOf(const VstMidiEvent& event, int* kind = nullptr) noexcept;

    // ---- First pass, newest event first ----
    void startCounting() noexcept;
    void count(const VstMidiEvent& event) noexcept;
    // Events counted so far that must stay (Ends, and the last value of each kind).
    int mustKeep() const noexcept { return mustKeep_; }

    // ---- Second pass, over the same events, newest first again ----
    // At most `limit` events in all; the others only while the total stays within `othersUpTo`.
    // What must stay is kept first: only more of it than `limit` drops some (the oldest).
    void startKeeping(int limit, int othersUpTo) noexcept;
    bool keep(const VstMidiEvent& event) noexcept;

    // Both passes over an array in order, in place: what is kept moves to the array's start, in
    // order; answers how many events that is.
    int compact(VstMidiEvent* events, int count, int limit, int othersUpTo) noexcept;

private:
    // Controllers (16 x 128), poly pressure (16 x 128), channel pressure, pitch bend and program
    // (16 each).
    static constexpr int kNumKinds = 2 * 16 * 128 + 3 * 16;
    static constexpr int kWords = (kNumKinds + 63) / 64;

    // True the first time a kind is seen since the pass began.
    bool firstOfKind(int kind) noexcept;

    std::uint64_t seen_[kWords] = {};
    int mustKeep_ = 0;
    int limit_ = 0;
    int othersLeft_ = 0;
    int kept_ = 0;
};

} // namespace Sunfold
