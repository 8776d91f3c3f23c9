/*
 * Loads a standard MIDI file into a MidiSequence: tempo changes, channel messages with their times
 * in seconds, and the time of the last event. MidiInput::load reads the whole file, has
 * MidiFileScanner rebuild it and gives that copy to libsmf, while SmfLogCapture listens for
 * complaints. Problems with the content are thrown as Poco::DataFormatException with the path in
 * the text.
 */
#include "hosts/minihost/MidiInput.h"

#include "hosts/minihost/MidiFileScanner.h"

#include <Poco/Exception.h>
#include <glib.h>
#include <smf.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace Minihost {

namespace {

// A MIDI file this large is taken as something else.
constexpr std::uintmax_t kMaxFileSize = 64u << 20;

// libsmf reports its reasons through GLib's log; while it reads, collect them for our own message
// instead of letting them reach the terminal. It also reads on past what it complains about (dropping
// the rest of a track, for one): any warning it gives fails the file.
class SmfLogCapture {
public:
    // GLib's default handler is global to the process, so the old one is kept and put back by the
    // destructor. Copying is ruled out because GLib holds this object's address.
    SmfLogCapture() { previous_ = g_log_set_default_handler(&SmfLogCapture::handler, this); }
    ~SmfLogCapture() { g_log_set_default_handler(previous_, nullptr); }
    SmfLogCapture(const SmfLogCapture&) = delete;
    SmfLogCapture& operator=(const SmfLogCapture&) = delete;

    // The first warning, or empty.
    const std::string& firstWarning() const { return first_; }

private:
    static void handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        auto* capture = static_cast<SmfLogCapture*>(self);
        // level is a set of bits that may carry extra flags, so it is masked and not compared.
        const int serious = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING;
        if ((level & serious) && capture->first_.empty())
            capture->first_ = message && *message ? message : "unreadable";
    }

    GLogFunc previous_ = nullptr;
    std::string first_;
};

struct SmfDeleter {
    void operator()(smf_t* smf) const { smf_delete(smf); }
};

// Accepts a message whose length is exactly what its status calls for, counting the status byte:
// C0 3 needs 2 bytes, 90 3C 64 needs 3.
bool isChannelMessage(const smf_event_t* event)
{
    const int length = event->midi_buffer_length;
    if (length < 1 || length > 3)
        return false;
    const uint8_t status = event->midi_buffer[0];
    if (status < 0x80 || status >= 0xF0)
        return false; // metadata, SysEx, system common and real-time messages are not sent
    const int expected = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    return length == expected;
}

} // namespace

MidiSequence MidiInput::load(const std::string& path)
{
    // The error_code overloads report trouble through ec, so the file system calls here do not
    // throw.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw Poco::FileNotFoundException("cannot read the MIDI file " + path + ": no such file");
    const auto bad = [&](const std::string& reason) {
        return Poco::DataFormatException(path + " is not a readable standard MIDI file (" + reason + ")");
    };
    if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxFileSize)
        throw bad("larger than 64 MiB");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> raw{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that could not be opened has its fail bit set without the end-of-file bit and is
    // caught here.
    if (!in && !in.eof())
        throw Poco::ReadFileException("cannot read the MIDI file " + path);

    std::vector<uint8_t> bytes;
    try {
        bytes = MidiFileScanner::prepare(raw);
    } catch (const Poco::DataFormatException& e) {
        // The scanner does not know the path, so its reason is wrapped in a message that names the
        // file.
        throw bad(e.message());
    }

    // Must exist before the load to catch its warnings. It is also declared before smf, so it is
    // still in place when smf is deleted.
    SmfLogCapture log;
    std::unique_ptr<smf_t, SmfDeleter> smf(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
    if (!smf || !log.firstWarning().empty())
        throw bad(log.firstWarning().empty() ? "unreadable" : log.firstWarning());
    if (smf->ppqn <= 0)
        throw bad("no pulses per quarter note");

    MidiSequence sequence;
    for (int i = 0;; ++i) {
        const smf_tempo_t* t = smf_get_tempo_by_number(smf.get(), i);
        if (!t)
            break;
        // A tempo of zero would divide by zero in the bpm below.
        if (t->microseconds_per_quarter_note <= 0)
            continue;
        TempoMap::Change change;
        change.seconds = t->time_seconds;
        // With 480 pulses per quarter note, pulse 960 is at quarter 2.0. A quarter of 500000
        // microseconds gives 60e6 / 500000 = 120 bpm.
        change.ppq = static_cast<double>(t->time_pulses) / smf->ppqn;
        change.bpm = 60.0e6 / t->microseconds_per_quarter_note;
        change.numerator = t->numerator > 0 ? t->numerator : 4;
        change.denominator = t->denominator > 0 ? t->denominator : 4;
        sequence.tempo.add(change);
    }

    smf_rewind(smf.get());
    // libsmf hands out the events of all tracks merged by time, so the sequence needs no sorting.
    while (smf_event_t* event = smf_get_next_event(smf.get())) {
        if (!std::isfinite(event->time_seconds) || event->time_seconds > kMaxRenderSeconds)
            throw Poco::DataFormatException(path + " lasts longer than a render may (one day)");
        // Taken before the filter, so metadata counts too: an end-of-track event after the last
        // note extends the sequence.
        sequence.endSeconds = std::max(sequence.endSeconds, event->time_seconds);
        if (!isChannelMessage(event))
            continue;
        TimedMidiEvent e;
        e.seconds = event->time_seconds;
        e.size = static_cast<uint8_t>(event->midi_buffer_length);
        // isChannelMessage has limited the size to 2 or 3 bytes.
        for (int b = 0; b < e.size; ++b)
            e.data[b] = event->midi_buffer[b];
        sequence.events.push_back(e);
    }
    return sequence;
}

} // namespace Minihost
