#pragma once
// A MIDI-sink wrapper that also follows the keyboard: which keys are held with what velocity, the
// last key pressed, the modulation wheel and the pitch bend. The engine plug-in hands these to its
// keyboard and wheel widgets.
//
// T is a MIDI sink (the instrument) built from a uid; the wrapper keeps T's own handling of every
// message it follows. The state is written on the audio thread and read as atomics (the keyboard
// through KeyboardState::snapshot) on the main thread.

#include "framework/midi/KeyboardState.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Sunfold {

class KeyboardStateManager {
public:
    virtual ~KeyboardStateManager() = default;
};

template <class T>
class KeyboardStateMidiProcessor : public T, public KeyboardStateManager {
public:
    explicit KeyboardStateMidiProcessor(const std::string& uid) : T(uid) { keyboardState_.clear(); }

    // ---- Audio thread ----
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        keyboardState_.keyDown(note, velocity);
        T::noteOn(channel, note, velocity);
    }
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override
    {
        keyboardState_.keyUp(note);
        T::noteOff(channel, note, velocity);
    }
    void allNotesOff(std::uint8_t channel) override
    {
        keyboardState_.clear();
        T::allNotesOff(channel);
    }
    void modWheel(std::uint8_t channel, float value) override
    {
        modWheel_.store(value, std::memory_order_relaxed);
        T::modWheel(channel, value);
    }
    void pitchBend(std::uint8_t channel, float value) override
    {
        pitchBend_.store(value, std::memory_order_relaxed);
        T::pitchBend(channel, value);
    }

    // ---- Any thread ----
    const KeyboardState& getKeyboardState() const { return keyboardState_; }
    KeyboardState& getKeyboardState() { return keyboardState_; }
    float getModWheel() const { return modWheel_.load(std::memory_order_relaxed); }
    float getPitchBend() const { return pitchBend_.load(std::memory_order_relaxed); }

private:
    KeyboardState keyboardState_;
    std::atomic<float> modWheel_{0.0f};
    std::atomic<float> pitchBend_{0.5f};
};

} // namespace Sunfold
