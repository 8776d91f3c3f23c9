// The instrument: MIDI intake of a retired instrument, its parameters and gain stage, the retire
// fade, layer solo, idle layers, module removal, uid remapping and the busy lock.

#include "InstrumentFixture.h"

#include "engine/midi/KrvMidiPlayer.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/dsp/Dsp.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "modules/mod/KrvMidiModulator.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <array>
#include <cmath>
#include <future>
#include <limits>
#include <ostream>
#include <thread>

namespace KrvTest {
namespace {

// A MIDI player that records every event offered to it and lets it through.
class LoggingPlayer : public TestModule<Krv::KrvMidiPlayer, kTestPlayer> {
public:
    using TestModule::TestModule;
    std::vector<std::array<std::uint8_t, 3>> seen;
    bool passEvent(const VstMidiEvent& event) override
    {
        seen.push_back({static_cast<std::uint8_t>(event.midiData[0]),
                        static_cast<std::uint8_t>(event.midiData[1]),
                        static_cast<std::uint8_t>(event.midiData[2])});
        return true;
    }
};

class InstrumentTest : public InstrumentFixture {
protected:
    // An active instrument at 44.1 kHz whose one layer always plays, after a first block.
    void startAlwaysPlayingAt44k()
    {
        host.sampleRate = 44100.0f;
        activate();
        Krv::KrvLayer* layer = addLayer("L1");
        {
            Krv::KrvInstrument::ScopedLock lock(instrument.get());
            layer->getLayerSettings().alwaysPlaying = true;
        }
        layer->setProducingSound(true);
        render(512);
    }
};

// ---------------------------------------------------------------------------------------------
// MIDI intake

struct IntakeCase {
    const char* name;
    bool active;
    std::array<std::uint8_t, 3> in;
    bool passes;
    std::array<std::uint8_t, 3> out;
};

class InstrumentIntake : public InstrumentFixture, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(InstrumentIntake, RetiredInstrumentEndsNotesButStartsNothing)
{
    const IntakeCase& c = GetParam();
    Krv::registerModule<LoggingPlayer, Krv::KrvMidiPlayer>(*testDescriptor(kTestPlayer));
    attach();
    if (c.active)
        instrument->setActive(true);
    auto* player = static_cast<LoggingPlayer*>(instrument->addMidiPlayer(kTestPlayer));
    ASSERT_NE(player, nullptr);
    send(c.in[0], c.in[1], c.in[2]);
    if (!c.passes) {
        EXPECT_TRUE(player->seen.empty());
        return;
    }
    ASSERT_EQ(player->seen.size(), 1u);
    EXPECT_EQ(player->seen[0], c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstrumentIntake,
    ::testing::Values(IntakeCase{"NoteOnDropped", false, {0x90, 60, 100}, false, {}},
                      IntakeCase{"NoteOffPasses", false, {0x81, 60, 64}, true, {0x81, 60, 64}},
                      IntakeCase{"NoteOnZeroIsNoteOff127", false, {0x92, 60, 0}, true, {0x82, 60, 127}},
                      IntakeCase{"SustainReleasePasses", false, {0xB0, 64, 0}, true, {0xB0, 64, 0}},
                      IntakeCase{"PitchBendPasses", false, {0xE0, 0, 64}, true, {0xE0, 0, 64}},
                      IntakeCase{"SustainDownDropped", false, {0xB0, 64, 127}, false, {}},
                      IntakeCase{"ModWheelDropped", false, {0xB0, 1, 64}, false, {}},
                      IntakeCase{"ActiveNoteOnPasses", true, {0x90, 60, 100}, true, {0x90, 60, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Parameters

struct ParameterRowCase {
    int index;
    const char* name;
    float defaultValue;
    // The text of 0.755.
    const char* text;
};

// Every index the instrument has, and one on each side: a row out of place renames a host
// parameter, moves a default or shows another parameter's text.
TEST_F(InstrumentTest, ParameterNamesDefaultsAndTexts)
{
    attach();
    for (const ParameterRowCase& c : {ParameterRowCase{-1, "", 0.0f, "75"},
                                      ParameterRowCase{0, "Level", 0.5f, "75"},
                                      ParameterRowCase{1, "Pan", 0.5f, "25:75"},
                                      ParameterRowCase{2, "Transpose", 0.5f, "6"},
                                      ParameterRowCase{3, "Unused", 0.0f, "75"},
                                      ParameterRowCase{4, "Unused", 0.0f, "75"},
                                      ParameterRowCase{5, "Unused", 0.0f, "75"},
                                      ParameterRowCase{6, "Unused", 1.0f, "75"},
                                      ParameterRowCase{7, "", 0.0f, "75"}}) {
        EXPECT_EQ(instrument->getParameterName(c.index), c.name) << c.index;
        EXPECT_EQ(instrument->getParameterDefault(c.index), c.defaultValue) << c.index;
        EXPECT_EQ(instrument->getParameterDisplay(c.index, 0.755f), c.text) << c.index;
    }
    EXPECT_EQ(instrument->getNumParameters(), 7);
}

struct TransposeCase {
    float value;
    float semitones;
    const char* text;
};

TEST_F(InstrumentTest, TransposeTable)
{
    attach();
    for (const TransposeCase& c : {TransposeCase{0.5f, 0.0f, "0"},
                                   TransposeCase{1.0f, 12.0f, "12"},
                                   TransposeCase{0.0f, -12.0f, "-12"},
                                   TransposeCase{0.52f, 0.0f, "0"}}) {
        instrument->setParameter(Krv::KrvInstrument::kTranspose, c.value);
        EXPECT_EQ(instrument->getTranspose(), c.semitones) << c.value;
        EXPECT_EQ(instrument->getParameterDisplay(Krv::KrvInstrument::kTranspose, c.value), c.text);
    }
}

TEST_F(InstrumentTest, PanTable)
{
    attach();
    instrument->setParameter(Krv::KrvInstrument::kPan, 0.5f);
    EXPECT_FLOAT_EQ(instrument->getPanGainLeft(), 1.0f);
    EXPECT_FLOAT_EQ(instrument->getPanGainRight(), 1.0f);
    instrument->setParameter(Krv::KrvInstrument::kPan, 0.0f);
    EXPECT_FLOAT_EQ(instrument->getPanGainLeft(), Sunfold::Dsp::fastSin5(1.0f) / Sunfold::Dsp::fastSin5(0.5f));
    EXPECT_FLOAT_EQ(instrument->getPanGainRight(), 0.0f);
    EXPECT_EQ(instrument->getParameterDisplay(Krv::KrvInstrument::kPan, 0.0f), "L");
    EXPECT_EQ(instrument->getParameterDisplay(Krv::KrvInstrument::kPan, 0.5f), "C");
    EXPECT_EQ(instrument->getParameterDisplay(Krv::KrvInstrument::kPan, 1.0f), "R");
    EXPECT_EQ(instrument->getParameterDisplay(Krv::KrvInstrument::kPan, 0.25f), "75:25");
}

// A tail effect on the instrument that adds 1 to both sides for as long as the test runs.
TailEffect* addHeldProbe(Krv::KrvInstrument* instrument)
{
    auto* probe = static_cast<TailEffect*>(instrument->addEffect(kTestTail));
    if (probe != nullptr) {
        probe->value = 1.0f;
        probe->tailFrames = 1 << 30;
        probe->trigger();
    }
    return probe;
}

TEST_F(InstrumentTest, LevelReachesItsTargetExactlyWithoutOvershoot)
{
    activate();
    ASSERT_NE(addHeldProbe(instrument.get()), nullptr);
    render(512);
    EXPECT_FLOAT_EQ(left[511], 0.5f) << "level 0.5 at attach";
    instrument->setParameter(Krv::KrvInstrument::kLevel, 1.0f);
    float previous = 0.5f;
    bool reached = false;
    for (int block = 0; block < 100 && !reached; ++block) {
        render(512);
        for (float v : left) {
            ASSERT_GE(v, previous) << "monotone";
            ASSERT_LE(v, 1.0f) << "no overshoot";
            previous = v;
        }
        reached = left.back() == 1.0f;
    }
    EXPECT_TRUE(reached);
    EXPECT_GT(instrument->getLeftSmoother().a, 0.99f) << "a 20 ms time constant";
}

// Once settled, each side is scaled by its own gain exactly; a later change still ramps.
TEST_F(InstrumentTest, SettledGainsScaleEachSideAndANewLevelStillRamps)
{
    activate();
    ASSERT_NE(addHeldProbe(instrument.get()), nullptr);
    instrument->setParameter(Krv::KrvInstrument::kPan, 0.0f);
    const float settledLeft = 0.5f * instrument->getPanGainLeft();
    ASSERT_GT(settledLeft, 0.5f);
    for (int block = 0; block < 100 && !(left.size() == 512 && left.back() == settledLeft && right.back() == 0.0f);
         ++block)
        render(512);
    render(512);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], settledLeft) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }

    instrument->setParameter(Krv::KrvInstrument::kLevel, 1.0f);
    render(512);
    EXPECT_GT(left[0], settledLeft);
    EXPECT_LT(left[0], left[511]);
    EXPECT_LT(left[511], 2.0f * settledLeft) << "still on its way after one block";
}

// ---------------------------------------------------------------------------------------------
// Retire fade

TEST_F(InstrumentTest, RetireFadeRunsOneSecondWithAnAlwaysPlayingLayer)
{
    startAlwaysPlayingAt44k();
    EXPECT_FALSE(instrument->isIdle());
    instrument->setActive(false);
    EXPECT_EQ(instrument->getFadeLength(), 44100);
    int rendered = 0;
    while (rendered + 512 < 44100) {
        render(512);
        rendered += 512;
    }
    render(44100 - rendered - 1);
    EXPECT_FALSE(instrument->isIdle());
    render(1);
    EXPECT_TRUE(instrument->isIdle());
}

// A rate a host hands over is taken for the fade only when it is one: NaN, infinity and rates of
// 0 or below fade at the rate plug-ins start at; a huge rate is held to what the fade can count.
// The fade then runs down to silence as always.
TEST_F(InstrumentTest, RetireFadeTakesAHostRateOnlyWhenItIsOne)
{
    const struct {
        float rate;
        std::int32_t frames;
    } rows[] = {
        {48000.0f, 48000},
        {std::numeric_limits<float>::quiet_NaN(), 44100},
        {std::numeric_limits<float>::infinity(), 44100},
        {-std::numeric_limits<float>::infinity(), 44100},
        {0.0f, 44100},
        {-48000.0f, 44100},
        {3.4e38f, 2000000000},
    };
    for (const auto& r : rows)
        EXPECT_EQ(Krv::KrvInstrument::retireFadeFrames(r.rate), r.frames) << r.rate;

    startAlwaysPlayingAt44k();
    host.sampleRate = std::numeric_limits<float>::quiet_NaN();
    instrument->setActive(false);
    host.sampleRate = 44100.0f;
    render(512);
    EXPECT_EQ(instrument->getFadeLength(), 44100);
    for (int rendered = 512; rendered <= 44100; rendered += 512)
        render(512);
    EXPECT_TRUE(instrument->isIdle());
    EXPECT_EQ(left.back(), 0.0f);
}

TEST_F(InstrumentTest, RetireFadeWaitsWhileALayerStillSounds)
{
    activate();
    Krv::KrvLayer* layer = addLayer("L1");
    TailEffect* probe = static_cast<TailEffect*>(instrument->addEffect(kTestTail));
    probe->value = 1.0f;
    probe->tailFrames = 1 << 30;
    probe->trigger();
    addTail(layer, "tail", 48000 * 2);
    layer->setProducingSound(true);
    render(512);
    instrument->setActive(false);
    for (int i = 0; i < 150; ++i)
        render(512); // 1.6 s: longer than the fade, shorter than the tail
    EXPECT_FALSE(instrument->isIdle());
    EXPECT_EQ(instrument->getFadeRemaining(), 48000) << "the ramp has not started";
    EXPECT_GT(left.back(), 0.5f) << "unfaded";
    for (int i = 0; i < 60; ++i)
        render(512); // the tail ends and the layer falls silent
    EXPECT_FALSE(layer->isProducingSound());
    EXPECT_LT(instrument->getFadeRemaining(), 48000) << "the ramp runs";
    for (int i = 0; i < 100; ++i)
        render(512);
    EXPECT_TRUE(instrument->isIdle());
    EXPECT_EQ(left.back(), 0.0f);
}

TEST_F(InstrumentTest, SetActiveBeforeAttachChangesNothing)
{
    instrument->setActive(true);
    EXPECT_FALSE(instrument->isActive());
}

TEST_F(InstrumentTest, ActiveInstrumentAnswersTheLookupUntilRetired)
{
    activate();
    EXPECT_EQ(hub.lookupActiveInstrument(), instrument.get());
    attach();
    EXPECT_EQ(hub.lookupActiveInstrument(), instrument.get()) << "a second attach keeps the handlers";
    instrument->setActive(false);
    EXPECT_EQ(hub.lookupActiveInstrument(), nullptr);
}

// A preset load or a restore retires the playing instrument while its blocks run, and puts it back
// when the read fails: neither waits for the lock a block holds (a block that found it taken by
// them would play nothing), and the fade starts with the next block.
TEST_F(InstrumentTest, RetiringAndPuttingBackDoNotTakeTheLockFromABlock)
{
    startAlwaysPlayingAt44k();

    std::promise<void> held;
    std::promise<void> release;
    std::thread block([&] {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto change = std::async(std::launch::async, [&] {
        instrument->setActive(false);
        instrument->setActive(true);
        instrument->setActive(false);
    });
    const bool waited = change.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
    release.set_value();
    block.join();
    change.get();
    ASSERT_FALSE(waited) << "setActive waited for the block's lock";

    EXPECT_FALSE(instrument->isIdle());
    EXPECT_EQ(instrument->getFadeRemaining(), 44100) << "the fade waits for a block";
    render(512);
    EXPECT_EQ(instrument->getFadeRemaining(), 44100 - 512);
}

// ---------------------------------------------------------------------------------------------
// Solo

class InstrumentSolo : public InstrumentFixture {
protected:
    void build()
    {
        activate();
        for (const char* uid : {"A", "B", "C"}) {
            Krv::KrvLayer* layer = addLayer(uid);
            {
                Krv::KrvInstrument::ScopedLock lock(instrument.get());
                layer->getLayerSettings().alwaysPlaying = true;
            }
            layer->setProducingSound(true);
            TailEffect* tail = addTail(layer, std::string(uid) + ".tail", 1 << 30);
            layers.push_back(layer);
            tails.push_back(tail);
        }
    }
    // Which layers render and which get MIDI in one block with a note-on.
    void play()
    {
        for (int i = 0; i < 3; ++i)
            rendered[i] = tails[static_cast<std::size_t>(i)]->blocksProcessed();
        EventList events;
        events.note(0, 0x90, 60, 100);
        render(64, &events);
        for (int i = 0; i < 3; ++i) {
            Krv::KrvLayer* layer = layers[static_cast<std::size_t>(i)];
            rendered[i] = tails[static_cast<std::size_t>(i)]->blocksProcessed() > rendered[i];
            heard[i] = layer->getHeldNoteCount() > 0;
            layer->allNotesOff(0);
        }
    }
    std::vector<Krv::KrvLayer*> layers;
    std::vector<TailEffect*> tails;
    int rendered[3] = {};
    bool heard[3] = {};
};

TEST_F(InstrumentSolo, ExclusiveSoloMovesFromLayerToLayer)
{
    build();
    layers[0]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    EXPECT_EQ(instrument->getSoloLayer(), layers[0]);
    layers[1]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    EXPECT_EQ(instrument->getSoloLayer(), layers[1]);
    EXPECT_EQ(instrument->getSoloCount(), 1);
    EXPECT_EQ(layers[0]->getParameter(Krv::KrvLayer::kSolo), 0.0f) << "A was un-soloed";
    play();
    EXPECT_FALSE(rendered[0]);
    EXPECT_TRUE(rendered[1]);
    EXPECT_FALSE(heard[0]);
    EXPECT_TRUE(heard[1]);
    EXPECT_FALSE(heard[2]);
    layers[1]->setParameter(Krv::KrvLayer::kSolo, 0.0f);
    EXPECT_EQ(instrument->getSoloLayer(), nullptr);
    EXPECT_EQ(instrument->getSoloCount(), 0);
    play();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(rendered[i]) << i;
        EXPECT_TRUE(heard[i]) << i;
    }
}

TEST_F(InstrumentSolo, WithoutExclusiveSoloEverySoloedLayerPlays)
{
    describe(R"({"exclusiveLayerSolo": false})");
    build();
    layers[0]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    layers[1]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    EXPECT_EQ(instrument->getSoloCount(), 2);
    EXPECT_EQ(instrument->getSoloLayer(), nullptr);
    play();
    EXPECT_TRUE(rendered[0] && rendered[1]);
    EXPECT_TRUE(heard[0] && heard[1]);
    EXPECT_FALSE(rendered[2]);
    EXPECT_FALSE(heard[2]);
}

TEST_F(InstrumentSolo, BypassedAndUnsoloedLayersStillRenderWhenAsked)
{
    describe(R"({"exclusiveLayerSolo": false, "dontRenderBypassedLayers": false})");
    build();
    layers[0]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    layers[2]->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    play();
    EXPECT_TRUE(rendered[0] && rendered[1] && rendered[2]);
    EXPECT_TRUE(heard[0]);
    EXPECT_FALSE(heard[1]) << "not soloed";
    EXPECT_FALSE(heard[2]) << "bypassed";
}

TEST_F(InstrumentSolo, RemovingTheSoloedLayerClearsTheSolo)
{
    build();
    layers[1]->setParameter(Krv::KrvLayer::kSolo, 1.0f);
    instrument->removeModule("B");
    EXPECT_EQ(instrument->getSoloLayer(), nullptr);
    EXPECT_EQ(instrument->getSoloCount(), 0);
    EXPECT_EQ(instrument->getLayers().size(), 2u);
    EXPECT_FALSE(instrument->getPluginsRegistry()->contains("B.tail")) << "its modules went with it";
    render(64);
}

// ---------------------------------------------------------------------------------------------
// Idle layers and tails

TEST_F(InstrumentTest, IdleLayerIsNeitherRenderedNorTickedUntilMidiReachesIt)
{
    activate();
    Krv::KrvLayer* layer = addLayer("L1");
    addSine(layer, "L1.sine");
    TailEffect* tail = addLayerEffect<TailEffect>(layer, "tail", 1);
    render(512);
    EXPECT_EQ(tail->blocksProcessed(), 0);
    EXPECT_EQ(tail->controlTicks(), 0);
    EXPECT_TRUE(instrument->isIdle());
    EventList events;
    events.note(100, 0x90, 60, 100);
    render(512, &events);
    EXPECT_TRUE(layer->isProducingSound());
    EXPECT_GT(tail->blocksProcessed(), 0) << "rendered from the piece after the note";
    EXPECT_GT(tail->controlTicks(), 0);
    EXPECT_FALSE(instrument->isIdle());
}

TEST_F(InstrumentTest, LevelOneTailKeepsTheInstrumentBusyUntilTheSilenceTest)
{
    activate();
    Krv::KrvLayer* layer = addLayer("L1");
    addTail(layer, "tail", 4096);
    layer->setProducingSound(true);
    for (int i = 0; i < 8; ++i) {
        render(512);
        EXPECT_FALSE(instrument->isIdle()) << i;
        EXPECT_GT(left[0], 0.0f);
    }
    render(512);
    render(512);
    EXPECT_FALSE(layer->isProducingSound());
    EXPECT_TRUE(instrument->isIdle());
}

TEST_F(InstrumentTest, BlockDuringAHeldLockLeavesTheOutputUntouchedAndKeepsItsEventsForTheNextBlock)
{
    activate();
    auto* probe = static_cast<TailEffect*>(instrument->addEffect(kTestTail));
    probe->trigger();
    EventList events;
    events.note(0, 0x90, 60, 100);
    renderWhileLocked(64, &events, 0.25f);
    for (float v : left)
        ASSERT_EQ(v, 0.25f);
    EXPECT_EQ(instrument->getNoteOnCount(), 0);
    EXPECT_EQ(probe->blocksProcessed(), 0);
    EXPECT_EQ(instrument->getSkippedBlocks(), 1u);

    // The next block that renders plays the kept note first; the kept events are played once.
    render(64);
    EXPECT_EQ(instrument->getNoteOnCount(), 1) << "the skipped block's note-on";
    EXPECT_EQ(instrument->getHeldNotes(), 1);
    render(64);
    EXPECT_EQ(instrument->getNoteOnCount(), 1);
}

// A host chasing controllers sends more than a skipped block keeps: the instrument keeps each
// controller's last value and every note-off, so the note held before still ends.
TEST_F(InstrumentTest, ASkippedBlockWithAControllerBurstStillEndsTheHeldNote)
{
    activate();
    EventList on;
    on.note(0, 0x90, 60, 100);
    render(64, &on);
    ASSERT_EQ(instrument->getHeldNotes(), 1);

    EventList chase;
    for (int i = 0; i < 2 * Krv::KrvInstrument::kMaxKeptEvents; ++i)
        chase.note(0, 0xB0, static_cast<std::uint8_t>(1 + i % 50), static_cast<std::uint8_t>(i & 0x7F));
    chase.note(0, 0x80, 60, 0);
    renderWhileLocked(64, &chase);
    EXPECT_EQ(instrument->getSkippedBlocks(), 1u);
    EXPECT_GT(instrument->getDroppedEvents(), 0u) << "more than the instrument keeps";
    render(64);
    EXPECT_EQ(instrument->getHeldNotes(), 0) << "the note-off after the burst ended the note";
}

// A host's panic sends a note-off for every channel and key in one list. When that list comes in a
// skipped block, the note-offs of the first channels are as sure to be kept as the last ones.
TEST_F(InstrumentTest, ASkippedBlockHoldingAHostsPanicEndsEveryHeldNote)
{
    activate();
    EventList on;
    on.note(0, 0x90, 0, 100);
    on.note(0, 0x90, 60, 100);
    on.note(0, 0x9F, 127, 100);
    render(64, &on);
    ASSERT_EQ(instrument->getHeldNotes(), 3);

    EventList panic;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            panic.note(0, static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 0);
    renderWhileLocked(64, &panic);
    ASSERT_EQ(instrument->getSkippedBlocks(), 1u);
    render(64);
    EXPECT_EQ(instrument->getHeldNotes(), 0);
}

// ---------------------------------------------------------------------------------------------
// Held notes: the instrument and a layer count the same MIDI by one rule

using Message = std::array<std::uint8_t, 3>;

struct HeldNotesCase {
    const char* name;
    // Played in a block that renders.
    std::vector<Message> played;
    // Then sent in a block that finds the instrument busy, followed there by more controllers than
    // a busy block keeps: the kept list makes room and keeps one of a key's note-offs with no
    // note-on between.
    std::vector<Message> whileBusy;
    int held;
    // The note-offs of key 60 the instrument received.
    int offsOf60;
};

void PrintTo(const HeldNotesCase& c, std::ostream* os)
{
    *os << c.name;
}

constexpr Message on(std::uint8_t key, std::uint8_t channel = 0)
{
    return {static_cast<std::uint8_t>(0x90 | channel), key, 100};
}
constexpr Message off(std::uint8_t key, std::uint8_t channel = 0)
{
    return {static_cast<std::uint8_t>(0x80 | channel), key, 0};
}

const HeldNotesCase kHeldNotesCases[] = {
    {"AnOverlapOnOneKey", {on(60), on(60), off(60)}, {}, 0, 1},
    {"ThreeNoteOffsOfAnOverlap", {on(60), on(60), off(60), off(60), off(60)}, {}, 0, 3},
    {"ANoteOffOfAKeyNotHeld", {on(60), off(61)}, {}, 1, 0},
    {"OneKeyOnTwoChannels", {on(60), on(60, 1), off(60)}, {}, 1, 1},
    {"BothNoteOffsOfAnOverlapThroughAFullKeptList", {on(60), on(60), on(62)}, {off(60), off(60), off(62)}, 0, 1},
    {"AllNotesOff", {on(60), on(62, 3), {0xB0, 123, 0}}, {}, 0, 0},
};

// The instrument hands each message to a layer without MIDI players, which holds a note-count
// modulator; the instrument's count, the layer's and the modulator's outputs agree, and the layer's
// glide starts a new phrase at the next note exactly when no note is held.
class HeldNotesCount : public InstrumentFixture, public ::testing::WithParamInterface<HeldNotesCase> {};

TEST_P(HeldNotesCount, TheInstrumentAndALayerCountTheSameMidiAlike)
{
    const HeldNotesCase& c = GetParam();
    Krv::registerModule<LoggingPlayer, Krv::KrvMidiPlayer>(*testDescriptor(kTestPlayer));
    activate();
    auto* received = static_cast<LoggingPlayer*>(instrument->addMidiPlayer(kTestPlayer));
    ASSERT_NE(received, nullptr);
    Krv::KrvLayer* layer = addLayer("L");
    auto* count = new Krv::KrvNoteCount(instrument->getPluginsRegistry(), "L.count");
    count->setProcessingLevel(Krv::AfterVoices);
    layer->addModulator(count);

    EventList played;
    for (const Message& m : c.played)
        played.note(0, m[0], m[1], m[2]);
    render(64, &played);
    if (!c.whileBusy.empty()) {
        EventList busy;
        for (const Message& m : c.whileBusy)
            busy.note(0, m[0], m[1], m[2]);
        for (int i = 0; i < 2 * Krv::KrvInstrument::kMaxKeptEvents; ++i)
            busy.note(0, 0xB0, static_cast<std::uint8_t>(1 + i % 50), static_cast<std::uint8_t>(i & 0x7F));
        renderWhileLocked(64, &busy);
        ASSERT_EQ(instrument->getSkippedBlocks(), 1u);
        render(64);
    }
    int offsOf60 = 0;
    for (const Message& m : received->seen)
        offsOf60 += (m[0] & 0xF0) == 0x80 && m[1] == 60 ? 1 : 0;
    EXPECT_EQ(offsOf60, c.offsOf60) << "the note-offs the sequence hands the instrument";

    EXPECT_EQ(instrument->getHeldNotes(), c.held);
    EXPECT_EQ(layer->getHeldNoteCount(), c.held);
    EXPECT_FLOAT_EQ(count->getModulatorOutput(0), static_cast<float>(c.held) / 48.0f) << "Total";
    EXPECT_EQ(count->getModulatorOutput(1), c.held > 0 ? 1.0f : 0.0f) << "Trigger";

    EventList bendAndPlay;
    bendAndPlay.note(0, 0xE0, 0x7F, 0x7F);
    bendAndPlay.note(0, 0x90, 67, 100);
    render(64, &bendAndPlay);
    EXPECT_EQ(layer->getPitchBendRatio() == layer->getPitchBendTarget(), c.held == 0)
        << "the next note starts a phrase (no glide) only when no note was held";
}

INSTANTIATE_TEST_SUITE_P(Sequences, HeldNotesCount, ::testing::ValuesIn(kHeldNotesCases),
                         [](const ::testing::TestParamInfo<HeldNotesCase>& info) { return info.param.name; });

// In an offline render the tempo a block is given reaches every tempo-synced module's voices before
// the block renders, wherever the module sits; the main thread's notice of the same tempo, whenever
// it comes, gives them nothing more (a second time at a moment of its own would make two bounces
// differ). In real time the tempo comes through the main thread as before.
TEST_F(InstrumentTest, OfflineTheBlocksTempoReachesSyncedVoicesBeforeTheBlockRenders)
{
    activate();
    auto* top = static_cast<TestFx*>(instrument->addEffect(kTestFx));
    Krv::KrvLayer* layer = addLayer("L");
    TestFx* inLayer = addLayerEffect<TestFx>(layer, "layerFx", 1);
    auto* unsynced = static_cast<TestFx*>(instrument->addEffect(kTestFx));
    for (TestFx* fx : {top, inLayer, unsynced}) {
        if (fx != unsynced)
            fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
        if (fx->activeVoices() == 0)
            fx->noteOn(0, 60, 100);
        ASSERT_EQ(fx->activeVoices(), 1);
    }
    const auto voiceTempos = [](TestFx* fx) { return fx->activeVoice(0)->tempos; };

    host.offline = true;
    host.setTempo(90.0f);
    render(1); // shorter than a control period: no tick could have brought it
    EXPECT_EQ(voiceTempos(top), std::vector<float>{90.0f});
    EXPECT_EQ(voiceTempos(inLayer), std::vector<float>{90.0f});
    EXPECT_TRUE(voiceTempos(unsynced).empty());
    render(64);
    hub.tempoChanged.notify(this, 90.0f); // the main thread's notice, late
    render(64);
    EXPECT_EQ(voiceTempos(top), std::vector<float>{90.0f}) << "once";
    EXPECT_EQ(top->tempos, std::vector<float>{90.0f}) << "the module itself still hears of it";

    host.offline = false;
    host.setTempo(100.0f);
    render(64);
    EXPECT_EQ(voiceTempos(top).size(), 1u) << "in real time not from the block";
    hub.tempoChanged.notify(this, 100.0f);
    EXPECT_EQ(voiceTempos(top), (std::vector<float>{90.0f, 100.0f}));
}

// ---------------------------------------------------------------------------------------------
// Modules

// Counts the modules-changed announcements.
struct ChangeCounter {
    int count = 0;
    void on(const void*, Krv::KrvInstrument*&) { ++count; }
};

TEST_F(InstrumentTest, ModulesAddedAndRemovedByUid)
{
    activate();
    ChangeCounter changes;
    hub.modulesChanged += Poco::delegate(&changes, &ChangeCounter::on);
    Krv::KrvEffect* first = instrument->addEffect(kTestFx);
    Krv::KrvEffect* second = instrument->addEffect(kTestFx);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getUid(), first->getUid() + "_2") << "the same second; no wait";
    EXPECT_EQ(uidClock_.now, 1600000000) << "the uid maker never waited";
    EXPECT_EQ(first->getProcessingLevel(), 1);
    EXPECT_EQ(first->getInstrument(), instrument.get());
    EXPECT_EQ(instrument->addEffect("@Nothing"), nullptr);
    EXPECT_EQ(changes.count, 2);
    Krv::KrvModulator* modulator = instrument->addModulator(kLfo);
    ASSERT_NE(modulator, nullptr);
    const std::string uid = first->getUid();
    hub.moduleRemoved.notify(this, uid);
    EXPECT_EQ(instrument->getEffects().size(), 1u);
    EXPECT_FALSE(instrument->getPluginsRegistry()->contains(uid));
    const int before = changes.count;
    instrument->removeModule("unknown");
    EXPECT_EQ(changes.count, before) << "nothing raised for an unknown uid";
    instrument->removeModule(modulator->getUid());
    EXPECT_EQ(instrument->getModulators().size(), 0u);
    hub.modulesChanged -= Poco::delegate(&changes, &ChangeCounter::on);
}

// Edits a script makes while the instrument plays build new modules (and their voices) before
// they take the instrument's lock, and destroy what they took out after it: the lock covers
// putting modules in place and taking them out, which is what a block must not see half done.
TEST_F(InstrumentTest, EditsBuildAndDestroyModulesOutsideTheLock)
{
    activate();
    Krv::KrvLayer* layer = addLayer("L");
    Krv::KrvLayer* other = addLayer("M");
    addLayerEffect<TestFx>(other, "otherFx", 0);
    addLayerEffect<TestFx>(layer, "layerFx", 0);
    int made[2] = {0, 0}; // outside the lock, under it
    int destroyed[2] = {0, 0}; // outside the lock, under it
    RecordingVoice::watch = [&](bool making) {
        const int held = instrument->isHeldByThisThread() ? 1 : 0;
        ++(making ? made : destroyed)[held];
    };
    const auto expectOutside = [&](const char* edit, int makes, int destroys) {
        EXPECT_EQ(made[0], makes) << edit;
        EXPECT_EQ(destroyed[0], destroys) << edit;
        EXPECT_EQ(made[1], 0) << edit << ": voices made under the lock";
        EXPECT_EQ(destroyed[1], 0) << edit << ": voices destroyed under the lock";
        made[0] = made[1] = destroyed[0] = destroyed[1] = 0;
    };

    Krv::KrvEffect* added = instrument->addEffect(kTestFx);
    ASSERT_NE(added, nullptr);
    expectOutside("adding an effect", 1, 0);

    // A script's removal holds the lock around the announcement, as the engine's does.
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        hub.moduleRemoved.notify(this, added->getUid());
        hub.moduleRemoved.notify(this, std::string("otherFx"));
    }
    expectOutside("removing modules", 0, 1 + Krv::KrvPlugin::kVoicesPerModule);
    EXPECT_EQ(instrument->getEffects().size(), 0u);
    EXPECT_EQ(other->getVoiceEffects().size(), 0u);

    // A layer reading its state again while it plays: the new modules come in, the old go.
    picojson::value state(picojson::object_type);
    layer->saveState(state);
    EXPECT_TRUE(layer->loadState(state));
    // The new effect is made at level 1 (one voice) and reads its level 0 (96 voices).
    expectOutside("reloading a layer", Krv::KrvPlugin::kVoicesPerModule + 1, Krv::KrvPlugin::kVoicesPerModule + 1);
    EXPECT_EQ(layer->getVoiceEffects().size(), 1u);
    EXPECT_EQ(layer->getEffects().size(), 1u);

    instrument->removeModule("L");
    expectOutside("removing a layer", 0, Krv::KrvPlugin::kVoicesPerModule);
    EXPECT_EQ(instrument->getLayers().size(), 1u);
    EXPECT_FALSE(instrument->getPluginsRegistry()->contains("L"));
    RecordingVoice::watch = nullptr;
}

// A module removed with its feedback plug-in announces the plug-in's removal by a text of its own:
// the module deletes the plug-in as it hears of it, and the handlers after it still read the text.
TEST_F(InstrumentTest, AModuleRemovedWithItsFeedbackPluginAnnouncesBoth)
{
    activate();
    Krv::KrvLayer* layer = addLayer("L");
    TestFx* fx = addLayerEffect<TestFx>(layer, "fx", 1);
    fx->setCustomFeedbackPlugin(new TestVoiceFx(instrument->getPluginsRegistry(), "feedback"));
    struct Heard {
        std::vector<std::string> uids;
        void on(const void*, const std::string& uid) { uids.push_back(uid); }
    } heard;
    // Last of all the handlers, after the module and the layers.
    hub.moduleRemoved += Poco::priorityDelegate(&heard, &Heard::on, 1000);
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        hub.moduleRemoved.notify(this, std::string("fx"));
    }
    hub.moduleRemoved -= Poco::priorityDelegate(&heard, &Heard::on, 1000);
    EXPECT_EQ(heard.uids, (std::vector<std::string>{"feedback", "fx"}));
    EXPECT_EQ(layer->getEffects().size(), 0u);
}

TEST_F(InstrumentTest, BusesJoinUnderTheLockAndLeaveWhenRemoved)
{
    activate();
    Krv::KrvEffect* bus = instrument->addEffect(kTestBus);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(instrument->getBuses().size(), 1u);
    instrument->removeModule(bus->getUid());
    EXPECT_TRUE(instrument->getBuses().empty());
}

TEST_F(InstrumentTest, CopyModuleStatesTakesTheOtherInstrumentsModules)
{
    attach();
    TestInstrument other("other");
    other.attachToEvents(&hub);
    Krv::KrvEffect* mine = instrument->addEffect(kTestFx);
    const std::string uid = mine->getUid();
    auto* theirs = new TestFx(other.getPluginsRegistry(), uid);
    theirs->setInstrument(&other);
    theirs->attachToEvents(&hub);
    theirs->setParameter(3, 0.75f);
    {
        Krv::KrvInstrument::ScopedLock lock(&other);
        other.getEffects().add(theirs);
    }
    EXPECT_TRUE(instrument->copyModuleStates({uid, "missing"}, other));
    EXPECT_FLOAT_EQ(mine->getParameter(3), 0.75f);
    other.detachFromEvents();
}

// ---------------------------------------------------------------------------------------------
// Uid remapping

TEST_F(InstrumentTest, UidRemapping)
{
    picojson::value warmUp(picojson::object_type);
    for (int i = 0; i < 4; ++i)
        instrument->makeUidsUnique(warmUp);
    picojson::value state = parsed(R"({
        "uid": "Osc1",
        "a": [{"uid": "_3_Osc1"}, {"uid": "_x"}, {"uid": "_7"}, {"uid": 12}, {"uid": "_"}],
        "layer": {"mainEnv": "Env", "inner": {"mainEnv": "_12_Env"}},
        "other": "Osc1"
    })");
    instrument->makeUidsUnique(state);
    EXPECT_EQ(state.get("uid").get<std::string>(), "_5_Osc1");
    const picojson::array& a = state.get("a").get<picojson::array>();
    EXPECT_EQ(a[0].get("uid").get<std::string>(), "_5_Osc1");
    EXPECT_EQ(a[1].get("uid").get<std::string>(), "_x");
    EXPECT_EQ(a[2].get("uid").get<std::string>(), "_7") << "a number without a second \"_\" stays";
    EXPECT_TRUE(a[3].get("uid").is<double>() || a[3].get("uid").is<std::int32_t>()) << "not a text: unchanged";
    EXPECT_EQ(a[4].get("uid").get<std::string>(), "_");
    EXPECT_EQ(state.get("layer").get("mainEnv").get<std::string>(), "_5_Env");
    EXPECT_EQ(state.get("layer").get("inner").get("mainEnv").get<std::string>(), "_5_Env");
    EXPECT_EQ(state.get("other").get<std::string>(), "Osc1") << "only uid and mainEnv";
}

// ---------------------------------------------------------------------------------------------
// Voices and keyboard

TEST_F(InstrumentTest, CrossInstanceVoiceCountFollowsEveryInstrumentsVoices)
{
    activate();
    TestInstrument other("other");
    other.attachToEvents(&hub);
    Krv::KrvLayer* a = addLayer("A");
    Krv::KrvLayer* b = nullptr;
    {
        Krv::KrvInstrument::ScopedLock lock(&other);
        b = other.getLayers().createModule("", "B");
        other.getLayers().add(b);
    }
    addSine(a, "A.sine");
    addSine(b, "B.sine");
    const int base = Krv::KrvInstrument::getCrossInstanceVoices();
    a->processMidiMessage(std::array<std::uint8_t, 4>{0x90, 60, 100, 0}.data());
    a->processMidiMessage(std::array<std::uint8_t, 4>{0x90, 62, 100, 0}.data());
    b->processMidiMessage(std::array<std::uint8_t, 4>{0x90, 64, 100, 0}.data());
    float l[128] = {};
    float r[128] = {};
    float* outs[2] = {l, r};
    render(128);
    other.processAddingWithEvents(nullptr, nullptr, outs, 128);
    EXPECT_EQ(Krv::KrvInstrument::getCrossInstanceVoices(), base + 3);
    a->allNotesOff(0);
    b->allNotesOff(0);
    render(256);
    other.processAddingWithEvents(nullptr, nullptr, outs, 128);
    other.processAddingWithEvents(nullptr, nullptr, outs, 128);
    EXPECT_EQ(Krv::KrvInstrument::getCrossInstanceVoices(), base);
    other.detachFromEvents();
}

TEST_F(InstrumentTest, KeyboardStateFollowsTheKeys)
{
    Sunfold::KeyboardStateMidiProcessor<Krv::KrvInstrument> keyboard("kb");
    keyboard.attachToEvents(&hub);
    keyboard.setActive(true);
    auto play = [&keyboard](std::uint8_t s, std::uint8_t d1, std::uint8_t d2) {
        const std::uint8_t bytes[4] = {s, d1, d2, 0};
        keyboard.processMidiMessage(bytes);
    };
    play(0x90, 60, 100);
    play(0x90, 64, 90);
    Sunfold::KeyboardState::Snapshot s = keyboard.getKeyboardState().snapshot();
    EXPECT_TRUE(s.isHeld(60) && s.isHeld(64));
    EXPECT_EQ(s.velocity[64], 90);
    EXPECT_EQ(s.lastKey, 64);
    EXPECT_EQ(keyboard.getHeldNotes(), 2);
    play(0x90, 60, 0);
    s = keyboard.getKeyboardState().snapshot();
    EXPECT_FALSE(s.isHeld(60));
    EXPECT_EQ(s.velocity[60], 0);
    EXPECT_EQ(keyboard.getHeldNotes(), 1);
    play(0xB0, 1, 127);
    play(0xE0, 0x7F, 0x7F);
    EXPECT_FLOAT_EQ(keyboard.getModWheel(), 1.0f);
    EXPECT_FLOAT_EQ(keyboard.getPitchBend(), 1.0f);
    play(0xB0, 123, 0);
    s = keyboard.getKeyboardState().snapshot();
    EXPECT_FALSE(s.isHeld(64));
    EXPECT_EQ(keyboard.getHeldNotes(), 0);
    play(0x80, 64, 0);
    EXPECT_EQ(keyboard.getHeldNotes(), 0) << "never below 0";
    EXPECT_EQ(keyboard.getNoteOnCount(), 2);
    keyboard.detachFromEvents();
}

TEST_F(InstrumentTest, AttachMakesTheDefaultDivisionList)
{
    attach();
    EXPECT_NE(Krv::DefaultTempoSyncDivisionsManager::instance(true), nullptr);
}

} // namespace
} // namespace KrvTest
