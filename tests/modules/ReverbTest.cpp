// The matrix reverb: the room model of the default geometry, parameters and presets, settings, the
// recirculation matrix, the shelves, what a change rebuilds, impulse decay, degenerate rooms, the
// wipe after a bypass and the levels it refuses.

#include "ReverbFixture.h"

#include "framework/json/Json.h"

#include <Poco/Delegate.h>

#include <bit>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <utility>

namespace KrvTest {
namespace {

using Reverb = Krv::KrvOrtoVerb;
using Voice = Krv::KrvOrtoVerb::Voice;

// The tolerance is a fraction of the expected value: 2540.82 at 1e-5 passes within about 0.025. An
// expected value of 0 leaves no tolerance at all, so such a case needs another check.
void expectRelative(double actual, double expected, double tolerance = 1e-5)
{
    EXPECT_NEAR(actual, expected, std::abs(expected) * tolerance) << "expected " << expected;
}

// |H(e^jw)| in dB of normalised biquad coefficients b0, b1, b2, a1, a2.
double responseDb(const std::array<float, 5>& c, double frequency, double rate)
{
    // z1 is one sample of delay at this frequency, a unit vector turned back by 2 pi f / rate. The
    // rate must be the one the coefficients were designed for, or the curve is read at the wrong
    // frequency.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    // The leading denominator coefficient is taken as 1, so a set that has not been divided by it
    // gives a wrong level.
    const std::complex<double> h = (double(c[0]) + double(c[1]) * z1 + double(c[2]) * z2) /
                                   (1.0 + double(c[3]) * z1 + double(c[4]) * z2);
    return 20.0 * std::log10(std::abs(h));
}

class ReverbTest : public ReverbFixture {};

// ---------------------------------------------------------------------------------------------
// Room model

TEST_F(ReverbTest, DefaultGeometryMatchesTheRoomModel)
{
    make();
    update();
    const Voice::Room& room = voice()->room();
    expectRelative(room.axisX, 2540.82);
    expectRelative(room.axisY, 5406.0);
    expectRelative(room.axisZ, 2000.22);
    expectRelative(room.directDistance, 926.91);
    EXPECT_EQ(room.directSector, 1);
    EXPECT_FLOAT_EQ(voice()->getDirectGainA(), 0.51f);
    EXPECT_FLOAT_EQ(voice()->getDirectGainB(), 0.877f);
    expectRelative(room.firstReflection, 987.35);
    EXPECT_EQ(room.sector[0], 1) << "the first reflection comes off one wall";
    EXPECT_EQ(room.count[0], 1);
    // The gap is the first reflection minus the direct distance: 987.35 - 926.91 = 60.44.
    // Subtracting leaves the rounding error of both large numbers on a small one, hence the wider
    // tolerance.
    expectRelative(voice()->getInitialGap(), 60.44, 1e-4); // a difference of two rounded goldens
    expectRelative(voice()->getDirectLevel(), 1.1347, 1e-4);
    for (int index : {Reverb::kPreDelayLeft, Reverb::kPreDelayRight}) {
        const Reverb::DelayLine& line = voice()->line(index);
        EXPECT_EQ(line.distanceOf(line.tapPosA), 54);
        EXPECT_EQ(line.distanceOf(line.tapPosB), 54);
        EXPECT_EQ(line.length(), 6000);
    }
    // Delays count from the nearest reflection, so the first in rank has exactly 0 and the others
    // tell how much later they arrive.
    EXPECT_EQ(room.delay[0], 0.0f);
    expectRelative(room.delay[1], 727.84);
    expectRelative(room.delay[2], 761.24);
    // Nearer reflections rank first; gains fall with distance and flip with every wall.
    for (int k = 1; k < Reverb::kNumReflections; ++k) {
        // The order is strict: two reflections with the same delay would fail here.
        EXPECT_GT(room.delay[static_cast<std::size_t>(k)], room.delay[static_cast<std::size_t>(k - 1)]);
        // An odd wall count must give a negative gain and an even one must not: the first
        // reflection, with count 1, is negative.
        EXPECT_EQ(room.gain[static_cast<std::size_t>(k)] < 0.0f, (room.count[static_cast<std::size_t>(k)] & 1) != 0);
    }
}

TEST_F(ReverbTest, RandomLengthsStartFromTheSameWords)
{
    // A generator built without arguments must give the same sequence each time. The three values
    // pin both the starting state and the order of the draws, so an extra draw or another seed
    // shows up here.
    Voice::Random random;
    EXPECT_NEAR(random.next(), 0.22185, 1e-5);
    EXPECT_NEAR(random.next(), 0.95619, 1e-5);
    EXPECT_NEAR(random.next(), 0.34657, 1e-5);
}

TEST_F(ReverbTest, EveryNetworkLineHoldsItsReflectionAndTaps)
{
    make();
    update();
    const Voice::Room& room = voice()->room();
    bool slotTaken[16] = {};
    for (int i = 0; i < Reverb::kNumNetworkLines; ++i) {
        const Reverb::DelayLine& line = voice()->line(i);
        const int slot = room.slot[static_cast<std::size_t>(i)];
        // Each line must hold a slot of its own. A slot handed out twice fails at the second line
        // that holds it.
        EXPECT_FALSE(slotTaken[slot]) << "line " << i;
        slotTaken[slot] = true;
        // A reflection injected at C reaches the taps after its own delay plus the ear delay,
        // inside the line.
        EXPECT_LE(line.distanceOf(line.tapPosA), line.length()) << "line " << i;
        EXPECT_LE(line.distanceOf(line.tapPosB), line.length()) << "line " << i;
        // Slots 0 to 7 are checked through injection point B and the later ones through A. The
        // injection point must lie strictly nearer than tap A, so that what is injected still has
        // some way to travel before it is read.
        EXPECT_LT(line.distanceOf(slot <= 7 ? line.injectPosB : line.injectPosA), line.distanceOf(line.tapPosA));
        EXPECT_GE(line.length(), 51);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters, presets, settings

TEST_F(ReverbTest, ParameterTableAndDisplay)
{
    make();
    EXPECT_EQ(reverb->getNumParameters(), 25);
    EXPECT_EQ(reverb->getPluginKey(), "@OVERB");
    EXPECT_EQ(reverb->getPluginName(), "Matrix Reverb");
    EXPECT_EQ(reverb->getParameterName(3), "Dry/Wet");
    EXPECT_EQ(reverb->getParameterName(5), "Room Size");
    EXPECT_EQ(reverb->getParameterName(13), "Src L/R");
    EXPECT_EQ(reverb->getParameterName(22), "Unused");
    EXPECT_EQ(reverb->getParameterName(24), "Wet Level");
    EXPECT_EQ(reverb->getParameterDefault(13), 0.5391f);
    EXPECT_EQ(reverb->getParameterDefault(23), 0.7f);
    EXPECT_TRUE(reverb->isParameterBipolar(13));
    EXPECT_TRUE(reverb->isParameterBipolar(18));
    EXPECT_FALSE(reverb->isParameterBipolar(19));
    // A bipolar parameter is shown from -100 to 100 with 0.5 as zero: (2 x 0.75 - 1) x 100 = 50.
    // The unipolar one on the next line is a plain percentage, 0.9 to 90.
    EXPECT_EQ(reverb->getParameterDisplay(13, 0.75f), "50");
    EXPECT_EQ(reverb->getParameterDisplay(5, 0.9f), "90");
    // The loop stops before 23 and 24, the dry and wet levels: they take their values from
    // Dry/Wet, not from their own defaults.
    for (int i = 5; i < 23; ++i)
        EXPECT_EQ(reverb->getParameter(i), reverb->getParameterDefault(i)) << i;
}

TEST_F(ReverbTest, DryAndWetLevelsFollowDryWetOnly)
{
    make();
    EXPECT_EQ(reverb->getParameter(Reverb::kDryLevel), 0.0f) << "from the Dry/Wet default 1";
    EXPECT_EQ(reverb->getParameter(Reverb::kWetLevel), 1.0f);
    // Wet takes the value itself and dry the rest: 0.25 gives 0.25 wet and 1 - 0.25 = 0.75 dry.
    // These numbers are exact in binary, so plain equality works.
    reverb->setParameter(Reverb::kDryWet, 0.25f);
    EXPECT_EQ(reverb->getParameter(Reverb::kDryLevel), 0.75f);
    EXPECT_EQ(reverb->getParameter(Reverb::kWetLevel), 0.25f);
    // Direct writes to the two levels must have no effect; the checks below still find the values
    // derived from Dry/Wet.
    reverb->setParameter(Reverb::kDryLevel, 0.1f);
    reverb->setParameter(Reverb::kWetLevel, 0.9f);
    EXPECT_EQ(reverb->getParameter(Reverb::kDryLevel), 0.75f);
    EXPECT_EQ(reverb->getParameter(Reverb::kWetLevel), 0.25f);
    update();
    EXPECT_EQ(voice()->getWetGain(), 1.0f) << "4 x Wet Level";
}

TEST_F(ReverbTest, FactoryPresets)
{
    make();
    ASSERT_EQ(reverb->getNumPresetParameters(), 9);
    const char* names[] = {"Default",     "Small Room",   "Small Stage", "Bright Hall", "Dark Hall",
                           "Medium Hall", "Medium Plate", "Large Plate", "Silo"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(reverb->getPresetParametersName(i), names[i]);
        const std::string text = reverb->getPresetParametersJson(i);
        // The preset texts come in two spellings: 0, 3, 4 and 7 have two spaces after the colon,
        // the others one space on either side of it. The text is compared literally, so the
        // difference has to be kept.
        const bool tight = i == 0 || i == 3 || i == 4 || i == 7;
        // Searching backwards from position 0 can match at the very start and nowhere else, which
        // makes this a test for a prefix.
        EXPECT_EQ(text.rfind(tight ? "{\"parameters\":  [" : "{\"parameters\" : [", 0), 0u) << text;
        picojson::value preset;
        ASSERT_EQ(picojson::parse(preset, text), "") << text;
        const picojson::array& values = preset.get("parameters").get<picojson::array>();
        ASSERT_EQ(values.size(), 25u);
        for (int k = 0; k < 9; ++k)
            EXPECT_EQ(values[static_cast<std::size_t>(k)].get<std::string>(), "");
    }
    // The whole string is compared, so spacing, the order of the values and the eight decimals all
    // count, not just the parsed numbers.
    EXPECT_EQ(reverb->getPresetParametersJson(8),
              "{\"parameters\" : [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.63999999, 0.50000000, "
              "0.50000000, 0.20999998, 0.50000000, 0.79229999, 0.30789992, 0.49889997, 0.49810001, 0.49279997, "
              "0.65999997, 0.67000002, 0.69999999, 1.00000000, 0.64908183, 0.35091817]}");
    EXPECT_EQ(reverb->getPresetParametersJson(0),
              "{\"parameters\":  [\"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", 0.28000000, 0.50000000, "
              "0.50000000, 0.00000000, 0.53909999, 0.27230000, 0.25790000, 0.41889998, 0.63810003, 0.50279999, "
              "0.47000000, 0.38000000, 0.37000000, 1.00000000, 0.68456024, 0.31543976]}");

    // Dry/Wet is set before the presets are applied. Each text carries two levels of its own at
    // the end, such as 0.649 and 0.351 in Silo, yet the result must be 1 - 0.4 = 0.6 dry and 0.4
    // wet.
    reverb->setParameter(Reverb::kDryWet, 0.4f);
    for (int i = 0; i < 9; ++i) {
        reverb->setParameter(Reverb::kBypass, 1.0f);
        reverb->applyPresetParameters(i);
        EXPECT_FLOAT_EQ(reverb->getParameter(Reverb::kDryLevel), 0.6f) << names[i];
        EXPECT_FLOAT_EQ(reverb->getParameter(Reverb::kWetLevel), 0.4f) << names[i];
        EXPECT_EQ(reverb->getParameter(Reverb::kDryWet), 0.4f) << "left unchanged by an empty text";
    }
    // Preset 8 was applied last, so these values come from its text: 0.63999999 at index 9 and
    // 0.79229999 at index 14.
    EXPECT_FLOAT_EQ(reverb->getParameter(Reverb::kPreDelay), 0.64f);
    EXPECT_EQ(reverb->getParameter(Reverb::kDiffusion), 1.0f) << "indices 0-8 are left as they were";
    EXPECT_FLOAT_EQ(reverb->getParameter(Reverb::kSrcFrontBack), 0.79229999f);
    EXPECT_EQ(reverb->getCurrentPresetParameters(), 8);
}

TEST_F(ReverbTest, InputAttenuationSetting)
{
    Reverb::ReverbSettings settings;
    // The gain is 10^(dB / 20): -6 dB gives 10^(-0.3) = 0.501187.
    EXPECT_NEAR(settings.getInputGain(), 0.501187f, 1e-6);
    EXPECT_EQ(settings.getInputAttenuation(), -6.0f);

    // Moving away from the default first shows that reading an empty object puts -6 dB back
    // instead of keeping the -12 dB already set.
    settings.setInputAttenuation(-12.0f);
    ASSERT_TRUE(settings.read(picojson::value(picojson::object_type)));
    EXPECT_EQ(settings.getInputAttenuation(), -6.0f) << "a missing key reads as -6 dB";
    EXPECT_NEAR(settings.getInputGain(), 0.501187f, 1e-6);

    picojson::value stored;
    ASSERT_EQ(picojson::parse(stored, "{\"inputAttenuation\": -20.0}"), "");
    settings.read(stored);
    // -20 dB is 10^(-1) = 0.1.
    EXPECT_NEAR(settings.getInputGain(), 0.1f, 1e-6);

    picojson::value written;
    settings.write(written);
    // The value is written as a JSON number, not as text, and the second settings object below
    // must read the same -20 dB back from it.
    EXPECT_TRUE(written.get("inputAttenuation").is<double>());
    Reverb::ReverbSettings other;
    other.read(written);
    EXPECT_EQ(other.getInputAttenuation(), -20.0f);
}

TEST_F(ReverbTest, InputAttenuationScalesTheDirectSound)
{
    make();
    reverb->setParameter(Reverb::kDryWet, 0.0f); // dry 1, wet 0
    update();
    renderBlock(1.0f, 1.0f);
    // With the wet part at 0 the left output is a plain product: input 1, attenuation gain, direct
    // level and the left gain of the direct sector.
    const float direct = voice()->getDirectLevel() * voice()->getDirectGainA();
    EXPECT_NEAR(left[100], 0.501187f * direct, 1e-5f);

    // 0 dB is a gain of 1, so the factor 0.501187 drops out of the expected value below.
    picojson::value state;
    ASSERT_EQ(picojson::parse(state, "{\"pluginSettings\": {\"inputAttenuation\": 0.0}}"), "");
    reverb->loadState(state);
    // Dry/Wet is set again after the load, so the expected value holds whatever loading a state
    // without parameters does to it.
    reverb->setParameter(Reverb::kDryWet, 0.0f);
    renderBlock(1.0f, 1.0f);
    EXPECT_NEAR(left[100], direct, 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Matrix and shelves

TEST_F(ReverbTest, DiffusionZeroLeavesThePermutation)
{
    // Lines 0, 2, 5, 7, 8, 10, 13, 15 feed themselves; 3 -> 6 -> 4 -> 1 -> 3 and
    // 11 -> 14 -> 12 -> 9 -> 11.
    const int feeds[16] = {0, 3, 2, 6, 1, 5, 4, 7, 8, 11, 10, 14, 9, 13, 12, 15};
    // One line at a time carries a 1, so the outputs show where that line goes. For j = 3,
    // feeds[3] = 6: next[6] must be 1 and the other fifteen 0.
    for (int j = 0; j < 16; ++j) {
        float y[16] = {};
        float next[16];
        y[j] = 1.0f;
        Voice::mixMatrix(y, 0.0f, next);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(next[k], k == feeds[j] ? 1.0f : 0.0f) << "line " << j << " into " << k;
    }
}

TEST_F(ReverbTest, ButterflyMatchesTheKroneckerSum)
{
    // This is the inverse of the feeds table in the test above: p[k] is the line that reaches k
    // when t is 0. As feeds[3] = 6, p[6] = 3. A change to one table needs the matching change in
    // the other.
    const int p[16] = {0, 4, 2, 1, 6, 5, 3, 7, 8, 12, 10, 9, 14, 13, 11, 15};
    float y[16];
    for (int j = 0; j < 16; ++j)
        y[j] = std::sin(1.7f * static_cast<float>(j) + 0.3f);
    for (float t : {0.0f, 0.2f, 0.7f, 1.0f}) {
        float next[16];
        Voice::mixMatrix(y, t, next);
        double scale = 0.0;
        double expected[16];
        for (int k = 0; k < 16; ++k) {
            const unsigned r = static_cast<unsigned>(p[k]);
            double sum = 0.0;
            for (unsigned j = 0; j < 16; ++j) {
                const double sign = (std::popcount(j & ~r & 15u) & 1) != 0 ? -1.0 : 1.0;
                sum += sign * std::pow(double(t), std::popcount((j ^ r) & 15u)) * y[j];
            }
            expected[k] = sum;
            // The tolerance follows the largest output. A small output can be the difference of
            // large terms and carries their rounding error, so a tolerance relative to itself
            // would be too strict.
            scale = std::max(scale, std::abs(sum));
        }
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(next[k], expected[k], 1e-6 * scale) << "t " << t << " line " << k;
    }
}

TEST_F(ReverbTest, DiffusionZeroCarriesAnImpulseAlongTheCycle)
{
    make();
    reverb->setParameter(Reverb::kDiffusion, 0.0f);
    reverb->setParameter(Reverb::kHfDamping, 0.0f);
    update();
    // The first-pass mutes are switched off by hand, or the planted sample could be silenced
    // before it comes out of its line.
    for (int i = 0; i < Reverb::kNumLines; ++i)
        voice()->line(i).muteCount = 0;
    voice()->nextInputs().fill(0.0f);
    // The sample line 3 reads next.
    Reverb::DelayLine& three = voice()->line(3);
    // The read position steps forward before it reads, so the next sample is one past it; the mask
    // wraps the index at the end of the ring.
    three.buffer[(three.readPos + 1) & Reverb::kRingMask] = 1.0f;
    renderBlock(0.0f, 0.0f, 1);
    const float gain = std::pow(0.5f, 0.25f); // "Decay Time"^(1/4), cos^4 0 = 1
    for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(voice()->nextInputs()[static_cast<std::size_t>(k)], k == 6 ? 1.0f : 0.0f, 1e-6f) << k;
    renderBlock(0.0f, 0.0f, 1);
    const Reverb::DelayLine& six = voice()->line(6);
    EXPECT_NEAR(six.buffer[six.writePos & Reverb::kRingMask], gain, 1e-6f);
}

TEST_F(ReverbTest, BassShelf)
{
    make();
    const double rate = 48000.0;
    reverb->setParameter(Reverb::kBassEq, 0.5f);
    update();
    // At 0 dB numerator and denominator are equal, so the filter passes its input unchanged.
    const auto flat = voice()->getBassShelf();
    EXPECT_FLOAT_EQ(flat[0], 1.0f);
    EXPECT_FLOAT_EQ(flat[1], flat[3]);
    EXPECT_FLOAT_EQ(flat[2], flat[4]);
    EXPECT_NEAR(responseDb(flat, 50.0, rate), 0.0, 1e-4);

    // The shelf level reaches the lowest frequencies; at its 50 Hz corner it sits half-way.
    const std::pair<float, double> cases[] = {{0.0f, -48.0}, {1.0f, 18.0}, {0.25f, -24.0}, {0.75f, 9.0}};
    for (const auto& [value, dB] : cases) {
        reverb->setParameter(Reverb::kBassEq, value);
        update();
        EXPECT_DOUBLE_EQ(Voice::shelfDecibels(value), dB);
        // A wide shelf (Q 0.2): it nears its level only far below the corner and 0 dB far above.
        EXPECT_NEAR(responseDb(voice()->getBassShelf(), 0.1, rate), dB, 0.2) << value; // float coefficients
        EXPECT_NEAR(responseDb(voice()->getBassShelf(), 50.0, rate), dB / 2.0, 0.05) << value;
        EXPECT_NEAR(responseDb(voice()->getBassShelf(), 20000.0, rate), 0.0, 0.05) << value;
    }
    // A value outside 0 to 1 gives a flat shelf and is not held at the nearer end: 1.5 yields 0
    // dB, not 18.
    EXPECT_EQ(Voice::shelfDecibels(1.5f), 0.0);
    EXPECT_EQ(Voice::shelfDecibels(-0.1f), 0.0);
}

TEST_F(ReverbTest, TrebleShelfMovesToAQuarterOfALowRate)
{
    for (float rate : {48000.0f, 16000.0f}) {
        // The rate is set before make(), so the reverb is built at it. Each pass starts from a new
        // object and not from a rate change, which has its own test below.
        host.sampleRate = rate;
        make();
        reverb->setParameter(Reverb::kTrebleEq, 0.0f);
        update();
        // Below 22050 Hz the corner moves to a quarter of the rate, 16000 / 4 = 4000; at 48000 it
        // stays at 8000.
        const double corner = rate < 22050.0f ? 4000.0 : 8000.0;
        const auto shelf = voice()->getTrebleShelf();
        const auto expected = Voice::highShelf(-48.0, corner, rate);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(shelf[i], expected[i]) << rate;
        EXPECT_NEAR(responseDb(shelf, corner, rate), -24.0, 0.05) << rate;
        EXPECT_NEAR(responseDb(shelf, 20.0, rate), 0.0, 0.05) << rate;
        // The reverb leaves the events while it still exists; it is destroyed after that, and the
        // next pass builds another at the other rate.
        reverb->detachFromEvents();
        reverb.reset();
    }
}

TEST_F(ReverbTest, ARateChangeRedesignsTheShelves)
{
    make();
    reverb->setParameter(Reverb::kTrebleEq, 1.0f);
    update();
    // The host's value changes before the event is sent, so a listener sees 16000 whether it takes
    // the argument or asks the host.
    host.sampleRate = 16000.0f;
    hub.sampleRateChanged.notify(this, host.sampleRate);
    update();
    const auto expected = Voice::highShelf(18.0, 4000.0, 16000.0);
    EXPECT_FLOAT_EQ(voice()->getTrebleShelf()[0], expected[0]);
}

// ---------------------------------------------------------------------------------------------
// What a change rebuilds

struct LineLayout {
    // Positions are held as distances along the line, not as raw ring indices, so two snapshots
    // compare the layout itself.
    std::int32_t length, injectA, injectB, tapA, tapB;
    float inputGain, inputPole, injectGainA, injectGainB, tapGainA, tapGainB;
    // The defaulted comparison covers each field and compares the floats exactly; a field added to
    // the struct is included without further work.
    bool operator==(const LineLayout&) const = default;
};

LineLayout layoutOf(const Reverb::DelayLine& l)
{
    // The values are matched to the fields by order alone. Swapping two of the same type would
    // still compile and quietly compare the wrong things.
    return {l.length(),        l.distanceOf(l.injectPosA), l.distanceOf(l.injectPosB), l.distanceOf(l.tapPosA),
            l.distanceOf(l.tapPosB), l.inputGain,          l.inputPole,                l.injectGainA,
            l.injectGainB,     l.tapGainA,                 l.tapGainB};
}

TEST_F(ReverbTest, MovingTheMicrophoneMutesEachChangedLineForOnePass)
{
    make();
    update();
    renderSilence(20000); // every first-pass mute has run out
    std::vector<LineLayout> before;
    for (int i = 0; i < Reverb::kNumNetworkLines; ++i) {
        ASSERT_EQ(voice()->line(i).muteCount, 0);
        before.push_back(layoutOf(voice()->line(i)));
    }
    reverb->setParameter(Reverb::kMicLeftRight, 0.6f);
    update();
    int changed = 0;
    for (int i = 0; i < Reverb::kNumNetworkLines; ++i) {
        const Reverb::DelayLine& line = voice()->line(i);
        const LineLayout after = layoutOf(line);
        // Just the length and the four positions count as a move. A line where nothing but a gain
        // changed must not be muted, and the else branch below checks that.
        const bool moved = after.length != before[static_cast<std::size_t>(i)].length ||
                           after.injectA != before[static_cast<std::size_t>(i)].injectA ||
                           after.injectB != before[static_cast<std::size_t>(i)].injectB ||
                           after.tapA != before[static_cast<std::size_t>(i)].tapA ||
                           after.tapB != before[static_cast<std::size_t>(i)].tapB;
        // The count is one more than the length: a line that is now 500 samples long is muted for
        // 501.
        if (moved) {
            ++changed;
            // One pass of the new layout, or of the old length when only the length moved.
            EXPECT_TRUE(line.muteCount == line.length() + 1 ||
                        line.muteCount == before[static_cast<std::size_t>(i)].length + 1)
                << "line " << i << " mute " << line.muteCount;
        } else {
            EXPECT_EQ(line.muteCount, 0) << "line " << i;
        }
    }
    // Without this the test would also pass if the microphone had moved no line at all.
    EXPECT_GT(changed, 0);
}

TEST_F(ReverbTest, MovingBassEqChangesOnlyTheShelf)
{
    make();
    update();
    renderSilence(1024);
    std::vector<LineLayout> before;
    for (int i = 0; i < Reverb::kNumLines; ++i)
        before.push_back(layoutOf(voice()->line(i)));
    std::vector<std::int32_t> mutes;
    // After 1024 frames some mutes may still be running, so the counts are stored and compared
    // rather than expected to be 0.
    for (int i = 0; i < Reverb::kNumLines; ++i)
        mutes.push_back(voice()->line(i).muteCount);
    const auto bass = voice()->getBassShelf();
    const auto treble = voice()->getTrebleShelf();
    // This has to be a copy. A reference would show the state after the update, and the comparison
    // at the end would compare the room with itself.
    const Voice::Room room = voice()->room();

    reverb->setParameter(Reverb::kBassEq, 0.9f);
    update();
    for (int i = 0; i < Reverb::kNumLines; ++i) {
        EXPECT_EQ(layoutOf(voice()->line(i)), before[static_cast<std::size_t>(i)]) << "line " << i;
        EXPECT_EQ(voice()->line(i).muteCount, mutes[static_cast<std::size_t>(i)]) << "line " << i;
    }
    EXPECT_NE(voice()->getBassShelf(), bass);
    EXPECT_EQ(voice()->getTrebleShelf(), treble);
    EXPECT_EQ(voice()->room().delay, room.delay);
}

// ---------------------------------------------------------------------------------------------
// Sound

class ReverbSoundTest : public ReverbFixture {
protected:
    // Energy of the wet output (left + right) over each second after an impulse; the first-pass
    // mutes run out before the impulse.
    std::vector<double> impulseEnergy(int seconds)
    {
        reverb->setParameter(Reverb::kDryWet, 1.0f);
        // 24000 frames are half a second at 48000 Hz.
        renderSilence(24000);
        std::vector<double> energy(static_cast<std::size_t>(seconds), 0.0);
        const int blocksPerSecond = 48000 / kBlock;
        for (int b = 0; b < seconds * blocksPerSecond; ++b) {
            // Rendering is in place, so both buffers hold the previous output here. Without the
            // refill that output would go back in as input.
            left.assign(kBlock, 0.0f);
            right.assign(kBlock, 0.0f);
            if (b == 0)
                left[0] = right[0] = 1.0f;
            float* buffers[2] = {left.data(), right.data()};
            reverb->processReplacing(buffers, buffers, 0, kBlock);
            for (int i = 0; i < kBlock; ++i) {
                const float l = left[static_cast<std::size_t>(i)], r = right[static_cast<std::size_t>(i)];
                // ADD_FAILURE is used because the fatal ASSERT macros need a function that returns
                // void. The loop goes on after a failure.
                if (!std::isfinite(l) || !std::isfinite(r))
                    ADD_FAILURE() << "sample not finite in block " << b;
                // The squares are summed in double, so the faint end of the tail is not lost
                // against a larger sum.
                energy[static_cast<std::size_t>(b / blocksPerSecond)] += double(l) * l + double(r) * r;
            }
        }
        return energy;
    }
};

TEST_F(ReverbSoundTest, AnImpulseRingsAndDecays)
{
    make();
    const std::vector<double> energy = impulseEnergy(3);
    // The floor shows that the reverb sounded at all; the two checks below then ask for less
    // energy in each following second.
    EXPECT_GT(energy[0], 1e-4);
    EXPECT_LT(energy[1], energy[0]);
    EXPECT_LT(energy[2], energy[1]);
}

TEST_F(ReverbSoundTest, EveryFactoryPresetDecays)
{
    for (int preset = 0; preset < Reverb::kNumPresets; ++preset) {
        // Each preset gets a new reverb, so neither the tail nor the parameters of the one before
        // can reach its result.
        make();
        reverb->applyPresetParameters(preset);
        const std::vector<double> energy = impulseEnergy(2);
        EXPECT_GT(energy[0], 1e-4) << preset;
        EXPECT_LT(energy[1], energy[0]) << preset;
        reverb->detachFromEvents();
        reverb.reset();
    }
}

TEST_F(ReverbSoundTest, DegenerateRoomsRenderFiniteSamples)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> values;
    };
    // Parameters that a case does not list keep their defaults. The first case with the source on
    // the microphone therefore moves just the source.
    const Case cases[] = {
        {"Room Length 0", {{Reverb::kRoomLength, 0.0f}}},
        {"Room Width 0", {{Reverb::kRoomWidth, 0.0f}}},
        {"Room Height 0", {{Reverb::kRoomHeight, 0.0f}}},
        {"Room Size 0", {{Reverb::kRoomSize, 0.0f}}},
        {"every axis 0", {{Reverb::kRoomLength, 0.0f}, {Reverb::kRoomWidth, 0.0f}, {Reverb::kRoomHeight, 0.0f}}},
        {"source on the microphone",
         {{Reverb::kSrcLeftRight, 0.4389f}, {Reverb::kSrcFrontBack, 0.4681f}, {Reverb::kSrcDownUp, 0.0928f}}},
        {"source on the microphone in a corner",
         {{Reverb::kSrcLeftRight, 0.0f}, {Reverb::kSrcFrontBack, 0.0f}, {Reverb::kSrcDownUp, 0.0f},
          {Reverb::kMicLeftRight, 0.0f}, {Reverb::kMicFrontBack, 0.0f}, {Reverb::kMicDownUp, 0.0f}}},
        {"longest room, longest pre-delay", {{Reverb::kPreDelay, 1.0f}, {Reverb::kRoomSize, 1.0f}, {Reverb::kRoomWidth, 1.0f}, {Reverb::kRoomHeight, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make();
        for (const auto& [index, value] : c.values)
            reverb->setParameter(index, value);
        update();
        const Voice::Room& room = voice()->room();
        // The distance has a floor of one sample, even where source and microphone share a point.
        // The level depends on it and must stay finite and no higher than 3.
        EXPECT_GE(room.directDistance, 1.0f);
        EXPECT_TRUE(std::isfinite(voice()->getDirectLevel()));
        EXPECT_LE(voice()->getDirectLevel(), 3.0f);
        EXPECT_GE(room.directSector, 0);
        // There are 16 sectors, 0 to 15; an index of 16 would lie past the last one.
        EXPECT_LT(room.directSector, 16);
        for (float g : room.gain)
            EXPECT_TRUE(std::isfinite(g));
        for (int i = 0; i < Reverb::kNumLines; ++i) {
            const Reverb::DelayLine& line = voice()->line(i);
            EXPECT_TRUE(std::isfinite(line.injectGainA) && std::isfinite(line.injectGainB) &&
                        std::isfinite(line.inputPole) && std::isfinite(line.inputGain));
        }
        // The tap stays one sample inside the pre-delay line, which is 6000 long.
        EXPECT_LE(voice()->line(Reverb::kPreDelayLeft).distanceOf(voice()->line(Reverb::kPreDelayLeft).tapPosA), 5999);
        const std::vector<double> energy = impulseEnergy(1);
        // A single NaN or infinity would stay in the sum to the end, so this one check covers the
        // whole second.
        EXPECT_TRUE(std::isfinite(energy[0]));
        reverb->detachFromEvents();
        reverb.reset();
    }
}

TEST_F(ReverbTest, AnAngleJustBelowZeroIsSectorZero)
{
    make();
    // The direct path runs along the width axis with a length offset of a few 1e-4 samples below
    // 0: atan2 / 3.14159 + 2 rounds up to exactly 2.
    reverb->setParameter(Reverb::kRoomWidth, 1.0f);
    reverb->setParameter(Reverb::kSrcLeftRight, 0.5f);
    // The next float above 0.5 is about 6e-8 away, the smallest offset the parameter can express
    // here.
    reverb->setParameter(Reverb::kMicLeftRight, std::nextafter(0.5f, 1.0f));
    reverb->setParameter(Reverb::kSrcFrontBack, 0.1f);
    reverb->setParameter(Reverb::kMicFrontBack, 0.9f);
    reverb->setParameter(Reverb::kSrcDownUp, 0.5f);
    reverb->setParameter(Reverb::kMicDownUp, 0.5f);
    update();
    // After the division a full turn is 2, so a result of exactly 2 is the same direction as 0. It
    // has to wrap to sector 0 and not become 16.
    EXPECT_EQ(voice()->room().directSector, 0);
    EXPECT_FLOAT_EQ(voice()->getDirectGainA(), 0.615f);
    EXPECT_FLOAT_EQ(voice()->getDirectGainB(), 0.787f);
}

TEST_F(ReverbTest, APreDelayPastItsLineIsHeldAt5999)
{
    make();
    // Source and microphone together in the middle of the largest room: the first reflection
    // comes about 6000 samples after the direct sound.
    for (int i : {Reverb::kRoomSize, Reverb::kRoomLength, Reverb::kRoomWidth, Reverb::kRoomHeight, Reverb::kPreDelay})
        reverb->setParameter(i, 1.0f);
    // The loop relies on the six position parameters having consecutive indices, from source
    // left/right to microphone down/up.
    for (int i = Reverb::kSrcLeftRight; i <= Reverb::kMicDownUp; ++i)
        reverb->setParameter(i, 0.5f);
    update();
    EXPECT_EQ(voice()->room().directDistance, 1.0f) << "at least one sample";
    // This makes sure that the limit is really reached: at four times the gap, anything above 5999
    // / 4 = 1499.75 is too long for the line.
    EXPECT_GT(voice()->getInitialGap() * 4.0f, 5999.0f);
    const Reverb::DelayLine& line = voice()->line(Reverb::kPreDelayLeft);
    EXPECT_EQ(line.distanceOf(line.tapPosA), 5999);
    EXPECT_EQ(line.length(), 6000);
}

TEST_F(ReverbTest, DistancesAreHeldWithinTheRing)
{
    // Fractions are cut off, not rounded, and the top is 131071, or 2^17 - 1. The limits must be
    // applied before the conversion, because turning a NaN or an oversized float into an integer
    // is undefined in C++.
    const std::pair<float, std::int32_t> cases[] = {
        {-5.0f, 0}, {0.0f, 0}, {100.7f, 100}, {131070.9f, 131070}, {131071.0f, 131071}, {2e11f, 131071},
        {std::numeric_limits<float>::infinity(), 131071}, {std::nanf(""), 0},
    };
    for (const auto& [distance, expected] : cases)
        EXPECT_EQ(Reverb::DelayLine::ringDistance(distance), expected) << distance;

    Reverb::DelayLine line;
    // The setters must keep the same limits as ringDistance(), at the top for the length and at 0
    // for a tap.
    line.setLength(2e11f);
    EXPECT_EQ(line.length(), 131071);
    line.setTapDistanceA(-3.0f);
    EXPECT_EQ(line.distanceOf(line.tapPosA), 0);
}

// ---------------------------------------------------------------------------------------------
// Bypass wipe

TEST_F(ReverbSoundTest, TheWipeAfterABypassIsSpreadAndEndsLikeAClear)
{
    // Two reverbs with the same history; one is bypassed and wipes over the next blocks, the other
    // is cleared at once. Once the wipe is done both sound alike.
    make();
    // Moving the pointer out frees the fixture's slot, so the next make() can build a second
    // reverb without destroying this one.
    std::unique_ptr<Reverb> wiped = std::move(reverb);
    make();
    std::unique_ptr<Reverb> cleared = std::move(reverb);
    for (int b = 0; b < 200; ++b) {
        const float v = (b % 7 == 0) ? 0.8f : 0.0f;
        renderOn(*wiped, v, -v);
        renderOn(*cleared, v, -v);
    }
    for (Reverb* r : {wiped.get(), cleared.get()})
        r->setParameter(Reverb::kDryWet, 0.5f);

    // No block is rendered between the two calls, so the parameter change itself has to start the
    // wipe.
    wiped->setParameter(Reverb::kBypass, 0.0f);
    wiped->setParameter(Reverb::kBypass, 1.0f);
    cleared->getVoice()->clear();

    // This is the number of floats in the lines divided by the number wiped per block. Integer
    // division drops a remainder, so a change of block size or wipe rate that no longer divides
    // evenly would need one block more than expected here.
    const int expectedBlocks = (Reverb::kNumLines * Reverb::kRingSize) / (kBlock * Reverb::kWipeFloatsPerFrame);
    Voice* voice = wiped->getVoice();
    int blocks = 0;
    // The block in which the wipe ends is also rendered, counted and expected to be dry. The limit
    // of 100 stops the loop if the wipe never finishes.
    do {
        renderOn(*wiped, 0.3f, 0.3f);
        ++blocks;
        // Muted while wiping: the direct sound only.
        const float direct = 0.3f * 0.501187f * 0.5f * voice->getDirectLevel() * voice->getDirectGainA();
        EXPECT_NEAR(left[5], direct, 1e-6f);
    } while (voice->isWiping() && blocks < 100);
    EXPECT_EQ(blocks, expectedBlocks);
    // One float in 97 is checked in each ring, a sample and not the whole of it.
    for (int i = 0; i < Reverb::kNumLines; ++i)
        for (int k = 0; k < Reverb::kRingSize; k += 97)
            ASSERT_EQ(voice->line(i).buffer[static_cast<std::size_t>(k)], 0.0f);

    // The wiped reverb has rendered more blocks than the cleared one, with an input of 0.3.
    // Bit-equal output therefore means that this input left no trace and that the number of blocks
    // rendered does not matter.
    for (int b = 0; b < 400; ++b) {
        const float v = (b % 5 == 0) ? 0.5f : 0.0f;
        renderOn(*wiped, v, v * 0.5f);
        // Both reverbs render into the same left and right buffers, so the first result must be
        // copied before the second call overwrites it.
        const std::vector<float> wipedLeft = left, wipedRight = right;
        renderOn(*cleared, v, v * 0.5f);
        ASSERT_EQ(wipedLeft, left) << "block " << b;
        ASSERT_EQ(wipedRight, right) << "block " << b;
    }
}

// ---------------------------------------------------------------------------------------------
// Never per voice

struct LevelLog {
    std::vector<std::pair<std::string, int>> seen;
    // Poco delegates can pass the sender first; it is not used here. Each request is stored in
    // order of arrival, so an empty list means that nothing was asked for.
    void on(const void*, const Krv::PluginEvents::LevelRequest& r) { seen.emplace_back(r.get<0>(), r.get<1>()); }
};

TEST_F(ReverbTest, NeverRunsPerVoice)
{
    Krv::KrvEffect* fx = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, "@OVERB", "r");
    ASSERT_NE(fx, nullptr);
    // The fixture's pointer takes over the object made by the factory. The cast is unchecked and
    // relies on the key naming this reverb.
    reverb.reset(static_cast<Reverb*>(fx));
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices) << "made at level 1";
    EXPECT_FALSE(reverb->supportsProcessingLevel(Krv::PerVoice));
    EXPECT_TRUE(reverb->canBeGlobal());

    // The refusal is silent: the call returns normally and the level stays as it was.
    reverb->setProcessingLevel(Krv::PerVoice);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices);

    reverb->attachToEvents(&hub);
    EXPECT_EQ(reverb->getVoiceManager()->getCapacity(), 1);
    EXPECT_EQ(reverb->getVoiceManager()->getActiveCount(), 1);

    LevelLog log;
    hub.effectLevelRequest += Poco::delegate(&log, &LevelLog::on);
    reverb->requestProcessingLevel(Krv::PerVoice);
    // Naming the base class calls its version directly, past the override, so the refusal has to
    // hold there as well.
    reverb->KrvPlugin::requestProcessingLevel(Krv::PerVoice);
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices);
    reverb->requestProcessingLevel(Krv::AfterVoices);
    EXPECT_EQ(log.seen.size(), 1u) << "a supported level is still asked for";
    // The delegate holds a pointer to the local log, so it must be removed before the log goes out
    // of scope.
    hub.effectLevelRequest -= Poco::delegate(&log, &LevelLog::on);

    // The same refusal is checked again now that the reverb is attached and has its voice; the
    // capacity must stay at 1.
    reverb->setProcessingLevel(Krv::PerVoice);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_EQ(reverb->getVoiceManager()->getCapacity(), 1);
}

TEST_F(ReverbTest, AStoredLevelZeroCountsAsAbsent)
{
    make();
    picojson::value state;
    reverb->write(state);
    EXPECT_EQ(state.get("processingLevel").get<std::int32_t>(), 1);

    // Level 2 is accepted, which moves the reverb away from its default. The fall back to
    // AfterVoices below is then a real change and not a value left from before.
    state.get<picojson::object>()["processingLevel"] = picojson::value(std::int32_t(2));
    ASSERT_TRUE(reverb->read(state));
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterLevel);

    state.get<picojson::object>()["processingLevel"] = picojson::value(std::int32_t(0));
    // Index 5 is Room Size. It changes in the same state as the level 0, to show that the level
    // does not make read() stop early or fail.
    state.get<picojson::object>()["parameters"].get<picojson::array>()[5] = picojson::value(0.42);
    ASSERT_TRUE(reverb->read(state));
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices) << "as without the key";
    EXPECT_FLOAT_EQ(reverb->getParameter(Reverb::kRoomSize), 0.42f) << "the rest of the state is read";
    EXPECT_EQ(reverb->getVoiceManager()->getCapacity(), 1);
}

} // namespace
} // namespace KrvTest
