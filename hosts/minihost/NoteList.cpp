/*
 * Turns hand-written note text into a time-ordered list of MIDI messages. The path runs from load,
 * which reads the whole file, to parse, which cuts the text into lines and has parseLine check
 * each one; toSequence is a separate second step that expands the notes into note-ons and
 * note-offs and sorts them. Nothing is kept between calls. The first malformed line ends the parse
 * with an exception, and toSequence does no range checks itself, so it relies on entries within
 * the ranges parseLine enforces.
 */
#include "hosts/minihost/NoteList.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace Minihost {

namespace {

// The fields are views into the line, so they are valid only as long as the caller's text. A
// carriage return counts as a separator, which lets files with CRLF line ends parse.
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

double parseSeconds(std::string_view field, const char* what)
{
    double value = 0.0;
    // from_chars ignores the locale, so the decimal sign is a point everywhere. The fixed format
    // takes no exponent: "1e3" stops at the "e", and the check for a fully consumed field refuses
    // it. "inf" and "nan" do parse, hence the isfinite test.
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value,
                                     std::chars_format::fixed);
    if (ec != std::errc() || end != field.data() + field.size() || !std::isfinite(value))
        throw Poco::SyntaxException(std::string(what) + " must be a number of seconds, got \"" +
                                    std::string(field) + "\"");
    if (value < 0.0 || value > kMaxRenderSeconds)
        throw Poco::SyntaxException(std::string(what) + " must be 0 to 86400 seconds, got " + std::string(field));
    return value;
}

int parseInteger(std::string_view field, const char* what, int low, int high)
{
    int value = 0;
    // Reading stops at the first character that is no digit, so "60.5" leaves ".5" over and is
    // refused; a number too big for an int sets ec.
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size() || value < low || value > high)
        throw Poco::SyntaxException(std::string(what) + " must be a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", got \"" + std::string(field) + "\"");
    return value;
}

// Times on a nanosecond grid, so that a note-off at 0.1 + 0.2 meets a note-on written as 0.3.
double onGrid(double seconds)
{
    // toSequence compares times for exact equality, so both ends of a note must pass through here.
    // 0.1 + 0.2 is slightly above 0.3 in binary; scaled and rounded it becomes 300000000, the same
    // as 0.3.
    return std::round(seconds * 1e9) / 1e9;
}

} // namespace

std::optional<NoteListEntry> NoteList::parseLine(std::string_view line)
{
    // Cut before the split, so words in a trailing comment don't count as fields.
    if (size_t hash = line.find('#'); hash != std::string_view::npos)
        line = line.substr(0, hash);
    const std::vector<std::string_view> fields = splitFields(line);
    if (fields.empty())
        return std::nullopt;
    if (fields.size() < 4 || fields.size() > 5)
        throw Poco::SyntaxException("expected \"time note velocity duration [channel]\", got " +
                                    std::to_string(fields.size()) + " field(s)");
    NoteListEntry entry;
    entry.start = parseSeconds(fields[0], "the time");
    entry.note = parseInteger(fields[1], "the note", 0, 127);
    entry.velocity = parseInteger(fields[2], "the velocity", 1, 127);
    entry.duration = parseSeconds(fields[3], "the duration");
    // parseSeconds lets 0 through because it is a valid start, so the duration needs its own test.
    if (entry.duration <= 0.0)
        throw Poco::SyntaxException("the duration must be more than 0 seconds");
    // Each value is within the limit alone, but the sum may not be: 86000 + 1000 passes 86400.
    if (entry.start + entry.duration > kMaxRenderSeconds)
        throw Poco::SyntaxException("the note ends later than a render may (one day)");
    if (fields.size() == 5)
        entry.channel = parseInteger(fields[4], "the channel", 1, 16);
    return entry;
}

std::vector<NoteListEntry> NoteList::parse(std::string_view text, const std::string& sourceName)
{
    std::vector<NoteListEntry> notes;
    int lineNumber = 0;
    size_t pos = 0;
    // The <= gives text ending in a newline one last empty line, which parseLine answers with
    // nothing. pos then becomes size + 1 and the loop ends, also for empty text.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        try {
            if (auto entry = parseLine(text.substr(pos, end - pos)))
                notes.push_back(*entry);
        } catch (const Poco::SyntaxException& e) {
            throw Poco::SyntaxException(sourceName + ":" + std::to_string(lineNumber) + ": " + e.message());
        }
        pos = end + 1;
    }
    return notes;
}

std::vector<NoteListEntry> NoteList::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Poco::FileNotFoundException("cannot read the note list " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), path);
}

MidiSequence NoteList::toSequence(const std::vector<NoteListEntry>& notes)
{
    struct Keyed {
        TimedMidiEvent event;
        int rank; // note-offs first at one instant
        size_t order;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(notes.size() * 2);
    MidiSequence sequence;
    for (const NoteListEntry& n : notes) {
        // MIDI carries the channel as 0 to 15 in the low four bits of the status byte: channel 2
        // becomes 1, giving 0x91 for the note-on and 0x81 for the note-off.
        const uint8_t channel = static_cast<uint8_t>(n.channel - 1);
        TimedMidiEvent on{onGrid(n.start), {static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(n.note),
                                    static_cast<uint8_t>(n.velocity)}, 3};
        TimedMidiEvent off{onGrid(n.start + n.duration),
                           {static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(n.note), 64}, 3};
        keyed.push_back({on, 1, keyed.size()});
        keyed.push_back({off, 0, keyed.size()});
        // Entries may come in any time order and overlap, so the end is the latest note-off, not
        // the last one listed.
        sequence.endSeconds = std::max(sequence.endSeconds, off.seconds);
    }
    // With note 60 at 0.0 and again at 0.5, both 0.5 long, the first note's off and the second's
    // on share 0.5; rank puts the off first, or it would cut the new note. std::sort is not
    // stable, so order settles the remaining ties by list position.
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.event.seconds != b.event.seconds)
            return a.event.seconds < b.event.seconds;
        if (a.rank != b.rank)
            return a.rank < b.rank;
        return a.order < b.order;
    });
    sequence.events.reserve(keyed.size());
    for (const Keyed& k : keyed)
        sequence.events.push_back(k.event);
    return sequence;
}

} // namespace Minihost
