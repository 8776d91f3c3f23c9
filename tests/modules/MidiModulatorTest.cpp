// The MIDI-driven modulators: the response over window, shape and range, the velocity, release
// velocity and controller voices, controller learn and texts, the note count, the levels each
// class accepts and the settings reader.

#include "ModulatorFixture.h"

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/display/SampleProvider.h"
#include "modules/mod/KrvMidiModulator.h"

#include <memory>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

using Krv::KrvMidiCC;
using Krv::KrvMidiModulator;
using Krv::KrvNoteCount;

// Each test builds modulators by type id, feeds them notes, controller changes or JSON, and
// compares the result with values worked out by hand. The level passed to modulator() matters: at
// 0 a module runs a voice per note, at 1 a single shared voice. Input goes straight to the module
// or its voice, except in the note count test, which sends MIDI through the instrument. Modules
// made by modulator() belong to the fixture, which detaches and frees them after the test body.
class MidiModulatorTest : public ModulatorFixture {
protected:
    // Goes through the JSON reader because the window is a setting, not a parameter. The bounds
    // are MIDI steps and may be equal or reversed.
    void window(KrvMidiModulator* m, int min, int max)
    {
        m->getMidiSettings().read(parsed("{\"min\": " + std::to_string(min) + ", \"max\": " + std::to_string(max) + "}"));
    }
};

struct ResponseCase {
    const char* name;
    int min;
    int max;
    float outMin;
    float outMax;
    float shape;
    // A MIDI step from 0 to 127, or a negative number for x = 0.5, which lies between steps 63 and
    // 64.
    int input;
    float expected;
};

TEST_F(MidiModulatorTest, Response)
{
    auto* vel = modulator<KrvMidiModulator>("nVel", "vel", 0);
    // This is 1 - 1/512, exact in a float, so the mirrored row expects 1/512.
    const float curved = 0.998046875f; // d = 0.5 through the full-strength curve twice
    // The window rescales the input before the output range applies: 100 in the window 64 to 127
    // gives (100 - 64) / (127 - 64) = 36/63. When min is equal to or above max there is no slope
    // left, so input up to min gives the range's start and input above it the range's end.
    const ResponseCase cases[] = {
        {"defaults", 0, 127, 0.0f, 1.0f, 0.5f, 64, 0.50394f},
        {"straight", 0, 127, 0.0f, 1.0f, 0.5f, 38, 38.0f / 127.0f},
        {"range", 0, 127, 0.2f, 0.6f, 0.5f, 127, 0.6f},
        {"range at 0", 0, 127, 0.2f, 0.6f, 0.5f, 0, 0.2f},
        {"inverted range", 0, 127, 1.0f, 0.0f, 0.5f, 127, 0.0f},
        {"window: up to min gives Min", 64, 127, 0.0f, 1.0f, 0.5f, 64, 0.0f},
        {"window: below min", 64, 127, 0.0f, 1.0f, 0.5f, 10, 0.0f},
        {"window: max gives Max", 64, 127, 0.0f, 1.0f, 0.5f, 127, 1.0f},
        {"window: inside", 64, 127, 0.0f, 1.0f, 0.5f, 100, 36.0f / 63.0f},
        {"min = max: at", 64, 64, 0.0f, 1.0f, 0.5f, 64, 0.0f},
        {"min = max: above is a step", 64, 64, 0.0f, 1.0f, 0.5f, 65, 1.0f},
        {"min > max: up to min", 100, 20, 0.0f, 1.0f, 0.5f, 50, 0.0f},
        {"min > max: above min", 100, 20, 0.0f, 1.0f, 0.5f, 101, 1.0f},
        {"full curve", 0, 127, 0.0f, 1.0f, 1.0f, -1, curved},
        {"full curve mirrored", 0, 127, 0.0f, 1.0f, 0.0f, -1, 1.0f - curved},
    };
    // One modulator serves all rows, so each row sets the window and all three parameters and
    // takes nothing over from the row before.
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        window(vel, c.min, c.max);
        vel->setParameter(KrvMidiModulator::kMin, c.outMin);
        vel->setParameter(KrvMidiModulator::kMax, c.outMax);
        vel->setParameter(KrvMidiModulator::kShape, c.shape);
        const float x = c.input < 0 ? 0.5f : static_cast<float>(c.input) / 127.0f;
        // The tolerance covers the rounded literals: 64/127 is 0.503937, written as 0.50394.
        EXPECT_NEAR(vel->response(x), c.expected, 1e-5f);
    }
    // Shape 0.5 is exactly straight.
    window(vel, 0, 127);
    vel->setParameter(KrvMidiModulator::kMin, 0.0f);
    vel->setParameter(KrvMidiModulator::kMax, 1.0f);
    // The last row left the shape at 0, the mirrored curve, so it has to be put back before the
    // straight check.
    vel->setParameter(KrvMidiModulator::kShape, 0.5f);
    // Compared without tolerance: at the full window and range, the response must hand back its
    // input bit for bit.
    for (int v = 0; v < 128; ++v)
        EXPECT_EQ(vel->response(static_cast<float>(v) / 127.0f), static_cast<float>(v) / 127.0f) << v;
}

TEST_F(MidiModulatorTest, SettingsReadIntegersAndTruncateReals)
{
    auto* vel = modulator<KrvMidiModulator>("nVel", "vel", 0);
    vel->getMidiSettings().read(parsed(R"({"min": 10.9, "max": 100})"));
    EXPECT_EQ(vel->getMidiSettings().min.load(), 10);
    EXPECT_EQ(vel->getMidiSettings().max.load(), 100);
    // The read before left 10 and 100, so getting 0 and 127 shows that a string or a number too
    // large for an int does not keep the old bound.
    vel->getMidiSettings().read(parsed(R"({"min": "x", "max": 10000000000.0})"));
    EXPECT_EQ(vel->getMidiSettings().min.load(), 0);
    EXPECT_EQ(vel->getMidiSettings().max.load(), 127);
    picojson::value written;
    vel->getMidiSettings().write(written);
    // The bounds go out as integers, not as reals, even though the reader accepts both.
    EXPECT_TRUE(written.get("min").is<std::int32_t>());
    EXPECT_TRUE(written.get("max").is<std::int32_t>());
}

TEST_F(MidiModulatorTest, VelocityVoices)
{
    auto* vel = modulator<KrvMidiModulator>("nVel", "vel", 0);
    // The output is the note-on velocity over 127, here 64/127.
    vel->noteOn(0, 60, 64);
    EXPECT_NEAR(vel->getModulatorOutput(0), 0.50394f, 1e-5f);

    auto* off = modulator<KrvMidiModulator>("nOffVel", "off", 0);
    off->setParameter(KrvMidiModulator::kMin, 0.1f);
    // The note-on velocity is 127, so an output of 0.1 proves that it is ignored and the range's
    // start is held.
    off->noteOn(0, 60, 127);
    EXPECT_FLOAT_EQ(off->getModulatorOutput(0), 0.1f) << "response(0) until the note-off";
    // The release velocity reaches the voice itself; 127 moves the output from 0.1 to the top of
    // the range.
    activeVoice<Sunfold::IVoice>(off)->noteOff(0, 60, 127);
    EXPECT_FLOAT_EQ(off->getModulatorOutput(0), 1.0f);
}

TEST_F(MidiModulatorTest, ControllerFollowsItsControllerAndLearns)
{
    auto* cc = modulator<KrvMidiCC>("nCC", "cc", 1);
    EXPECT_EQ(cc->getModulatorOutput(0), 0.0f) << "response(0) from the start";
    // The controller number is the parameter times 127, so the default of 1.0 listens to 127 and
    // the value 64 gives 64/127.
    cc->controlChange(0, 127, 64);
    EXPECT_NEAR(cc->getModulatorOutput(0), 0.50394f, 1e-5f) << "default CC 1.0 is controller 127";
    cc->controlChange(5, 1, 100);
    EXPECT_NEAR(cc->getModulatorOutput(0), 0.50394f, 1e-5f) << "another controller";

    cc->setParameter(KrvMidiCC::kLearn, 0.99f);
    cc->controlChange(0, 1, 100);
    EXPECT_NEAR(cc->getModulatorOutput(0), 0.50394f, 1e-5f) << "learning needs exactly 1.0";

    cc->setParameter(KrvMidiCC::kLearn, 1.0f);
    // Channel 9 has not been used before, so learning takes the controller number from whichever
    // channel sends it. The one message stores 1/127, disarms learn and sets the output.
    cc->controlChange(9, 1, 127);
    EXPECT_EQ(cc->getParameter(KrvMidiCC::kLearn), 0.0f);
    EXPECT_FLOAT_EQ(cc->getParameter(KrvMidiCC::kCc), 1.0f / 127.0f);
    EXPECT_EQ(cc->getModulatorOutput(0), 1.0f) << "the learned message applies too";

    // Checks the arithmetic alone: a controller number stored as c/127 comes back by plain
    // truncation for all 128 numbers, without rounding.
    for (int c = 0; c < 128; ++c)
        EXPECT_EQ(static_cast<int>(static_cast<float>(c) / 127.0f * 127.0f), c);
}

TEST_F(MidiModulatorTest, ControllerTextsAndLoad)
{
    auto* cc = modulator<KrvMidiCC>("nCC", "cc", 1);
    EXPECT_EQ(cc->getParameterDisplay(KrvMidiCC::kCc, 1.0f / 127.0f), "1 - Mod Wheel");
    EXPECT_EQ(cc->getParameterDisplay(KrvMidiCC::kCc, 64.0f / 127.0f), "64 - Sustain");
    // A controller without a name shows as its number padded to three digits.
    EXPECT_EQ(cc->getParameterDisplay(KrvMidiCC::kCc, 3.0f / 127.0f), "003");
    EXPECT_EQ(cc->getParameterDisplay(KrvMidiCC::kLearn, 1.0f), "ON");
    EXPECT_EQ(cc->getParameterDisplay(KrvMidiModulator::kShape, 0.5f), "50");
    EXPECT_EQ(cc->getParameterDefault(KrvMidiCC::kCc), 1.0f);

    // Saved while armed: a loaded state must not leave the new module waiting to grab the next
    // controller.
    cc->setParameter(KrvMidiCC::kLearn, 1.0f);
    picojson::value state;
    cc->write(state);
    auto* other = modulator<KrvMidiCC>("nCC", "cc2", 1);
    ASSERT_TRUE(other->read(state));
    EXPECT_EQ(other->getParameter(KrvMidiCC::kLearn), 0.0f);
}

TEST_F(MidiModulatorTest, ResponseDisplay)
{
    auto* vel = modulator<KrvMidiModulator>("nVel", "vel", 0);
    vel->setParameter(KrvMidiModulator::kMax, 0.5f);
    std::unique_ptr<Sunfold::SampleProvider> display(vel->getWaveformProvider(0, 4, 1));
    ASSERT_EQ(display->getLength(), 4);
    EXPECT_EQ(display->peakMode, 2);
    // Sample 2 of 4 is x = 2/4, and half of the range 0 to 0.5 is 0.25.
    EXPECT_FLOAT_EQ(display->getSample(2), 0.25f);
    vel->setParameter(KrvMidiModulator::kMax, 1.0f);
    EXPECT_FLOAT_EQ(display->getSample(2), 0.25f) << "the range taken when the display was made";
    EXPECT_EQ(vel->getWaveformName(0), "Velocity");
}

TEST_F(MidiModulatorTest, NoteCount)
{
    activate();
    auto* count = modulator<KrvNoteCount>("nCnt", "count", 1);
    EXPECT_EQ(count->getOutputName(2), "Legato");
    EXPECT_EQ(count->getModulatorOutput(1), 0.0f);
    send(0x90, 60, 100);
    EXPECT_EQ(count->getModulatorOutput(1), 1.0f);
    EXPECT_EQ(count->getModulatorOutput(2), 0.0f) << "one held note is not legato";
    send(0x90, 62, 100);
    EXPECT_EQ(count->getModulatorOutput(2), 1.0f);
    send(0x90, 64, 100);
    // Three notes are held here, and output 0 gives the count as a fraction, not as a whole
    // number.
    EXPECT_FLOAT_EQ(count->getModulatorOutput(0), 0.0625f);
    send(0x80, 64, 0);
    send(0x80, 62, 0);
    // Only note 60 is still held, so legato ends although a note still sounds.
    EXPECT_EQ(count->getModulatorOutput(2), 0.0f);
}

TEST_F(MidiModulatorTest, SavedLinkRowsIncludingALegacyRowComeBackAtFinalize)
{
    std::vector<std::unique_ptr<Krv::KrvEffect>> targets;
    for (const char* uid : {"t1", "t2", "t3"}) {
        // The targets take the uids the saved rows refer to and live in the same registry, so the
        // rows can be resolved.
        targets.emplace_back(Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(
            instrument->getPluginsRegistry(), kTestFx, uid));
        targets.back()->setProcessingLevel(1);
        targets.back()->attachToEvents(&hub);
    }
    auto* vel = modulator<KrvMidiModulator>("nVel", "vel", 0);
    ASSERT_TRUE(vel->read(parsed(modulatorFixtureText("modulator-links.json"))));
    EXPECT_EQ(vel->getLinks().size(), 0u) << "rows wait for FinalizeLoadState";
    // Linking is put off to this message, which lets a state be read before its targets are there.
    vel->handleMessage(Krv::kFinalizeLoadState, nullptr);
    const Sunfold::ModulationLinksModel& links = vel->getLinks();
    // Stops the test on a wrong count, since the checks below index rows 0 to 3.
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links.getTargetUid(3), "t1") << "the legacy row's target";
    EXPECT_EQ(links.getTargetParameter(3), 4);
    EXPECT_FLOAT_EQ(links.getAmount(3), 0.375f);
    EXPECT_FALSE(links.isEnabled(0));
    EXPECT_TRUE(links.isOnce(0));
    EXPECT_FLOAT_EQ(links.getMin(1), 0.125f);
    EXPECT_FLOAT_EQ(links.getMax(1), 0.875f);
    EXPECT_EQ(links.getMode(2), 1);
    EXPECT_TRUE(vel->isBipolarDepth());
    EXPECT_EQ(vel->getCustomOutputs(), (std::vector<std::string>{"Soft", "Hard"}));
    for (auto& target : targets)
        target->detachFromEvents();
    // The targets are locals and die before the fixture, so the modulator and its links are
    // destroyed here while the targets still exist.
    vel->detachFromEvents();
    modules_.clear();
}

TEST_F(MidiModulatorTest, EachClassAnswersOnlyItsLevel)
{
    const struct {
        const char* id;
        int level;
    } rows[] = {{"nVel", 0}, {"nOffVel", 0}, {"nCC", 1}, {"nCnt", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // Owned by the loop and not attached to the hub, so no detach is needed before it is
        // freed.
        std::unique_ptr<Krv::KrvModulator> m(Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(
            instrument->getPluginsRegistry(), row.id, std::string("lv-") + row.id));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->supportsProcessingLevel(0), row.level == 0);
        EXPECT_EQ(m->supportsProcessingLevel(1), row.level == 1);
        EXPECT_FALSE(m->supportsProcessingLevel(2));
        EXPECT_EQ(m->canBeGlobal(), row.level == 1);
    }
}

} // namespace
} // namespace KrvTest
