// The render host's MIDI guard: what it hands on passes the guard again unchanged, and libsmf
// loads it with every channel event the guard kept (no assertion, no event dropped).
#include "FuzzSupport.h"

#include "hosts/minihost/MidiFileScanner.h"

#include <Poco/Exception.h>
#include <glib.h>
#include <smf.h>

#include <cstdint>
#include <vector>

namespace {

// The channel events of a file the guard made, counted by reading it as the standard says
// (running status only after channel events).
std::size_t channelEvents(const std::vector<std::uint8_t>& file)
{
    // MIDI files store chunk lengths with the high byte first, so the bytes 00 00 01 02 give 258.
    // The lambda checks no bounds itself; the loop below asks for eight readable bytes before it
    // calls it.
    auto be32 = [&](std::size_t p) {
        return (std::uint32_t(file[p]) << 24) | (std::uint32_t(file[p + 1]) << 16) | (std::uint32_t(file[p + 2]) << 8) |
               file[p + 3];
    };
    std::size_t count = 0;
    // Skips the header chunk: four bytes of type, four of length, then the body. A body of 6 bytes
    // puts the first track at 14.
    std::size_t pos = 8 + be32(4);
    while (pos + 8 <= file.size()) {
        // The chunk's type is not looked at: whatever follows the header is walked as a track.
        const std::size_t end = pos + 8 + be32(pos + 4);
        KRV_FUZZ_CHECK(end <= file.size(), "the guard's output has a chunk past its end");
        std::size_t p = pos + 8;
        int running = 0;
        // Reads a variable-length number at p and moves p past it: seven bits a byte, high bit set
        // while more follow, four bytes at most. 0x81 0x48 gives 1 * 128 + 72 = 200.
        auto quantity = [&] {
            std::uint64_t v = 0;
            for (int i = 0; i < 4; ++i) {
                KRV_FUZZ_CHECK(p < end, "the guard's output has a cut-off quantity");
                const std::uint8_t b = file[p++];
                v = (v << 7) | (b & 0x7F);
                if (!(b & 0x80))
                    return v;
            }
            KRV_FUZZ_CHECK(false, "the guard's output has a malformed quantity");
            return v;
        };
        while (p < end) {
            quantity();
            KRV_FUZZ_CHECK(p < end, "the guard's output has an event without status");
            const std::uint8_t status = file[p++];
            if (status == 0xFF) {
                // Steps over the meta event's type byte, which stands before its length.
                ++p;
                const std::uint64_t length = quantity();
                p += length;
                running = 0;
            } else if (status == 0xF0 || status == 0xF7) {
                const std::uint64_t length = quantity();
                p += length;
                running = 0;
            } else {
                int data = 0;
                if (status >= 0x80) {
                    running = status;
                    // The mask matches 0xC0 to 0xDF, program change and channel pressure, which
                    // carry one data byte; the others take two.
                    data = (status & 0xE0) == 0xC0 ? 1 : 2;
                } else {
                    KRV_FUZZ_CHECK(running != 0, "the guard kept a data byte without running status");
                    // Under running status the byte just read was already the first data byte, so
                    // one fewer is left to skip.
                    data = (running & 0xE0) == 0xC0 ? 0 : 1;
                }
                p += static_cast<std::size_t>(data);
                ++count;
            }
            KRV_FUZZ_CHECK(p <= end, "the guard's output has an event past its track");
        }
        pos = end;
    }
    return count;
}

void quietLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> file(data, data + size);
    std::vector<std::uint8_t> prepared;
    try {
        prepared = Minihost::MidiFileScanner::prepare(file);
    } catch (const Poco::DataFormatException&) {
        return 0; // refused with a reason
    }

    std::vector<std::uint8_t> again;
    try {
        again = Minihost::MidiFileScanner::prepare(prepared);
    } catch (const Poco::DataFormatException& e) {
        KRV_FUZZ_CHECK(false, "the guard refuses its own output");
    }
    KRV_FUZZ_CHECK(again == prepared, "the guard changes its own output");

    const std::size_t kept = channelEvents(prepared);
    // Set before the load, so that what libsmf logs through GLib's default handler does not flood
    // the run's output.
    g_log_set_default_handler(&quietLog, nullptr);
    smf_t* smf = smf_load_from_memory(prepared.data(), static_cast<int>(prepared.size()));
    KRV_FUZZ_CHECK(smf != nullptr, "libsmf does not load what the guard passed");
    std::size_t loaded = 0;
    smf_rewind(smf);
    while (smf_event_t* event = smf_get_next_event(smf)) {
        // Meta and system exclusive events start at 0xF0 or above and stay out of the count, as
        // channelEvents skips them too.
        if (event->midi_buffer_length >= 1 && event->midi_buffer[0] >= 0x80 && event->midi_buffer[0] < 0xF0)
            ++loaded;
    }
    smf_delete(smf);
    KRV_FUZZ_CHECK(loaded == kept, "libsmf loads other channel events than the guard kept");
    return 0;
}
