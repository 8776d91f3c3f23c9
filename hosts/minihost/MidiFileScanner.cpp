/*
 * Rebuilds a MIDI file in memory after checking each length against the bytes really there.
 * MidiFileScanner::prepare validates the header, walks the chunks and gives the body of each MTrk
 * chunk to a TrackReader, which returns the cleaned events. The new file is put together after all
 * tracks have passed, so a fault anywhere yields an exception and no partial result. Within a
 * track, a single cursor moves through byte and skip, which hold the bounds checks.
 */
#include "hosts/minihost/MidiFileScanner.h"

#include <Poco/Exception.h>

#include <cstring>
#include <string>

namespace Minihost {

namespace {

// Pulses in one track stay well inside libsmf's int arithmetic.
constexpr int64_t kMaxTrackPulses = 0x3FFFFFFF;

// The casts come before the shifts: a uint8_t would be promoted to int, and a first byte of 0x80
// or more shifted by 24 would reach the sign bit.
uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t be16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

void putBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void putBe16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// The array type takes exactly four characters and their NUL; the NUL is not written.
void putTag(std::vector<uint8_t>& out, const char (&tag)[5])
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(tag[i]));
}

// Reads one track from front to back. It does not copy the input, so the bytes must outlive it,
// and as pos_ is not reset, one object serves one read.
class TrackReader {
public:
    TrackReader(const uint8_t* data, size_t size, int trackNumber) : data_(data), size_(size), track_(trackNumber) {}

    // The track's events up to and including its end-of-track event (added when missing). Every
    // delta time and length is written out in its shortest form: libsmf misreads a padded one
    // (a meta length of 0x80 0x00 ends the track there, dropping the events after it).
    std::vector<uint8_t> read()
    {
        std::vector<uint8_t> out;
        // Space for the input plus an added end-of-track event. This is a hint and no bound,
        // because an F7 event grows by one byte when it becomes FF 7F.
        out.reserve(size_ + 4);
        int runningStatus = 0;
        int64_t pulses = 0;
        while (pos_ < size_) {
            const size_t eventStart = pos_;
            const int64_t delta = quantity("delta time");
            // The sum is 64 bits wide and checked at each event; a delta has at most 28 bits, so
            // it cannot overflow before the check.
            pulses += delta;
            if (pulses > kMaxTrackPulses)
                fail("lasts too long");
            putQuantity(out, delta);
            const int status = byte("event");
            if (status == 0xFF) {
                const int type = byte("meta event");
                const int64_t length = quantity("meta event length");
                const size_t dataAt = pos_;
                // Skipping first proves that the data lies inside the track, so the append below
                // can copy without a check.
                skip(length, "meta event");
                // Meta events cancel running status as SysEx does: a data byte after one has no
                // status to run on (libsmf would read it as another meta event).
                runningStatus = 0;
                out.insert(out.end(), {0xFF, static_cast<uint8_t>(type)});
                putQuantity(out, length);
                append(out, dataAt, pos_);
                if (type == 0x2F)
                    return out; // end of track: whatever follows is not part of the track
                continue;
            }
            if (status == 0xF0 || status == 0xF7) {
                const int64_t length = quantity("SysEx length");
                const size_t dataAt = pos_;
                skip(length, "SysEx message");
                runningStatus = 0;
                // An escaped message (F7: a SysEx continuation or raw bytes), which libsmf cannot
                // read, is kept as a sequencer-specific meta event of the same content, which is not
                // played.
                if (status == 0xF7)
                    out.insert(out.end(), {0xFF, 0x7F});
                else
                    out.push_back(0xF0);
                putQuantity(out, length);
                append(out, dataAt, pos_);
                continue;
            }
            // FF, F0 and F7 were handled above, which leaves F1 to F6 and F8 to FE.
            if (status >= 0xF1)
                fail("holds a system message (" + hex(status) + ") a MIDI file cannot hold");
            // Points at the byte just read, which is the status or, under running status, the
            // first data byte. The copy thus keeps running status as the file had it.
            const size_t messageAt = pos_ - 1;
            int dataBytes;
            if (status >= 0x80) {
                runningStatus = status;
                dataBytes = length(status);
            } else {
                if (runningStatus == 0)
                    fail("has a data byte where an event must start (offset " + std::to_string(eventStart) + ")");
                // After 90 3C 64, an event starting with 3E runs on status 90: two data bytes, one
                // already read, so one is left.
                dataBytes = length(runningStatus) - 1; // the byte read was the first data byte
            }
            for (int i = 0; i < dataBytes; ++i)
                if (byte("channel message") >= 0x80)
                    fail("has a channel message with a bad data byte");
            append(out, messageAt, pos_);
        }
        // A delta time of zero, then the end-of-track event; reached when the input ran out
        // between events without one.
        out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
        return out;
    }

private:
    void append(std::vector<uint8_t>& out, size_t from, size_t to) const
    {
        out.insert(out.end(), data_ + from, data_ + to);
    }

    // A variable-length quantity in its shortest form.
    static void putQuantity(std::vector<uint8_t>& out, int64_t value)
    {
        // Collects groups of seven bits from the low end, then writes them from the high end, with
        // the top bit set on all but the last. 200 gives the groups 48 and 01 and is written 81
        // 48. Values come from quantity or are at most 28 bits wide, so four groups suffice.
        uint8_t bytes[5];
        int n = 0;
        do {
            bytes[n++] = static_cast<uint8_t>(value & 0x7F);
            value >>= 7;
        } while (value > 0 && n < 5);
        while (n > 1)
            out.push_back(static_cast<uint8_t>(bytes[--n] | 0x80));
        out.push_back(bytes[0]);
    }

    // Data bytes after the status: one for program change (Cn) and channel pressure (Dn), two for
    // the other channel messages.
    static int length(int status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

    static std::string hex(int v)
    {
        static const char digits[] = "0123456789ABCDEF";
        return std::string("0x") + digits[(v >> 4) & 15] + digits[v & 15];
    }

    // Being noreturn, it lets quantity end on a call to it without a return value.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw Poco::DataFormatException("track " + std::to_string(track_) + " " + what);
    }

    int byte(const char* what)
    {
        if (pos_ >= size_)
            fail(std::string("ends before its ") + what + " is complete");
        return data_[pos_++];
    }

    // A variable-length quantity: at most four bytes.
    int64_t quantity(const char* what)
    {
        // Each byte adds seven bits below the earlier ones: 81 48 gives 1, then 1 * 128 + 72 =
        // 200. A fourth byte that still has its top bit set is refused.
        int64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = byte(what);
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        fail(std::string("has a malformed ") + what);
    }

    void skip(int64_t count, const char* what)
    {
        // Compared with the bytes that remain, which cannot wrap because pos_ does not pass size_.
        if (count > static_cast<int64_t>(size_ - pos_))
            fail(std::string("has a ") + what + " longer than the track");
        pos_ += static_cast<size_t>(count);
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    int track_;
};

} // namespace

std::vector<uint8_t> MidiFileScanner::prepare(const std::vector<uint8_t>& file)
{
    const uint8_t* data = file.data();
    const size_t size = file.size();
    // 14 bytes are the tag, the length and the six bytes of header fields, so the fixed offsets
    // read below are inside the file.
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        throw Poco::DataFormatException("no MIDI file header");
    const uint32_t headerLength = be32(data + 4);
    // A header longer than six bytes is accepted and its extra bytes are passed over. The
    // subtraction cannot wrap, as size is at least 14 here.
    if (headerLength < 6 || headerLength > size - 8)
        throw Poco::DataFormatException("malformed MIDI file header");
    // The track count at offset 10 is not read; the rebuilt header gets the number of tracks
    // found.
    const uint16_t format = be16(data + 8);
    const uint16_t division = be16(data + 12);
    if (format == 2)
        throw Poco::DataFormatException("format 2 (independent sequences), which is not supported: only formats 0 and 1 are");
    if (format > 2)
        throw Poco::DataFormatException("unknown MIDI file format " + std::to_string(format));
    // The top bit marks SMPTE timing; without it the field is the number of pulses per quarter
    // note.
    if (division & 0x8000)
        throw Poco::DataFormatException("timed in SMPTE frames, which is not supported");
    if (division == 0)
        throw Poco::DataFormatException("zero pulses per quarter note");

    std::vector<std::vector<uint8_t>> tracks;
    size_t pos = 8 + headerLength;
    // pos stays at or below size, because each chunk is checked before it is stepped over. Fewer
    // than eight bytes at the end cannot hold a chunk header and are ignored.
    while (size - pos >= 8) {
        const uint32_t length = be32(data + pos + 4);
        if (length > size - pos - 8)
            throw Poco::DataFormatException("cut short: a chunk runs past the end of the file");
        if (std::memcmp(data + pos, "MTrk", 4) == 0)
            tracks.push_back(TrackReader(data + pos + 8, length, static_cast<int>(tracks.size()) + 1).read());
        pos += 8 + length;
    }
    if (tracks.empty())
        throw Poco::DataFormatException("holds no tracks");
    // The header stores the count in 16 bits, and the cast below would cut a larger one.
    if (tracks.size() > 0xFFFF)
        throw Poco::DataFormatException("holds too many tracks");

    const uint16_t count = static_cast<uint16_t>(tracks.size());
    // Format 0 means a single track, so a file that claims it but holds several is relabelled as
    // format 1.
    const uint16_t outFormat = format == 0 && count > 1 ? 1 : format;
    // The exact output size: one track of 20 bytes gives 14 + 8 + 20 = 42.
    size_t total = 14;
    for (const auto& track : tracks)
        total += 8 + track.size();
    std::vector<uint8_t> out;
    out.reserve(total);
    putTag(out, "MThd");
    putBe32(out, 6);
    putBe16(out, outFormat);
    putBe16(out, count);
    putBe16(out, division);
    for (const auto& track : tracks) {
        putTag(out, "MTrk");
        putBe32(out, static_cast<uint32_t>(track.size()));
        out.insert(out.end(), track.begin(), track.end());
    }
    return out;
}

} // namespace Minihost
