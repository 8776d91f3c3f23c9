// "@ADSR": times and their texts, the segment walk in control ticks, releases, live changes,
// OneShot, the global envelope's "Retrigger" gate, the settings and the envelope display.

#include "ModuleFixture.h"

#include "modules/mod/EnvelopeSampleProvider.h"
#include "modules/mod/KrvADSR.h"

#include <cmath>
#include <memory>

namespace KrvTest {
namespace {

using Krv::KrvADSR;

// Drives one envelope module by hand, without rendering audio, and compares its voices with times
// worked out from the module's own parameter conversion. A test sets parameters, calls attach() so
// that voices are made for them, starts a note with play() and then steps the voice one control
// tick at a time. Output 0 is the level, output 1 the stage and output 2 the inverse of the level.
// Where outputs don't tell enough, the tests read the voice's generator: its segment, remaining
// ticks and segment lengths. Parameters stay on the shared module between the rows of a table, so
// loops set them again on each pass.
class KrvADSRTest : public ModuleFixture {
protected:
    KrvADSRTest()
    {
        // Set before the module is created and attached, because ticks() assumes this rate when it
        // turns seconds into control ticks.
        host.sampleRate = 44100.0f;
        env.reset(static_cast<KrvADSR*>(create<Krv::KrvModulator>("@ADSR", "env")));
        env->attachToEvents(&hub); // the parameters exist from the first attach
    }
    // Undoes the last attach while the hub and the module both still exist; env is destroyed after
    // this body has run.
    ~KrvADSRTest() override { env->detachFromEvents(); }

    // Voices for the parameters set so far, at the given level.
    void attach(int level = 0)
    {
        // The level is changed between detach and attach, so the new attach sees both it and the
        // current parameters. Level 0 gives a voice per note through play(); level 1 is the global
        // case, where one voice is active without a note.
        env->detachFromEvents();
        env->setProcessingLevel(level);
        env->attachToEvents(&hub);
    }
    // The module keeps ownership of the voice; tests hold the plain pointer and do not delete it.
    KrvADSR::Voice* play() { return static_cast<KrvADSR::Voice*>(env->startVoice(60, 100, 0, nullptr)); }
    // Ticks of a time parameter's value at 44100 Hz, 128 frames a tick.
    int ticks(int index, float value)
    {
        // The cast drops the fraction. Attack 0.1 is 0.0152498 s, which at 344.53 ticks a second
        // is 5.25 ticks and so counts as 5. Expected lengths must be cut the same way as the
        // voice's, or the segment loops would be one tick off.
        return static_cast<int>(env->getParameterTime(index, value) * (44100.0f / 128.0f));
    }
    // Advances the voice first and reads afterwards, so the returned level is the one after the
    // tick. To see the level at note start, read output(0) before the first call.
    static float tick(KrvADSR::Voice* v)
    {
        v->controlTick();
        return v->output(0);
    }

    std::unique_ptr<KrvADSR> env;
};

TEST_F(KrvADSRTest, TimeTexts)
{
    // The rows cover both units: 391.61 ms stays in milliseconds while 1.88 s is shown in seconds.
    // The knob is far from linear: Decay at 0.5 gives 3.13 s, an eighth of the 25000 ms default
    // maximum. Retrigger flips to ON exactly at 0.5.
    const struct {
        int index;
        float value;
        const char* text;
    } rows[] = {
        {KrvADSR::kAttack, 0.1f, "15.25 ms"}, {KrvADSR::kHold, 0.5f, "1.88 s"},      {KrvADSR::kDecay, 0.5f, "3.13 s"},
        {KrvADSR::kRelease, 0.25f, "391.61 ms"}, {KrvADSR::kAttack, 0.0f, "0.00 ms"}, {KrvADSR::kDelay, 0.0f, "0.00 ms"},
        {KrvADSR::kRetrigger, 0.49f, "OFF"},   {KrvADSR::kRetrigger, 0.5f, "ON"},     {KrvADSR::kSustain, 0.5f, "50"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(env->getParameterDisplay(r.index, r.value), r.text) << r.index << " " << r.value;
    // The time is returned in seconds, although the text for the same value reads 15.25 ms.
    EXPECT_NEAR(env->getParameterTime(KrvADSR::kAttack, 0.1f), 0.0152498f, 1e-6f);
    EXPECT_EQ(env->getNumParameters(), 17);
    EXPECT_EQ(env->getParameterName(16), "OneShot");
    EXPECT_EQ(env->getParameterDefault(KrvADSR::kRelease), 0.25f);
    EXPECT_EQ(env->getOutputName(1), "Stage");
    EXPECT_TRUE(env->isEnvelope());
    EXPECT_FALSE(env->canBeGlobal());
}

TEST_F(KrvADSRTest, SettingsReadIntegersAsTimes)
{
    KrvADSR::AdsrSettings& s = env->getAdsrSettings();
    for (const char* text : {R"({"maxAttackTime": 15000})", R"({"maxAttackTime": 15000.0})"}) {
        // Put back to 1 before each text, so the second pass can't succeed on the 15000 left by
        // the first. Both spellings of the number, with and without a decimal point, have to be
        // accepted.
        s.maxAttackTime = 1.0f;
        s.read(parsed(text));
        EXPECT_EQ(s.maxAttackTime, 15000.0f) << text;
    }
    // Three fields, three outcomes: an integer is taken as 3.0, a text where a number belongs
    // leaves the default of 25000, and a 0 does not count as false.
    s.read(parsed(R"({"minDecayTime": 3, "maxDecayTime": "long", "realtimeTimeChanges": 0})"));
    EXPECT_EQ(s.minDecayTime, 3.0f);
    EXPECT_EQ(s.maxDecayTime, 25000.0f) << "a text keeps the default";
    EXPECT_TRUE(s.realtimeTimeChanges) << "only a bool is taken";

    picojson::value written;
    s.write(written);
    // Times have to be written as floating-point JSON numbers, and the switch as a bool, which is
    // the one type the reader accepts for it.
    for (const char* key : {"maxDelayTime", "minAttackTime", "maxAttackTime", "minHoldTime", "maxHoldTime",
                            "minDecayTime", "maxDecayTime", "minReleaseTime", "maxReleaseTime"})
        EXPECT_TRUE(written.get(key).is<double>()) << key;
    EXPECT_TRUE(written.get("realtimeTimeChanges").is<bool>());
}

TEST_F(KrvADSRTest, SegmentsWalkInTicksAndStageFollows)
{
    // Short times: Delay 10, Attack 20, Hold 5, Decay 30, Release 40 ticks or so.
    env->setParameter(KrvADSR::kDelay, 0.175f);
    env->setParameter(KrvADSR::kAttack, 0.1f);
    env->setParameter(KrvADSR::kHold, 0.1f);
    env->setParameter(KrvADSR::kDecay, 0.15f);
    env->setParameter(KrvADSR::kRelease, 0.15f);
    env->setParameter(KrvADSR::kSustain, 0.6f);
    attach();
    // The expected lengths come from the module's own time conversion, so this test checks the
    // walk through the segments and not the time curve, which the text test covers.
    const int delay = ticks(KrvADSR::kDelay, 0.175f);
    const int attack = ticks(KrvADSR::kAttack, 0.1f);
    const int hold = ticks(KrvADSR::kHold, 0.1f);
    const int decay = ticks(KrvADSR::kDecay, 0.15f);
    const int release = ticks(KrvADSR::kRelease, 0.15f);
    // With a length of 0 the delay and hold loops below would run no checks and still pass.
    ASSERT_GT(delay, 0);
    ASSERT_GT(hold, 0);

    KrvADSR::Voice* v = play();
    EXPECT_EQ(v->output(1), 0.0f);
    int n = 0;
    // The loop covers exactly the delay's ticks, so the next tick must already rise. A delay that
    // ran one tick long would fail on the first attack tick.
    for (; n < delay; ++n)
        ASSERT_EQ(tick(v), 0.0f) << n;
    float previous = 0.0f;
    // Each tick must be strictly above the one before, which catches a stuck level as well as a
    // step back.
    for (int i = 0; i < attack; ++i) {
        const float level = tick(v);
        ASSERT_GT(level, previous) << "attack tick " << i;
        previous = level;
    }
    EXPECT_EQ(previous, 1.0f) << "the tick that ends a segment outputs its target";
    for (int i = 0; i < hold; ++i)
        ASSERT_EQ(tick(v), 1.0f);
    // Only the end point is checked here: after the decay's last tick the level has to be at the
    // sustain value.
    for (int i = 0; i < decay; ++i)
        previous = tick(v);
    EXPECT_FLOAT_EQ(previous, 0.6f);
    // Without a note-off the level holds for as long as the note does; 50 ticks stand for that.
    for (int i = 0; i < 50; ++i)
        ASSERT_FLOAT_EQ(tick(v), 0.6f);
    EXPECT_FLOAT_EQ(v->output(1), 0.8f) << "held at sustain";
    EXPECT_FLOAT_EQ(v->output(2), 0.4f);

    v->noteOff(0, 60, 0);
    // The stage moves to 1 at the note-off itself, before another tick has run.
    EXPECT_EQ(v->output(1), 1.0f);
    for (int i = 0; i < release; ++i)
        previous = tick(v);
    EXPECT_EQ(previous, 0.0f);
    EXPECT_TRUE(v->isFinished());
    // Ticking past the end is allowed and leaves both the level and the stage where they were.
    EXPECT_EQ(tick(v), 0.0f);
    EXPECT_EQ(v->output(1), 1.0f);
}

TEST_F(KrvADSRTest, ZeroDelayAndAttackStartAtFull)
{
    env->setParameter(KrvADSR::kAttack, 0.0f);
    env->setParameter(KrvADSR::kDelay, 0.0f);
    attach();
    KrvADSR::Voice* v = play();
    // Segments of zero length are passed at note start, so the level is already at its peak and
    // the attack costs no tick at 0.
    EXPECT_EQ(v->output(0), 1.0f) << "before the first tick";
    EXPECT_EQ(tick(v), 1.0f);
}

TEST_F(KrvADSRTest, NoteOffMidAttackReleasesFromTheReachedLevel)
{
    env->setParameter(KrvADSR::kAttack, 0.2f);
    attach();
    KrvADSR::Voice* v = play();
    float reached = 0.0f;
    for (int i = 0; i < 10; ++i)
        reached = tick(v);
    // These two make sure that ten ticks really end inside the attack; at 0 or 1 the checks on the
    // release would prove nothing.
    ASSERT_GT(reached, 0.0f);
    ASSERT_LT(reached, 1.0f);
    v->noteOff(0, 60, 0);
    const float first = tick(v);
    // The default Release of 0.25 is 391.61 ms, or 134 ticks. On a straight ramp one tick takes
    // off less than 1 % of the reached level, well inside the 10 % allowed, while a release that
    // began at 0 or 1 would fall outside the bounds.
    EXPECT_LT(first, reached);
    EXPECT_GT(first, reached * 0.9f) << "no jump to 0 or up to 1";
}

TEST_F(KrvADSRTest, DecayChangeMidSegmentLeavesSixteenTicks)
{
    env->setParameter(KrvADSR::kAttack, 0.0f);
    env->setParameter(KrvADSR::kHold, 0.0f);
    env->setParameter(KrvADSR::kDecay, 0.2f);
    attach();
    KrvADSR::Voice* v = play();
    for (int i = 0; i < 5; ++i)
        tick(v);
    // Confirms that the note is still decaying after five ticks, since the change below is about a
    // segment in progress.
    ASSERT_EQ(v->generator.segment, KrvADSR::Voice::kDecaySegment);
    env->setParameter(KrvADSR::kDecay, 0.0f);
    // A new time of 0 would end the decay at once and make the level jump to sustain. The running
    // segment keeps at least 16 ticks instead, so the change is spread out.
    EXPECT_GE(v->generator.remaining, 16);
    int left = 0;
    // The cap of 100 turns a segment that doesn't end into a normal loop exit instead of a hang.
    // Counting the ticks confirms that remaining is what the walk really uses.
    while (v->generator.segment == KrvADSR::Voice::kDecaySegment && left < 100) {
        tick(v);
        ++left;
    }
    EXPECT_GE(left, 16);
}

TEST_F(KrvADSRTest, FinishedEnvelopeStaysAtItsEndWhenATimeChanges)
{
    // A release that ran out from the sustain level; then one time gets longer (or shorter).
    const struct {
        // Release is made both longer and shorter, and Decay and Attack are changed as well,
        // because a new length for any of these segments must not bring back an envelope that has
        // already ended.
        int index;
        float value;
    } rows[] = {{KrvADSR::kRelease, 0.6f}, {KrvADSR::kRelease, 0.0f}, {KrvADSR::kDecay, 0.6f}, {KrvADSR::kAttack, 0.6f}};
    for (const auto& r : rows) {
        // All five are set on every pass, since the previous row left one of them changed.
        env->setParameter(KrvADSR::kAttack, 0.0f);
        env->setParameter(KrvADSR::kHold, 0.0f);
        env->setParameter(KrvADSR::kDecay, 0.05f);
        env->setParameter(KrvADSR::kSustain, 0.5f);
        env->setParameter(KrvADSR::kRelease, 0.05f);
        attach();
        KrvADSR::Voice* v = play();
        for (int i = 0; i < 20; ++i)
            tick(v);
        v->noteOff(0, 60, 0);
        int n = 0;
        // The bound keeps a release that doesn't end from hanging the test; the assertion after
        // the loop reports it instead.
        while (!v->isFinished() && n < 1000) {
            tick(v);
            ++n;
        }
        ASSERT_TRUE(v->isFinished());

        env->setParameter(r.index, r.value);
        // Uses 0.6 for every row, also the one that sets 0, so each wait outlasts the longest time
        // under test.
        const int after = ticks(r.index, 0.6f) + 100; // longer than the new time could run
        for (int i = 0; i < after; ++i) {
            v->controlTick();
            // Compared exactly on every tick, level and inverse alike: even one tick of a revived
            // ramp would show.
            ASSERT_EQ(v->output(0), 0.0f) << "index " << r.index << " tick " << i;
            ASSERT_EQ(v->output(2), 1.0f) << "index " << r.index << " tick " << i;
        }
        EXPECT_TRUE(v->isFinished());

        // The next note starts from 0 and uses the new time.
        v->noteOn(0, 60, 100);
        EXPECT_FALSE(v->isFinished());
        // A new note picks up the changed Release. In the rows that change Decay or Attack, the
        // Release length must still be the one for 0.05.
        EXPECT_EQ(v->generator.lengths[KrvADSR::Voice::kReleaseSegment],
                  r.index == KrvADSR::kRelease ? ticks(KrvADSR::kRelease, r.value) : ticks(KrvADSR::kRelease, 0.05f));
    }
}

TEST_F(KrvADSRTest, OneShotIgnoresNoteOffAndReleasesByItself)
{
    env->setParameter(KrvADSR::kOneShot, 1.0f);
    env->setParameter(KrvADSR::kAttack, 0.0f);
    env->setParameter(KrvADSR::kHold, 0.0f);
    env->setParameter(KrvADSR::kDecay, 0.05f);
    env->setParameter(KrvADSR::kRelease, 0.05f);
    attach();
    KrvADSR::Voice* v = play();
    // With Attack and Hold at 0 this one tick brings the voice into the decay, where the note-off
    // is then tried.
    tick(v);
    v->noteOff(0, 60, 0);
    EXPECT_EQ(v->generator.segment, KrvADSR::Voice::kDecaySegment) << "note-off ignored";
    int n = 0;
    while (!v->isFinished() && n < 1000) {
        tick(v);
        ++n;
    }
    // No further event is sent after the ignored note-off, so reaching the end proves that the
    // voice started its release alone.
    EXPECT_TRUE(v->isFinished()) << "passes the sustain in one tick and releases";

    // "Retrigger" switched off still releases a one-shot envelope.
    KrvADSR::Voice* w = play();
    // Switched on first so that the following 0 is a real change from on to off. OneShot is still
    // on here, so it blocks a note-off but not this gate.
    env->setParameter(KrvADSR::kRetrigger, 1.0f);
    env->setParameter(KrvADSR::kRetrigger, 0.0f);
    EXPECT_EQ(w->generator.segment, KrvADSR::Voice::kReleaseSegment);
}

// A one-shot envelope whose decay is shortened while it runs reaches its end; one-shot is then
// turned off and the note released, or the gate switched off. The envelope stays at 0 (its
// inverse at 1) instead of ramping up from below 0, and a later gate starts it again.
TEST_F(KrvADSRTest, AOneShotEnvelopeReleasedAfterItsEndStaysAtZero)
{
    // Two ways of asking for a release after the end; both must find nothing left to release.
    enum class Release { NoteOff, GateOff };
    for (const Release how : {Release::NoteOff, Release::GateOff}) {
        const char* name = how == Release::NoteOff ? "note-off" : "gate off";
        env->setParameter(KrvADSR::kOneShot, 1.0f);
        // The last pass ended with Retrigger on, so it goes back to 0 before the new voice is
        // made.
        env->setParameter(KrvADSR::kRetrigger, 0.0f);
        env->setParameter(KrvADSR::kAttack, 0.0f);
        env->setParameter(KrvADSR::kHold, 0.0f);
        env->setParameter(KrvADSR::kDecay, 0.3f);
        env->setParameter(KrvADSR::kSustain, 0.6f);
        env->setParameter(KrvADSR::kRelease, 0.1f);
        attach();
        KrvADSR::Voice* v = play();
        if (how == Release::GateOff)
            env->setParameter(KrvADSR::kRetrigger, 1.0f); // the note holds the gate: no restart
        // Stops a few ticks into the decay, so that the change to 0 below shortens a segment that
        // is under way.
        for (int i = 0; i < 4; ++i)
            tick(v);
        ASSERT_EQ(v->generator.segment, KrvADSR::Voice::kDecaySegment) << name;
        env->setParameter(KrvADSR::kDecay, 0.0f);
        int n = 0;
        // The level is checked on every tick of the shortened run, because a ramp that overshot
        // its target would drop below 0 before the end is reported.
        for (; !v->isFinished() && n < 1000; ++n)
            ASSERT_GE(tick(v), 0.0f) << name << " tick " << n;
        ASSERT_TRUE(v->isFinished()) << name;

        // Turned off only now that the envelope has ended; while it is on, a note-off would be
        // ignored and the release under test would not be asked for.
        env->setParameter(KrvADSR::kOneShot, 0.0f);
        if (how == Release::NoteOff)
            v->noteOff(0, 60, 0);
        else
            env->setParameter(KrvADSR::kRetrigger, 0.0f);
        for (int i = 0; i < 40; ++i) {
            v->controlTick();
            ASSERT_EQ(v->output(0), 0.0f) << name << " tick " << i;
            ASSERT_EQ(v->output(2), 1.0f) << name << " tick " << i;
        }
        EXPECT_TRUE(v->isFinished()) << name;

        // An off-to-on change in both passes: the note-off pass left Retrigger at 0, and the other
        // has just set it to 0.
        env->setParameter(KrvADSR::kRetrigger, 1.0f);
        EXPECT_FALSE(v->isFinished()) << name << ": the gate on starts it again";
        EXPECT_GT(tick(v), 0.0f) << name;
    }
}

TEST_F(KrvADSRTest, GlobalEnvelopeFollowsOnlyRetrigger)
{
    env->setParameter(KrvADSR::kAttack, 0.0f);
    attach(1);
    // One voice is active although no note was played. It comes from the attach and waits for the
    // gate.
    ASSERT_EQ(env->getVoiceManager()->getActiveCount(), 1);
    auto* v = static_cast<KrvADSR::Voice*>(env->getVoiceManager()->getActiveVoice(0));
    EXPECT_FALSE(v->generator.running) << "the start at attach does not run it";
    EXPECT_EQ(v->output(1), 0.0f);
    env->noteOn(0, 60, 100);
    EXPECT_FALSE(v->generator.running) << "notes are ignored";

    env->setParameter(KrvADSR::kRetrigger, 1.0f);
    EXPECT_TRUE(v->generator.running);
    // The gate acts like a held key: the envelope stops at sustain until Retrigger goes off.
    EXPECT_TRUE(v->generator.holdAtSustain);
    for (int i = 0; i < 3; ++i)
        tick(v);
    // Remembers where three ticks lead from a fresh start, so that the second start can be
    // compared with it further down.
    const int segment = v->generator.segment;
    env->setParameter(KrvADSR::kRetrigger, 0.0f);
    EXPECT_EQ(v->generator.segment, KrvADSR::Voice::kReleaseSegment);
    env->setParameter(KrvADSR::kRetrigger, 1.0f);
    EXPECT_EQ(v->generator.segment, KrvADSR::Voice::kAttackSegment) << "started again";
    for (int i = 0; i < 3; ++i)
        tick(v);
    EXPECT_EQ(v->generator.segment, segment);
    // From 1.0 to 0.9 the value stays at or above 0.5, so the gate sees no change. A restart would
    // have put the segment back to the attack, as it did above.
    v->setModulatedValue(KrvADSR::kRetrigger, 0.9f); // still on: nothing happens
    EXPECT_EQ(v->generator.segment, segment);
}

TEST_F(KrvADSRTest, WithoutRealtimeChangesSustainIsFrozen)
{
    env->getAdsrSettings().realtimeTimeChanges = false;
    env->setParameter(KrvADSR::kAttack, 0.0f);
    env->setParameter(KrvADSR::kHold, 0.0f);
    env->setParameter(KrvADSR::kDecay, 0.0f);
    env->setParameter(KrvADSR::kSustain, 0.5f);
    attach();
    KrvADSR::Voice* v = play();
    for (int i = 0; i < 5; ++i)
        tick(v);
    ASSERT_FLOAT_EQ(v->output(0), 0.5f);
    env->setParameter(KrvADSR::kSustain, 0.9f);
    // The voice had already reached sustain at 0.5, and with live changes off the new 0.9 does not
    // reach it.
    EXPECT_FLOAT_EQ(tick(v), 0.5f);

    env->getAdsrSettings().realtimeTimeChanges = true;
    // A new note is started after the switch, so the result does not depend on the voice that ran
    // without live changes.
    KrvADSR::Voice* w = play();
    for (int i = 0; i < 5; ++i)
        tick(w);
    env->setParameter(KrvADSR::kSustain, 0.3f);
    EXPECT_FLOAT_EQ(tick(w), 0.3f) << "with realtime changes the held level follows";
}

TEST_F(KrvADSRTest, DisplayOfAllZeroValues)
{
    for (int i = KrvADSR::kAttack; i < KrvADSR::kNumParameters; ++i)
        env->setParameter(i, 0.0f);
    std::unique_ptr<Sunfold::SampleProvider> display(env->getWaveformProvider(0, 1001, 1));
    // The module hands over a plain provider, so the cast is needed to read the envelope's own
    // fields. The unique_ptr owns the object; this pointer ends with the reset further down.
    auto* provider = static_cast<Krv::EnvelopeSampleProvider*>(display.get());
    EXPECT_NEAR(provider->sustainWidth, 0.20016f, 1e-6f);
    const Krv::EnvelopeSampleProvider::SegmentTimes t = provider->getSegmentTimes();
    EXPECT_EQ(t.delay, 0.0f);
    // Attack and Release at 0 are drawn with a tiny width of 0.0002, while a Delay of 0 stays 0
    // and takes no room at all.
    EXPECT_EQ(t.attack, 0.0002f);
    EXPECT_EQ(t.release, 0.0002f);
    EXPECT_EQ(display->getLength(), 1001);
    EXPECT_EQ(display->getSample(0), 0.0f);
    // Point 500 of 1001 is the exact middle. The plateau is about a thousand times as wide as the
    // drawn attack, so the middle falls inside it.
    EXPECT_EQ(display->getSample(500), 0.0f) << "the plateau at sustain 0";
    EXPECT_EQ(display->peakMode, Sunfold::SampleProvider::kAbsolute);

    // Defaults: rises to 1, holds, falls to the sustain level, ends at 0.
    for (int i = KrvADSR::kAttack; i < KrvADSR::kNumParameters; ++i)
        env->setParameter(i, env->getParameterDefault(i));
    display.reset(env->getWaveformProvider(0, 200, 1));
    float top = 0.0f;
    for (std::int64_t i = 0; i < 200; ++i)
        top = std::max(top, display->getSample(i));
    EXPECT_FLOAT_EQ(top, 1.0f);
    EXPECT_NEAR(display->getSample(199), 0.0f, 1e-6f);

    // One point or none: no 0 / 0.
    display.reset(env->getWaveformProvider(0, 1, 1));
    EXPECT_EQ(display->getSample(0), 0.0f);
    display.reset(env->getWaveformProvider(0, 0, 1));
    EXPECT_EQ(display->getLength(), 0);
}

} // namespace
} // namespace KrvTest
