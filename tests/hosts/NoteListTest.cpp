/*
 * Checks how note list text is read and turned into MIDI events. One group of tests feeds single
 * lines to parseLine, which gives a note, nothing for a line without one, or a syntax exception
 * with a reason. The other group passes whole texts through parse and then toSequence, and looks
 * at the order, bytes and times of the events. No plug-in or audio is involved.
 */
#include "hosts/minihost/NoteList.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

using Minihost::NoteList;
using Minihost::NoteListEntry;

namespace {

struct GoodLine {
    const char* line;
    NoteListEntry expected;
};

TEST(NoteListLine, ReadsNotesWithOptionalChannelAndComments)
{
    // Expected values are start, note, velocity, duration and channel, with channel 1 where the
    // line gives none. The last case ends at 86399 + 1 = 86400 s, exactly one day, and is still
    // accepted.
    const GoodLine cases[] = {
        {"0 60 100 0.5", {0.0, 60, 100, 0.5, 1}},
        {"  1.25\t64  1 0.001 16  ", {1.25, 64, 1, 0.001, 16}},
        {"0.5 0 127 2 # accent", {0.5, 0, 127, 2.0, 1}},
        {"3 127 64 .25 2\r", {3.0, 127, 64, 0.25, 2}},
        {"86399 60 100 1", {86399.0, 60, 100, 1.0, 1}},
    };
    for (const GoodLine& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = NoteList::parseLine(c.line);
        ASSERT_TRUE(entry.has_value());
        EXPECT_DOUBLE_EQ(entry->start, c.expected.start);
        EXPECT_EQ(entry->note, c.expected.note);
        EXPECT_EQ(entry->velocity, c.expected.velocity);
        EXPECT_DOUBLE_EQ(entry->duration, c.expected.duration);
        EXPECT_EQ(entry->channel, c.expected.channel);
    }
}

TEST(NoteListLine, BlankAndCommentLinesHoldNoNote)
{
    // The last line holds a well-formed note behind the #, which must not be read.
    for (const char* line : {"", "   ", "\t\r", "# time note velocity duration", "   # 0 60 100 1"})
        EXPECT_FALSE(NoteList::parseLine(line).has_value()) << line;
}

TEST(NoteListLine, RejectsMalformedLinesWithTheReason)
{
    struct BadLine {
        const char* line;
        const char* reason;
    };
    // Each reason is a fragment of the message, enough to tell which field was blamed. In the "one
    // day" case both numbers are acceptable alone, but 86399.5 + 1 passes 86400 s.
    const BadLine cases[] = {
        {"0 60 100", "field"},
        {"0 60 100 0.5 1 9", "field"},
        {"x 60 100 0.5", "time"},
        {"0,5 60 100 0.5", "time"}, // a comma is no decimal point, whatever the locale
        {"-1 60 100 0.5", "time"},
        {"+1 60 100 0.5", "time"},
        {"1e2 60 100 0.5", "time"},
        {"nan 60 100 0.5", "time"},
        {"inf 60 100 0.5", "time"},
        {"90000 60 100 0.5", "time"},
        {"0 128 100 0.5", "note"},
        {"0 -1 100 0.5", "note"},
        {"0 60.5 100 0.5", "note"},
        {"0 C4 100 0.5", "note"},
        {"0 60 0 0.5", "velocity"},
        {"0 60 128 0.5", "velocity"},
        {"0 60 100 0", "duration"},
        {"0 60 100 -0.5", "duration"},
        {"86399.5 60 100 1", "one day"},
        {"0 60 100 0.5 0", "channel"},
        {"0 60 100 0.5 17", "channel"},
    };
    for (const BadLine& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            NoteList::parseLine(c.line);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test too.
            ADD_FAILURE() << "accepted";
        } catch (const Poco::SyntaxException& e) {
            EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
        }
    }
}

TEST(NoteList, ErrorsNameTheSourceAndLine)
{
    try {
        NoteList::parse("# demo\n0 60 100 0.5\n0.5 61 100\n", "phrase.txt");
        FAIL() << "accepted";
    } catch (const Poco::SyntaxException& e) {
        EXPECT_EQ(e.message().rfind("phrase.txt:3: ", 0), 0u) << e.message();
    }
    EXPECT_THROW(NoteList::load("/nonexistent/notes.txt"), Poco::FileNotFoundException);
}

TEST(NoteList, BecomesNoteOnAndOffPairsInTimeOrder)
{
    // Given in reverse time order to show the sorting. Channel 2 becomes the low bits of the
    // status byte, 0x91 and 0x81, and releases carry velocity 64.
    const auto notes = NoteList::parse("1.0 64 90 0.5 2\n0.0 60 100 0.25\n", "n");
    const Minihost::MidiSequence seq = NoteList::toSequence(notes);
    ASSERT_EQ(seq.events.size(), 4u);
    const struct {
        double seconds;
        uint8_t status, note, velocity;
    } expected[] = {{0.0, 0x90, 60, 100}, {0.25, 0x80, 60, 64}, {1.0, 0x91, 64, 90}, {1.5, 0x81, 64, 64}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(seq.events[i].seconds, expected[i].seconds);
        EXPECT_EQ(seq.events[i].size, 3);
        EXPECT_EQ(seq.events[i].data[0], expected[i].status);
        EXPECT_EQ(seq.events[i].data[1], expected[i].note);
        EXPECT_EQ(seq.events[i].data[2], expected[i].velocity);
    }
    // The end is the last release, 1.0 + 0.5 s.
    EXPECT_DOUBLE_EQ(seq.endSeconds, 1.5);
}

TEST(NoteList, ARepeatedNoteIsReleasedBeforeItSoundsAgain)
{
    // 0.1 + 0.2 is not 0.3 in binary: the release must still come first.
    const auto seq = NoteList::toSequence(NoteList::parse("0.3 60 100 0.2\n0.1 60 100 0.2\n", "n"));
    ASSERT_EQ(seq.events.size(), 4u);
    EXPECT_EQ(seq.events[0].data[0], 0x90);
    EXPECT_EQ(seq.events[1].data[0], 0x80);
    EXPECT_EQ(seq.events[2].data[0], 0x90);
    // In doubles 0.1 + 0.2 comes out slightly above 0.3, so sorting the raw times would put the
    // release after the new note-on and cut that note off. The two events share one time, with the
    // release first.
    EXPECT_EQ(seq.events[1].seconds, seq.events[2].seconds);
    EXPECT_EQ(seq.events[3].data[0], 0x80);
}

} // namespace
