#pragma once
// Checks the structure of a standard MIDI file before libsmf reads it, and hands libsmf a clean copy.
// libsmf trusts the chunk lengths a file states (reading past its buffer when a file is cut short) and
// stops the whole process on a track without an end-of-track event; here every chunk and event must
// lie inside the file. A track that simply stops without its end-of-track event is given one, as MIDI
// players do, bytes after an end-of-track event are dropped, and escaped messages (F7), which libsmf
// cannot read, are kept as sequencer-specific meta events (they are not played either way). Delta
// times and lengths are written in their shortest form, which is all libsmf reads correctly. Running
// status ends at meta and SysEx events, as the standard says: a data byte after one is refused.
// Formats 0 and 1 are read; format 2 (independent sequences) is refused.
#include <cstdint>
#include <vector>

namespace Minihost {

class MidiFileScanner {
public:
    // The file rebuilt from its header and track chunks (other chunks are left out). Throws
    // Poco::DataFormatException with the reason for a file that is not a well-formed standard MIDI file.
    static std::vector<uint8_t> prepare(const std::vector<uint8_t>& file);
};

} // namespace Minihost
