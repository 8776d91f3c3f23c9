#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/midi/MidiControllerName.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/midi/MidiEventsProcessor.h"
#include "support/MidiEvents.h"

#include <string>
#include <vector>

using namespace Sunfold;
using KrvTest::EventList;

namespace {

// Records every call as text.
class RecordingProcessor : public MidiEventsProcessor {
public:
    std::vector<std::string> calls;

    void noteOn(uint8_t c, uint8_t n, uint8_t v) override { log("noteOn", c, n, v); }
    void noteOff(uint8_t c, uint8_t n, uint8_t v) override { log("noteOff", c, n, v); }
    void allNotesOff(uint8_t c) override { calls.push_back("allNotesOff " + std::to_string(c)); }
    void programChange(uint8_t c, uint8_t p) override { calls.push_back("program " + std::to_string(c) + " " + std::to_string(p)); }
    void modWheel(uint8_t c, float v) override { logf("modWheel", c, v); }
    void sustainPedal(uint8_t c, bool d) override { calls.push_back("sustain " + std::to_string(c) + (d ? " down" : " up")); }
    void volume(uint8_t c, float v) override { logf("volume", c, v); }
    void pan(uint8_t c, float v) override { logf("pan", c, v); }
    void pitchBend(uint8_t c, float v) override { logf("pitchBend", c, v); }
    void polyPressure(uint8_t c, uint8_t n, uint8_t v) override { log("polyPressure", c, n, v); }
    void channelPressure(uint8_t c, uint8_t v) override { calls.push_back("channelPressure " + std::to_string(c) + " " + std::to_string(v)); }

private:
    void log(const char* what, int a, int b, int c)
    {
        calls.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
    }
    void logf(const char* what, int c, float v)
    {
        char text[64];
        snprintf(text, sizeof text, "%s %d %.6f", what, c, v);
        calls.push_back(text);
    }
};

struct DecodeCase {
    uint8_t bytes[3];
    std::vector<std::string> expected;
};

} // namespace

TEST(MidiDecoder, DecodesEachMessageKind)
{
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
        RecordingProcessor p;
        p.processMidiMessage(c.bytes);
        EXPECT_EQ(p.calls, c.expected) << "status " << int(c.bytes[0]) << " " << int(c.bytes[1]) << " " << int(c.bytes[2]);
    }
}

TEST(MidiDecoder, PitchBendEndsAndCentreAreExact)
{
    struct Bend : MidiEventsProcessor {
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
    EXPECT_EQ(s.getNumEvents(), 4);
    VstMidiEvent* a = s.next();
    VstMidiEvent* b = s.next();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(static_cast<uint8_t>(a->midiData[0]), 0x90);
    EXPECT_EQ(b->deltaFrames, 5);
    EXPECT_EQ(s.next(), nullptr);
    s.rewind();
    EXPECT_EQ(s.next(), a);
}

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
    EXPECT_EQ(agg.addSource(), 1);
    EXPECT_EQ(agg.addSource(), 2);
    EXPECT_EQ(agg.addSource(), 3);
    agg.getSource(0).set(host.get());
    agg.getSource(1).set(internal.get());
    agg.getSource(2).set(echo.get());
    EXPECT_EQ(agg.getNumEvents(), 6);

    std::vector<int> order;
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
    far.note(1000000001, 0x90, 1, 1);
    agg.addSource();
    agg.getSource(0).set(far.get());
    EXPECT_EQ(agg.next(), nullptr);
}

TEST(MidiEventsGenerator, FillsUpToTheLimitAndSwapsLists)
{
    MidiEventsGenerator gen;
    for (int i = 0; i < MidiEventsGenerator::kMaxEvents; ++i)
        ASSERT_TRUE(gen.sendMidiEvent(0x90, uint8_t(i & 0x7F), uint8_t(i >> 7), 0, i));
    EXPECT_FALSE(gen.sendMidiEvent(0x90, 1, 1, 0, 0)); // the 257th

    VstEvents* full = gen.swapEvents();
    ASSERT_EQ(full->numEvents, 256);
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
    EXPECT_EQ(reinterpret_cast<VstMidiEvent*>(slots[255])->deltaFrames, 255);
    EXPECT_EQ(reinterpret_cast<VstMidiEvent*>(slots[0])->deltaFrames, 0);

    VstEvents* next = gen.swapEvents();
    EXPECT_NE(next, full);
    ASSERT_EQ(next->numEvents, 1);
    EXPECT_EQ(static_cast<uint8_t>(reinterpret_cast<VstMidiEvent*>(next->events[0])->midiData[0]), 0xB0);
    EXPECT_EQ(gen.swapEvents()->numEvents, 0);
}
