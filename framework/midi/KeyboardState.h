#pragma once
// Which keys are held, as a MIDI sink sees them: written on the audio thread, read for the editor's
// keyboard on the main thread through a snapshot copy. Every field is a relaxed atomic, so a reader
// never tears a value; the snapshot is a consistent-enough picture for a display (a key may be one
// block late).

#include <atomic>
#include <cstdint>

namespace Sunfold {

class KeyboardState {
public:
    static constexpr int kNumKeys = 128;

    // A plain copy for the editor.
    struct Snapshot {
        bool changed = true;
        std::uint32_t held[4] = {};
        std::uint8_t velocity[kNumKeys] = {};
        std::uint8_t lastKey = 0;

        bool isHeld(int key) const { return key >= 0 && key < kNumKeys && (held[key / 32] >> (key % 32)) & 1u; }
    };

    KeyboardState() { clear(); }
    KeyboardState(const KeyboardState&) = delete;
    KeyboardState& operator=(const KeyboardState&) = delete;

    // ---- Audio thread (the writer) ----
    // Key down with a velocity above 0 (also remembered as the last key); with 0 the key goes up.
    void keyDown(std::uint8_t key, std::uint8_t velocity) noexcept
    {
        key &= 0x7F;
        if (velocity > 0) {
            held_[key / 32].fetch_or(bit(key), std::memory_order_relaxed);
            lastKey_.store(key, std::memory_order_relaxed);
        } else {
            held_[key / 32].fetch_and(~bit(key), std::memory_order_relaxed);
        }
        velocity_[key].store(velocity, std::memory_order_relaxed);
        changed_.store(true, std::memory_order_relaxed);
    }
    void keyUp(std::uint8_t key) noexcept
    {
        key &= 0x7F;
        held_[key / 32].fetch_and(~bit(key), std::memory_order_relaxed);
        velocity_[key].store(0, std::memory_order_relaxed);
        changed_.store(true, std::memory_order_relaxed);
    }
    // Every key up; changed is set.
    void clear() noexcept
    {
        for (auto& mask : held_)
            mask.store(0, std::memory_order_relaxed);
        for (auto& v : velocity_)
            v.store(0, std::memory_order_relaxed);
        changed_.store(true, std::memory_order_relaxed);
    }

    // ---- Any thread (the editor reads snapshots) ----
    Snapshot snapshot() const noexcept
    {
        Snapshot s;
        s.changed = changed_.load(std::memory_order_relaxed);
        for (int i = 0; i < 4; ++i)
            s.held[i] = held_[i].load(std::memory_order_relaxed);
        for (int k = 0; k < kNumKeys; ++k)
            s.velocity[k] = velocity_[k].load(std::memory_order_relaxed);
        s.lastKey = lastKey_.load(std::memory_order_relaxed);
        return s;
    }
    // One word of held keys (key n is bit n % 32 of word n / 32); 0 outside words 0..3.
    std::uint32_t heldMask(int word) const noexcept
    {
        return word >= 0 && word < 4 ? held_[word].load(std::memory_order_relaxed) : 0u;
    }
    // The velocity of a held key, 0 when released or outside 0..127.
    std::uint8_t velocity(int key) const noexcept
    {
        return key >= 0 && key < kNumKeys ? velocity_[key].load(std::memory_order_relaxed) : 0;
    }
    bool isChanged() const noexcept { return changed_.load(std::memory_order_relaxed); }
    // The reader acknowledges the change it displayed.
    void clearChanged() noexcept { changed_.store(false, std::memory_order_relaxed); }

private:
    static std::uint32_t bit(std::uint8_t key) { return 1u << (key % 32); }

    std::atomic<bool> changed_{true};
    std::atomic<std::uint32_t> held_[4];
    std::atomic<std::uint8_t> velocity_[kNumKeys];
    std::atomic<std::uint8_t> lastKey_{0};
};

} // namespace Sunfold
