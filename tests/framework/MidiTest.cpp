/*
 * Tests MIDI handling from raw bytes up to bounded queues. A recording processor turns decoded
 * messages into text for comparison, and lists of events are read through a source, merged by an
 * aggregator, or filled and swapped by a generator. The later tests concern what may be thrown
 * away when too many events pile up: MidiKeepRule classifies and compacts events,
 * BoundedMidiEvents makes room or refuses, and a generator with a carry holds events for later
 * lists. Most of those checks compare status and data bytes as tuples, so order matters as much as
 * content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/midi/BoundedMidiEvents.h"
#include "framework/midi/MidiControllerName.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/midi/MidiEventsProcessor.h"
#include "framework/midi/MidiKeepRule.h"
#include "support/MidiEvents.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using namespace Sunfold;
using KrvTest::EventList;

namespace {

// Records every call as text.
class RecordingProcessor : public MidiEventsProcessor {
public:
    // Kept in call order and compared whole, so an extra or missing callback fails a test just as
    // a wrong value does.
    std::vector<std::string> calls;

    void noteOn(uint8_t c, uint8_t n, uint8_t v) override { log("noteOn", c, n, v); }
    void noteOff(uint8_t c, uint8_t n, uint8_t v) override { log("noteOff", c, n, v); }
    void allNotesOff(uint8_t c) override { calls.push_back("allNotesOff " + std::to_string(c)); }
    void programChange(uint8_t c, uint8_t p) override { calls.push_back("program " + std::to_string(c) + " " + std::to_string(p)); }
    void modWheel(uint8_t c, float v) override { logf("modWheel", c, v); }
    // The pedal position arrives as a bool, so the threshold has been applied before this handler
    // runs; the decode table pins it between 63 and 64.
    void sustainPedal(uint8_t c, bool d) override { calls.push_back("sustain " + std::to_string(c) + (d ? " down" : " up")); }
    void volume(uint8_t c, float v) override { logf("volume", c, v); }
    void pan(uint8_t c, float v) override { logf("pan", c, v); }
    void pitchBend(uint8_t c, float v) override { logf("pitchBend", c, v); }
    void polyPressure(uint8_t c, uint8_t n, uint8_t v) override { log("polyPressure", c, n, v); }
    void channelPressure(uint8_t c, uint8_t v) override { calls.push_back("channelPressure " + std::to_string(c) + " " + std::to_string(v)); }

private:
    // The int parameters make the uint8_t arguments print as numbers; streamed as characters they
    // would be unreadable.
    void log(const char* what, int a, int b, int c)
    {
        calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    // Six decimals are enough to tell neighbouring 7-bit values apart and to show 64/127 as
    // 0.503937, but rounded text cannot prove a float exact. PitchBendEndsAndCentreAreExact
    // compares the floats themselves for that reason.
    void logf(const char* what, int c, float v)
    {
        char text[64];
        snprintf(text, sizeof text, "%s %d %.6f", what, c, v);
        calls.push_back(text);
    }
};

// One raw message and the calls it must cause. An empty expected list means the message must be
// ignored without any callback.
struct DecodeCase {
    uint8_t bytes[3];
    std::vector<std::string> expected;
};

} // namespace

TEST(MidiDecoder, DecodesEachMessageKind)
{
    // The high nibble of the status selects the kind and the low nibble the channel: 0x92 is a
    // note-on for channel 2. Pitch bend sends its low seven bits first, so 0x00, 0x40 is 0x40 << 7
    // = 8192, the centre. Controllers scale by 127, so pan 64 gives 0.503937 and not 0.5. In the
    // last row 0xBC & 0x7F is 60 and 0xE4 & 0x7F is 100.
    const DecodeCase cases[] = {
        {{0x92, 60, 100}, {"noteOn 2 60 100"}},
        {{0x92, 60, 0}, {"noteOff 2 60 0"}}, // velocity-0 note-on
        {{0x85, 61, 33}, {"noteOff 5 61 33"}},
        {{0xA1, 62, 70}, {"polyPressure 1 62 70"}},
        {{0xC3, 12, 0}, {"program 3 12"}},
        {{0xDF, 90, 0}, {"channelPressure 15 90"}},
        {{0xE0, 0x00, 0x40}, {"pitchBend 0 0.500000"}},
        {{0xE0, 0x7F, 0x7F}, {"pitchBend 0 1.000000"}},
        {{0xE0, 0x00, 0x00}, {"pitchBend 0 0.000000"}},
        {{0xB0, 1, 127}, {"modWheel 0 1.000000"}},
        {{0xB4, 7, 0}, {"volume 4 0.000000"}},
        {{0xB0, 10, 64}, {"pan 0 0.503937"}},
        {{0xB0, 64, 63}, {"sustain 0 up"}},
        {{0xB0, 64, 64}, {"sustain 0 down"}},
        {{0xB9, 120, 0}, {"allNotesOff 9"}},
        {{0xB9, 123, 0}, {"allNotesOff 9"}},
        {{0xB0, 121, 0}, {}}, // reset controllers: not handled
        {{0xF8, 0, 0}, {}}, // clock
        {{0x40, 0, 0}, {}}, // a data byte where a status should be
        {{0x90, 0xBC, 0xE4}, {"noteOn 0 60 100"}}, // data bytes masked to 7 bits
    };
    for (const auto& c : cases) {
        // A new processor per row keeps the calls of one message out of the next comparison.
        RecordingProcessor p;
        p.processMidiMessage(c.bytes);
        EXPECT_EQ(p.calls, c.expected) << "status " << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
    }
}

// One linear scale cannot meet all three values: 8192 / 16383 is about 0.50003, while dividing by
// 16384 would leave the top, 16383, just short of 1. A change to the scaling must keep both halves
// in mind.
TEST(MidiDecoder, PitchBendEndsAndCentreAreExact)
{
    struct Bend : MidiEventsProcessor {
        // Starts outside the 0 to 1 range, so a callback that never comes cannot pass for a
        // result.
        float last = -1;
        void pitchBend(uint8_t, float v) override { last = v; }
    } p;
    const uint8_t centre[3] = {0xE0, 0x00, 0x40}, top[3] = {0xE0, 0x7F, 0x7F}, bottom[3] = {0xE0, 0, 0};
    p.processMidiMessage(centre);
    EXPECT_EQ(p.last, 0.5f);
    p.processMidiMessage(top);
    EXPECT_EQ(p.last, 1.0f);
    p.processMidiMessage(bottom);
    EXPECT_EQ(p.last, 0.0f);
}

TEST(MidiControllerName, NamesKnownControllersOnly)
{
    EXPECT_EQ(midiControllerName(1), "1 - Mod Wheel");
    EXPECT_EQ(midiControllerName(64), "64 - Sustain");
    EXPECT_EQ(midiControllerName(97), "97 - Data-");
    EXPECT_EQ(midiControllerName(3), "");
    // Controller numbers end at 127, so 255 checks that a number beyond that range is answered
    // like an unnamed one.
    EXPECT_EQ(midiControllerName(255), "");
}

TEST(MidiEventsSource, SkipsRecordsThatAreNotMidi)
{
    EventList list;
    list.note(0, 0x90, 60, 100);
    list.sysex(0);
    list.null();
    list.note(5, 0x80, 60, 0);
    MidiEventsSource s;
    s.set(list.get());
    // Counts the records in the list, including the sysex and the null slot, so it is an upper
    // bound on what next() returns: 4 here, against two MIDI events.
    EXPECT_EQ(s.getNumEvents(), 4);
    VstMidiEvent* a = s.next();
    VstMidiEvent* b = s.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(static_cast<uint8_t>(a->midiData[0]), 0x90);
    EXPECT_EQ(b->deltaFrames, 5);
    // The end is reported as null; rewind() then starts again with the same record, which the
    // pointer comparison below confirms.
    EXPECT_EQ(s.next(), nullptr);
    s.rewind();
    EXPECT_EQ(s.next(), a);
}

// At frame 0 source 1 beats source 0, so key 3 comes before key 1. The echo's key 5 follows at
// frame 5, and the tie at frame 10 gives 4 before 2. Reversing the tie rule would turn the
// expected order into 1, 3, 5, 2, 4.
TEST(MidiEventsAggregator, MergesInTimeOrderAndLaterSourceWinsTies)
{
    EventList host, internal, echo;
    host.note(0, 0x90, 1, 1);
    host.note(10, 0x90, 2, 1);
    internal.note(0, 0x90, 3, 1);
    internal.sysex(4);
    internal.note(10, 0x90, 4, 1);
    echo.note(5, 0x90, 5, 1);
    MidiEventsAggregator agg;
    // addSource() returns the number of sources so far, not an index: the source added when it
    // returns 1 is getSource(0).
    EXPECT_EQ(agg.addSource(), 1);
    EXPECT_EQ(agg.addSource(), 2);
    EXPECT_EQ(agg.addSource(), 3);
    agg.getSource(0).set(host.get());
    agg.getSource(1).set(internal.get());
    agg.getSource(2).set(echo.get());
    // The sysex at frame 4 is counted here (2 + 3 + 1), yet the merge below yields five events.
    EXPECT_EQ(agg.getNumEvents(), 6);

    std::vector<int> order;
    // The second pass shows that rewind() takes the sources back to their start and that reading
    // does not use the events up.
    for (int pass = 0; pass < 2; ++pass) {
        agg.rewind();
        order.clear();
        while (VstMidiEvent* e = agg.next())
            order.push_back(e->midiData[1]);
        EXPECT_EQ(order, (std::vector<int>{3, 1, 5, 4, 2}));
    }
}

TEST(MidiEventsAggregator, EmptyAggregatorAndFarEventsYieldNothing)
{
    MidiEventsAggregator agg;
    EXPECT_EQ(agg.next(), nullptr);
    EventList far;
    // An event this far ahead is not returned: next() gives null, just as it does when there is
    // nothing to read, so a loop that runs until null ends here.
    far.note(1000000001, 0x90, 1, 1);
    agg.addSource();
    agg.getSource(0).set(far.get());
    EXPECT_EQ(agg.next(), nullptr);
}

TEST(MidiEventsGenerator, FillsUpToTheLimitAndSwapsLists)
{
    MidiEventsGenerator gen;
    // The index is split over both data bytes and repeated as the frame, which makes each record
    // recognisable: i = 200 is sent as 72, 1 at frame 200.
    for (int i = 0; i < MidiEventsGenerator::kMaxEvents; ++i)
        ASSERT_TRUE(gen.sendMidiEvent(0x90, uint8_t(i & 0x7F), uint8_t(i >> 7), 0, i));
    EXPECT_FALSE(gen.sendMidiEvent(0x90, 1, 1, 0, 0)); // the 257th

    VstEvents* full = gen.swapEvents();
    ASSERT_EQ(full->numEvents, 256);
    // Indexing goes through a pointer because VstEvents declares a shorter array than the 256
    // slots the list really has.
    VstEvent** slots = full->events;
    for (int i = 0; i < 256; ++i) {
        auto* e = reinterpret_cast<VstMidiEvent*>(slots[i]);
        EXPECT_EQ(e->type, kVstMidiType);
        EXPECT_EQ(e->byteSize, 32);
        EXPECT_EQ(e->flags, kVstMidiEventIsRealtime);
        EXPECT_EQ(e->deltaFrames, i);
        EXPECT_EQ(e->midiData[1], i & 0x7F);
        EXPECT_EQ(e->noteLength, 0);
        EXPECT_EQ(e->detune, 0);
    }
    // Sending works again; the list handed out keeps its records until the next swap.
    EXPECT_TRUE(gen.sendMidiEvent(0xB0, 64, 127, 0, 3));
    // The new event would have landed in slot 0 if sending still wrote to the list handed out, so
    // the first slot is checked as well as the last.
    EXPECT_EQ(reinterpret_cast<VstMidiEvent*>(slots[255])->deltaFrames, 255);
    EXPECT_EQ(reinterpret_cast<VstMidiEvent*>(slots[0])->deltaFrames, 0);

    VstEvents* next = gen.swapEvents();
    EXPECT_NE(next, full);
    ASSERT_EQ(next->numEvents, 1);
    // midiData holds plain char, which may be signed, so 0xB0 needs the cast to compare as a
    // positive number.
    EXPECT_EQ(static_cast<uint8_t>(reinterpret_cast<VstMidiEvent*>(next->events[0])->midiData[0]), 0xB0);
    // Nothing was sent since the previous swap. A list that is used again must therefore come back
    // with its count reset, or old events would play twice.
    EXPECT_EQ(gen.swapEvents()->numEvents, 0);
}

namespace {

// Puts the status first and makes the frame optional, since many rule checks care only about the
// bytes.
VstMidiEvent message(uint8_t status, uint8_t d1, uint8_t d2, int32_t delta = 0)
{
    return KrvTest::midiMessage(delta, status, d1, d2);
}

using Bytes = std::tuple<int, int, int>;

// Converts through uint8_t so that a status such as 0x90 compares as 144 and not as a negative
// char.
Bytes bytesOf(const VstMidiEvent& e)
{
    return {
        static_cast<uint8_t>(e.midiData[0]), static_cast<uint8_t>(e.midiData[1]), static_cast<uint8_t>(e.midiData[2])};
}

// Index 0 is the oldest event, so the result reads in the order the events were added.
std::vector<Bytes> bytesOf(const BoundedMidiEvents& list)
{
    std::vector<Bytes> out;
    for (int i = 0; i < list.size(); ++i)
        out.push_back(bytesOf(list[i]));
    return out;
}

} // namespace

// The same status can fall under different roles: a note-on of velocity 0 ends a note, and
// controller 64 ends something below 64 but is a value from 64 on. Controller 119 is still a
// value, while the tested mode messages 120, 123 and 127 are ends.
TEST(MidiKeepRule, SaysWhatEndsWhatIsAValueAndWhatIsNeither)
{
    using Role = MidiKeepRule::Role;
    const struct {
        uint8_t status, d1, d2;
        Role role;
    } cases[] = {
        {0x80, 60, 0, Role::Ends},
        {0x83, 60, 64, Role::Ends},
        {0x90, 60, 0, Role::Ends},
        {0xB0, 64, 0, Role::Ends},
        {0xB0, 64, 63, Role::Ends},
        {0xB0, 120, 0, Role::Ends},
        {0xB5, 123, 0, Role::Ends},
        {0xB0, 127, 0, Role::Ends},
        {0xB0, 64, 64, Role::LastValue},
        {0xB0, 1, 5, Role::LastValue},
        {0xB0, 119, 5, Role::LastValue},
        {0xE0, 0, 64, Role::LastValue},
        {0xD0, 5, 0, Role::LastValue},
        {0xA0, 60, 5, Role::LastValue},
        {0xC0, 3, 0, Role::LastValue},
        {0x90, 60, 1, Role::Other},
        {0xF8, 0, 0, Role::Other},
        {0x40, 60, 0, Role::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MidiKeepRule::roleOf(message(c.status, c.d1, c.d2)), c.role)
            << std::hex << int(c.status) << " " << std::dec << int(c.d1) << " " << int(c.d2);
    // Kinds are per channel, per controller and (for poly pressure) per note.
    int a = -1, b = -1;
    // The optional second argument receives the kind, which decides what supersedes what. Both
    // variables start equal, so this first pair would fail if roleOf() left them unset.
    MidiKeepRule::roleOf(message(0xB0, 1, 0), &a);
    MidiKeepRule::roleOf(message(0xB1, 1, 0), &b);
    EXPECT_NE(a, b);
    MidiKeepRule::roleOf(message(0xA0, 60, 0), &a);
    MidiKeepRule::roleOf(message(0xA0, 61, 0), &b);
    EXPECT_NE(a, b);
    MidiKeepRule::roleOf(message(0xE0, 0, 0), &a);
    MidiKeepRule::roleOf(message(0xD0, 0, 0), &b);
    EXPECT_NE(a, b);
}

// Repeats are judged against what survives between them, not against what came in. With others
// allowed, note-off, note-on, note-off of key 60 all stay; with othersUpTo at 0 the note-on goes
// and the two note-offs become one. Channels count separately: a controller on channel 1 does not
// hold apart two all-notes-off messages on channel 0.
TEST(MidiKeepRule, CompactionKeepsWhatEndsAndLastValuesInOrder)
{
    const struct Case {
        const char* name;
        std::vector<Bytes> in;
        // Both are bounds on the whole result. othersUpTo is not a number of note-ons: where it is
        // 3, one note-off and two note-ons make up the three kept events. It limits only events
        // that are neither ends nor values.
        int limit, othersUpTo;
        // Survivors in their original order. The bound declared after this works like othersUpTo
        // but for values: in the last case, two note-offs leave room for one value below 3, and
        // the newest, controller 3, gets it.
        std::vector<Bytes> kept;
        int valuesUpTo = MidiKeepRule::kNoBound;
    } cases[] = {
        {"a controller burst before a note-off leaves its last value and the note-off",
         {{0xB0, 1, 1}, {0xB0, 1, 2}, {0xB0, 1, 3}, {0x80, 60, 0}, {0xB0, 1, 4}},
         4,
         4,
         {{0x80, 60, 0}, {0xB0, 1, 4}}},
        {"each channel and controller keeps its own last value",
         {{0xB0, 1, 1}, {0xB1, 1, 2}, {0xB0, 7, 3}, {0xB0, 1, 9}, {0xE0, 0, 10}, {0xE0, 0, 20}, {0xD2, 5, 0}},
         8,
         8,
         {{0xB1, 1, 2}, {0xB0, 7, 3}, {0xB0, 1, 9}, {0xE0, 0, 20}, {0xD2, 5, 0}}},
        {"every note-off and pedal release stays; an earlier pedal-down goes",
         {{0xB0, 64, 127}, {0x80, 60, 0}, {0xB0, 64, 0}, {0x90, 61, 0}, {0xB0, 64, 127}},
         4,
         4,
         {{0x80, 60, 0}, {0xB0, 64, 0}, {0x90, 61, 0}, {0xB0, 64, 127}}},
        {"all notes off stays, whatever follows; a repeat of it with nothing between is one",
         {{0xB0, 123, 0}, {0xB0, 123, 0}, {0xB0, 1, 1}, {0xB0, 1, 2}},
         3,
         3,
         {{0xB0, 123, 0}, {0xB0, 1, 2}}},
        {"a channel-mode message stays again once something of its channel is kept between",
         {{0xB0, 123, 0}, {0xB1, 1, 5}, {0xB0, 123, 0}, {0xB0, 7, 9}, {0xB0, 123, 0}},
         8,
         8,
         {{0xB1, 1, 5}, {0xB0, 123, 0}, {0xB0, 7, 9}, {0xB0, 123, 0}}},
        {"note-offs of a channel and key with no note-on between are one, the newest",
         {{0x80, 60, 0}, {0x80, 60, 1}, {0x80, 61, 0}, {0x81, 60, 0}, {0x90, 60, 0}},
         8,
         8,
         {{0x80, 61, 0}, {0x81, 60, 0}, {0x90, 60, 0}}},
        {"a note-on kept between keeps both note-offs of its key",
         {{0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}},
         8,
         8,
         {{0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}}},
        {"a note-on dropped between leaves one",
         {{0x80, 60, 0}, {0x90, 60, 100}, {0x80, 60, 0}},
         8,
         0,
         {{0x80, 60, 0}}},
        {"a pedal press kept between keeps both note-offs: the first ends the note, the second not",
         {{0x80, 60, 0}, {0xB0, 64, 127}, {0x80, 60, 0}},
         8,
         8,
         {{0x80, 60, 0}, {0xB0, 64, 127}, {0x80, 60, 0}}},
        {"pedal releases with no press kept between are one, whatever else is kept between",
         {{0xB0, 64, 0}, {0x80, 60, 0}, {0xB0, 64, 100}, {0xB0, 64, 20}},
         8,
         8,
         {{0x80, 60, 0}, {0xB0, 64, 20}}},
        {"note-ons fill the room left, newest first",
         {{0x90, 1, 1}, {0x90, 2, 1}, {0x80, 9, 0}, {0x90, 3, 1}, {0x90, 4, 1}},
         8,
         3,
         {{0x80, 9, 0}, {0x90, 3, 1}, {0x90, 4, 1}}},
        {"without room for others only what must stay is kept",
         {{0x90, 1, 1}, {0xF8, 0, 0}, {0x80, 1, 0}, {0xC0, 4, 0}, {0xC0, 5, 0}},
         8,
         0,
         {{0x80, 1, 0}, {0xC0, 5, 0}}},
        {"beyond the limit the oldest of what must stay goes",
         {{0x80, 1, 0}, {0x80, 2, 0}, {0x80, 3, 0}, {0x90, 4, 1}},
         2,
         2,
         {{0x80, 2, 0}, {0x80, 3, 0}}},
        {"values make way for what ends notes, the oldest first",
         {{0xB0, 1, 1}, {0xB0, 2, 2}, {0x80, 60, 0}, {0xB0, 3, 3}, {0x80, 61, 0}},
         4,
         4,
         {{0x80, 60, 0}, {0xB0, 3, 3}, {0x80, 61, 0}},
         3},
    };
    for (const Case& c : cases) {
        std::vector<VstMidiEvent> events;
        // The frame is the event's position in the input, which lets the loop below detect
        // reordering or duplication, even between events with equal bytes.
        for (const auto& [st, d1, d2] : c.in)
            events.push_back(message(uint8_t(st), uint8_t(d1), uint8_t(d2), int32_t(events.size())));
        MidiKeepRule rule;
        // Compacts in place: the survivors are moved to the front and their number is returned, so
        // entries from n on are not part of the result.
        const int n = rule.compact(events.data(), int(events.size()), c.limit, c.othersUpTo, c.valuesUpTo);
        std::vector<Bytes> kept;
        for (int i = 0; i < n; ++i) {
            kept.push_back(bytesOf(events[size_t(i)]));
            if (i > 0) {
                EXPECT_LT(events[size_t(i - 1)].deltaFrames, events[size_t(i)].deltaFrames) << c.name;
            }
        }
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// The three places that bound a list by the rule: a full list makes room, a flood of what must stay
// is refused without a pass per event, and the list works as a queue.
TEST(BoundedMidiEvents, AFullListMakesRoomWithoutLosingANoteOff)
{
    // 14 controller values, a note-on and a note-off fill the 16 places exactly, so the next add()
    // has to compact first.
    BoundedMidiEvents list(16);
    for (int i = 0; i < 14; ++i)
        ASSERT_TRUE(list.add(message(0xB0, 1, uint8_t(i))));
    ASSERT_TRUE(list.add(message(0x90, 60, 100)));
    ASSERT_TRUE(list.add(message(0x80, 60, 0)));
    // Full: the next event makes room; the superseded controller values go first.
    ASSERT_TRUE(list.add(message(0xB0, 1, 99)));
    // Value 13 is still here beside 99 because room was made before the new event went in. The 13
    // values dropped are 0 to 12.
    EXPECT_EQ(bytesOf(list), (std::vector<Bytes>{{0xB0, 1, 13}, {0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 1, 99}}));
    EXPECT_EQ(list.dropped(), 13u);

    // Only what ends something and values, when asked: a note-on is refused.
    EXPECT_FALSE(list.add(message(0x90, 61, 100), BoundedMidiEvents::Keep::EndsAndValues));
    EXPECT_TRUE(list.add(message(0xE0, 0, 64), BoundedMidiEvents::Keep::EndsAndValues));
    // The refused note-on counts as dropped too: 13 + 1.
    EXPECT_EQ(list.dropped(), 14u);
}

// A long bypass, or blocks skipped while notes are played: note-ons and note-offs on many keys go
// by, then the note-off of a key held all along. However many went by, that note-off is taken, and
// what it keeps comes to a note-off per key.
TEST(BoundedMidiEvents, PlayedNotesNeverFillAListWithNoteOffsThatEndNothingMore)
{
    const struct {
        const char* name;
        int capacity;
        BoundedMidiEvents::Keep keep;
    } cases[] = {
        {"only what ends notes and values (a bypass)", 4096, BoundedMidiEvents::Keep::EndsAndValues},
        {"everything (skipped blocks)", 1024, BoundedMidiEvents::Keep::Everything},
    };
    // Key 72 is left out so that its note-off, added after the loop, is the first the list sees
    // for that key; 126 keys remain.
    std::vector<uint8_t> otherKeys;
    for (int key = 0; key < 128; ++key)
        if (key != 60 && key != 72)
            otherKeys.push_back(uint8_t(key));
    for (const auto& c : cases) {
        BoundedMidiEvents list(c.capacity);
        for (int i = 0; i < 10000; ++i) {
            const uint8_t other = otherKeys[size_t(i) % otherKeys.size()];
            // The result is ignored because with EndsAndValues a note-on is refused by design. The
            // note-off after it must be accepted in both modes, or a note could hang.
            list.add(message(0x90, other, 100), c.keep);
            ASSERT_TRUE(list.add(message(0x80, other, 0), c.keep)) << c.name << " " << i;
            list.add(message(0xB0, 1, uint8_t(i & 0x7F)), c.keep);
        }
        ASSERT_TRUE(list.add(message(0x80, 72, 0), c.keep)) << c.name;
        EXPECT_EQ(bytesOf(list[list.size() - 1]), Bytes(0x80, 72, 0)) << c.name;
        // What the rule keeps of it all: a note-off per key played, the controller's last value.
        list.keepOnlyEndsAndValues();
        // Removing the note-ons also removes what kept repeated note-offs of a key apart, so they
        // merge: 126 played keys plus key 72 make 127, and one controller value makes 128.
        EXPECT_EQ(list.size(), 127 + 1) << c.name;
        EXPECT_EQ(bytesOf(list[list.size() - 1]), Bytes(0x80, 72, 0)) << c.name;
    }
}

// No note-ons come between, and the first 64 note-offs have different keys, so compaction finds
// nothing to remove. The incoming event is then refused, unlike a direct compact() beyond its
// limit, which lets the oldest go.
TEST(BoundedMidiEvents, AFloodOfNoteOffsIsRefusedOnceFullAndTheListWorksAsAQueue)
{
    BoundedMidiEvents list(64);
    int refused = 0;
    for (int i = 0; i < 10000; ++i)
        refused += list.add(message(0x80, uint8_t(i & 0x7F), 0)) ? 0 : 1;
    // The list stays at 64 even when keys come round again from i = 128 on.
    EXPECT_EQ(list.size(), 64);
    EXPECT_EQ(refused, 10000 - 64);
    EXPECT_EQ(list.dropped(), uint64_t(refused));
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(std::get<1>(bytesOf(list[i])), i) << "the first ones stay, in order";

    // Taken from the front: the room comes back at the back, the order stays.
    list.removeFront(60);
    // Keys 60 to 63 remain. The 60 note-ons fill the list again behind them, so index 0 is key 60
    // and index 4 is the first new one, key 0.
    EXPECT_EQ(list.size(), 4);
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(list.add(message(0x90, uint8_t(i), 1)));
    EXPECT_EQ(std::get<1>(bytesOf(list[0])), 60);
    EXPECT_EQ(std::get<1>(bytesOf(list[4])), 0);
    list.clear();
    EXPECT_TRUE(list.empty());
    // A list that had been refusing note-offs takes one again after clear().
    EXPECT_TRUE(list.add(message(0x80, 1, 0)));
}

TEST(MidiEventsGenerator, WithACarryWhatDoesNotFitPlaysInOrderInTheNextLists)
{
    // The carry has room for 4096 events, more than will wait here, so superseded controller
    // values are not compacted away.
    MidiEventsGenerator gen(4096);
    // A host chasing controllers: 3000 on one frame, then the note-off.
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(gen.sendMidiEvent(0xB0, uint8_t(i % 100), uint8_t(i & 0x7F), 0, 0));
    ASSERT_TRUE(gen.sendMidiEvent(0x80, 60, 0, 0, 0));
    // The first 256 sends went into the current list and the other 2745 wait.
    EXPECT_EQ(gen.getNumCarried(), 3001 - MidiEventsGenerator::kMaxEvents);

    std::vector<Bytes> played;
    // 3002 events at up to 256 per list need 12 swaps; the remaining rounds show that nothing is
    // played twice.
    for (int block = 0; block < 20; ++block) {
        VstEvents* list = gen.swapEvents();
        ASSERT_LE(list->numEvents, MidiEventsGenerator::kMaxEvents);
        for (int i = 0; i < list->numEvents; ++i)
            played.push_back(bytesOf(*reinterpret_cast<VstMidiEvent*>(vstEventAt(list, i))));
        if (block == 1) { // sent while others wait: behind them
            // After two swaps 3001 - 512 = 2489 events are still unplayed. Putting this note-on
            // straight into a list with free space would let it overtake the note-off sent before
            // it.
            ASSERT_TRUE(gen.sendMidiEvent(0x90, 62, 100, 0, 0));
        }
    }
    ASSERT_EQ(played.size(), 3002u);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(played[size_t(i)], Bytes(0xB0, i % 100, i & 0x7F)) << i;
    EXPECT_EQ(played[3000], Bytes(0x80, 60, 0));
    EXPECT_EQ(played[3001], Bytes(0x90, 62, 100));
    EXPECT_EQ(gen.getNumCarried(), 0);
    EXPECT_EQ(gen.getDroppedCarried(), 0u);

    // A carry that fills up keeps the note-off and each controller's last value.
    MidiEventsGenerator small(64);
    // Sends keep returning true although the carry overflows: true means this event was taken, not
    // that earlier ones will still be played.
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(small.sendMidiEvent(0xB0, uint8_t(i % 8), uint8_t(i & 0x7F), 0, 0));
    ASSERT_TRUE(small.sendMidiEvent(0x80, 60, 0, 0, 0));
    std::vector<Bytes> tail;
    // At most 256 events in the current list and 64 in the carry are left, so two swaps would
    // empty it and the third is spare.
    for (int block = 0; block < 3; ++block) {
        VstEvents* list = small.swapEvents();
        for (int i = 0; i < list->numEvents; ++i)
            tail.push_back(bytesOf(*reinterpret_cast<VstMidiEvent*>(vstEventAt(list, i))));
    }
    // Stops here when nothing arrived, because back() on an empty vector is undefined.
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back(), Bytes(0x80, 60, 0));
    for (int c = 0; c < 8; ++c) {
        const int last = 4992 + c; // the last i with i % 8 == c
        EXPECT_NE(std::find(tail.begin(), tail.end(), Bytes(0xB0, c, last & 0x7F)), tail.end()) << c;
    }
    EXPECT_GT(small.getDroppedCarried(), 0u);

    // Without a carry a full list still refuses: the 257th event is lost.
    MidiEventsGenerator plain;
    for (int i = 0; i < MidiEventsGenerator::kMaxEvents; ++i)
        ASSERT_TRUE(plain.sendMidiEvent(0xB0, 1, 1, 0, 0));
    // The kind of event makes no difference without a carry: the keep rule is not applied, so even
    // a note-off is turned away.
    EXPECT_FALSE(plain.sendMidiEvent(0x80, 60, 0, 0, 0));
}
