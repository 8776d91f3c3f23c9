// The free-draw curve: timing, loop modes at the end, slave mode, recording with an injected
// clock, "steps" in and out of the state, steps outside the curve, seeded edits, jump modes, pen
// strokes and deformers.

#include "ModulatorFixture.h"

#include "framework/dsp/ProcessRandom.h"
#include "modules/mod/KrvFreedrawCurve.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace KrvTest {
namespace {

using Krv::KrvFreedrawCurve;
using Voice = Krv::KrvFreedrawCurve::FreeDrawVoice;

// Gives each test a new curve and its first voice. Edits and parameters go through fd, while
// position, increment and the stopped flag are read from the voice. Both are plain pointers that
// this class doesn't delete.
class FreedrawTest : public ModulatorFixture {
protected:
    FreedrawTest()
    {
        fd = modulator<KrvFreedrawCurve>("lFreeDrawStepper", "fd", 1);
        voice = firstVoice<Voice>(fd);
    }
    // The generator is shared by the process, so a test that seeded it with 1234 would otherwise
    // pass that sequence on to later ones. The destructor runs even when an ASSERT ends the test
    // early.
    ~FreedrawTest() override { Sunfold::Dsp::ProcessRandom::reseed(); }

    // With i / 511 in step i, an output tells which step it was read from, and step 511 is exactly
    // 1.
    void ramp()
    {
        for (int i = 0; i < 512; ++i)
            fd->setStepValue(i, static_cast<float>(i) / 511.0f);
    }
    std::array<float, 512> curve(KrvFreedrawCurve* m = nullptr)
    {
        std::array<float, 512> c{};
        for (int i = 0; i < 512; ++i)
            c[static_cast<std::size_t>(i)] = (m ? m : fd)->getStepValue(i);
        return c;
    }
    // Output 0 is the curve's value, output 1 the playhead as a fraction of 512 steps.
    float out(int i) { return fd->getModulatorOutput(i); }

    KrvFreedrawCurve* fd = nullptr;
    Voice* voice = nullptr;
};

TEST_F(FreedrawTest, PeriodAndIncrement)
{
    ASSERT_NE(voice, nullptr);
    EXPECT_FLOAT_EQ(fd->period(0.5f), 2.5375f);
    EXPECT_EQ(fd->getParameterDisplay(KrvFreedrawCurve::kTime, 0.5f), "2.54 s");
    host.sampleRate = 44100.0f;
    fd->setParameter(KrvFreedrawCurve::kTime, 0.5f);
    // In float, 0.5 + 1e-7 is a different number from 0.5, so this call and the next both change
    // the value, now that the host's rate is 44100.
    fd->setParameter(KrvFreedrawCurve::kTime, 0.5f + 1e-7f);
    fd->setParameter(KrvFreedrawCurve::kTime, 0.5f);
    fd->controlTick();
    // The number matches 128 / (2.5375 * 44100): the share of a pass covered by one control tick
    // of 128 samples.
    EXPECT_NEAR(voice->getIncrement(), 0.001144f, 1e-6f);
    const float x1 = voice->getIncrement();
    fd->setParameter(KrvFreedrawCurve::kSpeed, 0.625f);
    fd->controlTick();
    EXPECT_FLOAT_EQ(voice->getIncrement(), 2.0f * x1) << "x2 halves the period";
    // The factor multiplies the period, so larger values play faster. The points fit 2^(4 - 8v):
    // 0.5 gives 1, 0 gives 16, 1 gives 1/16, and the 0.625 used above gives 1/2.
    EXPECT_EQ(KrvFreedrawCurve::speedFactor(0.5f), 1.0f);
    EXPECT_EQ(KrvFreedrawCurve::speedFactor(0.0f), 16.0f);
    EXPECT_EQ(KrvFreedrawCurve::speedFactor(1.0f), 0.0625f);
}

TEST_F(FreedrawTest, EndBehaviourPerLoopMode)
{
    ramp();
    fd->setParameter(KrvFreedrawCurve::kTime, 0.0f); // 0.05 s: about 19 ticks a pass
    // Both of these modes stop at the end of the curve. Retrigger is raised to start a pass and
    // lowered afterwards, so that the next round sees a rising edge again.
    for (const float loop : {0.0f, 1.0f / 3.0f}) {
        SCOPED_TRACE(loop);
        fd->setParameter(KrvFreedrawCurve::kLoop, loop);
        fd->setParameter(KrvFreedrawCurve::kRetrigger, 1.0f);
        fd->controlTick();
        EXPECT_FALSE(voice->isStopped());
        // Forty ticks are about two passes, so the curve has certainly reached its end.
        for (int i = 0; i < 40; ++i)
            fd->controlTick();
        EXPECT_TRUE(voice->isStopped());
        EXPECT_EQ(out(0), 1.0f) << "holds step 511";
        // The position is back at 0 while the output still holds step 511, so a stopped voice must
        // not read its output from the position.
        EXPECT_EQ(voice->getPosition(), 0.0);
        fd->setParameter(KrvFreedrawCurve::kRetrigger, 0.0f);
    }
    // In "Playthrough" a falling Retrigger does not stop the curve; a rising one restarts it.
    fd->setParameter(KrvFreedrawCurve::kRetrigger, 1.0f);
    fd->controlTick();
    // The loop mode is still 1/3 here, left over from the last round above.
    fd->setParameter(KrvFreedrawCurve::kRetrigger, 0.0f);
    EXPECT_FALSE(voice->isStopped());

    // This mode wraps: over about five passes the position stays below 512 and the voice keeps
    // running.
    fd->setParameter(KrvFreedrawCurve::kLoop, 2.0f / 3.0f);
    for (int i = 0; i < 100; ++i) {
        fd->controlTick();
        ASSERT_FALSE(voice->isStopped());
        ASSERT_GE(voice->getPosition(), 0.0);
        ASSERT_LT(voice->getPosition(), 512.0);
    }

    fd->setParameter(KrvFreedrawCurve::kLoop, 1.0f);
    bool reversedAtEnd = false;
    bool reversedAtStart = false;
    for (int i = 0; i < 100; ++i) {
        // The direction is the sign of the increment, and the tick may flip it, so it is read
        // beforehand. On the tick that turns around, the position must sit exactly on the end
        // step, 511 or 0, with no overshoot.
        const float before = voice->getIncrement();
        fd->controlTick();
        if (before > 0.0f && voice->getIncrement() < 0.0f) {
            EXPECT_EQ(voice->getPosition(), 511.0);
            reversedAtEnd = true;
        }
        if (before < 0.0f && voice->getIncrement() > 0.0f) {
            EXPECT_EQ(voice->getPosition(), 0.0);
            reversedAtStart = true;
        }
        ASSERT_FALSE(voice->isStopped());
    }
    EXPECT_TRUE(reversedAtEnd);
    EXPECT_TRUE(reversedAtStart);
}

TEST_F(FreedrawTest, SlaveFollowsPhase)
{
    ramp();
    fd->setParameter(KrvFreedrawCurve::kSlaveMode, 1.0f);
    fd->setParameter(KrvFreedrawCurve::kPhase, 0.25f);
    fd->controlTick();
    // In slave mode the position is the phase times 512, so 0.25 lands on step 128, whatever the
    // time setting.
    EXPECT_EQ(voice->getPosition(), 128.0);
    EXPECT_FLOAT_EQ(out(0), 128.0f / 511.0f);
    fd->setParameter(KrvFreedrawCurve::kPhase, 0.5f);
    fd->controlTick();
    // The playhead divides by 512, giving 256 / 512 = 0.5; the curve's own value there would be
    // 256 / 511.
    EXPECT_EQ(out(1), 0.5f) << "Playhead at step 256";
}

TEST_F(FreedrawTest, RecordingFollowsTheInjectedClock)
{
    std::int64_t now = 5'000'000;
    // The clock counts microseconds. The lambda captures now by reference, so adding to the
    // variable is what moves time on.
    fd->setClock([&now] { return now; });
    fd->setParameter(KrvFreedrawCurve::kRecord, 0.99f);
    fd->setParameter(KrvFreedrawCurve::kInput, 0.7f);
    EXPECT_EQ(fd->getStepValue(0), 0.0f) << "only exactly 1.0 records";

    fd->setParameter(KrvFreedrawCurve::kRecord, 1.0f);
    fd->setParameter(KrvFreedrawCurve::kInput, 0.3f);
    EXPECT_EQ(fd->getStepValue(0), 0.3f) << "the first value lands in step 0";
    now += 100'000; // 100 ms: 20 steps of 2537.5 / 511 ms
    fd->setParameter(KrvFreedrawCurve::kInput, 0.5f);
    // A step lasts 2537.5 / 511 = 4.97 ms, so 100 ms reach step 20. The steps passed since the
    // last value are filled in a straight line: step 10 gets 0.3 + 0.2 * 10 / 20 = 0.4. Step 21
    // isn't touched yet.
    EXPECT_FLOAT_EQ(fd->getStepValue(20), 0.5f);
    EXPECT_FLOAT_EQ(fd->getStepValue(10), 0.4f);
    EXPECT_EQ(fd->getStepValue(21), 0.0f);
    // Ten seconds overshoot the period, so the write position is held at step 511.
    now += 10'000'000;
    fd->setParameter(KrvFreedrawCurve::kInput, 1.0f);
    EXPECT_EQ(fd->getStepValue(511), 1.0f);
    EXPECT_EQ(fd->getParameter(KrvFreedrawCurve::kRecord), 0.0f) << "recording stops at the end";
    now += 100'000;
    fd->setParameter(KrvFreedrawCurve::kInput, 0.0f);
    // Once recording has ended, a new input value no longer reaches the curve.
    EXPECT_EQ(fd->getStepValue(511), 1.0f);
}

TEST_F(FreedrawTest, StepsFromStates)
{
    ASSERT_TRUE(fd->loadState(parsed(modulatorFixtureText("freedraw-steps-256.json"))));
    EXPECT_EQ(fd->getStepValue(1), 0.015625f);
    EXPECT_EQ(fd->getStepValue(255), 63.0f / 64.0f);
    for (int i = 256; i < 512; ++i)
        ASSERT_EQ(fd->getStepValue(i), 0.0f) << i;

    ASSERT_TRUE(fd->loadState(parsed(modulatorFixtureText("freedraw-steps-600.json"))));
    EXPECT_EQ(fd->getStepValue(511), 63.0f / 64.0f) << "512 steps filled, the rest ignored";
    // Indices outside 0..511 read as 0, and writes to them are dropped; step 0 is checked as well,
    // in case -1 were moved onto it.
    EXPECT_EQ(fd->getStepValue(512), 0.0f);
    EXPECT_EQ(fd->getStepValue(-1), 0.0f);
    fd->setStepValue(512, 9.0f);
    fd->setStepValue(-1, 9.0f);
    EXPECT_EQ(curve()[0], 0.0f);

    fd->setStepValue(3, 0.625f);
    fd->setParameter(KrvFreedrawCurve::kRecord, 1.0f);
    picojson::value state;
    fd->saveState(state);
    // saveState writes the steps without the parameters; write, used further down, includes both.
    EXPECT_FALSE(state.contains("parameters"));
    ASSERT_TRUE(state.get("steps").is<picojson::array>());
    EXPECT_EQ(state.get("steps").get<picojson::array>().size(), 512u);
    auto* other = modulator<KrvFreedrawCurve>("lFreeDrawStepper", "fd2", 1);
    // The marker at step 400 would survive a load that only filled some of the steps, and the
    // comparison of whole curves would catch it.
    other->setStepValue(400, 1.0f);
    ASSERT_TRUE(other->loadState(state));
    EXPECT_EQ(curve(other), curve());
    EXPECT_EQ(other->getParameter(KrvFreedrawCurve::kRecord), 0.0f) << "a load ends recording";
    picojson::value full;
    fd->write(full);
    EXPECT_TRUE(full.contains("parameters"));

    // Missing or non-array steps leave the curve at 0.
    ASSERT_TRUE(other->loadState(parsed(R"({"steps": 3})")));
    // Step 3 held 0.625 from the previous load, so the 0 shows that the old curve is cleared, not
    // kept.
    EXPECT_EQ(other->getStepValue(3), 0.0f);
}

TEST_F(FreedrawTest, EditsAreDeterministicFromTheSeed)
{
    auto* other = modulator<KrvFreedrawCurve>("lFreeDrawStepper", "fd2", 1);
    for (int edit = 0; edit < 2; ++edit) {
        SCOPED_TRACE(edit);
        Sunfold::Dsp::ProcessRandom::reseed(1234);
        edit == 0 ? fd->randomize() : fd->surpriseMe();
        // An edit draws from the shared generator and moves it on, so the seed is set again right
        // before the second curve's edit. Both edits also end up stretched to exactly 0..1.
        Sunfold::Dsp::ProcessRandom::reseed(1234);
        edit == 0 ? other->randomize() : other->surpriseMe();
        const auto c = curve();
        EXPECT_EQ(c, curve(other));
        EXPECT_EQ(*std::min_element(c.begin(), c.end()), 0.0f);
        EXPECT_EQ(*std::max_element(c.begin(), c.end()), 1.0f);
    }
    Sunfold::Dsp::ProcessRandom::reseed(1234);
    fd->randomize();
    // The other curve still holds the result of surpriseMe from this same seed, so the two edits
    // must differ in more than their random numbers.
    EXPECT_NE(curve(), curve(other));

    for (int i = 0; i < 512; ++i)
        fd->setStepValue(i, 0.25f);
    fd->smooth();
    // A constant curve has a range of 0, which normalize must not divide by.
    fd->normalize();
    EXPECT_EQ(fd->getStepValue(100), 0.25f) << "a constant curve stays";
    ramp();
    const auto before = curve();
    // A depth of 0 adds nothing, and the ramp already spans 0..1, so normalizing changes it by no
    // more than rounding.
    fd->fractalize(0.0f);
    for (int i = 0; i < 512; ++i)
        EXPECT_NEAR(fd->getStepValue(i), before[static_cast<std::size_t>(i)], 1e-6f);
}

// The second argument is the value to fall back on: mode 0 and modes outside the table return it
// unchanged. With the phase at 0.25, mode 5 reads step 128 and mode 6 the step after it.
TEST_F(FreedrawTest, JumpModes)
{
    ramp();
    fd->setParameter(KrvFreedrawCurve::kPhase, 0.25f);
    EXPECT_EQ(fd->jumpValue(0, 0.3f), 0.3f);
    EXPECT_EQ(fd->jumpValue(1, 0.3f), 0.0f);
    EXPECT_EQ(fd->jumpValue(2, 0.3f), 1.0f);
    EXPECT_EQ(fd->jumpValue(3, 0.3f), 0.0f);
    EXPECT_EQ(fd->jumpValue(4, 0.3f), 1.0f);
    EXPECT_EQ(fd->jumpValue(5, 0.3f), 128.0f / 511.0f);
    EXPECT_EQ(fd->jumpValue(6, 0.3f), 129.0f / 511.0f);
    EXPECT_EQ(fd->jumpValue(7, 0.3f), 0.3f);
    EXPECT_EQ(fd->jumpValue(-1, 0.3f), 0.3f);
    fd->setParameter(KrvFreedrawCurve::kPhase, 1.0f);
    EXPECT_EQ(fd->jumpValue(6, 0.3f), 1.0f) << "held at step 511";
}

TEST_F(FreedrawTest, PenStrokesStayOnTheCurve)
{
    fd->drawStart(-0.5f, 0.2f);
    EXPECT_EQ(fd->getStepValue(0), 0.2f);
    // The x of 2 is held at step 511, and the steps between the two points are filled too. A
    // skipped one would stay at 0 and break the rising order checked below.
    fd->drawMove(2.0f, 1.0f);
    EXPECT_EQ(fd->getStepValue(511), 1.0f);
    for (int i = 1; i < 512; ++i)
        ASSERT_GE(fd->getStepValue(i), fd->getStepValue(i - 1));
    // A new start breaks off the earlier stroke, so no line is drawn from its last point.
    fd->drawStart(0.5f, 0.0f);
    fd->drawMove(-3.0f, 0.0f);
    EXPECT_EQ(fd->getStepValue(0), 0.0f) << "a stroke to the left stops at 0";
}

// Steps near the float range, which a script or a state may give, stay numbers through every
// edit: in float, a smooth or a fractal pass overflowed to infinity and a normalize of steps that
// far apart made every step NaN.
TEST_F(FreedrawTest, EditsOfStepsNearTheFloatRangeKeepEveryStepANumber)
{
    // The largest float is about 3.4e38, so a single value fits, but the difference between the
    // two, 6e38, doesn't.
    const float big = 3.0e38f;
    const struct {
        const char* edit;
        std::function<void()> run;
    } edits[] = {
        {"smooth", [&] { fd->smooth(); }},
        {"normalize", [&] { fd->normalize(); }},
        {"fractalize", [&] { fd->fractalize(1.0e38f); }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.edit);
        fd->clear();
        for (int i = 0; i < KrvFreedrawCurve::kSteps; ++i)
            fd->setStepValue(i, i % 2 == 0 ? big : -big);
        e.run();
        for (int i = 0; i < KrvFreedrawCurve::kSteps; ++i)
            ASSERT_TRUE(std::isfinite(fd->getStepValue(i))) << i;
    }
    fd->clear();
    fd->setStepValue(0, big);
    fd->setStepValue(1, -big);
    fd->normalize();
    EXPECT_FLOAT_EQ(fd->getStepValue(0), 1.0f);
    EXPECT_FLOAT_EQ(fd->getStepValue(1), 0.0f);
    // The cleared steps hold 0, halfway between the extremes, so they must come out at 0.5. That
    // needs a range computed without overflow.
    EXPECT_FLOAT_EQ(fd->getStepValue(2), 0.5f);
}

TEST_F(FreedrawTest, Deformers)
{
    ramp();
    // Without a deformStart there is nothing to move or end, and both calls report that with
    // false.
    EXPECT_FALSE(fd->deformMove(0.5f, 0.5f));
    EXPECT_FALSE(fd->deformEnd(0.0f, 0.0f));
    EXPECT_EQ(fd->getDeformerName(1), "Sync");
    EXPECT_EQ(fd->getDeformerName(7), "Pwm");
    fd->setCurrentDeformer(2);
    // Asking for 5 leaves the earlier choice of 2 in place.
    fd->setCurrentDeformer(5);
    EXPECT_EQ(fd->getCurrentDeformer(), 2);
    ASSERT_TRUE(fd->deformStart(0.5f, 0.5f));
    EXPECT_TRUE(fd->isDeforming());
    EXPECT_TRUE(fd->deformMove(2.0f, 0.5f));
    EXPECT_TRUE(fd->deformEnd(0.0f, 0.0f));
    EXPECT_FALSE(fd->isDeforming());
    EXPECT_EQ(fd->getStepValue(511), 0.5f) << "clipped at the dragged level";
    // Steps below the dragged level keep their ramp value, here about 0.196.
    EXPECT_NEAR(fd->getStepValue(100), 100.0f / 511.0f, 1e-2f);
}

} // namespace
} // namespace KrvTest
