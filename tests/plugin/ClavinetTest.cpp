// The clavinet instrument driven through its AEffect record as a host drives it: notes, pedal,
// bend, parameters, voice stealing, and the tables every voice reads.

#include "EffectDriver.h"

#include "plugin/clavinet/ClavinetTables.h"
#include "plugin/clavinet/MyNote.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/vst/HostText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using PluginTest::EffectDriver;

class Clavinet : public ::testing::Test {
protected:
    void SetUp() override
    {
        PluginTest::recordedHostOpcodes().clear();
        synth = new MyVsti(&PluginTest::recordingHost);
        driver = std::make_unique<EffectDriver>(synth->getAeffect());
    }

    void start(float rate)
    {
        sampleRate = rate;
        driver->start(rate);
    }
    std::size_t seconds(double s) const { return static_cast<std::size_t>(s * sampleRate); }

    std::vector<const Note*> soundingVoices() const
    {
        std::vector<const Note*> list;
        for (const Note* v = synth->getSoundingVoices(); v != nullptr; v = v->next)
            list.push_back(v);
        return list;
    }
    const Note* findVoice(int note) const
    {
        for (const Note* v : soundingVoices())
            if (v->note == note && v->origin == Note::kKeyOrigin)
                return v;
        return nullptr;
    }
    std::string text(VstInt32 opcode, VstInt32 index)
    {
        char buffer[64];
        std::memset(buffer, '#', sizeof(buffer));
        driver->dispatch(opcode, index, 0, buffer);
        EXPECT_EQ(buffer[kHostParamTextSize], '#') << "opcode " << opcode << " wrote past the parameter text bound";
        return buffer;
    }

    MyVsti* synth = nullptr;
    std::unique_ptr<EffectDriver> driver;
    float sampleRate = 44100;
};

// ---- Identity ----------------------------------------------------------------------------------

TEST_F(Clavinet, PresentsItselfAsAStereoInstrument)
{
    AEffect* e = driver->effect;
    EXPECT_EQ(e->numInputs, 0);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numParams, 16);
    EXPECT_EQ(e->numPrograms, 0);
    EXPECT_EQ(e->uniqueID, vstFourCC('P', 'L', '@', 'K'));
    EXPECT_EQ(e->flags, effFlagsCanReplacing | effFlagsIsSynth);
    EXPECT_EQ(driver->dispatch(effGetPlugCategory), kPlugCategSynth);

    char name[80];
    EXPECT_EQ(driver->dispatch(effGetEffectName, 0, 0, name), 1);
    EXPECT_STREQ(name, "Plinkette");
    EXPECT_EQ(driver->dispatch(effGetProductString, 0, 0, name), 1);
    EXPECT_STREQ(name, "Plinkette");
    EXPECT_EQ(driver->dispatch(effGetVendorString, 0, 0, name), 1);
    EXPECT_STREQ(name, "Sunfold");
    char midi[] = "receiveVstMidiEvent";
    char events[] = "receiveVstEvents";
    char other[] = "sendVstMidiEvent";
    EXPECT_EQ(driver->dispatch(effCanDo, 0, 0, midi), 1);
    EXPECT_EQ(driver->dispatch(effCanDo, 0, 0, events), 1);
    EXPECT_EQ(driver->dispatch(effCanDo, 0, 0, other), -1);

    VstPinProperties pin{};
    for (VstInt32 i = 0; i < 2; ++i) {
        EXPECT_EQ(driver->dispatch(effGetOutputProperties, i, 0, &pin), 1);
        EXPECT_EQ(std::string(pin.label), "PL@K" + std::to_string(i + 1));
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    EXPECT_EQ(driver->dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(driver->dispatch(effGetOutputProperties, -1, 0, &pin), 0);
    EXPECT_EQ(driver->dispatch(effGetInputProperties, 0, 0, &pin), 0);
}

TEST_F(Clavinet, ProgramNameHoldsTwentyFourCharacters)
{
    char name[64];
    driver->dispatch(effGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), std::string(24, 'W'));

    char longName[] = "A program name much longer than twenty-four characters";
    driver->dispatch(effSetProgramName, 0, 0, longName);
    std::memset(name, '#', sizeof(name));
    driver->dispatch(effGetProgramName, 0, 0, name);
    EXPECT_EQ(std::string(name), std::string(longName, 24));
    EXPECT_EQ(name[25], '#');
    const auto& calls = PluginTest::recordedHostOpcodes();
    EXPECT_NE(std::find(calls.begin(), calls.end(), audioMasterUpdateDisplay), calls.end());

    EXPECT_EQ(driver->dispatch(effGetProgramNameIndexed, 0, 3, name), 1);
    EXPECT_STREQ(name, "Default");
}

// ---- Playing, at both rates --------------------------------------------------------------------

class ClavinetAtRate : public Clavinet, public ::testing::WithParamInterface<float> {};

TEST_P(ClavinetAtRate, NoteSoundsAndReturnsToSilenceWithEveryVoiceFree)
{
    start(GetParam());
    driver->noteOn(60, 100);
    driver->render(seconds(0.5));
    EXPECT_EQ(synth->getNumSoundingVoices(), 1);
    driver->noteOff(60);
    driver->render(seconds(2.0)); // default release 0.9 s, and the release click after it
    ASSERT_TRUE(PluginTest::allFinite(driver->left));
    ASSERT_TRUE(PluginTest::allFinite(driver->right));
    EXPECT_GT(PluginTest::peak(driver->left, 0, seconds(0.5)), 0.01f);
    EXPECT_EQ(driver->left, driver->right); // centred: both channels get half
    const std::size_t end = driver->left.size();
    EXPECT_EQ(PluginTest::peak(driver->left, end - seconds(0.2), end), 0.0f);
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
    EXPECT_EQ(synth->getNumFreeVoices(), MyVsti::kNumVoices);
}

TEST_P(ClavinetAtRate, ControlIntervalFollowsTheRate)
{
    start(GetParam());
    EXPECT_EQ(synth->getControlInterval(), GetParam() == 44100.0f ? 64 : 29);
}

TEST_P(ClavinetAtRate, NoteSixtyNineSoundsNearTwoHundredTwentyHertz)
{
    start(GetParam());
    driver->noteOn(69, 100);
    driver->render(seconds(0.6));
    const double hz = PluginTest::estimateFrequency(driver->left, seconds(0.3), seconds(0.1), sampleRate, 150, 300);
    std::cout << "note 69 at " << sampleRate << " Hz sounds at " << hz << " Hz\n";
    RecordProperty("note69_hz", std::to_string(hz));
    EXPECT_NEAR(1200 * std::log2(hz / 220.0), 0.0, 10.0);
}

TEST_P(ClavinetAtRate, PitchBendMovesEveryVoiceTwoSemitonesAtMost)
{
    start(GetParam());
    driver->noteOn(57, 100);
    driver->render(seconds(0.4));
    auto measure = [&] {
        const std::size_t from = driver->left.size() - seconds(0.15);
        return PluginTest::estimateFrequency(driver->left, from, seconds(0.1), sampleRate, 70, 180);
    };
    const double centre = measure();
    driver->midi(0, 0xE3, 0, 0); // any channel, full bend down
    driver->render(seconds(0.3));
    const double down = measure();
    driver->midi(0, 0xE0, 127, 127);
    driver->render(seconds(0.3));
    const double up = measure();
    driver->midi(0, 0xE0, 0, 64);
    driver->render(seconds(0.3));
    const double back = measure();

    EXPECT_NEAR(1200 * std::log2(down / centre), -200.0, 5.0);
    EXPECT_NEAR(1200 * std::log2(up / centre), 1200 * std::log2(ClavinetTables::bendFactors[127]), 5.0);
    EXPECT_NEAR(1200 * std::log2(back / centre), 0.0, 1.0);
    const auto* voice = static_cast<const MyNote*>(findVoice(57));
    ASSERT_NE(voice, nullptr);
    // Back at the centre the loop is exactly the one tuned at the key stroke.
    EXPECT_NEAR(voice->getLoopDelay(), (sampleRate / 440.0 * 4.0 - 4.5) * 0.9973554 - 1.0, 1e-3);
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
}

// A wheel sends a message per step of 3 cents; for a low note a step moves the loop by a few
// samples. Each step must bend the string smoothly: the sweep may not add edges to the sound
// that the same note played unbent does not have.
TEST_F(Clavinet, SweepingTheBendWheelMakesNoClicks)
{
    auto sharpestEdge = [](bool sweep) {
        auto* instance = new MyVsti(&PluginTest::recordingHost);
        EffectDriver d(instance->getAeffect());
        d.start(48000, 256);
        d.noteOn(36);
        d.render(256 * 80, 256);
        const std::size_t from = d.left.size();
        std::vector<int> steps;
        for (int v = 64; v >= 0; --v)
            steps.push_back(v);
        for (int v = 0; v <= 127; ++v)
            steps.push_back(v);
        for (int v = 127; v >= 64; --v)
            steps.push_back(v);
        for (int v : steps) {
            if (sweep)
                d.midi(0, 0xE0, 0, static_cast<std::uint8_t>(v));
            d.process(256);
        }
        float edge = 0;
        for (std::size_t i = from + 1; i + 1 < d.left.size(); ++i)
            edge = std::max(edge, std::fabs(d.left[i + 1] - 2 * d.left[i] + d.left[i - 1]));
        return edge;
    };
    const float unbent = sharpestEdge(false);
    ASSERT_GT(unbent, 0.0f);
    EXPECT_LT(sharpestEdge(true), 3 * unbent);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClavinetAtRate, ::testing::Values(44100.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float>& info) {
                             return std::to_string(static_cast<int>(info.param));
                         });

TEST_F(Clavinet, StringOfNoteSixtyNineHoldsOneHundredNinetySixEntries)
{
    start(44100);
    driver->noteOn(69, 100);
    driver->process(16);
    const auto* voice = static_cast<const MyNote*>(findVoice(69));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->getStringSize(), 196); // L = ((44100 / 880) * 4 - 4.5) * 0.9973554 = 195.44
    EXPECT_NEAR(voice->getLoopDelay(), 194.436, 0.001);
}

// A chord costs its strings' first block: a struck string holds only the pluck it has read so
// far (plus the entries the loop skips), and the rest follows as it reads on, bent or not.
TEST_F(Clavinet, AStruckStringFillsItsPluckAsItReadsIt)
{
    start(48000);
    driver->noteOn(24, 100);
    driver->noteOn(26, 100);
    driver->process(64);
    const auto* plain = static_cast<const MyNote*>(findVoice(24));
    ASSERT_NE(plain, nullptr);
    const int size = plain->getStringSize();
    EXPECT_LT(plain->getFilledEntries(), size / 4);
    driver->render(static_cast<std::size_t>(size) + 64, 64);
    EXPECT_EQ(plain->getFilledEntries(), size);

    driver->noteOn(36, 100);
    driver->process(64);
    const auto* bent = static_cast<const MyNote*>(findVoice(36));
    ASSERT_NE(bent, nullptr);
    EXPECT_LT(bent->getFilledEntries(), bent->getStringSize());
    driver->midi(0, 0xE0, 0, 32); // a bend reads anywhere in the string: it is filled at once
    driver->process(64);
    EXPECT_EQ(bent->getFilledEntries(), bent->getStringSize());
}

// The voice storage is made when the host resumes the instrument, at the rate it has set by then:
// before that a block is silent (the audio thread never allocates it), after it notes play.
TEST_F(Clavinet, BlocksBeforeTheHostResumesAreSilent)
{
    driver->dispatch(effOpen);
    driver->dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    driver->noteOn(60, 100);
    driver->process(256);
    EXPECT_EQ(PluginTest::peak(driver->left, 0, 256), 0.0f);
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);

    driver->dispatch(effMainsChanged, 0, 1);
    driver->noteOn(60, 100);
    driver->process(256);
    EXPECT_GT(PluginTest::peak(driver->left, 256, 512), 0.0f);
}

TEST_F(Clavinet, EventsStartAtTheirFrame)
{
    start(44100);
    driver->noteOn(60, 127, 100);
    driver->process(512);
    EXPECT_EQ(PluginTest::peak(driver->left, 0, 100), 0.0f);
    EXPECT_GT(PluginTest::peak(driver->left, 100, 512), 0.0f);
}

TEST_F(Clavinet, AnEventListServesTheNextBlockOnly)
{
    start(44100);
    VstMidiEvent noteOn{};
    noteOn.type = kVstMidiType;
    noteOn.byteSize = sizeof(VstMidiEvent);
    noteOn.midiData[0] = static_cast<char>(0x90);
    noteOn.midiData[1] = 60;
    noteOn.midiData[2] = 100;
    VstEvents list{};
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&noteOn);
    driver->dispatch(effProcessEvents, 0, 0, &list);
    driver->process(64);
    EXPECT_EQ(synth->getNumSoundingVoices(), 1);

    noteOn.midiData[1] = 61; // the host reuses its memory for the next list...
    driver->process(64); // ...but sends none for this block
    EXPECT_EQ(synth->getNumSoundingVoices(), 1);
    EXPECT_EQ(findVoice(61), nullptr);

    // A list the host frees after its block is never read again (AddressSanitizer would see it).
    auto heapEvent = std::make_unique<VstMidiEvent>(noteOn);
    auto heapList = std::make_unique<VstEvents>(list);
    heapList->events[0] = reinterpret_cast<VstEvent*>(heapEvent.get());
    driver->dispatch(effProcessEvents, 0, 0, heapList.get());
    driver->process(64);
    heapList.reset();
    heapEvent.reset();
    driver->process(64);
    EXPECT_EQ(synth->getNumSoundingVoices(), 2);
}

TEST_F(Clavinet, SysExAndOtherMessagesAreIgnored)
{
    start(44100);
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof(sysex);
    sysex.dumpBytes = 3;
    char dump[] = {static_cast<char>(0xF0), static_cast<char>(0x90), static_cast<char>(0xF7)};
    sysex.sysexDump = dump;
    VstEvents list{};
    list.numEvents = 2;
    list.events[0] = reinterpret_cast<VstEvent*>(&sysex);
    list.events[1] = nullptr;
    driver->dispatch(effProcessEvents, 0, 0, &list);
    driver->process(64);
    driver->midi(0, 0xA0, 60, 100); // aftertouch
    driver->midi(0, 0xC0, 5, 0); // program change
    driver->process(64);
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
}

// ---- Keys and pedal ----------------------------------------------------------------------------

TEST_F(Clavinet, NoteOffOnAnyChannelReleasesTheNote)
{
    start(44100);
    for (std::uint8_t offStatus : {0x85, 0x9F}) { // note-off on channel 6; note-on with velocity 0
        driver->midi(0, 0x90, 60, 100);
        driver->process(256);
        driver->midi(0, offStatus, 60, 0);
        driver->process(256);
        const Note* v = findVoice(60);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->keyDown);
        EXPECT_TRUE(v->releasing);
        driver->render(seconds(2.0));
        EXPECT_EQ(synth->getNumSoundingVoices(), 0);
    }
}

TEST_F(Clavinet, AnyPedalValueAboveZeroHoldsNotesAndZeroReleasesThem)
{
    start(44100);
    driver->noteOn(60);
    driver->midi(0, 0xB0, 64, 1);
    driver->process(256);
    driver->noteOff(60);
    driver->render(seconds(1.5)); // longer than the release
    const Note* held = findVoice(60);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->pendingRelease);
    EXPECT_FALSE(held->releasing);
    EXPECT_GT(PluginTest::peak(driver->left, driver->left.size() - 512, driver->left.size()), 0.0f);

    driver->midi(0, 0xB0, 64, 0);
    driver->process(256);
    EXPECT_TRUE(held->releasing);
    EXPECT_FALSE(held->pendingRelease);
    const int withClick = synth->getNumSoundingVoices();
    EXPECT_EQ(withClick, 2); // the release click
    // A second pedal-up restarts nothing and clicks no more.
    driver->midi(0, 0xB0, 64, 127);
    driver->midi(1, 0xB0, 64, 0);
    driver->process(256);
    EXPECT_EQ(synth->getNumSoundingVoices(), withClick);
    driver->render(seconds(2.0));
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
}

TEST_F(Clavinet, AllNotesOffAndSuspendReleaseHeldNotesOnly)
{
    start(44100);
    driver->noteOn(60);
    driver->noteOn(64);
    driver->process(256);
    driver->noteOff(64); // already releasing, with its click
    driver->process(256);
    const int before = synth->getNumSoundingVoices();
    EXPECT_EQ(before, 3);
    driver->midi(0, 0xB0, 123, 0);
    driver->process(256);
    EXPECT_EQ(synth->getNumSoundingVoices(), before + 1); // one more click: note 60's
    EXPECT_TRUE(findVoice(60)->releasing);

    driver->noteOn(67);
    driver->process(256);
    driver->dispatch(effMainsChanged, 0, 0); // suspend
    EXPECT_FALSE(findVoice(67)->keyDown);
    driver->dispatch(effMainsChanged, 0, 1);
    driver->render(seconds(2.0));
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
}

// A block that finds a rate change holding the voices is silent. What its events end (behind a
// burst of controllers too) still ends in the next block that plays, the last bend it was given
// applies, and a note it would have started does not start later.
TEST_F(Clavinet, ASilentBlockStillEndsWhatItsEventsEndAndStartsNothing)
{
    struct Event {
        std::uint8_t status, data1, data2;
    };
    struct Case {
        const char* name;
        std::vector<Event> before; // played, a block each
        std::vector<Event> silent; // in the silent block
        int note; // the voice to look at after the next block
        bool sounds; // whether it is there
        bool released; // released (not key down, no release pending)
    };
    // Notes played on other keys while the blocks are silent: more note-offs than the blocks keep,
    // one per key ending anything.
    std::vector<Event> notesThenOff;
    for (int i = 0; i < 1500; ++i) {
        const auto key = std::uint8_t(61 + i % 60);
        notesThenOff.push_back({0x90, key, 100});
        notesThenOff.push_back({0x80, key, 0});
    }
    notesThenOff.push_back({0x80, 60, 0});
    // A host's panic: a note-off for every channel and key, key 60 of channel 1 among the first.
    std::vector<Event> panic;
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key)
            panic.push_back({std::uint8_t(0x80 | channel), std::uint8_t(key), 0});
    const Case cases[] = {
        {"a note-off behind a burst of controllers", {{0x90, 60, 100}}, {{0x80, 60, 0}}, 60, true, true},
        {"a note-off behind 1500 notes played on other keys", {{0x90, 60, 100}}, notesThenOff, 60, true, true},
        {"a host's panic", {{0x90, 60, 100}}, panic, 60, true, true},
        {"a pedal release", {{0x90, 60, 100}, {0xB0, 64, 127}, {0x80, 60, 0}}, {{0xB0, 64, 0}}, 60, true, true},
        {"all notes off", {{0x90, 60, 100}}, {{0xB0, 123, 0}}, 60, true, true},
        {"a note-on", {}, {{0x90, 62, 100}}, 62, false, false},
    };
    start(44100);
    for (const Case& c : cases) {
        for (const Event& e : c.before) {
            driver->midi(0, e.status, e.data1, e.data2);
            driver->process(256);
        }
        for (int i = 0; i < 300; ++i)
            driver->midi(0, 0xB0, std::uint8_t(1 + i % 30), std::uint8_t(i & 0x7F));
        for (const Event& e : c.silent)
            driver->midi(1, e.status, e.data1, e.data2);
        driver->midi(2, 0xE0, 0, 90);
        driver->midi(3, 0xE0, 0, 20); // the last bend of the block
        {
            std::unique_lock<std::mutex> rateChange = synth->holdBlocks();
            std::thread([&] { driver->process(256); }).join();
        }
        EXPECT_EQ(PluginTest::peak(driver->left, driver->left.size() - 256, driver->left.size()), 0.0f) << c.name;
        driver->process(256);
        const Note* v = findVoice(c.note);
        EXPECT_EQ(v != nullptr, c.sounds) << c.name;
        if (v != nullptr && c.released) {
            EXPECT_FALSE(v->keyDown) << c.name;
            EXPECT_FALSE(v->pendingRelease) << c.name;
            EXPECT_TRUE(v->releasing) << c.name;
        }
        EXPECT_EQ(*synth->getBendFactorPointer(), ClavinetTables::bendFactors[20]) << c.name;
        // Back to rest for the next case.
        driver->midi(0, 0xB0, 123, 0);
        driver->midi(0, 0xE0, 0, 64);
        driver->render(seconds(2.0));
        ASSERT_EQ(synth->getNumSoundingVoices(), 0) << c.name;
    }
}

TEST_F(Clavinet, ReleaseClickIsASoftVoiceThreeSemitonesBelow)
{
    start(44100);
    for (int note : {60, 2}) {
        driver->noteOn(static_cast<std::uint8_t>(note));
        driver->process(64);
        driver->noteOff(static_cast<std::uint8_t>(note));
        driver->process(64);
        const Note* click = synth->getSoundingVoices();
        ASSERT_NE(click, nullptr);
        EXPECT_EQ(click->origin, note);
        EXPECT_EQ(click->note, note >= 3 ? note - 3 : note); // notes 0 to 2 click on themselves
        EXPECT_EQ(click->velocity, 0); // click level 0 still clicks, at velocity 0
        driver->render(seconds(2.0));
    }
    driver->effect->setParameter(driver->effect, MyVsti::kClickLevel, 0.5f);
    driver->noteOn(60);
    driver->process(64);
    driver->noteOff(60);
    driver->process(64);
    EXPECT_EQ(synth->getSoundingVoices()->velocity, 24);
}

TEST_F(Clavinet, RetriggeredKeyFadesTheOldVoiceOverOneHundredSamples)
{
    start(44100);
    driver->noteOn(60);
    driver->process(256);
    driver->noteOn(60);
    driver->process(50);
    EXPECT_EQ(synth->getNumSoundingVoices(), 2);
    driver->process(60);
    EXPECT_EQ(synth->getNumSoundingVoices(), 1);
}

// A fade that stopped above silence would end the voice with a step: a click at the end of every
// release and every retriggered or stolen voice. Short notes are released during their attack,
// and a retriggered key is often still releasing: every fade must land on 0 from any level.
TEST_F(Clavinet, ReleasesAndFadesEndInSilenceFromAnyLevel)
{
    start(44100);
    driver->noteOn(60);
    driver->process(static_cast<VstInt32>(seconds(0.05))); // a quarter into the default attack
    const auto* released = static_cast<const MyNote*>(findVoice(60));
    ASSERT_NE(released, nullptr);
    const float attackLevel = released->getEnvelopeLevel();
    EXPECT_GT(attackLevel, 0.05f);
    EXPECT_LT(attackLevel, 0.5f);
    driver->noteOff(60);
    driver->render(seconds(1.2));
    ASSERT_EQ(synth->getNumSoundingVoices(), 0);
    EXPECT_LT(std::fabs(released->getEnvelopeLevel()), 1e-3f);

    driver->noteOn(62);
    driver->render(seconds(0.3));
    driver->noteOff(62);
    driver->render(seconds(0.2)); // part way down the release
    const auto* retriggered = static_cast<const MyNote*>(findVoice(62));
    ASSERT_NE(retriggered, nullptr);
    EXPECT_GT(retriggered->getEnvelopeLevel(), 0.05f);
    driver->noteOn(62);
    driver->process(128);
    EXPECT_NE(findVoice(62), retriggered);
    EXPECT_LT(std::fabs(retriggered->getEnvelopeLevel()), 1e-3f);
}

// ---- Voice stealing ----------------------------------------------------------------------------

TEST_F(Clavinet, SixtyFifthVoiceFadesTheSoftestHeldVoiceNotOnTheLowestKey)
{
    start(44100);
    for (int i = 0; i < MyVsti::kMaxSounding; ++i) {
        const auto note = static_cast<std::uint8_t>(30 + i);
        // The lowest key is the softest but is never taken; note 50 is the softest of the rest.
        driver->noteOn(note, note == 30 ? 1 : note == 50 ? 5 : 100);
    }
    driver->process(256);
    ASSERT_EQ(synth->getNumSoundingVoices(), 64);
    driver->noteOn(100);
    driver->process(50);
    EXPECT_EQ(synth->getNumSoundingVoices(), 65); // the faded voice counts until it ends
    driver->process(100);
    EXPECT_EQ(synth->getNumSoundingVoices(), 64);
    EXPECT_EQ(findVoice(50), nullptr);
    EXPECT_NE(findVoice(30), nullptr);
    EXPECT_NE(findVoice(100), nullptr);
}

TEST_F(Clavinet, StealingPrefersTheOldestReleasingVoice)
{
    start(44100);
    driver->effect->setParameter(driver->effect, MyVsti::kReleaseTime, 1.0f); // 3 s releases
    driver->noteOn(40);
    driver->noteOn(41);
    driver->process(512);
    driver->noteOn(45); // younger
    driver->process(512);
    driver->noteOff(41);
    driver->noteOff(45);
    driver->process(512);
    // Releasing voices 41 (older) and 45, their two clicks, held 40; fill up to 64.
    for (int note = 50; synth->getNumSoundingVoices() < MyVsti::kMaxSounding; ++note) {
        driver->noteOn(static_cast<std::uint8_t>(note), 10);
        driver->process(1);
    }
    driver->noteOn(120);
    driver->process(200);
    EXPECT_EQ(findVoice(41), nullptr);
    EXPECT_NE(findVoice(45), nullptr);
    EXPECT_NE(findVoice(40), nullptr);
}

TEST_F(Clavinet, WithAllVoicesTakenANoteOnIsIgnored)
{
    start(44100);
    for (int note = 0; note < MyVsti::kNumVoices; ++note)
        driver->noteOn(static_cast<std::uint8_t>(note));
    driver->noteOn(127); // would retrigger: the old voice fades, but no voice is left for the new one
    driver->process(16);
    EXPECT_EQ(synth->getNumSoundingVoices(), MyVsti::kNumVoices);
    EXPECT_EQ(synth->getNumFreeVoices(), 0);
    for (int note = 0; note < MyVsti::kNumVoices; ++note)
        driver->noteOff(static_cast<std::uint8_t>(note));
    driver->render(seconds(3.0));
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
}

// ---- Bounded strings: every note at unusual rates ----------------------------------------------

TEST_F(Clavinet, EveryNotePlaysWithinItsBuffersAtAnyRate)
{
    // 41000 Hz puts note 127's string between 2 and 2.1 samples; at 8000 Hz the highest strings
    // would be shorter than nothing. The shortest envelope keeps the test quick and leaves
    // envelope stages of a sample or two at the lowest rate.
    AEffect* e = driver->effect;
    e->setParameter(e, MyVsti::kAttackTime, 0.0f);
    e->setParameter(e, MyVsti::kReleaseTime, 0.0f);
    for (float rate : {8000.0f, 22050.0f, 41000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        start(rate);
        for (int note = 0; note < 128; ++note) {
            driver->noteOn(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(1 + note % 127));
            driver->midi(100, 0xE0, 0, static_cast<std::uint8_t>(note)); // sweep the bend as well
            driver->process(200);
            driver->noteOff(static_cast<std::uint8_t>(note));
            driver->process(8);
        }
        driver->midi(0, 0xE0, 0, 64);
        driver->render(static_cast<std::size_t>(rate * 0.1));
        ASSERT_TRUE(PluginTest::allFinite(driver->left)) << rate;
        EXPECT_EQ(synth->getNumSoundingVoices(), 0) << rate;
        driver->left.clear();
        driver->right.clear();
    }
}

TEST_F(Clavinet, RaisingTheRateWhileNotesSoundStopsThemAndPlaysOn)
{
    start(44100);
    driver->noteOn(30);
    driver->noteOn(90);
    driver->process(512);
    driver->dispatch(effMainsChanged, 0, 0);
    driver->dispatch(effSetSampleRate, 0, 0, nullptr, 192000.0f);
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
    driver->dispatch(effMainsChanged, 0, 1);
    driver->noteOn(0);
    driver->render(192000);
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
    EXPECT_GT(PluginTest::peak(driver->left, 512, driver->left.size()), 0.001f);
}

// A rate near 0 (a host's mistake) makes the control interval's quotient overflow an int: it is
// held to the longest interval the countdown takes (the undefined behaviour sanitizer stopped the
// set before), and the next rate plays as ever.
TEST_F(Clavinet, ARateNearZeroHoldsTheControlIntervalAndTheNextRatePlays)
{
    start(44100);
    for (const float rate : {0.001f, 1e-30f, std::numeric_limits<float>::denorm_min()}) {
        driver->dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        EXPECT_EQ(synth->getControlInterval(), std::numeric_limits<std::int32_t>::max() / 2) << rate;
    }
    driver->dispatch(effSetSampleRate, 0, 0, nullptr, 96000.0f);
    EXPECT_EQ(synth->getControlInterval(), 29);
    driver->noteOn(60);
    driver->render(9600);
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
    EXPECT_GT(PluginTest::peak(driver->left, 0, driver->left.size()), 0.01f);
}

// ---- Parameters --------------------------------------------------------------------------------

struct ParameterCase {
    VstInt32 index;
    float set;
    float stored;
    const char* display;
};

class ClavinetParameters : public Clavinet, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ClavinetParameters, StoreAndDisplay)
{
    const ParameterCase& c = GetParam();
    AEffect* e = driver->effect;
    e->setParameter(e, c.index, c.set);
    EXPECT_FLOAT_EQ(e->getParameter(e, c.index), c.stored);
    EXPECT_EQ(text(effGetParamDisplay, c.index), c.display);
    EXPECT_EQ(text(effGetParamLabel, c.index), " ");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClavinetParameters,
    ::testing::Values(
        ParameterCase{MyVsti::kWahMode, 0.6f, 0.666f, "FOLLOW"}, ParameterCase{MyVsti::kWahMode, 0.25f, 0.333f, "AUTO"},
        ParameterCase{MyVsti::kWahMode, 0.2f, 0.0f, "OFF"}, ParameterCase{MyVsti::kWahMode, 0.9f, 1.0f, "MANUAL"},
        ParameterCase{MyVsti::kClickLevel, 0.004f, 0.004f, "OFF"},
        ParameterCase{MyVsti::kClickLevel, 0.5f, 0.5f, "050"}, ParameterCase{MyVsti::kPickupModeAB, 0.5f, 0.5f, "ON"},
        ParameterCase{MyVsti::kPickupModeAB, 0.49f, 0.49f, "OFF"},
        ParameterCase{MyVsti::kPickupModeCD, 0.5f, 0.5f, "Individual"},
        ParameterCase{MyVsti::kPickupModeCD, 0.0f, 0.0f, "Parallel"},
        ParameterCase{MyVsti::kLevel, 0.07f, 0.07f, "007"}, ParameterCase{MyVsti::kLevel, 1.0f, 1.0f, "100"},
        ParameterCase{MyVsti::kLevel, 5.0f, 1.0f, "100"}, // kept inside 0..1
        ParameterCase{MyVsti::kDamping, -3.0f, 0.0f, "000"},
        ParameterCase{MyVsti::kDamping, std::numeric_limits<float>::quiet_NaN(), 0.0f, "000"}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) {
        return "parameter" + std::to_string(info.param.index) + "_case" + std::to_string(info.index);
    });

TEST_F(Clavinet, ParametersHaveTheirNamesAndDefaults)
{
    const char* names[16] = {"Unused",
                             "Level",
                             "Attack Time",
                             "Release Time",
                             "Brightness",
                             "Damping",
                             "Pickup1 Distance",
                             "Pickup2 Distance",
                             "Pickup Mode AB",
                             "Pickup Mode CD",
                             "Click level",
                             "Wah Mode",
                             "Wah Rez",
                             "Wah Low",
                             "Wah Range",
                             "Wah Manual"};
    const float defaults[16] = {0.5f, 1.0f, 0.1f, 0.3f, 0.4f, 0.4f, 0.1f, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0};
    AEffect* e = driver->effect;
    for (VstInt32 i = 0; i < 16; ++i) {
        EXPECT_EQ(text(effGetParamName, i), names[i]);
        EXPECT_EQ(e->getParameter(e, i), defaults[i]) << i;
    }
    EXPECT_EQ(text(effGetParamDisplay, MyVsti::kAttackTime), "010");
}

TEST_F(Clavinet, IndicesOutsideTheTableAreRefusedOnEitherSide)
{
    AEffect* e = driver->effect;
    for (VstInt32 index : {-1, 16, 17, 100000, -2147483647 - 1}) {
        // Through the host's record...
        e->setParameter(e, index, 0.9f);
        EXPECT_EQ(e->getParameter(e, index), 0.0f);
        EXPECT_EQ(text(effGetParamName, index), "");
        EXPECT_EQ(text(effGetParamLabel, index), "");
        EXPECT_EQ(text(effGetParamDisplay, index), "");
        // ...and called directly, as the engine's hosting wrapper does.
        synth->setParameter(index, 0.9f);
        EXPECT_EQ(synth->getParameter(index), 0.0f);
        char name[kHostParamTextSize] = "x";
        synth->getParameterName(index, name);
        EXPECT_STREQ(name, "");
        synth->getParameterLabel(index, name);
        EXPECT_STREQ(name, "");
        synth->getParameterDisplay(index, name);
        EXPECT_STREQ(name, "");
        synth->incrementParameter(index);
        synth->decrementParameter(index);
    }
    for (VstInt32 i = 0; i < 16; ++i)
        EXPECT_NE(e->getParameter(e, i), 0.9f) << i;
}

TEST_F(Clavinet, StepsThatLeaveTheRangeChangeNothing)
{
    synth->setParameter(MyVsti::kLevel, 1.0f);
    synth->incrementParameter(MyVsti::kLevel);
    EXPECT_EQ(synth->getParameter(MyVsti::kLevel), 1.0f);
    synth->setParameter(MyVsti::kLevel, 0.5f);
    synth->incrementParameter(MyVsti::kLevel);
    EXPECT_FLOAT_EQ(synth->getParameter(MyVsti::kLevel), 0.5f + 1.0f / 128.0f);
    synth->setParameter(MyVsti::kPickupModeAB, 0.0f);
    synth->decrementParameter(MyVsti::kPickupModeAB);
    EXPECT_EQ(synth->getParameter(MyVsti::kPickupModeAB), 0.0f);
    synth->incrementParameter(MyVsti::kPickupModeAB);
    EXPECT_EQ(synth->getParameter(MyVsti::kPickupModeAB), 0.5f);
}

// The four pickup modes mix s - a and s - b: alone, summed or subtracted.
TEST_F(Clavinet, PickupModesSelectMixOrSubtractThePickups)
{
    auto renderWith = [](float ab, float cd) {
        auto* instance = new MyVsti(&PluginTest::recordingHost);
        EffectDriver d(instance->getAeffect());
        d.start(44100);
        instance->setParameter(MyVsti::kPickupModeAB, ab);
        instance->setParameter(MyVsti::kPickupModeCD, cd);
        d.noteOn(60);
        d.render(8192);
        return d.left;
    };
    const auto pickupA = renderWith(1, 1); // CD set, AB set: pickup A alone
    const auto pickupB = renderWith(0, 1); // CD set, AB clear: pickup B alone
    const auto sum = renderWith(1, 0);
    const auto difference = renderWith(0, 0);
    float scale = PluginTest::peak(sum, 0, sum.size());
    ASSERT_GT(scale, 0.01f);
    EXPECT_NE(pickupA, pickupB);
    for (std::size_t i = 0; i < sum.size(); ++i) {
        ASSERT_NEAR(sum[i], pickupA[i] + pickupB[i], 1e-5f * scale) << i;
        ASSERT_NEAR(difference[i], pickupB[i] - pickupA[i], 1e-5f * scale) << i;
    }
}

TEST_F(Clavinet, EveryWahModeFiltersAndStaysFinite)
{
    std::vector<float> dry;
    for (float mode : {0.0f, 0.4f, 0.6f, 0.9f}) {
        auto* instance = new MyVsti(&PluginTest::recordingHost);
        EffectDriver d(instance->getAeffect());
        d.start(48000);
        instance->setParameter(MyVsti::kWahRez, 0.8f);
        instance->setParameter(MyVsti::kWahRange, 0.5f);
        instance->setParameter(MyVsti::kWahManual, 0.7f);
        instance->setParameter(MyVsti::kWahMode, mode);
        d.noteOn(48);
        d.render(48000);
        ASSERT_TRUE(PluginTest::allFinite(d.left)) << mode;
        EXPECT_GT(PluginTest::peak(d.left, 0, d.left.size()), 0.01f) << mode;
        if (mode == 0.0f)
            dry = d.left;
        else
            EXPECT_NE(d.left, dry) << mode;
    }
}

// The engine leaves out its gain stage after a block the clavinet reports silent, so such a block
// must hold +0.0 in every frame of both outputs; and a block with nothing to play (no voice, the
// wah off) must report it. Each block carries a pedal-up message late in it, so a note that ends
// early in a block leaves a silent piece after its last samples.
TEST_F(Clavinet, ABlockReportedSilentHoldsPositiveZeroEverywhere)
{
    start(48000);
    constexpr VstInt32 kFrames = 512;
    auto block = [&](const char* what) {
        driver->midi(500, 0xB0, 64, 0);
        const std::size_t begin = driver->left.size();
        driver->process(kFrames);
        bool zeros = true;
        for (std::size_t i = begin; i < driver->left.size(); ++i)
            zeros = zeros && std::signbit(driver->left[i]) == false && driver->left[i] == 0.0f &&
                    std::signbit(driver->right[i]) == false && driver->right[i] == 0.0f;
        if (synth->wroteSilence()) {
            EXPECT_TRUE(zeros) << what << " at frame " << begin;
        }
        return synth->wroteSilence();
    };

    EXPECT_TRUE(block("before any note"));
    driver->noteOn(60, 100, 300);
    EXPECT_FALSE(block("a note struck late in the block"));
    driver->noteOff(60);
    int reported = 0;
    for (int i = 0; i < 400; ++i)
        reported += block("the release and its click") ? 1 : 0;
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
    EXPECT_GT(reported, 0) << "the blocks after the notes rang out";
    EXPECT_TRUE(block("silence"));

    // On AUTO the wah's oscillator and filters move on silence: the sample loop runs.
    synth->setParameter(MyVsti::kWahMode, 0.4f);
    EXPECT_FALSE(block("the wah on AUTO"));
    synth->setParameter(MyVsti::kWahMode, 0.0f);
    EXPECT_TRUE(block("the wah off again"));
}

// ---- Tables ------------------------------------------------------------------------------------

TEST(ClavinetTables, NoteFrequenciesAndBendFactors)
{
    using namespace ClavinetTables;
    EXPECT_FLOAT_EQ(noteFrequencies[69], 880.0f);
    EXPECT_FLOAT_EQ(noteFrequencies[57], 440.0f);
    EXPECT_FLOAT_EQ(noteFrequencies[0], 13.75f * std::pow(2.0f, 0.25f));
    EXPECT_EQ(bendFactors[64], 1.0f);
    EXPECT_FLOAT_EQ(bendFactors[0], std::pow(2.0f, -1.0f / 6.0f));
    EXPECT_TRUE(std::is_sorted(bendFactors.begin(), bendFactors.end()));
}

TEST(ClavinetTables, PluckExcitationHitsItsAnchors)
{
    const auto& t = ClavinetTables::pluckExcitation;
    ASSERT_EQ(t.size(), 876u);
    const std::pair<int, float> anchors[] = {{0, -0.021298f},
                                             {875, -0.021298f},
                                             {235, -1.0f},
                                             {356, 0.963393f},
                                             {100, 0.02203f},
                                             {200, 0.19312f},
                                             {250, -0.2843f},
                                             {300, 0.30829f},
                                             {350, 0.7498f},
                                             {400, 0.41643f},
                                             {450, -0.1273f},
                                             {500, -0.20119f}};
    for (auto [index, value] : anchors)
        EXPECT_FLOAT_EQ(t[index], value) << index;
    EXPECT_EQ(std::min_element(t.begin(), t.end()) - t.begin(), 235);
    EXPECT_EQ(std::max_element(t.begin(), t.end()) - t.begin(), 356);
    for (int i = 0; i < 876; ++i) {
        if (i < 107 || i > 549) {
            EXPECT_LE(std::fabs(t[i]), 0.1f) << i;
        }
    }
    // Smooth: no step between neighbours larger than the steepest anchor slope allows.
    for (int i = 1; i < 876; ++i)
        EXPECT_LT(std::fabs(t[i] - t[i - 1]), 0.12f) << i;
}

} // namespace
