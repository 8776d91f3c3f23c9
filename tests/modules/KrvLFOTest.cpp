// "lLFO": rate and multiplier, shape selection through the enabled list, the settings reader (the
// shapes text, start phases, legacy mode), the random start phase, Min/Max, one-shot and the display.

#include "ModuleFixture.h"

#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/display/SampleProvider.h"
#include "framework/dsp/ProcessRandom.h"
#include "modules/mod/KrvLFO.h"

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::KrvLFO;

// Checks the low-frequency oscillator by reading its conversion functions directly and by ticking
// the voices that play() starts. The phase runs from -1 up to 1, a width of 2 per cycle, and each
// control tick adds the voice's increment to it. The shape parameter selects an entry of the
// enabled list in the settings, so changing the list changes what the same parameter value means.
// Tests edit the settings through settings() and then start a new note to see the effect. The
// voice's value lies in 0..1 and is mapped to Min and Max on output.
class KrvLFOTest : public ModuleFixture {
protected:
    KrvLFOTest()
    {
        // The expected increments below are worked out with 44100, so the rate is fixed before the
        // module is created.
        host.sampleRate = 44100.0f;
        lfo.reset(static_cast<KrvLFO*>(create<Krv::KrvModulator>("lLFO", "lfo")));
        lfo->attachToEvents(&hub);
    }
    ~KrvLFOTest() override { lfo->detachFromEvents(); }

    KrvLFO::Voice* play() { return static_cast<KrvLFO::Voice*>(lfo->startVoice(60, 100, 0, nullptr)); }
    KrvLFO::KrvLfoSettings& settings() { return lfo->getLfoSettings(); }

    std::unique_ptr<KrvLFO> lfo;
};

TEST_F(KrvLFOTest, RateAndMultiplier)
{
    // 0.00390625 is 0.25 to the fourth power. The curve gives 19.9 x 0.00390625 + 0.1 = 0.1777 Hz,
    // which leaves much of the knob's travel to slow rates.
    EXPECT_NEAR(lfo->rateHz(0.25f), 19.9f * 0.00390625f + 0.1f, 1e-6f);
    EXPECT_NEAR(lfo->rateHz(0.25f), 0.1777f, 1e-4f);
    // Each step of 0.125 doubles or halves the rate around 0.5: 0.375 gives 1/2, and the four
    // steps down to 0 give 1/16.
    EXPECT_EQ(KrvLFO::rateFactor(0.5f), 1.0f);
    EXPECT_EQ(KrvLFO::rateFactor(0.375f), 0.5f);
    EXPECT_EQ(KrvLFO::rateFactor(0.0f), 1.0f / 16.0f);
    EXPECT_EQ(KrvLFO::rateFactor(1.0f), 16.0f);
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kSpeedFactor, 0.375f), "/2");
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kSpeed, 0.25f), "0.18 Hz") << "never with the multiplier";
    lfo->setParameter(KrvLFO::kSpeedFactor, 1.0f);
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kSpeed, 0.25f), "0.18 Hz");

    // Half a cycle per tick at most: from 44100 / 128 / 2 = 172.27 Hz.
    EXPECT_NEAR(lfo->incrementFor(172.0f, 1.0f), 2.0f * 172.0f * 128.0f / 44100.0f, 1e-5f);
    EXPECT_LT(lfo->incrementFor(172.0f, 1.0f), 1.0f);
    // 2 x 172.3 x 128 / 44100 is 1.0002, just over the limit, so it is cut to 1. At 172 Hz the
    // result is 0.9985 and passes unchanged. The next line comes to 1.86 after the multiplier and
    // is cut as well.
    EXPECT_EQ(lfo->incrementFor(172.3f, 1.0f), 1.0f);
    EXPECT_EQ(lfo->incrementFor(20.0f, 16.0f), 1.0f);

    // Back to x1, because the display check above left the multiplier at x16.
    lfo->setParameter(KrvLFO::kSpeedFactor, 0.5f);
    KrvLFO::Voice* v = play();
    EXPECT_NEAR(v->lfo.increment, 2.0f * 0.1777344f * 128.0f / 44100.0f, 1e-7f);
    // Changed while the voice runs: the increment has to follow at once, without a new note or a
    // tick.
    lfo->setParameter(KrvLFO::kSpeedFactor, 0.625f);
    EXPECT_NEAR(v->lfo.increment, 4.0f * 0.1777344f * 128.0f / 44100.0f, 1e-7f) << "x2";
}

TEST_F(KrvLFOTest, ShapeWalksTheEnabledList)
{
    // With five entries the value is scaled by 4 and rounded: 0.124 gives 0.496 and stays on entry
    // 0, while 0.125 gives 0.5 and moves to entry 1.
    EXPECT_EQ(lfo->shapeForValue(0.124f), 0);
    EXPECT_EQ(lfo->shapeForValue(0.125f), 1);
    EXPECT_EQ(lfo->shapeForValue(1.0f), 4);
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kShape, 0.125f), "Ramp Up");
    EXPECT_EQ(lfo->getNumWaveforms(), 5);
    EXPECT_EQ(lfo->getWaveformName(3), "Sine");
    EXPECT_EQ(lfo->getWaveformName(9), "");

    // The voices and the display read one list; a list longer than 32 entries keeps its first 32
    // for both (here 31 ramps, a sine, then squares).
    std::string longList = "[0";
    for (int i = 1; i < 40; ++i)
        longList += i < 31 ? ",0" : i == 31 ? ",3" : ",4";
    longList += "]";
    const struct {
        std::string text;
        float value;
        int shape;
        const char* name;
        std::size_t entries;
    } rows[] = {{"[4, 2]", 1.0f, 2, "Triangle", 2}, {"[4, 2]", 0.49f, 4, "Square", 2}, {longList, 1.0f, 3, "Sine", 32}};
    for (const auto& r : rows) {
        settings().setShapesText(r.text);
        EXPECT_EQ(settings().shapes.size(), r.entries) << r.text;
        picojson::value written;
        // picojson's parse returns an error text, so an empty result means that the stored text is
        // valid JSON.
        ASSERT_TRUE(picojson::parse(written, settings().shapesText).empty());
        EXPECT_EQ(written.get<picojson::array>().size(), r.entries) << "the text holds the list as it is used";
        lfo->setParameter(KrvLFO::kShape, r.value);
        // A new voice each time, started after the list and the parameter are set, so it must pick
        // its shape from both.
        EXPECT_EQ(play()->lfo.shape, r.shape) << r.text << " at " << r.value;
        EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kShape, r.value), r.name) << r.text << " at " << r.value;
    }
}

TEST_F(KrvLFOTest, SettingsReader)
{
    // The shapes are JSON inside a JSON string, so they are parsed twice. Entries that aren't
    // numbers are dropped, numbers without a shape such as 7 are kept, and text that is no array
    // gives an empty list. With more than five phases the last five count: of seven, the first two
    // are skipped and slot 0 gets 0.3.
    const struct {
        const char* json;
        const char* shapesText;
        float phase0;
        float phase1;
        bool legacy;
    } rows[] = {
        {R"({})", "[1,2,3,4]", -1.0f, -1.0f, false},
        {R"({"startPhases": [-1, 0.25, -0.5, -1]})", "[1,2,3,4]", -1.0f, -1.0f, false},
        {R"({"shapes": "[0, 1, 2, 3, 4]"})", "[0,1,2,3,4]", -1.0f, -1.0f, false},
        {R"({"shapes": "[]"})", "[]", -1.0f, -1.0f, false},
        {R"({"shapes": "[7, -2, \"x\", 3]"})", "[7,-2,3]", -1.0f, -1.0f, false},
        {R"({"shapes": "not json"})", "[]", -1.0f, -1.0f, false},
        {R"({"shapes": "{}", "legacyMode": true})", "[]", -1.0f, -1.0f, true},
        {R"({"startPhases": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7]})", "[1,2,3,4]", 0.3f, 0.4f, false},
        {R"({"startPhases": [0.5, 0.6, 0.7, 0.8, 0.9]})", "[1,2,3,4]", 0.5f, 0.6f, false},
    };
    for (const auto& r : rows) {
        // All rows read into the same settings object, so a field that is absent must return to
        // its default. The row after the legacy one relies on that.
        settings().read(parsed(r.json));
        EXPECT_EQ(settings().shapesText, r.shapesText) << r.json;
        EXPECT_FLOAT_EQ(settings().startPhases[0], r.phase0) << r.json;
        EXPECT_FLOAT_EQ(settings().startPhases[1], r.phase1) << r.json;
        EXPECT_EQ(settings().legacyMode, r.legacy) << r.json;
    }
    settings().read(parsed(R"({"startPhases": [-1, 0.25, -0.5, -1], "minFreq": 1, "maxFreq": 2.5})"));
    EXPECT_EQ(settings().startPhases[1], -1.0f);
    // Short lists are lined up with the end of the five slots. Slot 0 keeps its default of -1, and
    // the list's second element, 0.25, lands in slot 2.
    EXPECT_EQ(settings().startPhases[2], 0.25f) << "four elements fill slots 1 to 4";
    EXPECT_EQ(settings().minFreq, 1.0f) << "an integer reads as a number";
    EXPECT_EQ(settings().maxFreq, 2.5f);

    // reset() is not the same as a new object or an empty read: it turns legacy mode on and
    // enables all five shapes, while a new object starts with legacy mode off.
    settings().reset();
    EXPECT_TRUE(settings().legacyMode);
    EXPECT_EQ(settings().shapesText, "[0,1,2,3,4]");
    KrvLFO::KrvLfoSettings fresh;
    EXPECT_FALSE(fresh.legacyMode);

    picojson::value written;
    settings().write(written);
    EXPECT_EQ(written.get("shapes").get<std::string>(), "[0,1,2,3,4]");
    EXPECT_EQ(written.get("startPhases").get<picojson::array>().size(), 5u);
}

TEST_F(KrvLFOTest, EmptyOrStrangeShapeListsStayInside)
{
    // One list is empty and two name no existing shape. All of them must lead to a silent voice
    // and an empty name, not to a read outside the shape table.
    for (const char* shapes : {"[]", "[9]", "[-3, 12]"}) {
        settings().setShapesText(shapes);
        lfo->setParameter(KrvLFO::kShape, 0.7f);
        KrvLFO::Voice* v = play();
        EXPECT_EQ(v->lfo.getValue(0.3f), 0.0f) << shapes << ": waveform 0";
        EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kShape, 0.7f), "") << shapes;
        EXPECT_EQ(v->lfo.phase, -1.0f) << shapes;
        v->controlTick();
        EXPECT_EQ(v->output(0), 0.0f);
    }
    settings().setShapesText("[3]");
    // With a single entry every value selects it, even one far below the parameter's range.
    EXPECT_EQ(lfo->shapeForValue(1.0f), 3);
    EXPECT_EQ(lfo->shapeForValue(-5.0f), 3);
}

TEST_F(KrvLFOTest, FixtureWithoutShapesEnablesOneToFour)
{
    ASSERT_TRUE(lfo->loadState(fixtureJson("lfo-no-shapes-four-phases.json"), true));
    EXPECT_EQ(settings().shapesText, "[1,2,3,4]");
    EXPECT_FALSE(settings().legacyMode);
    EXPECT_EQ(settings().startPhases[0], -1.0f);
    // The fixture holds four phases, so they fill slots 1 to 4 and slot 0 keeps -1.
    EXPECT_EQ(settings().startPhases[2], 0.0f);
    EXPECT_EQ(settings().startPhases[3], -0.5f);
    // Shape 0 is not in the list when the state names no shapes, so the lowest parameter value
    // starts at shape 1.
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kShape, 0.0f), "Ramp Up");
    EXPECT_EQ(lfo->getParameter(KrvLFO::kSpeedFactor), 0.5f);

    // A state with legacy mode forces "Speed x" to 1/2.
    ASSERT_TRUE(lfo->loadState(parsed(R"({"pluginSettings": {"legacyMode": true}})"), true));
    EXPECT_EQ(lfo->getParameter(KrvLFO::kSpeedFactor), 0.375f);
}

TEST_F(KrvLFOTest, RandomPhaseOnlyWhenNotExactlyZero)
{
    lfo->setParameter(KrvLFO::kShape, 0.5f); // Triangle, start phase 0
    EXPECT_EQ(play()->lfo.phase, 0.0f);
    Sunfold::Dsp::ProcessRandom::reseed();
    const std::uint32_t expected = Sunfold::Dsp::ProcessRandom::step(Sunfold::Dsp::ProcessRandom::kSeed);
    // The seed is restored right before the note, so the voice's draw is the first one after it,
    // which is the value worked out in expected. Another draw in between would break the match.
    Sunfold::Dsp::ProcessRandom::reseed();
    lfo->setParameter(KrvLFO::kRandomPhase, 0.001f);
    KrvLFO::Voice* v = play();
    // The upper 16 bits are moved from 0..65535 to -32768..32767 and divided, which gives a phase
    // from -1 to just below 1. An upper half of 49152, for example, gives 0.5.
    EXPECT_FLOAT_EQ(v->lfo.phase, static_cast<float>(static_cast<std::int32_t>(expected >> 16) - 32768) / 32768.0f);
    // The value is already set from the phase at note start, before any tick.
    EXPECT_EQ(v->value, std::fabs(v->lfo.phase));
}

// Rates and start phases from a preset keep the phase in -1..1, so every shape stays in 0..1.
TEST_F(KrvLFOTest, PresetRatesAndStartPhasesKeepTheOutputInRange)
{
    settings().read(parsed(R"({"minFreq": -5, "maxFreq": -20, "startPhases": [-40, 7, 1, 0.5, -3]})"));
    EXPECT_GE(settings().minFreq, 0.0f);
    EXPECT_GE(settings().maxFreq, 0.0f);
    for (float p : settings().startPhases) {
        EXPECT_GE(p, -1.0f);
        // 1 itself is excluded, because it is the point where the phase wraps round to -1; the
        // list above contains a 1 to test this.
        EXPECT_LT(p, 1.0f);
    }
    EXPECT_EQ(settings().startPhases[3], 0.5f) << "a phase in range stays";
    lfo->setParameter(KrvLFO::kSpeed, 1.0f);
    // The settings just read enable four shapes. Scaled by 3 and rounded, these five values reach
    // every one of them.
    for (const float shape : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
        lfo->setParameter(KrvLFO::kShape, shape);
        KrvLFO::Voice* v = play();
        for (int i = 0; i < 2000; ++i) {
            v->controlTick();
            ASSERT_GE(v->value, 0.0f) << shape << " tick " << i;
            ASSERT_LE(v->value, 1.0f) << shape << " tick " << i;
        }
        // Ends this shape's voice so that the runs don't pile up.
        lfo->getVoiceManager()->stopVoices(true);
    }
}

TEST_F(KrvLFOTest, MinAboveMaxInverts)
{
    lfo->setParameter(KrvLFO::kMin, 0.8f);
    lfo->setParameter(KrvLFO::kMax, 0.2f);
    KrvLFO::Voice* v = play();
    // Written by hand so that only the mapping is tested: 0.8 + 0 x (0.2 - 0.8) = 0.8, and with 1
    // the result is 0.2.
    v->value = 0.0f;
    EXPECT_FLOAT_EQ(v->output(0), 0.8f);
    v->value = 1.0f;
    EXPECT_FLOAT_EQ(v->output(0), 0.2f);
}

TEST_F(KrvLFOTest, OneShotHoldsAfterACycle)
{
    settings().oneShot = true;
    lfo->setParameter(KrvLFO::kShape, 0.25f); // Ramp Up from -1
    lfo->setParameter(KrvLFO::kSpeed, 1.0f);  // 20 Hz: 2 x 20 x 128 / 44100 a tick
    KrvLFO::Voice* v = play();
    const float increment = v->lfo.increment;
    // The increment is 0.1161, so a cycle of width 2 takes 17.23 ticks, rounded up to 18.
    const int cycleTicks = static_cast<int>(std::ceil(2.0f / increment));
    float previous = v->value;
    int rising = 0;
    for (int i = 0; i < cycleTicks - 1; ++i) {
        v->controlTick();
        rising += v->value > previous ? 1 : 0;
        previous = v->value;
    }
    // Of the 17 ticks counted, 15 must rise, which leaves room for rounding at the ends of the
    // cycle.
    EXPECT_GE(rising, cycleTicks - 3);
    // These ticks carry the phase past the end of the cycle before the held value is taken.
    for (int i = 0; i < 5; ++i)
        v->controlTick();
    const float held = v->value;
    for (int i = 0; i < 50; ++i)
        v->controlTick();
    EXPECT_EQ(v->value, held) << "holds after one cycle";

    lfo->setParameter(KrvLFO::kRetrigger, 1.0f);
    EXPECT_EQ(v->lfo.phase, -1.0f) << "Retrigger restarts it";
    v->controlTick();
    EXPECT_NE(v->value, held);
}

TEST_F(KrvLFOTest, TempoSyncedRateAndTheDefaultDivisions)
{
    EXPECT_NE(Krv::DefaultTempoSyncDivisionsManager::instance(true), nullptr) << "made at attach";
    lfo->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
    ASSERT_TRUE(lfo->isTempoSynced());
    KrvLFO::Voice* v = play();
    // Speed is left at its default of 0.25, so the expected frequency is looked up for that value.
    const float hz = lfo->getSyncedFrequency(0.25f);
    EXPECT_GT(hz, 0.0f);
    EXPECT_NEAR(v->lfo.increment, lfo->incrementFor(hz, 1.0f), 1e-7f);
    EXPECT_EQ(lfo->getParameterDisplay(KrvLFO::kSpeed, 0.25f), lfo->getSyncedDivisionName(0.25f));
}

TEST_F(KrvLFOTest, DisplaySpansMinToMax)
{
    lfo->setParameter(KrvLFO::kShape, 0.25f); // Ramp Up
    std::unique_ptr<Sunfold::SampleProvider> display(lfo->getWaveformProvider(0, 100, 2));
    EXPECT_EQ(display->getLength(), 100);
    EXPECT_FLOAT_EQ(display->getSample(0), -1.0f) << "starts at phase -1";
    // Two cycles over 100 points give 50 points a cycle and a step of 2 / 50 = 0.04, so point 49
    // is at -1 + 49 x 0.04 = 0.96 and point 50 begins the second cycle.
    EXPECT_NEAR(display->getSample(49), 0.96f, 1e-4f);
    EXPECT_FLOAT_EQ(display->getSample(50), -1.0f) << "two cycles";
    std::unique_ptr<Sunfold::SampleProvider> none(lfo->getWaveformProvider(0, 0, 2));
    EXPECT_EQ(none->getLength(), 0);
}

} // namespace
} // namespace KrvTest
