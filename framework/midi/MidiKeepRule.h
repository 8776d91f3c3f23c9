#pragma once
// What a bounded list of MIDI events keeps when more events come than it can hold, so that no note
// hangs and every controller ends where the player left it:
// - every event that ends something: a note-off (or a note-on of velocity 0), a sustain pedal
//   release, a channel-mode message (all sound off, reset controllers, all notes off, ...), except
//   a repeat that can end nothing more (below);
// - the last value of each controller, poly pressure (per note), channel pressure, pitch bend and
//   program, per channel: earlier values of the same kind are what goes first;
// - of the other events (note-ons, system messages), the newest, as the room left allows.
// What is kept stays in its order.
//
// Repeats: of note-offs of one channel and key with no note-on of that key kept between, one is
// kept; so is one of pedal releases of a channel with no pedal press kept between, and one of a
// channel's channel-mode message with nothing else of that channel kept between. The one kept is
// the newest, and a kept pedal press between two note-offs of a key keeps both (the first one ends
// the note, the second one would leave it held). So what ends something is bounded by what can
// sound (a note-off per channel and key) however long the list runs, and a long bypass or a skipped
// block full of played notes never fills a list with what has nothing left to end.
//
// When what must stay does not fit, the values give way to what ends notes (the oldest values go
// first), and beyond the limit the oldest of what ends notes goes.
//
// The rule reads a list newest event first, twice: the first pass counts what must stay, the second
// says what to keep. It allocates nothing: the kinds already seen and the repeats are bits in the
// object (under a kilobyte). One object serves one list at a time; the thread that owns the list
// owns it.

#include "framework/midi/VstEvents.h"

#include <cstdint>
#include <limits>

namespace Sunfold {

class MidiKeepRule {
public:
    enum class Role : std::uint8_t {
        Ends, // kept, unless it repeats one kept
        LastValue, // kept when no later event of its kind follows
        Other, // kept as room allows, newest first
    };
    static constexpr int kNoBound = std::numeric_limits<int>::max();

    // The event's role; for LastValue, its kind (a controller, a note's pressure, ...) in `kind`.
    static Role roleOf(const VstMidiEvent& event, int* kind = nullptr) noexcept;

    // ---- First pass, newest event first ----
    void startCounting() noexcept;
    void count(const VstMidiEvent& event) noexcept;
    // Events counted so far that must stay (what ends something, and the last value of each kind).
    // Taken as if every note-on stays, so the second pass may keep fewer.
    int mustKeep() const noexcept { return ends_ + values_; }

    // ---- Second pass, over the same events, newest first again ----
    // At most `limit` events in all; the values only while they and what ends something stay within
    // `valuesUpTo`; the others only while the total stays within `othersUpTo`.
    void startKeeping(int limit, int othersUpTo, int valuesUpTo = kNoBound) noexcept;
    bool keep(const VstMidiEvent& event) noexcept;

    // Both passes over an array in order, in place: what is kept moves to the array's start, in
    // order; answers how many events that is.
    int compact(VstMidiEvent* events, int count, int limit, int othersUpTo, int valuesUpTo = kNoBound) noexcept;

private:
    // Controllers (16 x 128), poly pressure (16 x 128), channel pressure, pitch bend and program
    // (16 each).
    static constexpr int kNumKinds = 2 * 16 * 128 + 3 * 16;
    static constexpr int kWords = (kNumKinds + 63) / 64;

    // True the first time a kind is seen since the pass began.
    bool firstOfKind(int kind) noexcept;
    // Whether an event that ends something repeats a newer one kept and can end nothing more.
    bool repeatsKept(const VstMidiEvent& event) const noexcept;
    // Follows the repeats past an event kept.
    void noteKept(const VstMidiEvent& event) noexcept;
    void startPass() noexcept;

    std::uint64_t seen_[kWords] = {};
    // Per channel: the keys with a newer note-off kept and, since, no note-on of the key and no
    // pedal press kept.
    std::uint64_t offsKept_[16][2] = {};
    // Per channel: bit 0, a newer pedal release kept and no pedal press kept since; bits 1 to 8, a
    // newer channel-mode message (controllers 120 to 127) kept and nothing else of the channel since.
    std::uint16_t controllerEndsKept_[16] = {};
    int ends_ = 0;
    int values_ = 0;
    int limit_ = 0;
    int valuesLeft_ = 0;
    int othersLeft_ = 0;
    int kept_ = 0;
};

} // namespace Sunfold
