#pragma once
// The notes a MIDI sink holds, counted per channel and key. A note-on adds one to its key; a
// note-off ends every note-on of its key, as it ends every voice of the key; a note-off of a key
// not held ends nothing. So the count comes back to 0 once every key is released, also when a full
// event list kept one of a key's several note-offs (MidiKeepRule), and a stray note-off takes
// nothing from the keys still down. All-notes-off and a state read clear it.
//
// The instrument and each layer keep one, each over the notes it receives, so both answer the same
// for the same MIDI. A fixed table (16 channels x 128 keys of 16-bit counters): nothing allocates.
//
// Threads: the owner's audio thread counts and clears it at all-notes-off; a state read clears it
// on the main thread while the owner keeps the audio thread away (the instrument's lock). The count
// may be read on any thread.

#include <array>
#include <atomic>
#include <cstdint>

namespace Sunfold {

class HeldNotes {
public:
    static constexpr int kChannels = 16;
    static constexpr int kKeys = 128;

    // ---- The owner's audio thread (clear also for a state read, the audio thread kept away) ----
    // A channel or key outside the table is no note: it changes nothing.
    void noteOn(std::uint8_t channel, std::uint8_t key) noexcept;
    void noteOff(std::uint8_t channel, std::uint8_t key) noexcept;
    void clear() noexcept;

    // ---- Any thread ----
    int count() const noexcept { return total_.load(std::memory_order_relaxed); }

private:
    // The note-ons of each channel and key that no note-off has ended yet.
    std::array<std::uint16_t, kChannels * kKeys> onKeys_{};
    // Their sum, beside the table so that reading it costs one load.
    std::atomic<std::int32_t> total_{0};
};

} // namespace Sunfold
