#include "hosts/minihost/MidiInput.h"

#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"
#include "tests/hosts/TestMidiFile.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Minihost::MidiInput;
using MinihostTest::TestMidiFile;

namespace {

TEST(MidiInput, ReadsChannelMessagesAtTheirTimesUnderTempoChanges)
{
    KrvTest::TempDir dir("midi-input");
    TestMidiFile file(96);
    file.tempo(0, 500000)           // 120 bpm
        .timeSignature(0, 3, 2)     // 3/4
        .note(48, 24, 60, 100)      // 0.25 s to 0.375 s
        .tempo(192, 1000000)        // 60 bpm from 1 s
        .message(192, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}) // SysEx: not sent
        .message(200, {0xC0, 5})    // program change: two bytes
        .message(230, {0xB0, 7, 90})
        .note(288, 96, 64, 80, 3)   // 2 s to 3 s, channel 4
        .endOfTrack(480);           // 4 s
    file.save(dir.file("in.mid"));

    const Minihost::MidiSequence seq = MidiInput::load(dir.file("in.mid"));
    const struct {
        double seconds;
        std::vector<int> bytes;
    } expected[] = {
        {0.25, {0x90, 60, 100}}, {0.375, {0x80, 60, 64}}, {1.0 + 8.0 / 96, {0xC0, 5}},
        {1.0 + 38.0 / 96, {0xB0, 7, 90}}, {2.0, {0x93, 64, 80}}, {3.0, {0x83, 64, 64}},
    };
    ASSERT_EQ(seq.events.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(seq.events[i].seconds, expected[i].seconds, 1e-9);
        ASSERT_EQ(seq.events[i].size, expected[i].bytes.size());
        for (size_t b = 0; b < expected[i].bytes.size(); ++b)
            EXPECT_EQ(seq.events[i].data[b], expected[i].bytes[b]);
    }
    EXPECT_NEAR(seq.endSeconds, 4.0, 1e-9);

    const auto atStart = seq.tempo.at(0.5);
    EXPECT_NEAR(atStart.bpm, 120.0, 1e-9);
    EXPECT_EQ(atStart.numerator, 3);
    EXPECT_EQ(atStart.denominator, 4);
    const auto later = seq.tempo.at(2.5);
    EXPECT_NEAR(later.bpm, 60.0, 1e-9);
    EXPECT_NEAR(later.ppq, 3.5, 1e-9);
    EXPECT_NEAR(later.barStartPpq, 3.0, 1e-9);
}

// A file of one header and the given track chunks, their lengths as stated.
std::string midiFile(const std::vector<std::string>& tracks, int division = 96)
{
    std::string file("MThd\0\0\0\6\0\1", 10);
    file += static_cast<char>(0);
    file += static_cast<char>(tracks.size());
    file += static_cast<char>(division >> 8);
    file += static_cast<char>(division & 0xFF);
    for (const std::string& t : tracks) {
        file += "MTrk";
        for (int shift = 24; shift >= 0; shift -= 8)
            file += static_cast<char>((t.size() >> shift) & 0xFF);
        file += t;
    }
    return file;
}

std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

TEST(MidiInput, RefusesFilesThatAreNotWellFormedStandardMidiFiles)
{
    KrvTest::TempDir dir("midi-input");
    const std::string eot = bytes({0x00, 0xFF, 0x2F, 0x00});
    const std::string goodTrack = bytes({0x00, 0x90, 60, 100, 0x60, 0x80, 60, 64}) + eot;
    std::string cutShort = midiFile({goodTrack});
    cutShort.resize(cutShort.size() - 3);

    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"text", "this is not a MIDI file\n", "no MIDI file header"},
        {"empty", "", "no MIDI file header"},
        {"chunk past the end of the file", cutShort, "cut short"},
        {"no tracks", midiFile({}), "holds no tracks"},
        {"SMPTE timing", midiFile({goodTrack}, 0xE728), "SMPTE"},
        {"event cut short by the track end", midiFile({bytes({0x00, 0x90, 60})}), "ends before its channel message is complete"},
        {"data byte without status", midiFile({bytes({0x00, 60, 100}) + eot}), "data byte"},
        {"bad data byte", midiFile({bytes({0x00, 0x90, 60, 0x90}) + eot}), "bad data byte"},
        {"meta event longer than its track", midiFile({bytes({0x00, 0xFF, 0x01, 0x7F, 'a'})}), "meta event longer"},
        {"SysEx longer than its track", midiFile({bytes({0x00, 0xF0, 0x7F, 0x00})}), "SysEx message longer"},
        {"five-byte delta time", midiFile({bytes({0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 100}) + eot}),
         "malformed delta time"},
        {"system message in a track", midiFile({bytes({0x00, 0xF8}) + eot}), "system message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinihostTest::writeText(dir.file("bad.mid"), c.content);
        try {
            MidiInput::load(dir.file("bad.mid"));
            ADD_FAILURE() << "accepted";
        } catch (const Poco::DataFormatException& e) {
            EXPECT_NE(e.message().find("is not a readable standard MIDI file"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
        }
    }
    EXPECT_THROW(MidiInput::load(dir.file("missing.mid")), Poco::FileNotFoundException);
}

// Meta events and SysEx messages (F0 and F7) cancel running status. A data byte after one must not
// reach libsmf, which would read the rest of the track as an invented meta event (ending the
// process on an assertion, or dropping the note-off that follows); a format-2 file, which libsmf
// does not read either, is refused the same way. The render host fails with the reason and never aborts.
TEST(MidiInput, RefusesRunningStatusAfterMetaOrSysExAndFormatTwo)
{
    KrvTest::TempDir dir("midi-input");
    const std::string eot = bytes({0x00, 0xFF, 0x2F, 0x00});
    const std::string noteOn = bytes({0x00, 0x90, 60, 100});
    // The note-off relies on the note-on's running status across the event in between.
    const std::string runningNoteOff = bytes({0x60, 60, 0});
    std::string formatTwo = midiFile({noteOn + bytes({0x60, 0x80, 60, 0}) + eot});
    formatTwo[9] = 2;

    const struct {
        const char* name;
        std::string content;
        const char* reason;
    } cases[] = {
        {"after a meta event", midiFile({noteOn + bytes({0x00, 0xFF, 0x01, 0x02, 'h', 'i'}) + runningNoteOff + eot}),
         "data byte where an event must start"},
        {"after an end-less text meta event",
         midiFile({noteOn + bytes({0x00, 0xFF, 0x06, 0x00}) + runningNoteOff + eot}), "data byte where an event must start"},
        {"after SysEx", midiFile({noteOn + bytes({0x00, 0xF0, 0x02, 0x7E, 0xF7}) + runningNoteOff + eot}),
         "data byte where an event must start"},
        {"after an escaped message", midiFile({noteOn + bytes({0x00, 0xF7, 0x01, 0xF8}) + runningNoteOff + eot}),
         "data byte where an event must start"},
        {"format 2", formatTwo, "format 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MinihostTest::writeText(dir.file("bad.mid"), c.content);
        try {
            MidiInput::load(dir.file("bad.mid"));
            ADD_FAILURE() << "accepted";
        } catch (const Poco::DataFormatException& e) {
            EXPECT_NE(e.message().find("is not a readable standard MIDI file"), std::string::npos) << e.message();
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
        }
        const MinihostTest::RunResult run =
            MinihostTest::runMinihost({"render", TEST_SYNTH_SO, dir.file("bad.mid"), dir.file("out.wav")});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }

    // The same events with the status written out load whole: the note ends.
    MinihostTest::writeText(dir.file("good.mid"),
                            midiFile({noteOn + bytes({0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x60, 0x90, 60, 0}) + eot}));
    const Minihost::MidiSequence seq = MidiInput::load(dir.file("good.mid"));
    ASSERT_EQ(seq.events.size(), 2u);
    EXPECT_EQ(seq.events[1].data[2], 0);
    EXPECT_NEAR(seq.events[1].seconds, 0.5, 1e-9);
}

// Delta times and lengths padded with 0x80 bytes are legal; libsmf misreads a padded meta length
// and would drop the rest of the track, so the copy it reads has every quantity in its shortest form.
TEST(MidiInput, PaddedQuantitiesLoseNoEvent)
{
    KrvTest::TempDir dir("midi-input");
    MinihostTest::writeText(dir.file("in.mid"),
                            midiFile({bytes({0x00, 0xFF, 0x7F, 0x80, 0x00,           // empty meta, padded length
                                             0x80, 0x00, 0x90, 60, 100,               // padded delta
                                             0x60, 0xF0, 0x80, 0x02, 0x7E, 0xF7,      // SysEx, padded length
                                             0x00, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00})}));
    const Minihost::MidiSequence seq = MidiInput::load(dir.file("in.mid"));
    ASSERT_EQ(seq.events.size(), 2u);
    EXPECT_EQ(seq.events[0].data[0], 0x90);
    EXPECT_EQ(seq.events[1].data[0], 0x80);
    EXPECT_NEAR(seq.events[1].seconds, 0.5, 1e-9);
}

TEST(MidiInput, PlaysATrackThatLacksItsEndOfTrackEvent)
{
    // Running status, an escaped message (not played), and bytes after the end of a second track,
    // which are not part of it.
    KrvTest::TempDir dir("midi-input");
    MinihostTest::writeText(dir.file("in.mid"),
                            midiFile({bytes({0x00, 0xF7, 0x02, 0xF8, 0xFA, 0x00, 0x90, 60, 100, 0x60, 60, 0}),
                                      bytes({0x30, 0xC1, 7, 0x00, 0xFF, 0x2F, 0x00, 0x00, 0x91, 1, 1})}));
    const Minihost::MidiSequence seq = MidiInput::load(dir.file("in.mid"));
    ASSERT_EQ(seq.events.size(), 3u);
    EXPECT_EQ(seq.events[0].data[0], 0x90);
    EXPECT_NEAR(seq.events[1].seconds, 0.25, 1e-9);
    EXPECT_EQ(seq.events[1].data[0], 0xC1);
    EXPECT_NEAR(seq.events[2].seconds, 0.5, 1e-9);
    EXPECT_EQ(seq.events[2].data[2], 0);
}

} // namespace
