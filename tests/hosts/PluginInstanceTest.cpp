/*
 * Renders short note lists through small test plug-ins and checks both the samples that come out
 * and what the plug-in saw of its host. The `notes` helper makes a sequence from text and `render`
 * collects the blocks into one vector per channel. What the plug-in was told or sent is read from
 * a report inside the test synth's library, which the fixture holds open. The expected frames and
 * times follow from the sample rate, the note times and the render settings.
 */
#include "hosts/minihost/NoteList.h"
#include "hosts/minihost/OfflineRenderer.h"
#include "hosts/minihost/PluginInstance.h"

#include "tests/hosts/TestSynthReport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>

using namespace Minihost;
using MinihostTest::TestSynthReport;

namespace {

using Channels = std::vector<std::vector<float>>;

Channels render(PluginInstance& plugin, const MidiSequence& seq, const RenderSettings& settings)
{
    Channels out(static_cast<size_t>(plugin.numOutputs()));
    // The callback gets one block at a time, and the last may be shorter, so each block is
    // appended by its own frame count.
    OfflineRenderer::render(plugin, seq, settings, [&](const float* const* buffers, int channels, int frames) {
        for (int c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffers[c], buffers[c] + frames);
    });
    return out;
}

MidiSequence notes(const char* text)
{
    return NoteList::toSequence(NoteList::parse(text, "test"));
}

// Keeps the test synth loaded across instances, so that its report outlives them.
class TestSynthFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This extra reference keeps the library mapped after a PluginInstance has released its
        // own, so report_ stays valid for the whole test.
        library_ = dlopen(TEST_SYNTH_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << dlerror();
        auto fn = reinterpret_cast<const TestSynthReport* (*)()>(dlsym(library_, "testSynthReport"));
        ASSERT_NE(fn, nullptr);
        report_ = fn();
    }
    void TearDown() override
    {
        if (library_)
            dlclose(library_);
    }

    const TestSynthReport& report() const { return *report_; }

private:
    void* library_ = nullptr;
    const TestSynthReport* report_ = nullptr;
};

TEST_F(TestSynthFixture, AnswersThePluginAsAnOfflineVst24Host)
{
    {
        // The instance lives in an inner scope so that its destruction, and the close it brings,
        // can be checked afterwards.
        PluginInstance plugin(TEST_SYNTH_SO, {44100.0, 256});
        EXPECT_EQ(report().hostVersion, 2400);
        EXPECT_STREQ(report().hostVendor, "Wrenfield");
        EXPECT_STREQ(report().hostProduct, "minihost");
        EXPECT_GT(report().hostVendorVersion, 0);
        EXPECT_EQ(report().canDoSendVstEvents, 1);
        EXPECT_EQ(report().canDoSendVstTimeInfo, 1);
        EXPECT_EQ(report().canDoSomethingUnknown, 0);
        EXPECT_TRUE(report().opened);
        EXPECT_EQ(plugin.name(), "Test Synth");
        EXPECT_EQ(plugin.vendor(), "Minihost Tests");
        EXPECT_EQ(plugin.numOutputs(), 2);
        EXPECT_TRUE(plugin.isSynth());

        // With no length given, the render runs to the end of the sequence plus the tail: 0.1 +
        // 0.2 + 0.5 = 0.8 s, which is 35280 frames at 44100 Hz.
        render(plugin, notes("0.1 69 100 0.2"), RenderSettings{std::nullopt, 0.5});
        EXPECT_FLOAT_EQ(report().sampleRate, 44100.0f);
        EXPECT_EQ(report().blockSize, 256);
        EXPECT_EQ(report().processPrecision, kVstProcessPrecision32);
        EXPECT_TRUE(report().startProcessSeen);
        EXPECT_FALSE(report().resumed) << "suspended again after the render";
        EXPECT_EQ(report().hostSampleRate, 44100);
        EXPECT_EQ(report().hostBlockSize, 256);
        EXPECT_EQ(report().processLevel, kVstProcessLevelOffline);
        EXPECT_EQ(report().framesProcessed, 35280); // 0.8 s
        EXPECT_LE(report().largestBlock, 256);
        EXPECT_TRUE(report().samplePosMatched);
        EXPECT_DOUBLE_EQ(report().firstTempo, 120.0);
        const int32_t wanted = kVstTransportPlaying | kVstTransportChanged | kVstTempoValid | kVstPpqPosValid |
                               kVstBarsValid | kVstTimeSigValid;
        // Only the wanted bits are compared, so the host may set other flags as well.
        EXPECT_EQ(report().firstTimeInfoFlags & wanted, wanted);
        EXPECT_FALSE(report().closed);
    }
    EXPECT_TRUE(report().closed);
    // A host told to answer another process level (a test tool) answers it.
    PluginInstance unsaid(TEST_SYNTH_SO, {44100.0, 256, 0});
    // The third setting of this instance is the process level to answer, here 0 in place of the
    // offline level seen above.
    render(unsaid, notes("0.1 69 100 0.2"), RenderSettings{std::nullopt, 0.5});
    EXPECT_EQ(report().processLevel, 0);
}

TEST_F(TestSynthFixture, EventsArriveOnTheirFrameWhateverTheBlockSize)
{
    // Times on both sides of block borders, a chord of more events than the event record declares,
    // and a note cut by the end of the render.
    const MidiSequence seq = notes("0.010 60 100 0.5\n"
                                   "0.0116 62 100 0.3\n" // 556.8 -> frame 557
                                   "0.25 64 127 0.25\n0.25 67 127 0.25\n0.25 71 127 0.25\n0.25 74 127 0.25\n"
                                   "0.9 72 50 1\n");
    const RenderSettings settings{1.0, 0.0};
    const double rate = 48000.0;

    Channels reference;
    // 512 comes first and becomes the reference. With 1 each frame is its own block, with 480 the
    // first note falls on a block border, and 37 and 4096 do not divide the 48000 frames, so the
    // last block is a short one.
    for (int block : {512, 1, 37, 480, 4096}) {
        SCOPED_TRACE(block);
        PluginInstance plugin(TEST_SYNTH_SO, {rate, block});
        const Channels out = render(plugin, seq, settings);
        ASSERT_EQ(out[0].size(), 48000u);

        // Every event the render holds reached the plug-in in order on its own frame.
        std::vector<int64_t> frames;
        // The seven notes make 14 events, but the last release, at 1.9 s, lies beyond the render,
        // which leaves 13 to expect.
        for (const TimedMidiEvent& e : seq.events)
            if (frameAt(e.seconds, rate) < 48000)
                frames.push_back(frameAt(e.seconds, rate));
        // Fatal on a mismatch, because the loop below indexes the report by this count.
        ASSERT_EQ(report().eventCount, static_cast<int>(frames.size()));
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(report().events[i].absoluteFrame, frames[i]) << i;
            EXPECT_GE(report().events[i].deltaFrames, 0);
            // The offset is relative to the start of a block, so it must stay below the block
            // length.
            EXPECT_LT(report().events[i].deltaFrames, block);
        }

        // The first note starts exactly on frame 480 with its full amplitude.
        for (int f = 0; f < 480; ++f)
            ASSERT_EQ(out[0][f], 0.0f) << f;
        // The velocity scales a peak of 0.5, and the synth has no attack ramp: its very first
        // sample is already at that level.
        EXPECT_FLOAT_EQ(out[0][480], 100 / 127.0f * 0.5f);

        if (reference.empty())
            reference = out;
        else
            EXPECT_EQ(out, reference) << "the output depends on the block size";
    }
}

TEST_F(TestSynthFixture, RendersTheSameTwice)
{
    const MidiSequence seq = notes("0 57 90 0.3\n0.2 64 90 0.3\n");
    PluginInstance first(TEST_SYNTH_SO, {44100.0, 128});
    const Channels a = render(first, seq, RenderSettings{});
    // The same instance again, so anything left over from the first render would show. The second
    // instance below covers a fresh start.
    const Channels b = render(first, seq, RenderSettings{});
    PluginInstance second(TEST_SYNTH_SO, {44100.0, 128});
    const Channels c = render(second, seq, RenderSettings{});
    // Default settings add a tail of 2 s to the sequence, which ends at 0.2 + 0.3 = 0.5 s.
    ASSERT_EQ(a[0].size(), static_cast<size_t>(std::llround(2.5 * 44100)));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, c);
}

TEST_F(TestSynthFixture, TimeInfoFollowsTheSequenceTempo)
{
    MidiSequence seq = notes("0 60 100 0.1");
    seq.tempo.add({0.0, 0.0, 90.0, 3, 4});
    PluginInstance plugin(TEST_SYNTH_SO, {48000.0, 480});
    // Blocks of 480 frames are 10 ms each, so the last of the 200 blocks starts at 1.99 s. At 90
    // bpm a second holds 1.5 quarters.
    render(plugin, seq, RenderSettings{2.0, 0.0});
    EXPECT_DOUBLE_EQ(report().firstTempo, 90.0);
    EXPECT_EQ(report().lastTimeSigNumerator, 3);
    EXPECT_EQ(report().lastTimeSigDenominator, 4);
    // The last block starts at 1.99 s: 2.985 quarters in, in the first 3/4 bar.
    EXPECT_NEAR(report().lastPpqPos, 1.99 * 1.5, 1e-9);
    // A 3/4 bar is three quarters long, so at 2.985 the second bar has not begun and the bar start
    // is still 0.
    EXPECT_DOUBLE_EQ(report().lastBarStartPos, 0.0);
}

TEST(PluginInstance, LoadsAnOlderPluginThatExportsOnlyMain)
{
    PluginInstance plugin(TEST_SYNTH_MAIN_ONLY_SO, {48000.0, 512});
    const Channels out = render(plugin, notes("0 69 127 0.01"), RenderSettings{0.02, 0.0});
    // The note starts at time 0 with velocity 127, so frame 0 already holds the full 0.5.
    EXPECT_FLOAT_EQ(out[0][0], 0.5f);
}

} // namespace
