// The X/Y pad: corner weights over mode, position and strength, MIDI learn, controller texts,
// write-back from "X mod", learning off after a load. The smoother: the glide, exact landing,
// settled targets, the shortest time and Freeze.

#include "ModulatorFixture.h"

#include "modules/mod/KrvSmoother.h"
#include "modules/mod/KrvXYControl.h"

#include <cmath>

namespace KrvTest {
namespace {

using Krv::KrvSmoother;
using Krv::KrvXYControl;

// Runs each test on a fresh X/Y module whose voice is there from the start, so outputs can be read
// without a note.
class XYControlTest : public ModulatorFixture {
protected:
    XYControlTest() { xy = modulator<KrvXYControl>("lXY", "xy", 1); }

    float out(int i) { return xy->getModulatorOutput(i); }

    // Borrowed: the fixture's modules_ holds the module, so this pointer is stale once the entry
    // is removed.
    KrvXYControl* xy = nullptr;
};

// One row of settings with the weights expected for V1 to V4. A negative weight means that output
// is not checked.
struct WeightCase {
    const char* name;
    float mode;
    float x;
    float y;
    float strength;
    bool flipY;
    float v[4];
};

TEST_F(XYControlTest, WeightsOverModePositionAndStrength)
{
    // The Distance weights follow exp(-d*d / 2), rescaled to 1 at a corner and 0 at the opposite
    // one. The centre has d*d = 0.5, hence exp(-0.25) and about 0.650. A neighbouring corner has
    // d*d = 1, which gives the 0.3775407 below.
    const float corner = (std::exp(-0.25f) - std::exp(-1.0f)) / (1.0f - std::exp(-1.0f));
    // The number is 3t^2 - 2t^3 applied twice: 0.75 becomes 0.84375, then 0.934387. The centre,
    // 0.5, maps to itself.
    const float s1 = 0.93438721f; // f(0.75) at Strength 1: the doubly S-shaped fade
    // In these rows flipY swaps V3 and V4. XFade-Y looks the same either way because both have the
    // same weight there.
    const WeightCase cases[] = {
        {"defaults: Distance, centre", 1.0f, 0.5f, 0.5f, 0.0f, false, {corner, corner, corner, corner}},
        {"XFade-X", 0.0f, 0.25f, 0.9f, 0.0f, false, {0.75f, 0.25f, 0.75f, 0.25f}},
        {"XFade-X flipped", 0.0f, 0.25f, 0.9f, 0.0f, true, {0.75f, 0.25f, 0.25f, 0.75f}},
        {"XFade-Y", 1.0f / 3.0f, 0.1f, 0.25f, 0.0f, false, {0.75f, 0.75f, 0.25f, 0.25f}},
        {"XFade-Y flipped", 1.0f / 3.0f, 0.1f, 0.25f, 0.0f, true, {0.75f, 0.75f, 0.25f, 0.25f}},
        {"XFade-XY", 2.0f / 3.0f, 0.25f, 0.8f, 0.0f, false, {0.75f, 0.25f, 0.2f, 0.8f}},
        {"XFade-XY flipped", 2.0f / 3.0f, 0.25f, 0.8f, 0.0f, true, {0.75f, 0.25f, 0.8f, 0.2f}},
        {"XFade-X strength 1", 0.0f, 0.75f, 0.0f, 1.0f, false, {1.0f - s1, s1, 1.0f - s1, s1}},
        {"XFade-X strength 1 centre", 0.0f, 0.5f, 0.0f, 1.0f, false, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"Distance at V1's corner", 1.0f, 0.0f, 0.0f, 0.0f, false, {1.0f, 0.3775407f, 0.3775407f, 0.0f}},
        {"Distance at V4's corner flipped", 1.0f, 1.0f, 1.0f, 0.3f, true, {0.0f, -1.0f, 1.0f, -1.0f}},
    };
    // One module runs through all the rows, so each row sets every input and leaves nothing over
    // from the row before.
    for (const WeightCase& c : cases) {
        SCOPED_TRACE(c.name);
        xy->getXYSettings().flipY = c.flipY;
        // The flip is a setting written directly into the struct, not a parameter, so the module
        // has to be told of it.
        xy->settingsChanged();
        xy->setParameter(KrvXYControl::kMode, c.mode);
        xy->setParameter(KrvXYControl::kX, c.x);
        xy->setParameter(KrvXYControl::kY, c.y);
        xy->setParameter(KrvXYControl::kStrength, c.strength);
        for (int i = 0; i < 4; ++i)
            if (c.v[i] >= 0.0f) {
                EXPECT_NEAR(out(i), c.v[i], 1e-5f) << "V" << i + 1;
            }
    }
    EXPECT_NEAR(corner, 0.650f, 5e-4f);
}

TEST_F(XYControlTest, LearnTakesTheControllerAndMovesAtOnce)
{
    // In XFade-X the second output equals X, which lets the test follow X through to the voices.
    xy->setParameter(KrvXYControl::kMode, 0.0f);
    xy->setParameter(KrvXYControl::kLearnX, 1.0f);
    xy->controlChange(0, 74, 100);
    // Controller numbers are stored in 128ths but controller values in 127ths, so value 127
    // reaches exactly 1.0 while number 127 stays below it.
    EXPECT_FLOAT_EQ(xy->getParameter(KrvXYControl::kCcX), 74.0f / 128.0f);
    // Learning ends with the first controller taken, and the same message switches MIDI use on and
    // moves X.
    EXPECT_EQ(xy->getParameter(KrvXYControl::kLearnX), 0.0f);
    EXPECT_EQ(xy->getParameter(KrvXYControl::kMidiUsed), 1.0f);
    EXPECT_FLOAT_EQ(xy->getParameter(KrvXYControl::kX), 100.0f / 127.0f);
    EXPECT_NEAR(out(1), 100.0f / 127.0f, 1e-6f) << "the voices follow";

    xy->controlChange(3, 74, 0);
    EXPECT_EQ(xy->getParameter(KrvXYControl::kX), 0.0f) << "any channel";
    // Controller 75 is bound to neither axis, so Y keeps its default as well.
    xy->controlChange(0, 75, 127);
    EXPECT_EQ(xy->getParameter(KrvXYControl::kX), 0.0f) << "another controller";
    EXPECT_EQ(xy->getParameter(KrvXYControl::kY), 0.5f);

    xy->setParameter(KrvXYControl::kLearnY, 1.0f);
    xy->controlChange(0, 1, 127);
    EXPECT_FLOAT_EQ(xy->getParameter(KrvXYControl::kCcY), 1.0f / 128.0f);
    EXPECT_EQ(xy->getParameter(KrvXYControl::kY), 1.0f);

    // The main side hears of every parameter the audio thread stored.
    struct Listener : Krv::ParameterNotice::Listener {
        // Collects the delivered masks; bit n stands for parameter n.
        std::uint64_t heard = 0;
        void parametersChangedOnAudioThread(std::uint64_t indices) override { heard |= indices; }
    } listener;
    Krv::ParameterNotice notice(xy, &listener);
    notice.post(KrvXYControl::kX);
    notice.post(KrvXYControl::kCcY);
    notice.deliver();
    EXPECT_EQ(listener.heard, (1ull << KrvXYControl::kX) | (1ull << KrvXYControl::kCcY));
}

TEST_F(XYControlTest, WithoutMidiUsedControllersDoNothing)
{
    xy->setParameter(KrvXYControl::kCcX, 74.0f / 128.0f);
    // The number matches and value 0 would pull X to 0, so an unchanged 0.5 shows that the switch
    // alone blocks it.
    xy->controlChange(0, 74, 0);
    EXPECT_EQ(xy->getParameter(KrvXYControl::kX), 0.5f);
}

TEST_F(XYControlTest, Texts)
{
    // 1.0 would be number 128, one past the last controller, and so serves as "no controller".
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kCcX, 1.0f), "OFF");
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kCcX, 7.0f / 128.0f), "7 - Volume");
    // A controller without a name shows as three digits.
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kCcY, 3.0f / 128.0f), "003");
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kMode, 1.0f), "Distance");
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kMode, 0.0f), "XFade-X");
    EXPECT_EQ(xy->getParameterDisplay(KrvXYControl::kMidiUsed, 1.0f), "ON");
    EXPECT_EQ(xy->getParameterName(11), "Unused");
    EXPECT_EQ(xy->getParameterDefault(11), 1.0f);
    EXPECT_EQ(xy->getParameterDefault(15), 0.0f);
    EXPECT_EQ(xy->getNumParameters(), 26);
    EXPECT_EQ(xy->getOutputName(3), "V4");
}

TEST_F(XYControlTest, LearnFlagsAreClearedOnLoad)
{
    xy->setParameter(KrvXYControl::kLearnX, 1.0f);
    xy->setParameter(KrvXYControl::kLearnY, 1.0f);
    xy->getXYSettings().flipY = true;
    picojson::value state;
    // Both learn flags are still on when the state is written, so it is the reading module that
    // must end with them off. The flip arriving shows that the state was really taken over.
    xy->write(state);
    auto* other = modulator<KrvXYControl>("lXY", "xy2", 1);
    ASSERT_TRUE(other->read(state));
    EXPECT_EQ(other->getParameter(KrvXYControl::kLearnX), 0.0f);
    EXPECT_EQ(other->getParameter(KrvXYControl::kLearnY), 0.0f);
    EXPECT_TRUE(other->isFlipY());
}

TEST_F(XYControlTest, XModWritesBackExceptWhileAVoiceStarts)
{
    EXPECT_EQ(xy->getParameter(KrvXYControl::kX), 0.5f) << "the start does not write X mod's 1.0 back";
    auto* voice = firstVoice<KrvXYControl::Voice>(xy);
    ASSERT_NE(voice, nullptr);
    // Modulating X mod stores the value in the module's X parameter and in this voice's own X, so
    // both are checked.
    voice->setModulatedValue(KrvXYControl::kXMod, 0.3f);
    EXPECT_FLOAT_EQ(xy->getParameter(KrvXYControl::kX), 0.3f);
    EXPECT_FLOAT_EQ(voice->getModulatedValue(KrvXYControl::kX), 0.3f);
    voice->setModulatedValue(KrvXYControl::kYMod, 0.9f);
    EXPECT_FLOAT_EQ(xy->getParameter(KrvXYControl::kY), 0.9f);
}

TEST_F(XYControlTest, NoticesReachTheMainSideThroughTheRingAndOutliveNoModule)
{
    Sunfold::MainThreadRunnableQueue ring(16);
    // The host only borrows this local ring, so the pointer is reset at the end of the test,
    // before the ring goes away.
    host.mainQueue = &ring;
    xy->setParameter(KrvXYControl::kLearnX, 1.0f);
    xy->controlChange(0, 74, 10);
    // Both messages come before the ring runs, so the second one adds its marks to the call
    // already queued.
    xy->controlChange(0, 74, 20);
    EXPECT_EQ(ring.runAll(), 1u) << "one call carries every mark until it runs";

    xy->controlChange(0, 74, 30);
    // The call from the last message is still queued while the module is detached from events and
    // then destroyed. It must run without reaching the module.
    modules_.back()->detachFromEvents();
    modules_.pop_back();
    xy = nullptr;
    EXPECT_EQ(ring.runAll(), 1u) << "a call for a gone module runs and does nothing";
    host.mainQueue = nullptr;
}

// ---------------------------------------------------------------------------------------------

class SmootherTest : public ModulatorFixture {
protected:
    SmootherTest()
    {
        // The voice is fetched once here and used directly by the tests, mostly to set or read its
        // coefficient.
        smo = modulator<KrvSmoother>("@SMO", "smo", 1);
        voice = firstVoice<KrvSmoother::Voice>(smo);
    }
    float out() { return smo->getModulatorOutput(0); }

    KrvSmoother* smo = nullptr;
    KrvSmoother::Voice* voice = nullptr;
};

TEST_F(SmootherTest, GlidesWithoutOvershootAndLandsExactly)
{
    ASSERT_NE(voice, nullptr);
    // Each target starts from where the last one landed, so the glide is tried both upwards and
    // downwards.
    for (const float target : {1.0f, 0.0f, 0.7f, 0.2f}) {
        SCOPED_TRACE(target);
        voice->setCoefficient(0.9f);
        const float from = out();
        smo->setParameter(KrvSmoother::kAmount, target);
        smo->controlTick();
        // A coefficient of 0.9 keeps nine tenths of the distance per tick: from 1.0 towards 0.0
        // the first tick gives 0.9.
        EXPECT_NEAR(out(), from + (target - from) * 0.1f, 1e-6f);
        int ticks = 1;
        float previous = out();
        // The tick limit only keeps a glide that never lands from hanging the test.
        while (out() != target && ticks < 10000) {
            smo->controlTick();
            ++ticks;
            if (target > from) {
                EXPECT_LE(out(), target);
                EXPECT_GE(out(), previous);
            } else {
                EXPECT_GE(out(), target);
                EXPECT_LE(out(), previous);
            }
            previous = out();
        }
        EXPECT_EQ(out(), target) << "after " << ticks << " ticks";
        // Decay alone cannot pass this: 0.9 to the power 400 is about 5e-19, still not zero in a
        // float. Reaching 0.0 exactly needs a final snap to the target.
        EXPECT_LT(ticks, 400);
    }
}

TEST_F(SmootherTest, TheCurrentValueAsTargetStaysSettled)
{
    smo->setParameter(KrvSmoother::kAmount, 0.0f);
    smo->controlTick();
    EXPECT_EQ(out(), 0.0f);
    // Sets the target the output already has; the ticks that follow must not move it.
    smo->setParameter(KrvSmoother::kAmount, 0.0f);
    for (int i = 0; i < 3; ++i) {
        smo->controlTick();
        EXPECT_EQ(out(), 0.0f);
    }
}

TEST_F(SmootherTest, TimeZeroIsTheShortestTime)
{
    EXPECT_EQ(smo->glideMs(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(smo->glideMs(0.5f), 125.875f);
    EXPECT_EQ(smo->getParameterDisplay(KrvSmoother::kTime, 0.5f), "125.88 ms");
    smo->setParameter(KrvSmoother::kTime, 0.0f);
    // One control tick covers 128 samples, so there are 375 ticks a second and 1 ms is 0.375 of a
    // tick. The coefficient is then exp(-16.755), about 5e-8: tiny, but not zero.
    const float ticksPerSecond = 48000.0f / 128.0f;
    EXPECT_FLOAT_EQ(voice->getCoefficient(), std::exp(-6.2831855f / (1.0f * 0.001f * ticksPerSecond)));

    // Only settings with no shortest time reach a target in one tick.
    picojson::value settings = parsed(R"({"minDelayTime": 0})");
    smo->getSmootherSettings().read(settings);
    // Moving the time away and back makes the voice work out its coefficient again under the new
    // settings.
    smo->setParameter(KrvSmoother::kTime, 0.01f);
    smo->setParameter(KrvSmoother::kTime, 0.0f);
    EXPECT_EQ(voice->getCoefficient(), 0.0f);
    // With coefficient 0 nothing of the old value remains, so a single tick gives 0.6 exactly.
    smo->setParameter(KrvSmoother::kAmount, 0.6f);
    smo->controlTick();
    EXPECT_EQ(out(), 0.6f);
}

TEST_F(SmootherTest, NegativeTimesFromSettingsStillLandOnTheTarget)
{
    smo->getSmootherSettings().read(parsed(R"({"minDelayTime": -20, "maxDelayTime": -500})"));
    for (const float time : {0.0f, 0.3f, 1.0f}) {
        SCOPED_TRACE(time);
        smo->setParameter(KrvSmoother::kTime, 0.5f);
        smo->setParameter(KrvSmoother::kTime, time);
        // A tick at amount 0 leads each climb, after which the output has to stay between 0 and
        // 0.8.
        smo->setParameter(KrvSmoother::kAmount, 0.0f);
        smo->controlTick();
        smo->setParameter(KrvSmoother::kAmount, 0.8f);
        for (int i = 0; i < 50; ++i) {
            smo->controlTick();
            // Written as two comparisons that must hold, so a NaN fails as well as an overshoot.
            ASSERT_TRUE(out() >= 0.0f && out() <= 0.8f) << out();
        }
        EXPECT_EQ(out(), 0.8f);
    }
}

TEST_F(SmootherTest, FreezePausesAndResumes)
{
    voice->setCoefficient(0.9f);
    smo->setParameter(KrvSmoother::kAmount, 1.0f);
    smo->controlTick();
    const float held = out();
    smo->setParameter(Krv::KrvModulator::kFreeze, 1.0f);
    for (int i = 0; i < 5; ++i)
        smo->controlTick();
    EXPECT_EQ(out(), held);
    smo->setParameter(Krv::KrvModulator::kFreeze, 0.0f);
    smo->controlTick();
    // The glide goes on from the held value and does not catch up on the five frozen ticks: a held
    // 0.1 becomes 0.19.
    EXPECT_NEAR(out(), held * 0.9f + 0.1f, 1e-6f);
}

TEST_F(SmootherTest, ANewVoiceStartsAtItsAmount)
{
    // Created with 0 instead of 1 as the last argument; here a note starts the voice that is read.
    auto* perVoice = modulator<KrvSmoother>("@SMO", "smo2", 0);
    perVoice->setParameter(KrvSmoother::kAmount, 0.7f);
    perVoice->noteOn(0, 60, 100);
    // Read before any tick: the voice begins at 0.7 itself instead of gliding up to it, and the
    // next tick leaves it there.
    EXPECT_EQ(perVoice->getModulatorOutput(0), 0.7f);
    perVoice->controlTick();
    EXPECT_EQ(perVoice->getModulatorOutput(0), 0.7f);
}

} // namespace
} // namespace KrvTest
