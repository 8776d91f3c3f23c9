// The oscillator base: parameter mapping and display, settings, the "ncop" migration, pitch and
// glide of its voices.

#include "EngineFixture.h"

#include <cmath>
#include <memory>
#include <vector>

namespace KrvTest {
namespace {

inline constexpr char kTestOscillator[] = "@TestOscillator";

const Krv::KrvPluginInfo& oscInfo()
{
    // Static, so that the address handed out by getPluginInfo stays valid after the call.
    static const Krv::KrvPluginInfo row{kTestOscillator, "Test Oscillator", "Test", 0x08};
    return row;
}

// An oscillator with two parameters of its own (11 and 12) whose voices record their ratios.
class TestOscillator : public Krv::KrvOsc {
public:
    class Voice : public Krv::KrvOsc::OscVoice {
    public:
        using OscVoice::OscVoice;

        int getNumOutputChannels() override { return 2; }
        // Leaves the buffers untouched: the tests look at ratios, gains and glide state, not at
        // sound.
        bool render(float**, float**, int, int) override { return true; }
        void glideChanged(float ratio) override { glides.push_back(ratio); }
        void pitchChanged(float ratio) override { pitches.push_back(ratio); }

        // Ratios in the order in which the voice was told of them, so back() is the latest.
        std::vector<float> glides;
        std::vector<float> pitches;
    };

    using KrvOsc::KrvOsc;

    const Krv::KrvPluginInfo* getPluginInfo() override { return &oscInfo(); }
    std::string getPluginKey() override { return kTestOscillator; }
    std::string getPluginName() override { return "Test Oscillator"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    // The count of the base includes the parameters common to modules, 0 to 2, and the oscillator
    // ones, 3 to 10. The two of this class follow at 11 and 12.
    int getNumParameters() override { return kNumOscParameters + 2; }
    std::string getParameterName(int index) override
    {
        if (index == 11)
            return "S1";
        if (index == 12)
            return "S2";
        return KrvOsc::getParameterName(index);
    }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<Voice>(this, 2, kVoicesPerModule);
    }

    // The cast holds because createVoiceManager makes voices of this type only. A null result
    // stays null through it, and no parent voice is passed.
    Voice* startNote(std::uint8_t note) { return static_cast<Voice*>(startVoice(note, 100, 0, nullptr)); }
};

class OscBaseTest : public EngineFixture {
protected:
    OscBaseTest()
    {
        // Set before the oscillator is made and attached, since the glide lengths expected below
        // are counted at 48 kHz.
        host.sampleRate = 48000.0f;
        osc.reset(make<TestOscillator>());
        osc->attachToEvents(&hub);
    }
    ~OscBaseTest() override { osc->detachFromEvents(); }

    std::unique_ptr<TestOscillator> osc;
};

TEST_F(OscBaseTest, ParameterTable)
{
    const struct {
        int index;
        const char* name;
        float defaultValue;
        bool bipolar;
    } rows[] = {
        {3, "Level", 0.5f, false},       {4, "Pan", 0.5f, true},         {5, "Pitch", 0.5f, true},
        {6, "Tune", 0.5f, true},         {7, "Pitch Shift", 0.5f, true}, {8, "Portamento", 0.0f, false},
        {9, "Keytrack low", 0.0f, false}, {10, "Keytrack hi", 1.0f, false},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(osc->getParameterName(r.index), r.name);
        EXPECT_EQ(osc->getParameterDefault(r.index), r.defaultValue) << r.name;
        EXPECT_EQ(osc->isParameterBipolar(r.index), r.bipolar) << r.name;
    }
    EXPECT_EQ(osc->getParameterName(0), "Bypass");
    EXPECT_FALSE(osc->canBeGlobal());
    EXPECT_FALSE(osc->triggersOnRelease());
}

TEST_F(OscBaseTest, DisplayTexts)
{
    // Pitch and Pitch Shift spread their range to both sides of 0.5. With a pitch range of 48,
    // 0.75 gives (0.75 - 0.5) * 2 * 48 = 24, and 0.49 gives -0.96, which is shown rounded as "-1".
    // Tune covers 50 to either side and, unlike the other two, shows a plus sign, even at 0.
    const struct {
        int index;
        float value;
        const char* text;
    } rows[] = {
        {5, 0.5f, "0"},    {5, 1.0f, "12"},     {5, 0.0f, "-12"},   {6, 0.5f, "+0"},   {6, 1.0f, "+50"},
        {6, 0.0f, "-50"},  {7, 0.49f, "-1"},    {7, 0.75f, "24"},   {7, 0.5f, "0"},    {3, 0.0f, "-oo"},
        {3, 1.0f, "0.0 dB"}, {4, 0.5f, "C"},    {4, 0.0f, "L"},     {8, 0.0f, "Off"},  {8, 1.0f, "400 ms"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(osc->getParameterDisplay(r.index, r.value), r.text) << r.index << " " << r.value;
}

TEST_F(OscBaseTest, GainBoostShowsInTheLevel)
{
    ASSERT_TRUE(osc->loadStateFromString(R"({"pluginSettings": {"gainBoost": 6.0}})"));
    // 6 dB as a factor is 10^(6 / 20), about 1.9953. The display adds the boost to a full level,
    // but a level of 0 stays silent however large the factor is.
    EXPECT_NEAR(osc->getOscSettings().boostGain, 1.9952623f, 1e-5f);
    EXPECT_EQ(osc->getParameterDisplay(3, 1.0f), "6.0 dB");
    EXPECT_EQ(osc->getParameterDisplay(3, 0.0f), "-oo");
}

TEST_F(OscBaseTest, PitchIsStoredOnWholeSemitones)
{
    // The range of -12 to 12 has 24 steps. 0.52 * 24 = 12.48 goes to step 12, which is 0.5; 0.55 *
    // 24 = 13.2 goes to step 13, stored as 13 / 24.
    osc->setParameter(5, 0.52f);
    EXPECT_EQ(osc->getParameter(5), 0.5f);
    osc->setParameter(5, 0.55f);
    EXPECT_FLOAT_EQ(osc->getParameter(5), 13.0f / 24.0f);
}

TEST_F(OscBaseTest, SettingsRoundTripAndDefaults)
{
    picojson::value state(picojson::object_type);
    // Both values differ from their defaults, so the saved state cannot match by accident.
    osc->getOscSettings().transposeRange = 24;
    osc->getOscSettings().skipRenderingIfZeroLevel = true;
    osc->saveState(state);
    const picojson::value& settings = state.get("pluginSettings");
    EXPECT_EQ(settings.get("transposeRange").get<std::int32_t>(), 24);
    EXPECT_EQ(settings.get("pitchRange").get<std::int32_t>(), 48);
    EXPECT_EQ(settings.get("maxPortaTime").get<double>(), 400.0);
    EXPECT_TRUE(settings.get("skipRenderingIfZeroLevel").get<bool>());
    EXPECT_TRUE(state.get("keyTrackValid").get<bool>());
    // The number of oscillator parameters, 3 to 10. On loading it tells how many of them a state
    // holds before the ones of the class begin.
    EXPECT_EQ(state.get("ncop").get<std::int32_t>(), 8);

    osc->getOscSettings().reset();
    EXPECT_EQ(osc->getOscSettings().transposeRange, 12);
    osc->getOscSettings().read(settings);
    EXPECT_EQ(osc->getOscSettings().transposeRange, 24);
    // transposeRange holds 24 at this point, so 12 afterwards shows that a read does not keep old
    // values for keys it cannot find.
    osc->getOscSettings().read(parsed(R"({"pitchRange": 24})"));
    EXPECT_EQ(osc->getOscSettings().transposeRange, 12) << "absent keys take their defaults";
    EXPECT_EQ(osc->getOscSettings().pitchRange, 24);
}

TEST_F(OscBaseTest, OldOscillatorLayoutMovesTheOwnParametersUp)
{
    // Six oscillator parameters (3 to 8), then the two of the class.
    ASSERT_TRUE(osc->loadState(
        parsed(R"({"ncop": 6, "keyTrackValid": true,
                   "parameters": [1.0, 0.0, 0.0, 0.7, 0.5, 0.5, 0.5, 0.5, 0.0, 0.11, 0.12]})"),
        true));
    EXPECT_FLOAT_EQ(osc->getParameter(3), 0.7f);
    // The array has 3 common, 6 oscillator and 2 own values, so the own ones sit at 9 and 10 and
    // move up by 8 - 6 = 2 places to 11 and 12. keyTrackValid is set, so the defaults at 9 and 10
    // are due to the count and not to the rule for states without key tracking.
    EXPECT_EQ(osc->getParameter(9), 0.0f) << "Keytrack low takes its default";
    EXPECT_EQ(osc->getParameter(10), 1.0f) << "Keytrack hi takes its default";
    EXPECT_FLOAT_EQ(osc->getParameter(11), 0.11f);
    EXPECT_FLOAT_EQ(osc->getParameter(12), 0.12f);
}

TEST_F(OscBaseTest, DamagedOscillatorCountStaysInsideTheArray)
{
    // The counts are negative, larger than the array, and so large that adding the 3 common
    // parameters would overflow an int. Each state must still load and leave finite values in all
    // parameters.
    for (const char* state : {R"({"ncop": -5, "parameters": [1.0, 0.0, 0.0, 0.3]})",
                              R"({"ncop": 99, "parameters": [1.0, 0.0, 0.0, 0.3]})",
                              R"({"ncop": 2147483647, "parameters": [1.0, 0.0, 0.0]})"}) {
        EXPECT_TRUE(osc->loadState(parsed(state), true)) << state;
        for (int i = 0; i < osc->getNumParameters(); ++i)
            EXPECT_TRUE(std::isfinite(osc->getParameter(i)));
    }
    // A count below 0 reads as 0: all eight oscillator parameters were missing.
    osc->loadState(parsed(R"({"ncop": -5, "parameters": [1.0, 0.0, 0.0, 0.3]})"), true);
    // With a count of 0 the value after the three common ones is already the first of the class:
    // 0.3 moves from index 3 to 3 + 8 = 11, and Level gets its default.
    EXPECT_EQ(osc->getParameter(3), 0.5f);
    EXPECT_FLOAT_EQ(osc->getParameter(11), 0.3f);
}

// Ranges and glide times of a state that the voices' integers cannot hold are held to what they
// can use, are saved back as held, and play: a note's pitch ratios stay finite.
TEST_F(OscBaseTest, SettingsBeyondWhatTheVoicesUseAreHeldToTheirRange)
{
    using Settings = Krv::KrvOsc::OscSettings;
    // Too large a value is held to the maximum and a negative one to 0, while a fraction of a
    // semitone is cut off, so 24.9 becomes 24. Glide times keep their fraction. Keys a row leaves
    // out are expected at 12, 48 and 400.
    const struct {
        const char* settings;
        int transposeRange;
        int pitchRange;
        float maxPortaTime;
    } rows[] = {
        {R"({"pitchRange": 3.4028236e38})", 12, Settings::kMaxSemitoneRange, 400.0f},
        {R"({"transposeRange": 1.0e300, "pitchRange": -1.0e300})", Settings::kMaxSemitoneRange, 0, 400.0f},
        {R"({"transposeRange": -2147483648, "pitchRange": 2147483647})", 0, Settings::kMaxSemitoneRange, 400.0f},
        {R"({"transposeRange": 24.9, "pitchRange": 128, "maxPortaTime": 250.5})", 24, 128, 250.5f},
        {R"({"maxPortaTime": 1.0e30})", 12, 48, Settings::kMaxPortaTimeMs},
        {R"({"maxPortaTime": -400})", 12, 48, 0.0f},
    };
    for (const auto& r : rows) {
        // The same oscillator serves all rows; since absent keys return to their defaults, no
        // setting carries over from the row before.
        ASSERT_TRUE(osc->loadStateFromString(std::string(R"({"pluginSettings": )") + r.settings + "}")) << r.settings;
        const Settings& s = osc->getOscSettings();
        EXPECT_EQ(s.transposeRange, r.transposeRange) << r.settings;
        EXPECT_EQ(s.pitchRange, r.pitchRange) << r.settings;
        EXPECT_EQ(s.maxPortaTime, r.maxPortaTime) << r.settings;

        picojson::value saved(picojson::object_type);
        osc->saveState(saved);
        // The saved number is the held one, so loading the saved state gives the same settings
        // again.
        EXPECT_EQ(saved.get("pluginSettings").get("pitchRange").get<std::int32_t>(), r.pitchRange) << r.settings;
        EXPECT_EQ(saved.get("pluginSettings").get("transposeRange").get<std::int32_t>(), r.transposeRange)
            << r.settings;

        // Plays both ends of the ranges. The first pass starts note 30 without portamento; the
        // second starts note 90 with full portamento, which makes it glide from 30 over the glide
        // time of the row. A tick count too large for its integer could show there as a negative
        // glideTotal.
        for (const float value : {0.0f, 1.0f}) {
            osc->setParameter(5, value);
            osc->setParameter(7, value);
            osc->setParameter(8, value);
            TestOscillator::Voice* v = osc->startNote(value == 0.0f ? 30 : 90);
            ASSERT_NE(v, nullptr);
            EXPECT_TRUE(std::isfinite(v->pitchRatio) && v->pitchRatio > 0.0f) << r.settings;
            EXPECT_TRUE(std::isfinite(v->pitchShiftRatio) && v->pitchShiftRatio > 0.0f) << r.settings;
            EXPECT_GE(v->glideTotal, 0) << r.settings;
            EXPECT_FALSE(osc->getParameterDisplay(7, value).empty());
        }
    }
}

TEST_F(OscBaseTest, StateWithoutKeyTrackingGetsTheFullRange)
{
    osc->setParameter(9, 0.3f);
    osc->setParameter(10, 0.6f);
    // The state has no keyTrackValid, so its own values at 9 and 10, 0.3 and 0.6, are not taken
    // over; the range opens to 0 and 1 instead.
    ASSERT_TRUE(osc->loadState(parsed(R"({"parameters": [1.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.0, 0.3, 0.6]})"),
                               true));
    EXPECT_EQ(osc->getParameter(9), 0.0f);
    EXPECT_EQ(osc->getParameter(10), 1.0f);
}

TEST_F(OscBaseTest, PortamentoTicksAtTheControlRate)
{
    osc->setParameter(8, 1.0f);
    TestOscillator::Voice* v = osc->startNote(60);
    ASSERT_NE(v, nullptr);
    // 0.4 s * 48000 = 19200 frames, and 19200 / 128 = 150 ticks.
    EXPECT_EQ(v->getPortamentoTicks(), 150) << "400 ms at 48 kHz, 128 frames a tick";
}

TEST_F(OscBaseTest, GlideFromTheLastNote)
{
    osc->setParameter(8, 1.0f);
    TestOscillator::Voice* first = osc->startNote(60);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->glideCurrent, 1.0f) << "the first note after attach does not glide";
    EXPECT_EQ(first->glideStep, 0.0f);

    TestOscillator::Voice* second = osc->startNote(72);
    ASSERT_NE(second, nullptr);
    // A glide is a factor on the pitch of the new note and starts where the last note was: from 60
    // to 72 that is 2^((60 - 72) / 12) = 0.5.
    EXPECT_NEAR(second->glideCurrent, 0.5f, 1e-5f);
    // Drops what was reported while the note started, so that the list holds one entry for each
    // tick below.
    second->glides.clear();
    for (int i = 0; i < 150; ++i)
        second->controlTick();
    ASSERT_EQ(second->glides.size(), 150u);
    for (std::size_t i = 1; i < second->glides.size(); ++i)
        EXPECT_GT(second->glides[i], second->glides[i - 1]);
    // Compared without tolerance: adding up 150 float steps could miss 1 slightly, so the last
    // step has to land on it exactly.
    EXPECT_EQ(second->glides.back(), 1.0f) << "ends exactly on the note";
    second->controlTick();
    EXPECT_EQ(second->glides.size(), 150u) << "no steps after the glide";

    TestOscillator::Voice* third = osc->startNote(72);
    EXPECT_EQ(third->glideCurrent, 1.0f) << "the same note again does not glide";

    // Attaching again makes the oscillator forget the last note. Otherwise note 48 after 72 would
    // start at 2^(24 / 12) = 4.
    osc->detachFromEvents();
    osc->attachToEvents(&hub);
    TestOscillator::Voice* afterAttach = osc->startNote(48);
    EXPECT_EQ(afterAttach->glideCurrent, 1.0f);
}

TEST_F(OscBaseTest, PortamentoChangeBeforeTheFirstStepResetsTheGlide)
{
    osc->setParameter(8, 1.0f);
    osc->startNote(60);
    TestOscillator::Voice* v = osc->startNote(72);
    // No control tick has run since the second note started, so its glide is still at the
    // beginning. Switching portamento off now drops the glide, and the voice is told the final
    // ratio of 1.
    osc->setParameter(8, 0.0f);
    EXPECT_EQ(v->glideTotal, 0);
    EXPECT_EQ(v->glideCurrent, 1.0f);
    EXPECT_EQ(v->glides.back(), 1.0f);
}

TEST_F(OscBaseTest, PitchRatiosAndGains)
{
    // 0.75 of a range of 48 is 24 semitones up, 2^(24 / 12) = 4, and full Pitch is 12 semitones, a
    // factor of 2. The two ratios are kept apart and not multiplied into one.
    osc->setParameter(7, 0.75f);
    osc->setParameter(5, 1.0f);
    TestOscillator::Voice* v = osc->startNote(60);
    EXPECT_FLOAT_EQ(v->pitchShiftRatio, 4.0f);
    EXPECT_FLOAT_EQ(v->pitchRatio, 2.0f);
    // Full Tune adds 50 cents, half a semitone, to the Pitch of 12. The note is already playing,
    // so this also checks that a change reaches a running voice.
    osc->setParameter(6, 1.0f);
    EXPECT_NEAR(v->pitchRatio, 2.0f * std::exp2(0.5f / 12.0f), 1e-5f);
    ASSERT_FALSE(v->pitches.empty());
    EXPECT_EQ(v->pitches.back(), v->pitchRatio) << "a change tells the voice";

    osc->setParameter(3, 1.0f);
    float left = 0.0f;
    float right = 0.0f;
    v->computeLevelGains(left, right);
    // Pan in the middle gives both sides the square root of 0.5, about 0.7071, so the squares of
    // the two gains add up to 1; fully to the right gives 0 and 1.
    EXPECT_NEAR(left, 0.7071f, 1e-3f);
    EXPECT_NEAR(right, 0.7071f, 1e-3f);
    osc->setParameter(4, 1.0f);
    v->computeLevelGains(left, right);
    EXPECT_NEAR(left, 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(right, 1.0f);
}

// A layer voice as an oscillator voice sees it: it may hand out a voice of the layer's oscillator
// parameters.
class ParentVoice : public Krv::KrvPlugin::KrvVoice, public Krv::KrvOsc::ParentVoice {
public:
    using KrvVoice::KrvVoice;
    int getNumOutputChannels() override { return 2; }
    bool render(float**, float**, int, int) override { return true; }
    Krv::KrvPlugin::KrvVoice* getGlobalOscVoice() override { return global; }
    // A ratio of 1 keeps pitch bend out of the child's pitch, so the test sees only what the
    // global voice adds.
    float getPitchBendRatio() override { return 1.0f; }

    // Not owned. Null, as it is at first, means that the layer has no pitch of its own to add.
    Krv::KrvPlugin::KrvVoice* global = nullptr;
};

TEST_F(OscBaseTest, LayerWidePitchComesFromTheParentsGlobalVoice)
{
    std::unique_ptr<TestOscillator> layerWide(make<TestOscillator>("layerWide"));
    layerWide->attachToEvents(&hub);
    ParentVoice parent(osc.get());

    TestOscillator::Voice* alone = osc->startNote(60);
    // The ratio of the same note without a parent, used as the reference for the child.
    const float plain = alone->pitchRatio;
    auto* child = static_cast<TestOscillator::Voice*>(osc->startVoice(60, 100, 0, &parent));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->pitchRatio, plain) << "without a global voice the layer adds nothing";
    EXPECT_EQ(child->pitchShiftRatio, 1.0f);

    TestOscillator::Voice* global = layerWide->startNote(60);
    // Full Pitch is 12 semitones up, a factor of 2. Pitch Shift at 0 goes 12 down, a factor of
    // 0.5, and not 48 down as the oscillator's own range would.
    global->setModulatedValue(Krv::KrvOsc::kPitch, 1.0f);
    global->setModulatedValue(Krv::KrvOsc::kPitchShift, 0.0f);
    parent.global = global;
    // The global voice appears after the child has started, so the child is made to compute both
    // ratios again.
    child->updatePitch(false);
    child->updatePitchShift(false);
    EXPECT_FLOAT_EQ(child->pitchRatio, plain * 2.0f) << "12 semitones without a layer's own range";
    EXPECT_FLOAT_EQ(child->pitchShiftRatio, 0.5f);
    // layerWide and parent are locals and go before the fixture does, so both oscillators are
    // detached here. osc is attached again because the fixture's destructor detaches it.
    osc->detachFromEvents();
    layerWide->detachFromEvents();
    osc->attachToEvents(&hub);
}

TEST_F(OscBaseTest, KeyTrackRange)
{
    TestOscillator::Voice* v = osc->startNote(60);
    // The default range from 0 to 1 covers all keys and returns the note number unchanged.
    EXPECT_FLOAT_EQ(v->getKeyTrackValue(60), 60.0f);
    osc->setParameter(9, 0.5f);
    osc->setParameter(10, 0.5f);
    // With both ends at 0.5 the range shrinks to one point, 0.5 * 127 = 63.5, so the lowest and
    // the highest key give the same value.
    EXPECT_FLOAT_EQ(v->getKeyTrackValue(0), 63.5f);
    EXPECT_FLOAT_EQ(v->getKeyTrackValue(127), 63.5f);
}

} // namespace
} // namespace KrvTest
