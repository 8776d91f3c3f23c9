// "@SCycle": registration, parameters, pitch and sub-octave, table choice with and without "aa",
// the phase offset, deformer drags, state loading and the definition hand-over to playing voices.

#include "ModuleFixture.h"

#include "framework/display/ICurveDisplayer.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::Osc::SingleCycleOsc;
using Krv::Osc::WavetableDefinition;

// A state whose harmonics 1..count have level 1 / k, with the given extra settings.
std::string harmonicState(int count, bool aa, bool highQuality)
{
    // Entry 0 is the constant term and stays 0, so a count of 127 fills the other entries of the
    // 128.
    std::string levels = "[0.0";
    for (int k = 1; k < 128; ++k)
        levels.append(",").append(k <= count ? std::to_string(1.0 / k) : "0.0");
    levels += "]";
    // The text ends in the object's closing brace; tests add members by inserting them just before
    // that last character.
    return std::string(R"({"pluginSettings": {"aa": )") + (aa ? "true" : "false") + R"(, "highQuality": )" +
           (highQuality ? "true" : "false") + R"(}, "levels": )" + levels + "}";
}

class SingleCycleOscTest : public ModuleFixture {
protected:
    SingleCycleOscTest()
    {
        // The rate is set before the oscillator exists, since the expected increments, such as 440
        // / 44100, are worked out from it.
        host.sampleRate = 44100.0f;
        osc.reset(static_cast<SingleCycleOsc*>(create<Krv::KrvOsc>("@SCycle", "osc")));
        osc->attachToEvents(&hub);
    }
    // This body runs before the members are destroyed, so the oscillator is still alive when it
    // leaves the hub.
    ~SingleCycleOscTest() override { osc->detachFromEvents(); }

    // The oscillator keeps ownership of the voice; tests only borrow the pointer.
    SingleCycleOsc::Voice* play(std::uint8_t note)
    {
        return static_cast<SingleCycleOsc::Voice*>(osc->startVoice(note, 100, 0, nullptr));
    }
    void load(const std::string& state) { ASSERT_TRUE(osc->loadState(parsed(state), true)); }
    // Rendering moves the voice on, so a second call continues the note. Comparing two sounds from
    // their start takes a new play() for each.
    std::vector<float> render(SingleCycleOsc::Voice* v, int frames)
    {
        StereoBuffer out(frames);
        v->render(nullptr, out.channels, 0, frames);
        return out.left;
    }

    std::unique_ptr<SingleCycleOsc> osc;
};

TEST_F(SingleCycleOscTest, ModulesAreMadeByTheirIds)
{
    EXPECT_EQ(osc->getPluginKey(), "@SCycle");
    EXPECT_EQ(osc->getPluginName(), "Additive Osc");
    EXPECT_EQ(osc->getPluginInfo()->flags, 10);
    std::unique_ptr<Krv::KrvModulator> env(create<Krv::KrvModulator>("@ADSR", "env"));
    std::unique_ptr<Krv::KrvModulator> lfo(create<Krv::KrvModulator>("lLFO", "lfo"));
    // create() promises no more than the base type, so the casts prove which class each id makes.
    EXPECT_NE(dynamic_cast<Krv::KrvADSR*>(env.get()), nullptr);
    EXPECT_NE(dynamic_cast<Krv::KrvLFO*>(lfo.get()), nullptr);
    EXPECT_EQ(env->getPluginName(), "Envelope");
    EXPECT_EQ(lfo->getPluginName(), "LFO");
}

TEST_F(SingleCycleOscTest, ParametersAndTexts)
{
    EXPECT_EQ(osc->getNumParameters(), 14);
    EXPECT_EQ(osc->getParameterName(11), "Sub");
    EXPECT_EQ(osc->getParameterName(12), "Phase");
    EXPECT_EQ(osc->getParameterName(13), "Feedback");
    EXPECT_EQ(osc->getParameterName(3), "Level");
    // The Sub rows fit rounding value x 3 to whole octaves: 0.16 gives 0.48 and stays at 0, 0.17
    // gives 0.51 and drops one, 0.5 gives 1.5 and drops two.
    const struct {
        int index;
        float value;
        const char* text;
    } rows[] = {{11, 0.0f, "0"}, {11, 0.16f, "0"},  {11, 0.17f, "-1"}, {11, 0.5f, "-2"},
                {11, 1.0f, "-3"}, {12, 0.25f, "25"}, {13, 1.0f, "100"}};
    for (const auto& r : rows)
        EXPECT_EQ(osc->getParameterDisplay(r.index, r.value), r.text) << r.index << " " << r.value;
    EXPECT_FALSE(osc->canBeGlobal());
}

TEST_F(SingleCycleOscTest, NoteStepAndSubOctave)
{
    SingleCycleOsc::Voice* v = play(69);
    ASSERT_NE(v, nullptr);
    // Note 69 is A at 440 Hz. The increment counts cycles per sample; times the 2048 samples of a
    // table it becomes the step, about 20.43 table positions.
    EXPECT_FLOAT_EQ(v->baseIncrement, 440.0f / 44100.0f);
    EXPECT_NEAR(v->step, 440.0 / 44100.0 * 2048.0, 1e-3);
    EXPECT_NEAR(v->step, 20.43, 0.01);

    const struct {
        float value;
        float factor;
    } subs[] = {{0.16f, 1.0f}, {0.17f, 0.5f}, {0.5f, 0.25f}, {1.0f, 0.125f}};
    for (const auto& s : subs) {
        // The note is already sounding: the change has to reach its factor and step at once, with
        // no render in between. Each octave down halves the step, so 0.5 leaves a quarter of it,
        // about 5.11.
        osc->setParameter(SingleCycleOsc::kSub, s.value);
        EXPECT_EQ(v->sub, s.factor) << s.value;
        EXPECT_NEAR(v->step, 440.0 / 44100.0 * 2048.0 * s.factor, 1e-3) << s.value;
    }
}

TEST_F(SingleCycleOscTest, IncrementStopsAtHalfTheSampleRate)
{
    osc->setParameter(Krv::KrvOsc::kPitchShift, 1.0f); // four octaves up
    SingleCycleOsc::Voice* v = play(127);
    // Note 127 is about 12544 Hz; four octaves up and divided by 44100 that is about 4.55 cycles
    // per sample. The raw value keeps this, while the one used for playing is held at 0.5, or 1024
    // table positions.
    EXPECT_GT(v->rawIncrement, 0.5f);
    EXPECT_EQ(v->increment, 0.5f);
    EXPECT_EQ(v->step, 1024.0);
    // A ratio of 0.001 brings the raw 4.55 down to about 0.0046, under the limit, so the cap no
    // longer applies.
    v->setPitchBendRatio(0.001f);
    EXPECT_LT(v->increment, 0.5f) << "the pitch bend is one of the factors";
}

TEST_F(SingleCycleOscTest, AntiAliasingPicksTheTableOfTheNote)
{
    load(harmonicState(127, true, false));
    WavetableDefinition* def = osc->getDefinition();
    ASSERT_FALSE(def->singleMode);
    ASSERT_EQ(def->tables.size(), 52u);
    SingleCycleOsc::Voice* v = play(69);
    // There are fewer tables than the 128 notes, so neighbouring notes share one and noteTable
    // turns a note number into a table index.
    EXPECT_EQ(v->table, def->tables[static_cast<std::size_t>(def->noteTable[69])].get());

    // "aa" off through the settings: the running voice switches to the one table at its next render.
    osc->getExtraSettings().aa = false;
    osc->settingsChanged();
    WavetableDefinition* single = osc->getDefinition();
    // The voice still holds the old definition here, so its memory cannot have been reused and
    // different addresses do mean different objects.
    ASSERT_NE(single, def);
    ASSERT_EQ(single->tables.size(), 1u);
    render(v, 16);
    EXPECT_EQ(v->heldDefinition, single);
    EXPECT_EQ(v->table, single->tables[0].get());
    // The voice has let go of the old definition by now, but it stays readable until a collection
    // deletes it.
    EXPECT_EQ(single->levels, def->levels) << "the harmonics carry over";
}

TEST_F(SingleCycleOscTest, StoredSingleModeGivesWayToAa)
{
    std::string state = harmonicState(10, true, false);
    // The stored flag contradicts "aa" on purpose: the setting has to win, giving the 52 tables
    // instead of one.
    state.insert(state.size() - 1, R"(, "singleMode": true)");
    load(state);
    EXPECT_FALSE(osc->getDefinition()->singleMode);
    EXPECT_EQ(osc->getDefinition()->tables.size(), 52u);
    EXPECT_EQ(osc->getDefinition()->levels[0], 0.0f) << "no constant term";
}

TEST_F(SingleCycleOscTest, FullPhaseRendersLikeNoPhase)
{
    load(harmonicState(20, false, false));
    for (bool highQuality : {false, true}) {
        osc->getExtraSettings().highQuality = highQuality;
        osc->setParameter(SingleCycleOsc::kPhase, 0.0f);
        const std::vector<float> plain = render(play(60), 512);
        osc->setParameter(SingleCycleOsc::kPhase, 1.0f);
        const std::vector<float> shifted = render(play(60), 512);
        // Equality is exact because an offset of one whole cycle must wrap to the very same table
        // positions, not merely to close ones.
        EXPECT_EQ(plain, shifted) << "highQuality " << highQuality;
        osc->setParameter(SingleCycleOsc::kPhase, 0.25f);
        const std::vector<float> quarter = render(play(60), 512);
        // Guards against a phase parameter that does nothing, which would pass the check above.
        EXPECT_NE(plain, quarter);
    }
}

TEST_F(SingleCycleOscTest, FirstHarmonicPlaysASineAtTheLevelGains)
{
    load(harmonicState(1, false, true));
    osc->setParameter(Krv::KrvOsc::kLevel, 1.0f);
    SingleCycleOsc::Voice* v = play(69);
    const std::vector<float> out = render(v, 64);
    const double step = 440.0 / 44100.0;
    // Equal-power panning leaves sin(45 degrees), about 0.707, on each side at the centre.
    const double gain = std::sin(3.14159265358979 / 4.0); // centre pan
    // The i + 1 shows that the voice steps before it reads: the first sample is already one step
    // into the cosine, about 0.998 before the gain.
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], gain * std::cos(6.283185307179586 * step * (i + 1)), 2e-3) << i;

    // Feedback bends the wave but keeps it within the table's peak.
    osc->setParameter(SingleCycleOsc::kFeedback, 1.0f);
    const std::vector<float> bent = render(play(69), 512);
    // The factor 1.001 leaves room for rounding above the table's peak.
    EXPECT_LE(*std::max_element(bent.begin(), bent.end()), gain * 1.001);
    EXPECT_EQ(bent, render(play(69), 512)) << "each note starts its feedback from 0";
    osc->setParameter(SingleCycleOsc::kFeedback, 0.0f);
    EXPECT_NE(bent, render(play(69), 512));
}

TEST_F(SingleCycleOscTest, ShortLevelsFixtureLoads)
{
    ASSERT_TRUE(osc->loadState(fixtureJson("scycle-short-levels.json"), true));
    const WavetableDefinition* def = osc->getDefinition();
    EXPECT_FLOAT_EQ(def->levels[1], 1.0f);
    EXPECT_FLOAT_EQ(def->levels[3], 0.5f);
    EXPECT_EQ(def->levels[4], 0.0f) << "the rest keep their values";
    EXPECT_EQ(def->phases[100], 0.5f);
    EXPECT_TRUE(osc->getExtraSettings().highQuality);
    const auto& work = osc->getWorkTable();
    float peak = 0.0f;
    // The absolute value is taken because the largest excursion may be a trough.
    for (std::uint64_t j = 0; j < work.size(); ++j)
        peak = std::max(peak, std::fabs(work[j]));
    EXPECT_FLOAT_EQ(peak, 1.0f) << "the work table takes the loaded cycle";

    // The value is made an object first, so that saveState() has something to add members to.
    picojson::value saved(picojson::object_type);
    osc->saveState(saved);
    // Saving writes the full 128 levels, even though the loaded list was shorter.
    EXPECT_EQ(saved.get("levels").get<picojson::array>().size(), 128u);
    EXPECT_TRUE(saved.get("pluginSettings").get("highQuality").get<bool>());
}

TEST_F(SingleCycleOscTest, ShortHarmonicListSoundsTheSameOnAUsedModule)
{
    // The used module played all 128 harmonics, each at its own phase; the short state lists three
    // levels and two phases.
    std::string phases = "[0.5";
    // The phases rise from about 0.106 to 0.894, away from the default 0.5 for most harmonics, so
    // one left behind would change the sound.
    for (int k = 1; k < 128; ++k)
        phases.append(",").append(std::to_string(0.1 + 0.8 * k / 128.0));
    phases += "]";
    std::string full = harmonicState(127, false, true);
    full.insert(full.size() - 1, R"(, "phases": )" + phases);
    const std::string shortState =
        R"({"pluginSettings": {"highQuality": true}, "levels": [0, 1, 0.5, 0.25], "phases": [0.5, 0.75]})";

    load(full);
    // Playing the full state before loading the short one gives leftovers in the definition or the
    // voices a chance to show.
    render(play(60), 256);
    load(shortState);
    std::unique_ptr<SingleCycleOsc> fresh(static_cast<SingleCycleOsc*>(create<Krv::KrvOsc>("@SCycle", "fresh")));
    fresh->attachToEvents(&hub);
    ASSERT_TRUE(fresh->loadState(parsed(shortState), true));

    // Entries past the end of a short list must match those of a new module, not keep what the
    // previous state put there.
    EXPECT_EQ(osc->getDefinition()->levels, fresh->getDefinition()->levels);
    EXPECT_EQ(osc->getDefinition()->phases, fresh->getDefinition()->phases);
    // A low, a middle and a high note. Even the lowest, 55 Hz, goes through about five cycles in
    // 4096 samples.
    for (std::uint8_t note : {std::uint8_t{33}, std::uint8_t{60}, std::uint8_t{96}}) {
        auto* freshVoice = static_cast<SingleCycleOsc::Voice*>(fresh->startVoice(note, 100, 0, nullptr));
        StereoBuffer expected(4096);
        freshVoice->render(nullptr, expected.channels, 0, 4096);
        EXPECT_EQ(render(play(note), 4096), expected.left) << "note " << int(note);
    }
    // Must come before the unique_ptr deletes the module at the end of the scope.
    fresh->detachFromEvents();
}

TEST_F(SingleCycleOscTest, DragEndsWithTheNewTableInTheWorkTable)
{
    // A single harmonic makes the work table a plain cosine that starts at its peak of 1, which
    // the checks during the drag rely on.
    load(harmonicState(1, false, false));
    EXPECT_FALSE(osc->deformMove(0.5f, 0.5f)) << "no deformer before a drag";
    EXPECT_FALSE(osc->deformEnd(0.0f, 0.0f));
    EXPECT_FALSE(osc->isDeforming());

    osc->setCurrentDeformer(2); // "Clip"
    osc->setCurrentDeformer(7);
    EXPECT_EQ(osc->getCurrentDeformer(), 2) << "an index past the list is not taken";
    WavetableDefinition* before = osc->getDefinition();
    ASSERT_TRUE(osc->deformStart(0.5f, 0.5f));
    EXPECT_TRUE(osc->isDeforming());
    ASSERT_TRUE(osc->deformMove(0.3f, 0.5f));
    EXPECT_TRUE(osc->isArmed()) << "a rebuild is pending";
    // The lambda is a flat curve at 1, so the result is the clip limit itself: the 0.5 given as
    // the second coordinate of the drag.
    EXPECT_EQ(osc->deformValue(0.0f, [](float) { return 1.0f; }), 0.5f);
    // Run by hand, so the test does not wait for the timer. It swaps in a definition with the
    // deformed cycle, which makes the drag audible before it ends.
    osc->action(); // what the throttle runs 100 ms later
    WavetableDefinition* during = osc->getDefinition();
    EXPECT_NE(during, before);
    // The source cycle is left alone so that a later move deforms the original again instead of an
    // already clipped one.
    EXPECT_FLOAT_EQ(osc->getWorkTable()[0], 1.0f) << "the work table stays during the drag";

    ASSERT_TRUE(osc->deformEnd(0.0f, 0.0f));
    EXPECT_FALSE(osc->isArmed()) << "the pending rebuild was cancelled";
    EXPECT_FALSE(osc->isDeforming());
    const WavetableDefinition* after = osc->getDefinition();
    EXPECT_NE(after, during);
    const auto& work = osc->getWorkTable();
    // With "aa" off one table serves the notes, so asking for note 0 gets it.
    const auto& table = *after->tableForNote(0);
    double sum = 0.0;
    float peak = 0.0f;
    for (std::uint64_t j = 0; j < work.size(); ++j) {
        ASSERT_EQ(work[j], table[j]) << j;
        sum += work[j];
        peak = std::max(peak, std::fabs(work[j]));
    }
    EXPECT_FLOAT_EQ(peak, 1.0f);
    EXPECT_NEAR(sum / 2048.0, 0.0, 1e-5) << "no constant term";
    // The peak is 1 in absolute value but the maximum is lower, so a trough reaches full level:
    // the cut was one-sided, and the result was scaled up again.
    EXPECT_LT(*std::max_element(work.data(), work.data() + 2048), 1.0f - 1e-3f) << "the top was clipped";
}

TEST_F(SingleCycleOscTest, DeformersMapTheCurve)
{
    // A curve that returns its own position, so the mapped value tells which position the deformer
    // read.
    const auto ramp = [](float x) { return x; };
    Sunfold::ICurveDisplayer::SyncDeformer sync;
    sync.update(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(sync.map(0.25f, ramp), 0.25f);
    EXPECT_FLOAT_EQ(sync.map(0.75f, ramp), 0.5f);
    Sunfold::ICurveDisplayer::ClipDeformer clip;
    // The limit's sign matches the side it cuts: -0.8 stops at -0.25, and 0.8 at 0.25.
    clip.update(0.0f, -0.25f);
    EXPECT_EQ(clip.map(0.0f, [](float) { return -0.8f; }), -0.25f);
    clip.update(0.0f, 0.25f);
    EXPECT_EQ(clip.map(0.0f, [](float) { return 0.8f; }), 0.25f);
    Sunfold::ICurveDisplayer::PwmDeformer pwm;
    pwm.init(0.5f, 0.0f);
    pwm.update(1.0f, 0.0f);
    EXPECT_EQ(pwm.width, 0.5f) << "an edge would divide by zero";
    // The first quarter now covers what the first half did, so position 0.25 reads the curve at
    // 0.5, while the end of the cycle stays at 1.
    pwm.update(0.25f, 0.0f);
    EXPECT_FLOAT_EQ(pwm.map(0.25f, ramp), 0.5f) << "the pivot moved to the new width";
    EXPECT_FLOAT_EQ(pwm.map(1.0f, ramp), 1.0f);
    // The second coordinate acts on the height: 10 would carry the value far beyond 1.
    pwm.update(0.25f, 10.0f);
    EXPECT_EQ(pwm.map(0.5f, ramp), 1.0f) << "clamped";

    EXPECT_EQ(osc->getNumDeformers(), 3);
    EXPECT_EQ(osc->getDeformerName(0), "Pwm");
    EXPECT_EQ(osc->getDeformerName(1), "Sync");
    EXPECT_EQ(osc->getDeformerName(2), "Clip");
    // An index past the list falls back to the first name.
    EXPECT_EQ(osc->getDeformerName(9), "Pwm");
}

// Follows when a definition is deleted (its observers hear observableGone).
class GoneWatcher : public Sunfold::Observable<WavetableDefinition*>::Observer {
public:
    // The interface requires it, but a change of value does not matter to this test.
    void valueChanged(WavetableDefinition* const*) override {}
    void observableGone() override { ++gone; }
    int gone = 0;
};

TEST_F(SingleCycleOscTest, ReplacedDefinitionLivesUntilItsLastVoiceStops)
{
    load(harmonicState(3, false, false));
    WavetableDefinition* old = osc->getDefinition();
    GoneWatcher watcher;
    old->addObserver(&watcher);
    SingleCycleOsc::Voice* v = play(60);
    ASSERT_EQ(v->heldDefinition, old);
    // One reference belongs to the oscillator and one to the voice.
    EXPECT_EQ(old->referenceCount(), 2);

    // No setting differs, yet a new definition is built and the old one moves to the retired list,
    // whose reference keeps it alive once the voice releases its own.
    osc->settingsChanged(); // a new definition
    EXPECT_EQ(osc->getRetiredCount(), 1u) << "the voice still plays the old one";
    EXPECT_EQ(watcher.gone, 0);
    render(v, 8);
    EXPECT_EQ(v->heldDefinition, osc->getDefinition()) << "picked up at the next render";
    EXPECT_EQ(old->referenceCount(), 1) << "the voice's release is never the last";
    EXPECT_EQ(watcher.gone, 0) << "not deleted on the voice's thread";
    // The result is the number still waiting. After this call the old pointer dangles, so the test
    // asks the watcher and not the definition.
    EXPECT_EQ(osc->collectRetired(), 0u);
    EXPECT_EQ(watcher.gone, 1) << "deleted by the main thread's collection";

    // A voice that stops lets go of its definition, again without deleting it.
    WavetableDefinition* current = osc->getDefinition();
    // The count is taken just before the stop, so the check measures the voice's share and not a
    // fixed total.
    const int held = current->referenceCount();
    osc->getVoiceManager()->stopVoices(true);
    EXPECT_EQ(current->referenceCount(), held - 1);
    // The voice object outlasts its note, which is why it can still be read here.
    EXPECT_EQ(v->heldDefinition, nullptr);
}

} // namespace
} // namespace KrvTest
