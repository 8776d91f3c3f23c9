/*
 * Plays a small test synth through the block driver and checks both the samples and the voice
 * counts. Each test builds event lists, renders them in blocks of 256 frames and looks at the
 * buffers or the voice manager between blocks. Notes and pedals carry over from one block to the
 * next, so the order of the blocks is part of each test.
 */
#include <gtest/gtest.h>

#include "framework/events/LocalEvents.h"
#include "support/MidiEvents.h"
#include "support/TestHostPlugin.h"
#include "support/TestVoices.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Sunfold;
using KrvTest::EventList;
using KrvTest::TestSynth;

namespace {

class InternalSynthTest : public ::testing::Test {
protected:
    static constexpr int kBlock = 256;

    InternalSynthTest()
    {
        // The synth is already attached when a test begins, so its voice manager exists. The
        // output pointers stay valid because the vectors are not resized.
        synth.attachToEvents(&hub);
        outs[0] = left.data();
        outs[1] = right.data();
    }

    // Renders one block with the given events; returns the peak of both channels.
    float block(EventList* events = nullptr)
    {
        MidiEventsSource source;
        if (events)
            source.set(events->get());
        // Old content of 5.0 makes a frame that was neither cleared nor written show up in the
        // peak.
        std::fill(left.begin(), left.end(), 5.0f);
        std::fill(right.begin(), right.end(), 5.0f);
        synth.processWithEvents(&source, nullptr, outs, kBlock);
        float peak = 0.0f;
        for (int i = 0; i < kBlock; ++i)
            peak = std::max({peak, std::fabs(left[size_t(i)]), std::fabs(right[size_t(i)])});
        return peak;
    }

    KrvTest::TestHostPlugin host;
    LocalEvents hub{&host};
    InternalPluginRegistry registry;
    TestSynth synth{&registry, "synth"};
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float* outs[2] = {};
};

} // namespace

TEST_F(InternalSynthTest, HeldNoteSoundsAndReleasedNoteEndsInExactSilence)
{
    ASSERT_NE(synth.getVoiceManager(), nullptr);
    EXPECT_EQ(synth.getVoiceManager()->getCapacity(), TestSynth::kVoices);
    EXPECT_EQ(block(), 0.0f); // nothing playing: cleared output

    EventList on;
    on.note(100, 0x90, 69, 127);
    EXPECT_GT(block(&on), 0.05f);
    EXPECT_EQ(left[99], 0.0f); // the note starts at its offset
    EXPECT_NE(left[101], 0.0f);
    EXPECT_EQ(left, right); // the mono voice fills both channels
    EXPECT_GT(block(), 0.05f); // still held

    EventList off;
    off.note(10, 0x80, 69, 0);
    block(&off); // release runs out inside this block
    EXPECT_EQ(synth.getVoiceManager()->getActiveCount(), 0);
    // The note-off falls on frame 10, so the release takes kReleaseFrames from there. After that
    // the output must be exactly zero, not merely quiet.
    for (int i = 10 + KrvTest::SineVoice::kReleaseFrames; i < kBlock; ++i)
        ASSERT_EQ(left[size_t(i)], 0.0f) << i;
    EXPECT_EQ(block(), 0.0f);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(InternalSynthTest, NinetySixVoicesAtOnceAndTheNinetySeventhDropped)
{
    // Each note has its own frame and number, spread over 16 channels, so the note at frame 96 is
    // the one that finds no free voice.
    EventList chord;
    for (int n = 0; n < 97; ++n)
        chord.note(n, 0x90 | (n % 16), uint8_t(n), 100);
    EXPECT_GT(block(&chord), 0.0f);
    EXPECT_EQ(synth.getVoiceManager()->getActiveCount(), 96);
    for (const float x : left)
        ASSERT_TRUE(std::isfinite(x));

    // All notes off (controller 123) on every channel releases everything.
    EventList off;
    for (int ch = 0; ch < 16; ++ch)
        off.note(0, uint8_t(0xB0 | ch), 123, 0);
    block(&off);
    EXPECT_EQ(synth.getVoiceManager()->getActiveCount(), 0);
    EXPECT_EQ(block(), 0.0f);
}

TEST_F(InternalSynthTest, SustainPedalHoldsPerChannel)
{
    EventList on;
    on.note(0, 0xB0, 64, 127); // pedal down on channel 0
    on.note(0, 0x90, 60, 100);
    on.note(0, 0x91, 62, 100);
    // Both notes are let go at the same frame, but only channel 0 has its pedal down, so only its
    // note goes on sounding.
    on.note(5, 0x80, 60, 0);
    on.note(5, 0x81, 62, 0);
    block(&on);
    ASSERT_EQ(synth.getVoiceManager()->getActiveCount(), 1); // channel 1's note ended
    EXPECT_EQ(synth.getVoiceManager()->getActiveVoice(0)->channel, 0);
    EXPECT_GT(block(), 0.0f);
    EventList up;
    up.note(0, 0xB0, 64, 0);
    block(&up);
    EXPECT_EQ(synth.getVoiceManager()->getActiveCount(), 0);
}

TEST_F(InternalSynthTest, DetachDropsTheVoicesAndRenderingReportsNothing)
{
    EventList on;
    on.note(0, 0x90, 60, 100);
    block(&on);
    synth.detachFromEvents();
    // Without a voice manager, rendering returns false and starting a voice returns null;
    // attaching again makes a new manager.
    EXPECT_EQ(synth.getVoiceManager(), nullptr);
    EXPECT_FALSE(synth.processAdding(nullptr, outs, 0, 16));
    EXPECT_EQ(synth.startVoice(60, 100, 0, nullptr), nullptr);
    synth.attachToEvents(&hub);
    IVoice* v = synth.startVoice(60, 100, 0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->provider, &synth);
    synth.stopVoice(v);
    // Stopping only closes the gate. The voice stays in use until its release has been rendered,
    // so together with the one taken below, two are missing from the free count.
    EXPECT_FALSE(v->gate);
    IVoice* free = synth.takeFreeVoice();
    ASSERT_NE(free, nullptr);
    EXPECT_EQ(synth.getVoiceManager()->getFreeCount(), TestSynth::kVoices - 2);
}
