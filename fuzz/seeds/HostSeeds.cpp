// The seeds of the readers of what hosts hand over: MIDI files (the render host's guard), a block's
// host events, AAX chunks (written by the chunk writer itself) and the mini host's payloads.
#include "fuzz/seeds/SeedSupport.h"

#include "hosts/aax/AAX_CChunkDataParser.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KrvSeeds {

namespace {

std::string midiFile(int format, const std::vector<std::string>& tracks, int division = 96)
{
    std::string file = "MThd" + be(6, 4) + be(static_cast<std::uint32_t>(format), 2) +
                       be(static_cast<std::uint32_t>(tracks.size()), 2) + be(static_cast<std::uint32_t>(division), 2);
    for (const std::string& t : tracks)
        file += "MTrk" + be(static_cast<std::uint32_t>(t.size()), 4) + t;
    return file;
}

} // namespace

// ---- MIDI files ----

void midiSeeds()
{
    const std::string eot = bytes({0x00, 0xFF, 0x2F, 0x00});
    const std::string tempo = bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    const std::string meter = bytes({0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08});
    const std::string text = bytes({0x00, 0xFF, 0x01, 0x04, 'n', 'o', 't', 'e'});
    // Note on, then running status for the note-off (velocity 0) and a second note.
    const std::string notes = bytes({0x00, 0x90, 60, 100, 0x60, 60, 0, 0x00, 64, 90, 0x60, 0x80, 64, 64});
    const std::string controls = bytes({0x10, 0xB1, 7, 100, 0x10, 0xC1, 5, 0x10, 0xE1, 0x00, 0x40, 0x10, 0xD1, 30});
    const std::string sysex = bytes({0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    const std::string escaped = bytes({0x00, 0xF7, 0x02, 0xF8, 0xFA});
    seed("midi_guard", "format0", midiFile(0, {tempo + meter + notes + eot}));
    seed("midi_guard",
         "format1",
         midiFile(1, {tempo + meter + eot, text + notes + controls + eot, sysex + notes + eot}));
    seed("midi_guard",
         "meta-between-notes",
         midiFile(0, {bytes({0x00, 0x90, 60, 100}) + text + bytes({0x60, 0x80, 60, 0}) + eot}));
    seed("midi_guard",
         "escaped-and-unended",
         midiFile(1, {escaped + notes, controls + eot + bytes({0x00, 0x91, 1, 1})}));
}

// A block's host events: its length, the repeats, then frame (plus 16), status and data bytes.
void hostEventsSeeds()
{
    const auto event = [](int frame, int status, int d1, int d2) { return bytes({frame + 16, status, d1, d2}); };
    seed("host_events",
         "in-order",
         bytes({127, 0}) + event(0, 0x90, 60, 100) + event(10, 0xB0, 1, 64) + event(10, 0xE0, 0, 64) +
             event(100, 0x80, 60, 0));
    seed("host_events",
         "last-frame-first",
         bytes({255, 0}) + event(200, 0x80, 60, 0) + event(200, 0x80, 61, 0) + event(50, 0x90, 61, 90) +
             event(-5, 0x90, 60, 100) + event(239, 0xB0, 64, 0));
    // 1000 events eight times over: more than a piece carries.
    std::string burst = bytes({63, 7});
    for (int i = 0; i < 1000; ++i)
        burst += event(63 - i % 64, i % 3 == 0 ? 0xB0 : i % 3 == 1 ? 0x90 : 0x80, i % 128, 1 + i % 100);
    seed("host_events", "beyond-a-piece", burst);
}

// AAX chunk data (the bytes after the chunk header), written by the chunk writer itself.
void aaxChunkSeeds()
{
    auto data = [](AAX_CChunkDataParser& parser) {
        const int32_t size = parser.GetChunkDataSize();
        std::vector<char> record(kAaxChunkHeaderSize + static_cast<std::size_t>(size));
        auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
        chunk->fSize = size;
        parser.GetChunkData(chunk);
        return std::string(record.data() + kAaxChunkHeaderSize, static_cast<std::size_t>(size));
    };
    AAX_CChunkDataParser empty;
    seed("aax_chunk", "empty", data(empty));
    AAX_CChunkDataParser controls;
    controls.AddDouble("ctl0000", 0.5);
    controls.AddDouble("ctl0001", 1.0);
    controls.AddInt32("MasterBypassID", 1);
    controls.AddString("name", "Plinkette 2");
    seed("aax_chunk", "controls", data(controls));
}

// ---- The mini host's payloads: MIDI inputs, audio devices and configuration, NUL-separated ----

void miniHostSeeds()
{
    const auto three = [](const std::string& midi, const std::string& devices, const std::string& config) {
        return midi + std::string(1, '\0') + devices + std::string(1, '\0') + config;
    };
    seed("mini_host_exchange",
         "typical",
         three(R"(["Keyboard A", "Pads"])",
               R"([{"name":"Card","id":7,"sr":[44100,48000],"nout":8},{"name":"Out","id":2,"sr":[48000],"nout":2},)"
               R"({"id":7,"sr":[192000]}])",
               R"({"audioOut":7,"bufferSize":256,"firstChannel":2,"internalMidiIn":1,"sampleRate":48000,)"
               R"("tempo":96.5,"hostOwn":[1,"x"]})"));
    seed("mini_host_exchange",
         "wrong-types",
         three(R"([5, null, "Keys"])",
               R"([{"name":3,"id":"7","sr":"fast","nout":-4}])",
               R"({"audioOut":"7","bufferSize":"256","firstChannel":2.0,"sampleRate":[48000],"tempo":"nan"})"));
    seed("mini_host_exchange", "broken", three("[\"Keys\"", "[{\"name\":", "{\"tempo\":"));
}

} // namespace KrvSeeds
