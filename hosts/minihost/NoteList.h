#pragma once
// The note list: a small text format for writing a phrase by hand, read in place of a MIDI file.
//
//   # comment (a '#' starts a comment anywhere on a line; blank lines are ignored)
//   # time_seconds  note  velocity  duration_seconds  [channel]
//   0.0    60  100  0.25
//   0.5    64   90  0.25   2
//
// One note a line, fields separated by spaces or tabs: the start in seconds (decimal point, e.g. 1.25;
// 0 or more), the MIDI note number 0 to 127, the velocity 1 to 127, the length in seconds (more than 0)
// and optionally the MIDI channel 1 to 16 (default 1). Each line becomes a note-on at its start and a
// note-off (velocity 64) at start + length; at one instant note-offs are sent before note-ons, so a
// note repeated right after itself sounds again. The transport runs at 120 beats per minute in 4/4.
#include "hosts/minihost/MidiSequence.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Minihost {

struct NoteListEntry {
    double start = 0.0;
    int note = 60;
    int velocity = 100;
    double duration = 0.0;
    int channel = 1;
};

class NoteList {
public:
    // One line: nothing for a blank or comment line, else the note. Throws Poco::SyntaxException with
    // the reason (without the line number) for a malformed line.
    static std::optional<NoteListEntry> parseLine(std::string_view line);

    // A whole list; errors name the source and the line ("notes.txt:3: ...").
    static std::vector<NoteListEntry> parse(std::string_view text, const std::string& sourceName);

    // Reads a file. Throws Poco::FileNotFoundException, or Poco::SyntaxException as parse().
    static std::vector<NoteListEntry> load(const std::string& path);

    static MidiSequence toSequence(const std::vector<NoteListEntry>& notes);
};

} // namespace Minihost
