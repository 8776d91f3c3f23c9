#pragma once
// Small value classes for the key and velocity bounds of regions and the sampler's single-key
// override: one signed 32-bit value each.
#include <cstdint>

namespace Krv {

class MIDINote {
public:
    MIDINote() = default;
    explicit MIDINote(int32_t note) : value(note) {}
    virtual ~MIDINote() = default;
    MIDINote(const MIDINote&) = default;
    MIDINote& operator=(const MIDINote&) = default;

    friend bool operator==(const MIDINote& a, const MIDINote& b) { return a.value == b.value; }

    int32_t value = 0;
};

class MIDIVelocity {
public:
    MIDIVelocity() = default;
    explicit MIDIVelocity(int32_t velocity) : value(velocity) {}
    virtual ~MIDIVelocity() = default;
    MIDIVelocity(const MIDIVelocity&) = default;
    MIDIVelocity& operator=(const MIDIVelocity&) = default;

    friend bool operator==(const MIDIVelocity& a, const MIDIVelocity& b) { return a.value == b.value; }

    int32_t value = 0;
};

} // namespace Krv
