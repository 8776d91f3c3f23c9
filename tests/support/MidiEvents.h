#pragma once
// Builds host-style VST 2 event lists for tests.

#include "framework/midi/VstEvents.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace KrvTest {

// One MIDI message as a host sends it.
inline VstMidiEvent midiMessage(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2)
{
    VstMidiEvent e{};
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = delta;
    e.midiData[0] = static_cast<char>(status);
    e.midiData[1] = static_cast<char>(d1);
    e.midiData[2] = static_cast<char>(d2);
    return e;
}

class EventList {
public:
    VstMidiEvent& note(int32_t delta, uint8_t status, uint8_t d1, uint8_t d2)
    {
        VstMidiEvent& e = midi_.emplace_back(midiMessage(delta, status, d1, d2));
        pointers_.push_back(reinterpret_cast<VstEvent*>(&e));
        return e;
    }
    // A SysEx record whose first bytes would decode as a note-on if read as MIDI.
    void sysex(int32_t delta)
    {
        VstMidiSysexEvent& e = sysex_.emplace_back();
        e = VstMidiSysexEvent{};
        e.type = kVstSysExType;
        e.byteSize = sizeof(VstMidiSysexEvent);
        e.deltaFrames = delta;
        e.resvd1 = 0x7F6490; // bytes 24..26 are 0x90 0x64 0x7F: a note-on if read as MIDI
        pointers_.push_back(reinterpret_cast<VstEvent*>(&e));
    }
    void null() { pointers_.push_back(nullptr); }

    // A VstEvents list as a host would pass it.
    VstEvents* get()
    {
        storage_.assign(2 + pointers_.size() + 2, 0);
        auto* list = reinterpret_cast<VstEvents*>(storage_.data());
        list->numEvents = static_cast<VstInt32>(pointers_.size());
        VstEvent** slots = list->events;
        for (size_t i = 0; i < pointers_.size(); ++i)
            slots[i] = pointers_[i];
        return list;
    }
    VstEvent** pointers() { return pointers_.data(); }
    int size() const { return static_cast<int>(pointers_.size()); }

private:
    std::deque<VstMidiEvent> midi_;
    std::deque<VstMidiSysexEvent> sysex_;
    std::vector<VstEvent*> pointers_;
    std::vector<uint64_t> storage_;
};

} // namespace KrvTest
