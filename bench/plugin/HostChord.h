#pragma once
// A chord of eight notes (48, 52, ... 76) as a host's event list, on or off, made up front: a
// benchmark that drives a library through its AEffect record hands it to effProcessEvents.
#include "plugin/vst/VstInterface.h"

#include <array>
#include <cstddef>

struct HostChord {
    explicit HostChord(bool on)
    {
        list = reinterpret_cast<VstEvents*>(memory.data());
        auto** pointers = reinterpret_cast<VstEvent**>(memory.data() + offsetof(VstEvents, events));
        list->numEvents = static_cast<VstInt32>(events.size());
        for (std::size_t i = 0; i < events.size(); ++i) {
            VstMidiEvent& n = events[i];
            n.type = kVstMidiType;
            n.byteSize = sizeof(VstMidiEvent);
            n.midiData[0] = static_cast<char>(on ? 0x90 : 0x80);
            n.midiData[1] = static_cast<char>(48 + 4 * i);
            n.midiData[2] = on ? 100 : 0;
            pointers[i] = reinterpret_cast<VstEvent*>(&n);
        }
    }
    std::array<VstMidiEvent, 8> events{};
    std::array<unsigned char, offsetof(VstEvents, events) + 8 * sizeof(VstEvent*) + 16> memory{};
    VstEvents* list = nullptr;
};
