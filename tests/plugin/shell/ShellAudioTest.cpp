// The shell's audio block through processReplacing: silence rules, host events, blocks longer than
// the buffers, inputs processed in place, oversampling with half-band decimation, the tail of
// replaced instruments and MIDI sent to the host.
#include "tests/plugin/shell/ShellTestSupport.h"

#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/module/InternalPlugin.h"
#include "plugin/shell/HalfBandDecimator.h"

#include <array>
#include <cmath>
#include <memory>
#include <numeric>

namespace ShellTest {
namespace {

using ShellAudio = ShellFixture;

// The DC gain of one half-band stage, summed in the order a stage accumulates a constant input.
float stageGain()
{
    float record[Sunfold::HalfBandDecimator::kRecordSize];
    Sunfold::HalfBandDecimator::initRecord(record);
    std::vector<float> ones(128, 1.0f), out(64);
    Sunfold::HalfBandDecimator::processStage(record, ones.data(), out.data(), 64);
    return out.back();
}

// A host may start an export (offline, faster than real time) without suspending the plug-in, so
// the shell asks for the process level at resume, at effStartProcess and at every block.
TEST_F(ShellAudio, TheHostsProcessLevelIsAskedAtResumeStartProcessAndEveryBlock)
{
    const auto answer = [](VstIntPtr level) {
        std::lock_guard<std::mutex> lock(hostLock());
        host().processLevel = level;
    };
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    answer(kVstProcessLevelOffline);
    start(effect);
    EXPECT_TRUE(shell->isRenderingOffline()) << "asked at resume";
    answer(kVstProcessLevelRealtime);
    dispatch(effect, effStartProcess);
    EXPECT_FALSE(shell->isRenderingOffline()) << "asked at effStartProcess";
    process(effect, 256);
    EXPECT_FALSE(shell->isRenderingOffline());
    answer(kVstProcessLevelOffline);
    process(effect, 256);
    EXPECT_TRUE(shell->isRenderingOffline()) << "asked at the next block";
    answer(kVstProcessLevelUser);
    process(effect, 256);
    EXPECT_FALSE(shell->isRenderingOffline())
        << "an answer that says nothing: the pace decides, from the one block said offline before it";
}

// Where the host answers neither real time nor offline (0: not supported, as Ardour's VST 2 host
// during an export; 1; 3), blocks driven back to back, as an export drives them, are judged
// offline by their pace within a few blocks; answering real time, never. (The judgement itself, on
// a clock of its test's own: tests/framework/RenderPaceTest.cpp.)
TEST_F(ShellAudio, AnAnswerThatSaysNothingIsJudgedByThePaceOfTheBlocks)
{
    for (const VstIntPtr level : {VstIntPtr{0},
                                  VstIntPtr{kVstProcessLevelUser},
                                  VstIntPtr{kVstProcessLevelPrefetch},
                                  VstIntPtr{kVstProcessLevelRealtime}}) {
        SCOPED_TRACE(level);
        {
            std::lock_guard<std::mutex> lock(hostLock());
            host().processLevel = level;
        }
        AEffect* effect = make();
        TestShell* shell = shellOf(effect);
        start(effect);
        EXPECT_FALSE(shell->isRenderingOffline()) << "nothing known at the resume";
        int offlineFrom = -1;
        // 1.2 s of audio, rendered in far less.
        for (int block = 0; block < 200 && offlineFrom < 0; ++block) {
            process(effect, 256);
            if (shell->isRenderingOffline())
                offlineFrom = block;
        }
        if (level == kVstProcessLevelRealtime)
            EXPECT_EQ(offlineFrom, -1);
        else
            EXPECT_GE(offlineFrom, 2) << "judged from its third block on, at the earliest";
        close(effect);
    }
}

TEST_F(ShellAudio, SilenceWhileDisabledOrBelow44100)
{
    AEffect* effect = make();
    start(effect, 32000.0f);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.5f);
    midi(0, 0x90, 60, 100);
    EXPECT_EQ(process(effect, 64).left, std::vector<float>(64, 0.0f)) << "32000 Hz gets silence";
    EXPECT_TRUE(shell->active()->blockLengths().empty()) << "nothing else happens";

    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    const Block block = process(effect, 64);
    EXPECT_FLOAT_EQ(block.left[5], 0.5f);
    const auto received = shell->active()->received();
    ASSERT_EQ(received.size(), 1u) << "the silent block's events are kept for the next that renders";
    EXPECT_EQ(received[0].status, 0x90);
    EXPECT_EQ(received[0].frame, 0);
    process(effect, 64);
    EXPECT_EQ(shell->active()->received().size(), 1u) << "once";
}

// While an instrument swap is under way the note events the blocks get are also held for the
// instrument that takes over, in order; the swap hands them over at the start of the next block.
TEST_F(ShellAudio, NotesHeldDuringASwapReachTheNewInstrumentAtTheStartOfTheNextBlock)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 3);
    start(effect);
    TestShell* shell = shellOf(effect);
    TestInstrument* first = shell->instrument(0);
    auto* next = static_cast<TestInstrument*>(shell->takeSpareInstrument());
    ASSERT_NE(next, nullptr);
    shell->beginHoldingNotes();
    midi(10, 0x90, 60, 100);
    midi(12, 0xB0, 1, 64);
    process(effect, 64);
    midi(20, 0x80, 61, 0);
    process(effect, 64);
    EXPECT_EQ(first->received().size(), 3u) << "the playing instrument still gets every event";
    EXPECT_TRUE(next->received().empty());

    ASSERT_TRUE(shell->swapActiveInstrument(next));
    process(effect, 64);
    process(effect, 64);
    const auto received = next->received();
    ASSERT_EQ(received.size(), 2u) << "the notes, once, and no controller";
    EXPECT_EQ(received[0].status, 0x90);
    EXPECT_EQ(received[0].frame, 0);
    EXPECT_EQ(received[1].status, 0x80);
    EXPECT_EQ(received[1].frame, 0);
}

// A block whose instrument throws plays silence; the host never sees the exception, the shell counts
// it, and its main-thread timer reports it once (never the audio thread). The next block plays.
TEST_F(ShellAudio, AFailingBlockIsSilentCountedAndReportedOnTheMainThread)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.5f);
    shell->active()->throwInBlock = true;
    const Block failed = process(effect, 64);
    EXPECT_EQ(failed.left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(failed.right, std::vector<float>(64, 0.0f));
    EXPECT_EQ(shell->getKeptExceptionCount(), 1u);
    EXPECT_TRUE(messages_->messages().empty()) << "nothing is shown from the audio thread";

    pump();
    pump();
    const auto shown = messages_->messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("1 internal error"), std::string::npos) << shown[0].text;

    shell->active()->throwInBlock = false;
    EXPECT_FLOAT_EQ(process(effect, 64).left[10], 0.5f);
}

TEST_F(ShellAudio, HostEventsReachTheInstrumentInOneBlockOnly)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    midi(10, 0x90, 60, 127);
    midi(20, 0x80, 60, 0);
    const Block first = process(effect, 64);
    EXPECT_FLOAT_EQ(first.left[10], 1.0f) << "the impulse at the event's frame";
    EXPECT_FLOAT_EQ(first.left[11], 0.0f);
    process(effect, 64);
    const auto received = shell->active()->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].frame, 10);
    EXPECT_EQ(received[0].status, 0x90);
    EXPECT_EQ(received[1].frame, 20);
}

// Hosts should send their events in frame order; one that does not still has them played in frame
// order, those of one frame in the order it gave them.
TEST_F(ShellAudio, AHostListOutOfOrderReachesTheInstrumentInFrameOrder)
{
    const struct Case {
        const char* name;
        int events;
        int frames;
    } cases[] = {
        {"five events", 5, 64},
        {"a full list, last frame first", Sunfold::VstPlugin::kMaxBlockEvents - 1, 64},
        {"a long block", 3000, 12000},
    };
    for (const Case& c : cases) {
        AEffect* effect = make();
        start(effect, 48000.0f, c.frames);
        TestShell* shell = shellOf(effect);
        // Event i, at a frame that falls as i grows, several to a frame; its index in its data.
        for (int i = 0; i < c.events; ++i)
            midi((c.events - 1 - i) * c.frames / c.events, 0xB0, std::uint8_t(i & 0x7F), std::uint8_t(i >> 7));
        process(effect, c.frames);
        const auto received = shell->active()->received();
        ASSERT_EQ(received.size(), std::size_t(c.events)) << c.name;
        for (std::size_t n = 1; n < received.size(); ++n) {
            const ReceivedMidi& a = received[n - 1];
            const ReceivedMidi& b = received[n];
            ASSERT_LE(a.frame, b.frame) << c.name << " " << n;
            if (a.frame == b.frame) {
                ASSERT_LT(a.data1 + 128 * a.data2, b.data1 + 128 * b.data2) << c.name << " " << n;
            }
        }
    }
}

// A host chasing controllers after a locate sends thousands on one frame. A piece carries at most
// kMaxBlockEvents, and so does the store of a block that cannot render; what they leave out is
// never a note-off: every note-off and each controller's last value reach the instrument, in
// order, the note-ons as room allows, and the rest is counted as dropped.
TEST_F(ShellAudio, ABurstBeyondTheBoundKeepsEveryNoteOffAndEachControllersLastValue)
{
    using Bytes = std::array<int, 3>;
    const auto controller = [](int i) { return Bytes{0xB0 | i % 2, 1 + i % 40, i & 0x7F}; };
    const auto burst = [&] {
        midi(0, 0x90, 60, 100);
        for (int i = 0; i < 6000; ++i) {
            const Bytes c = controller(i);
            midi(3, std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2]));
        }
        midi(3, 0x80, 60, 0);
        midi(5, 0x90, 61, 100);
    };
    // What must arrive, in order: the first note, each of the 40 controllers' last value (sent
    // last, so after any earlier value of it that came too), the note-off, the second note.
    const auto check = [&](TestShell* shell, const char* path) {
        std::vector<Bytes> got;
        for (const ReceivedMidi& m : shell->active()->received())
            got.push_back({m.status, m.data1, m.data2});
        ASSERT_GE(got.size(), 43u) << path;
        EXPECT_EQ(got.front(), (Bytes{0x90, 60, 100})) << path;
        EXPECT_EQ(got[got.size() - 2], (Bytes{0x80, 60, 0})) << path;
        EXPECT_EQ(got.back(), (Bytes{0x90, 61, 100})) << path;
        const std::vector<Bytes> lastValues(got.end() - 42, got.end() - 2);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(lastValues[std::size_t(i)], controller(5960 + i)) << path;
        EXPECT_EQ(shell->getDroppedHostEventCount(), 6003u - got.size()) << path;
    };

    // Rendered at once: one piece, which keeps exactly what must stay and the note-ons.
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    burst();
    process(effect, 64);
    check(shell, "one piece");
    EXPECT_EQ(shell->active()->received().size(), 43u);
    EXPECT_EQ(shell->active()->received().back().frame, 5);

    // Given to a block that cannot render, kept for the next that does, at its start.
    AEffect* silent = make();
    start(silent, 32000.0f);
    TestShell* held = shellOf(silent);
    burst();
    process(silent, 64);
    dispatch(silent, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    process(silent, 64);
    check(held, "held for the next block");
    EXPECT_EQ(held->active()->received().back().frame, 0);
}

TEST_F(ShellAudio, LongHostBlockIsRenderedInPiecesWithEveryEventOnce)
{
    AEffect* effect = make();
    start(effect, 48000.0f, 64);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::Level, 0.25f);
    const int offsets[] = {0, 63, 64, 65, 150, 199};
    for (int offset : offsets)
        midi(offset, 0x90, 60, 127);
    midi(-5, 0x90, 61, 127);  // before the block: its first frame
    midi(250, 0x90, 62, 127); // after it: its last frame
    const Block block = process(effect, 200);

    EXPECT_EQ(shell->active()->blockLengths(), (std::vector<int>{64, 64, 64, 8}));
    std::vector<std::int64_t> frames;
    for (const ReceivedMidi& m : shell->active()->received())
        frames.push_back(m.frame);
    EXPECT_EQ(frames, (std::vector<std::int64_t>{0, 0, 63, 64, 65, 150, 199, 199}));
    for (int i = 0; i < 200; ++i) {
        const float impulses = i == 0 || i == 199 ? 2.0f : std::count(std::begin(offsets), std::end(offsets), i);
        ASSERT_FLOAT_EQ(block.left[i], 0.25f + impulses) << i;
    }
}

// A host that announces a block size below its blocks (1 frame, buffers of 17) has each block cut
// into many pieces, which take the block's events in turn: each event once, at its frame (offsets
// outside the block at its first or last frame), in frame order and those of one frame in the
// order the host gave them, whether the list came in frame order or not, and longer than a piece
// carries or not.
TEST_F(ShellAudio, AHostBlockCutIntoManyPiecesPlaysEveryEventOnceAtItsFrame)
{
    const struct Case {
        const char* name;
        int events;
        int frames;
        bool lastFrameFirst;
    } cases[] = {
        {"in frame order", 300, 1000, false},
        {"last frame first", 300, 1000, true},
        {"more than a piece carries, in frame order", Sunfold::VstPlugin::kMaxBlockEvents + 900, 20000, false},
        {"more than a piece carries, last frame first", Sunfold::VstPlugin::kMaxBlockEvents + 900, 20000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AEffect* effect = make();
        start(effect, 48000.0f, 1);
        TestShell* shell = shellOf(effect);
        // Event i (its index in its data) at a frame that grows with i, or falls; the first and the
        // last lie outside the block.
        std::vector<std::pair<std::int64_t, int>> expected;
        for (int i = 0; i < c.events; ++i) {
            const int step = c.lastFrameFirst ? c.events - 1 - i : i;
            int at = step * c.frames / c.events;
            at = step == 0 ? -7 : step == c.events - 1 ? c.frames + 7 : at;
            midi(at, 0xB0, std::uint8_t(i & 0x7F), std::uint8_t(i >> 7));
            expected.emplace_back(std::clamp(at, 0, c.frames - 1), i);
        }
        std::stable_sort(
            expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        process(effect, c.frames);
        const auto lengths = shell->active()->blockLengths();
        EXPECT_GT(lengths.size(), std::size_t(c.frames / 17)) << "the block was cut into pieces";
        std::vector<std::pair<std::int64_t, int>> got;
        for (const ReceivedMidi& m : shell->active()->received())
            got.emplace_back(m.frame, m.data1 + 128 * m.data2);
        EXPECT_TRUE(got == expected) << got.size() << " events of " << expected.size();
        EXPECT_EQ(shell->getDroppedHostEventCount(), 0u);
    }
}

TEST_F(ShellAudio, InputsProcessedInPlaceAreCopiedFirst)
{
    AEffect* effect = make();
    start(effect, 48000.0f, 64);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::PassInputs, 1.0f);
    std::vector<float> left(100), right(100);
    for (int i = 0; i < 100; ++i) {
        left[i] = 0.01f * i;
        right[i] = -0.01f * i;
    }
    const std::vector<float> expectedLeft = left, expectedRight = right;
    float* channels[2] = {left.data(), right.data()};
    audio_->run([&] { effect->processReplacing(effect, channels, channels, 100); });
    EXPECT_EQ(left, expectedLeft) << "the render zeroes the outputs, the copy keeps the inputs";
    EXPECT_EQ(right, expectedRight);

    // Separate buffers need no copy and give the same.
    std::vector<float> in(100, 0.5f);
    float* inputs[2] = {in.data(), in.data()};
    const Block block = process(effect, 100, inputs);
    EXPECT_EQ(block.left, in);
}

struct OversamplingCase {
    int numDecimators;
    int factor;
};

class ShellOversampling : public ShellFixture, public ::testing::WithParamInterface<OversamplingCase> {};

TEST_P(ShellOversampling, DecimatedDcAndLengths)
{
    const OversamplingCase c = GetParam();
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":)" +
                           std::to_string(c.numDecimators) + "}");
    start(effect, 48000.0f, 512);
    TestShell* shell = shellOf(effect);
    EXPECT_FLOAT_EQ(shell->active()->lastSampleRate, 48000.0f * c.factor);
    EXPECT_EQ(shell->active()->lastBlockSize, 512u * c.factor);
    shell->active()->setParameter(TestInstrument::Level, 1.0f);

    const Block first = process(effect, 512);
    const Block second = process(effect, 512);
    EXPECT_EQ(shell->active()->blockLengths(), (std::vector<int>{512 * c.factor, 512 * c.factor}));
    // Each stage passes DC with its gain; the output level is 0.8 with oversampling.
    const float expected = 0.8f * std::pow(stageGain(), static_cast<float>(c.numDecimators));
    EXPECT_NEAR(stageGain(), 0.99995f, 1e-5f) << "0.5 + 2 (c1 + ... + c9)";
    EXPECT_NEAR(first.left[100], expected, 1e-6f);
    EXPECT_NEAR(first.right[511], expected, 1e-6f);
    for (float v : second.left)
        ASSERT_NEAR(v, expected, 1e-6f) << "the filter state carries over from block to block";
    EXPECT_NEAR(first.left[0], 0.8f * 0.0000518945f * (c.numDecimators == 1 ? 1.0f : 0.0000518945f), 1e-7f)
        << "the first sample holds only the outermost taps";
}

TEST_P(ShellOversampling, EventOffsetsFollowTheOversampledRate)
{
    const OversamplingCase c = GetParam();
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numDecimators":)" +
                           std::to_string(c.numDecimators) + "}");
    start(effect, 48000.0f, 128);
    midi(100, 0x90, 60, 100);
    process(effect, 128);
    const auto received = shellOf(effect)->active()->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].frame, 100 * c.factor);
}

TEST_P(ShellOversampling, InputsReachTheRenderAtTheOversampledRate)
{
    const OversamplingCase c = GetParam();
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numInputs":2,"numDecimators":)" +
                           std::to_string(c.numDecimators) + "}");
    start(effect, 48000.0f, 256);
    TestShell* shell = shellOf(effect);
    shell->active()->setParameter(TestInstrument::PassInputs, 1.0f);
    // The host's inputs hold the block and nothing more; the render runs factor times as long.
    std::vector<float> left(256, 0.5f), right(256, -0.25f);
    float* inputs[2] = {left.data(), right.data()};
    process(effect, 256, inputs);
    const Block block = process(effect, 256, inputs);
    EXPECT_EQ(shell->active()->blockLengths().back(), 256 * c.factor);
    const float gain = 0.8f * std::pow(stageGain(), static_cast<float>(c.numDecimators));
    for (int i = 0; i < 256; ++i) {
        ASSERT_NEAR(block.left[i], 0.5f * gain, 1e-6f) << i;
        ASSERT_NEAR(block.right[i], -0.25f * gain, 1e-6f) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Factors, ShellOversampling, ::testing::Values(OversamplingCase{1, 2}, OversamplingCase{2, 4}),
                         [](const auto& info) { return "Factor" + std::to_string(info.param.factor); });

TEST_F(ShellAudio, TailOfAReplacedInstrumentIsMixedUntilIdle)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 3);
    start(effect);
    TestShell* shell = shellOf(effect);
    TestInstrument* first = shell->instrument(0);
    first->setParameter(TestInstrument::Level, 0.25f);
    EXPECT_EQ(shell->getNumSpareInstruments(), 2);

    auto* next = static_cast<TestInstrument*>(shell->takeSpareInstrument());
    ASSERT_NE(next, nullptr);
    next->setParameter(TestInstrument::Level, 0.5f);
    ASSERT_TRUE(shell->swapActiveInstrument(next));
    EXPECT_EQ(shell->getNumTailInstruments(), 1);
    const Block mixed = process(effect, 64);
    EXPECT_FLOAT_EQ(mixed.left[3], 0.75f) << "the new instrument and the fading one";
    EXPECT_FLOAT_EQ(mixed.right[63], 0.75f);

    first->idle = true;
    const Block alone = process(effect, 64);
    EXPECT_FLOAT_EQ(alone.left[3], 0.5f) << "an idle tail's last render is dropped";
    EXPECT_EQ(shell->getNumTailInstruments(), 0);
    EXPECT_EQ(shell->getNumSpareInstruments(), 2) << "back in the pool";
    EXPECT_EQ(shell->takeSpareInstrument(), first);
}

// An instrument with more outputs than the host has writes only the host's channels, straight and
// through the oversampled buffers, active and as a tail: the host's channel table has two entries
// (a read past it is an overrun the address sanitizer reports) and the buffers beside them keep
// their contents.
TEST_F(ShellAudio, AnInstrumentWithMoreOutputsWritesOnlyTheHostsChannels)
{
    for (const int decimators : {0, 1}) {
        SCOPED_TRACE(decimators);
        AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","numOutputs":2,"numDecimators":)" +
                                   std::to_string(decimators) + "}",
                               kParametersJson, 2);
        start(effect, 48000.0f, 64);
        TestShell* shell = shellOf(effect);
        for (int i = 0; i < 2; ++i)
            shell->instrument(i)->numOutputs = 6;
        shell->instrument(0)->setParameter(TestInstrument::Level, 0.25f);
        shell->instrument(1)->setParameter(TestInstrument::Level, 0.5f);

        constexpr int kFrames = 64;
        const auto render = [&] {
            // Two host channels followed by two guard channels in one allocation.
            auto buffers = std::make_unique<std::vector<float>>(4 * kFrames, 123.0f);
            auto table = std::make_unique<float*[]>(2);
            table[0] = buffers->data();
            table[1] = buffers->data() + kFrames;
            audio_->run([&] { effect->processReplacing(effect, nullptr, table.get(), kFrames); });
            for (int f = 2 * kFrames; f < 4 * kFrames; ++f)
                EXPECT_EQ((*buffers)[static_cast<std::size_t>(f)], 123.0f) << "written beyond the host's channels";
            return std::vector<float>(buffers->begin(), buffers->begin() + 2 * kFrames);
        };
        const float gain = decimators == 0 ? 1.0f : 0.8f * std::pow(stageGain(), 1.0f);
        render();
        std::vector<float> out = render();
        EXPECT_NEAR(out[kFrames - 1], 0.25f * gain, 1e-5f);
        EXPECT_NEAR(out[2 * kFrames - 1], 0.25f * gain, 1e-5f);

        auto* next = static_cast<TestInstrument*>(shell->takeSpareInstrument());
        ASSERT_EQ(next, shell->instrument(1));
        ASSERT_TRUE(shell->swapActiveInstrument(next));
        render();
        out = render();
        EXPECT_NEAR(out[kFrames - 1], 0.75f * gain, 1e-5f) << "the new instrument and the fading one";
        EXPECT_NEAR(out[2 * kFrames - 1], 0.75f * gain, 1e-5f);
    }
}

// The channel tables have room for a bounded number of outputs: a larger instrument is refused.
TEST_F(ShellAudio, AnInstrumentWithTooManyOutputsIsNotAdopted)
{
    AEffect* effect = make();
    TestShell* shell = shellOf(effect);
    auto wide = std::make_unique<TestInstrument>("ShellTestWide");
    wide->numOutputs = Sunfold::VstPlugin::kMaxInstrumentOutputs + 1;
    EXPECT_FALSE(shell->adoptInstrument(wide.get()));
    wide->numOutputs = Sunfold::VstPlugin::kMaxInstrumentOutputs;
    EXPECT_TRUE(shell->adoptInstrument(wide.release())) << "the pool owns it now";
}

TEST_F(ShellAudio, IdleTailIsReplacedByTheLastEntryInTheSameBlock)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 4);
    start(effect);
    TestShell* shell = shellOf(effect);
    for (int i = 0; i < 4; ++i)
        shell->instrument(i)->setParameter(TestInstrument::Level, 0.125f * (i + 1));
    while (shell->takeSpareInstrument() != nullptr) {
    }
    ASSERT_TRUE(shell->addTailInstrument(shell->instrument(1)));
    ASSERT_TRUE(shell->addTailInstrument(shell->instrument(2)));
    ASSERT_TRUE(shell->addTailInstrument(shell->instrument(3)));
    shell->instrument(1)->idle = true;
    const Block block = process(effect, 32);
    // Active 0.125, tails 2 and 3 (the last moved into the idle one's place and still rendered).
    EXPECT_FLOAT_EQ(block.left[0], 0.125f + 0.375f + 0.5f);
    EXPECT_EQ(shell->instrument(3)->blockLengths().size(), 1u);
    EXPECT_EQ(shell->getNumTailInstruments(), 2);

    // A change of rate cuts the tails.
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(shell->getNumTailInstruments(), 0);
    EXPECT_EQ(shell->getNumSpareInstruments(), 3);
}

// What the instruments are told about a change of rate: the active one and the tails play on, a
// spare (in the pool or taken out of it) does not.
TEST_F(ShellAudio, TheShellRendersItsActiveAndTailInstrumentsAndNoSpare)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 4);
    start(effect);
    TestShell* shell = shellOf(effect);
    Sunfold::InternalPlugin* taken = shell->takeSpareInstrument();
    Sunfold::InternalPlugin* tail = shell->takeSpareInstrument();
    ASSERT_TRUE(taken != nullptr && tail != nullptr && shell->addTailInstrument(tail));
    for (int i = 0; i < 4; ++i) {
        const Sunfold::InternalPlugin* instrument = shell->instrument(i);
        const bool plays = instrument == shell->getActiveInstrument() || instrument == tail;
        EXPECT_EQ(shell->rendersInstrument(*instrument), plays) << "instrument " << i;
    }
}

TEST_F(ShellAudio, TailListHoldsEight)
{
    AEffect* effect = make(kPluginJson, kParametersJson, 1);
    TestShell* shell = shellOf(effect);
    std::vector<std::unique_ptr<TestInstrument>> fading;
    for (int i = 0; i < Sunfold::VstPlugin::kMaxTailInstruments; ++i) {
        fading.push_back(std::make_unique<TestInstrument>("fading" + std::to_string(i)));
        EXPECT_TRUE(shell->addTailInstrument(fading.back().get()));
    }
    TestInstrument extra("extra");
    EXPECT_FALSE(shell->addTailInstrument(&extra));
    EXPECT_FALSE(shell->swapActiveInstrument(&extra)) << "no room for the active one";
    EXPECT_EQ(shell->getActiveInstrument(), shell->instrument(0));
    shell->releaseTailInstruments();
    EXPECT_EQ(shell->getNumTailInstruments(), 0);
}

TEST_F(ShellAudio, MidiSentToTheHost)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    Sunfold::LocalEvents* hub = shell->getEvents();
    using Bytes = Sunfold::LocalEvents::MidiBytes;
    hub->playNote.notify(nullptr, Bytes(60, 100, 255));
    hub->playNote.notify(nullptr, Bytes(61, 90, 3));
    hub->playNote.notify(nullptr, Bytes(62, 80, 16)); // would read as a note-off: dropped
    hub->sendController.notify(nullptr, Bytes(7, 64, 15));
    hub->sendController.notify(nullptr, Bytes(1, 10, 200));
    for (float bend : {1.0f, 0.5f, 0.0f, 2.0f, -1.0f})
        hub->sendPitchBend.notify(nullptr, bend);
    EXPECT_TRUE(hostMidiOut().empty()) << "sent with the next block";

    process(effect, 64);
    using Message = std::array<std::uint8_t, 4>;
    EXPECT_EQ(hostMidiOut(), (std::vector<Message>{{0x90, 60, 100, 0},
                                                   {0x93, 61, 90, 0},
                                                   {0xBF, 7, 64, 0},
                                                   {0xE0, 0x7F, 0x7F, 0},
                                                   {0xE0, 0x00, 0x40, 0},
                                                   {0xE0, 0x00, 0x00, 0},
                                                   {0xE0, 0x7F, 0x7F, 0},
                                                   {0xE0, 0x00, 0x00, 0}}));
    // The instrument hears the echo of what was sent, once.
    EXPECT_EQ(shell->active()->received().size(), 8u);
    process(effect, 64);
    EXPECT_EQ(hostMidiOut().size(), 8u);
    EXPECT_EQ(shell->active()->received().size(), 8u);
}

TEST_F(ShellAudio, NoMidiOutWithoutIt)
{
    AEffect* effect = make(R"({"name":"Shell Test","vendorName":"Wrenfield","hasMidiOut":false})");
    start(effect);
    TestShell* shell = shellOf(effect);
    EXPECT_EQ(shell->getMidiOutGenerator(), nullptr);
    EXPECT_EQ(shell->getInternalGenerator(), nullptr);
    EXPECT_EQ(dispatch(effect, effGetNumMidiOutputChannels), 0);
    shell->getEvents()->playNote.notify(nullptr, Sunfold::LocalEvents::MidiBytes(60, 100, 0));
    midi(5, 0x90, 60, 100);
    process(effect, 64);
    EXPECT_TRUE(hostMidiOut().empty());
    EXPECT_TRUE(hostCalls(audioMasterProcessEvents).empty());
    EXPECT_EQ(shell->active()->received().size(), 1u) << "host events still play";
}

TEST_F(ShellAudio, InternalGeneratorFeedsTheInstrumentOnly)
{
    AEffect* effect = make();
    start(effect);
    TestShell* shell = shellOf(effect);
    shell->getInternalGenerator()->sendMidiEvent(0x90, 64, 127, 0, 0);
    const Block block = process(effect, 32);
    EXPECT_FLOAT_EQ(block.left[0], 1.0f);
    EXPECT_TRUE(hostMidiOut().empty());
}

TEST_F(ShellAudio, MetersTakeTheBlockAtEveryRate)
{
    // 44100 Hz is the rate a shell has before the host sets one: setting it changes nothing.
    for (const float rate : {44100.0f, 48000.0f}) {
        AEffect* effect = make(
            R"({"name":"Shell Test","vendorName":"Wrenfield","numInputs":2,"hasOutputVu":true,"hasInputVu":true})");
        start(effect, rate);
        TestShell* shell = shellOf(effect);
        VuMeterProvider* output = shell->getOutputVuMeter();
        VuMeterProvider* input = shell->getInputVuMeter();
        ASSERT_NE(output, nullptr);
        ASSERT_NE(input, nullptr);
        EXPECT_EQ(output->getNumChannels(), 2);
        const int window = static_cast<int>(rate / 20);
        EXPECT_EQ(output->getWindow(), window) << "50 ms at " << rate << " Hz";
        EXPECT_EQ(input->getWindow(), window) << rate;
        EXPECT_EQ(static_cast<Sunfold::IHostPlugin*>(shell)->getOutputVuMeter(), output);

        // Measuring: the inputs as the host gave them, the outputs as the host gets them.
        output->setEnabled(true);
        input->setEnabled(true);
        shell->active()->setParameter(TestInstrument::Level, 0.25f);
        std::vector<float> in(512, 0.5f), quiet(512, -0.125f);
        float* inputs[2] = {in.data(), quiet.data()};
        for (int i = 0; i < 6; ++i) // more than one 50 ms window
            process(effect, 512, inputs);
        output->publishLevels();
        input->publishLevels();
        EXPECT_FLOAT_EQ(output->getPublished().values[0], 0.25f) << rate;
        EXPECT_FLOAT_EQ(output->getPublished().values[1], 0.25f) << rate;
        EXPECT_FLOAT_EQ(input->getPublished().values[0], 0.5f) << rate;
        EXPECT_FLOAT_EQ(input->getPublished().values[1], 0.125f) << rate;
    }
}

} // namespace
} // namespace ShellTest
