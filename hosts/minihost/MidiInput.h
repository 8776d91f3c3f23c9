#pragma once
// Reads a standard MIDI file (format 0 or 1) into a MidiSequence: channel messages with their times in
// seconds (tempo changes applied), the tempo map, and the end of the file.
#include "hosts/minihost/MidiSequence.h"

#include <string>

namespace Minihost {

class MidiInput {
public:
    // Throws Poco::FileNotFoundException for a missing file and Poco::DataFormatException for a file
    // that is not a readable standard MIDI file, with the reason in the message.
    static MidiSequence load(const std::string& path);
};

} // namespace Minihost
