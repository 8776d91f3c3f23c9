// The filter modules: "@SVF" / "@SVF2" (state-variable) and "@TRF0" / "@TRF" (Butterworth), measured
// through the modules with sines, their parameter displays and the Butterworth glide.

#include "EffectFixture.h"

#include "modules/filter/KrvButterFilter.h"
#include "modules/filter/KrvSvf.h"

namespace KrvTest {
namespace {

using Krv::Filter::KrvSvf;
using SvfVoice12 = KrvSvf::Voice<Sunfold::Dsp::CytomicMixSVF<float>>;
using SvfVoice24 = KrvSvf::Voice<Sunfold::Dsp::CytomicMixSVF24<float>>;
using Krv::KrvButterFilter::Engine;
using ButterVoice24 = Engine::Voice<Sunfold::Dsp::ButterFilter<float, 2>>;
using ButterVoice12 = Engine::Voice<Sunfold::Dsp::ButterFilter<float, 1>>;

// The "Rez" value whose stage resonance is r (the mapping rises monotonically).
float rezForResonance(float r)
{
    // Bisection: lo moves up while its resonance is below r, otherwise hi moves down, so the
    // answer stays between them. Sixty halvings go past float precision, after which further
    // rounds change nothing. An r outside the reachable range ends at 0 or 1.
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < 60; ++i) {
        const float mid = 0.5f * (lo + hi);
        (KrvSvf::stageResonance(mid) < r ? lo : hi) = mid;
    }
    return 0.5f * (lo + hi);
}

class SvfTest : public EffectFixture {};

TEST_F(SvfTest, CutoffMappingAndModeNames)
{
    KrvSvf* svf = makeEffect<KrvSvf>("@SVF", 1);
    ASSERT_NE(svf, nullptr);
    EXPECT_EQ(svf->getPluginName(), "2-pole multi");
    EXPECT_EQ(svf->getNumParameters(), 8);
    EXPECT_EQ(svf->getParameterName(7), "");
    const struct {
        float v;
        float hz;
        const char* text;
    } rows[] = {{0.0f, 14.31f, "14.31 Hz"},
                {0.25f, 211.54f, "211.54 Hz"},
                {0.5f, 2217.56f, "2.22 KHz"},
                {0.75f, 11686.4f, "11.69 KHz"},
                {1.0f, 21951.74f, "21.95 KHz"}};
    // The tolerance is 0.005 Hz, half of the last digit written in the table, until 1e-5 of the
    // frequency exceeds it at 500 Hz. For 21951.74 Hz it is about 0.22 Hz. The display changes to
    // KHz somewhere between 211.54 and 2217.56 Hz.
    for (const auto& row : rows) {
        EXPECT_NEAR(KrvSvf::cutoffFrequency(row.v), row.hz, std::max(0.005f, row.hz * 1e-5f)) << row.v;
        EXPECT_EQ(svf->getParameterDisplay(KrvSvf::kCutoff, row.v), row.text);
    }
    // Modes change at quarters of the range, and a boundary belongs to the upper mode: 0.24 is
    // still LowPass while 0.25 is HiPass. Values outside 0 to 1 take the nearest end, so 7.0 reads
    // Peak and -0.3 reads LowPass.
    const struct {
        float v;
        const char* name;
    } modes[] = {{0.24f, "LowPass"}, {0.25f, "HiPass"}, {0.5f, "BandPass"}, {0.75f, "Notch"},
                 {1.0f, "Peak"},     {1.3f, "Peak"},    {7.0f, "Peak"},     {-0.3f, "LowPass"}};
    for (const auto& m : modes)
        EXPECT_EQ(svf->getParameterDisplay(KrvSvf::kMode, m.v), m.name) << m.v;
    EXPECT_NEAR(KrvSvf::stageResonance(0.5f), 0.70899f, 1e-5f);
    // Full "Rez" stops at 0.999, just short of 1.
    EXPECT_NEAR(KrvSvf::stageResonance(1.0f), 0.999f, 1e-6f);
}

// The expected stage value is 0.5 * frequency / rate. At 44100 Hz the top setting gives 0.5 *
// 21951.74 / 44100 = 0.24889, just under the limit. At 32000 Hz it would give 0.343, so the row
// expects 0.25.
TEST_F(SvfTest, StageCutoffIsHalfTheShownFrequencyHeldAtAQuarter)
{
    const struct {
        float rate;
        float v;
        float stage;
    } rows[] = {{44100.0f, 0.75f, 0.13250f}, {44100.0f, 1.0f, 0.24889f}, {32000.0f, 1.0f, 0.25f}};
    for (const auto& row : rows) {
        host.sampleRate = row.rate;
        // The fixture keeps its effects until the test ends, so the rate and the value go into the
        // uid to tell the rows apart.
        KrvSvf* svf = makeEffect<KrvSvf>("@SVF", 1, "svf" + std::to_string(row.rate) + std::to_string(row.v));
        svf->setParameter(KrvSvf::kCutoff, row.v);
        std::vector<float> l(24000, 0.0f), r(24000, 0.0f); // the smoother arrives
        render(svf, l, r);
        EXPECT_NEAR(voice<SvfVoice12>(svf)->filter.cutoff, row.stage, 1e-5f) << row.rate << " " << row.v;
    }
}

// Measures the gain with a sine placed exactly on the stage cutoff. One peak stage at resonance
// 0.5 doubles the signal, 20 * log10(2) = 6.02 dB, and two stages in a row give a factor of 4, or
// 12.04 dB.
TEST_F(SvfTest, NotchAndPeakAtTheStageCutoff)
{
    const float rez = rezForResonance(0.5f);
    // The notch row has -1000 as a lower bound that a real measurement stays above. An output of
    // exact zeros would give minus infinity and fail it.
    const struct {
        const char* id;
        float mode;
        double low;
        double high;
    } rows[] = {{"@SVF", 0.75f, -1000.0, -60.0},       // Notch
                {"@SVF", 1.0f, 6.02 - 0.1, 6.02 + 0.1}, // Peak: a gain of 2
                {"@SVF2", 1.0f, 12.04 - 0.1, 12.04 + 0.1}};
    int n = 0;
    for (const auto& row : rows) {
        KrvSvf* svf = makeEffect<KrvSvf>(row.id, 1, "svf" + std::to_string(n++));
        // The settings are written to JSON, changed in one key and read back, so the other
        // settings keep their values and the key name is tested too. Clipping is off so that it
        // cannot bend the measured gain.
        picojson::value settings;
        svf->svfSettings().write(settings);
        settings.get<picojson::object>()["internalClipping"] = picojson::value(false);
        svf->svfSettings().read(settings);
        svf->setParameter(KrvSvf::kRez, rez);
        svf->setParameter(KrvSvf::kMode, row.mode);
        svf->recreateVoiceManager(); // a new voice starts on the targets at once
        // "Cutoff" is not set here, so the test relies on its default being 0.5. That shows
        // 2217.56 Hz, and the sine runs at half of it, about 1108.8 Hz.
        const float stage = 0.5f * KrvSvf::cutoffFrequency(0.5f) / 48000.0f;
        const double db = sineGainDb(svf, static_cast<double>(stage) * 48000.0, 48000.0);
        EXPECT_GT(db, row.low) << row.id << " mode " << row.mode;
        EXPECT_LT(db, row.high) << row.id << " mode " << row.mode;
    }
}

// Drives the two-stage band-pass at its centre with a sine of amplitude 1 and full "Rez", once
// with the clipper and once without. The peak is taken over the whole output, so the onset counts
// as well.
TEST_F(SvfTest, ClippingKeepsTheOutputWithinOneAndOffLetsItGrow)
{
    for (bool clip : {true, false}) {
        KrvSvf* svf = makeEffect<KrvSvf>("@SVF2", 1, clip ? "on" : "off");
        // The switch is set before the voices are recreated, so the new voice starts with it.
        svf->svfSettings().internalClipping = clip;
        svf->setParameter(KrvSvf::kRez, 1.0f);
        svf->setParameter(KrvSvf::kMode, 0.5f); // band-pass
        svf->recreateVoiceManager();
        const float stage = 0.5f * KrvSvf::cutoffFrequency(0.5f) / 48000.0f;
        std::vector<float> l(24000), r;
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = static_cast<float>(std::sin(2.0 * M_PI * stage * static_cast<double>(i)));
        r = l;
        render(svf, l, r);
        float peak = 0.0f;
        for (float x : l)
            peak = std::max(peak, std::abs(x));
        if (clip)
            EXPECT_LE(peak, 1.0f);
        else
            EXPECT_GT(peak, 2.0f) << "a resonant stage without the clipper is unbounded";
    }
}

// At level 0 a voice exists once a note starts it. The parameters are therefore set before noteOn,
// and the checks on the voice come before the first render, when no smoothing can have run yet.
TEST_F(SvfTest, ANewVoiceStartsWithoutGlideAndDryWetZeroPassesTheInput)
{
    KrvSvf* svf = makeEffect<KrvSvf>("@SVF2", 0);
    svf->setParameter(KrvSvf::kCutoff, 0.2f);
    svf->setParameter(KrvSvf::kMode, 0.25f);
    svf->setParameter(Krv::KrvEffect::kDryWet, 0.0f);
    svf->noteOn(0, 60, 100);
    auto* v = voice<SvfVoice24>(svf);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->cutoff.settled);
    // The voice smooths the full shown frequency over the rate. The halving for the stage comes
    // later, as the last check of this test shows.
    EXPECT_EQ(v->cutoff.current, KrvSvf::cutoffFrequency(0.2f) / 48000.0f);
    EXPECT_EQ(v->weights[2].current, 1.0f) << "high-pass weights at once";
    EXPECT_EQ(v->weights[0].current, 0.0f);

    std::vector<float> l(256), r(256);
    for (std::size_t i = 0; i < l.size(); ++i) {
        l[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        r[i] = -0.2f * std::cos(0.07f * static_cast<float>(i));
    }
    const std::vector<float> inL = l, inR = r;
    render(svf, l, r);
    // Exact equality is intended: with Dry/Wet at 0 the output has to be the input sample for
    // sample, with no rounding from the mix.
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
    EXPECT_EQ(v->filter.stageA.cutoff, 0.5f * KrvSvf::cutoffFrequency(0.2f) / 48000.0f) << "the filter still ran";
}

// The first block lets the voice run in its starting mode. The second is a single block of 128
// frames, short enough to catch the weights between two modes; a longer one could let the
// crossfade finish and break the bounds.
TEST_F(SvfTest, AModeChangeCrossfadesTheWeights)
{
    KrvSvf* svf = makeEffect<KrvSvf>("@SVF", 1);
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    render(svf, l, r);
    svf->setParameter(KrvSvf::kMode, 0.25f);
    render(svf, l, r);
    auto* v = voice<SvfVoice12>(svf);
    EXPECT_GT(v->filter.m0, 0.0f) << "still on the way from low-pass";
    EXPECT_LT(v->filter.m0, 1.0f);
    EXPECT_GT(v->filter.m2, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Butterworth

class ButterTest : public EffectFixture {};

TEST_F(ButterTest, DisplaysAndNames)
{
    auto* trf = makeEffect<Engine>("@TRF", 1);
    auto* trf0 = makeEffect<Engine>("@TRF0", 1, "fx0");
    EXPECT_EQ(trf->getPluginName(), "Butter -24dB");
    EXPECT_EQ(trf0->getPluginName(), "Butter -12dB");
    EXPECT_EQ(trf->getParameterDisplay(Engine::kCutoff, 0.5f), "560.43 Hz");
    EXPECT_EQ(trf->getParameterDisplay(Engine::kHighPass, 0.0f), "OFF");
    // The switch already reads ON at 0.2, so its threshold lies below the middle of the range.
    EXPECT_EQ(trf->getParameterDisplay(Engine::kHighPass, 0.2f), "ON");
    EXPECT_EQ(trf->getParameterName(Engine::kHighPass), "HP");
    auto* v = voice<ButterVoice24>(trf);
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    render(trf, l, r);
    EXPECT_FLOAT_EQ(v->inputGain, 0.9875f);
    EXPECT_FLOAT_EQ(v->saturation, 0.5f);
}

// At Rez 0: the gain at the cutoff and the slope between two and three octaves past it.
TEST_F(ButterTest, ButterworthGainAtTheCutoffAndSlopePastIt)
{
    // A Butterworth section is down by a factor of 1/sqrt(2) at its cutoff, which is -3.01 dB. The
    // -24 dB filter doubles both figures, to -6.02 dB and -24 dB per octave.
    const struct {
        const char* id;
        bool highPass;
        float cutoff; // "Cutoff" value
        double atCutoff;
        double perOctave;
    } rows[] = {{"@TRF0", false, 0.5f, -3.01, -12.0},
                {"@TRF", false, 0.5f, -6.02, -24.0},
                {"@TRF0", true, 0.75f, -3.01, -12.0},
                {"@TRF", true, 0.75f, -6.02, -24.0}};
    int n = 0;
    for (const auto& row : rows) {
        const double fc = Engine::cutoffFrequency(row.cutoff);
        // The probes lie on the side the filter rejects: above the cutoff for low-pass, below it
        // for high-pass. For 560.43 Hz in low-pass they are about 2242 and 4483 Hz, far enough
        // from the knee for the slope to have nearly settled.
        const double past2 = row.highPass ? fc / 4.0 : fc * 4.0;
        const double past3 = row.highPass ? fc / 8.0 : fc * 8.0;
        double gains[3];
        int k = 0;
        for (double hz : {fc, past2, past3}) {
            // A fresh effect for each frequency keeps the filter state of one measurement out of
            // the next.
            auto* fx = makeEffect<Engine>(row.id, 1, std::string(1, 'b').append(std::to_string(n++)));
            fx->setParameter(Engine::kRez, 0.0f);
            fx->setParameter(Engine::kCutoff, row.cutoff);
            fx->setParameter(Engine::kHighPass, row.highPass ? 1.0f : 0.0f);
            fx->recreateVoiceManager(); // a new voice takes the values at once, without a glide
            gains[k++] = sineGainDb(fx, hz, 48000.0);
        }
        EXPECT_NEAR(gains[0], row.atCutoff, 0.1) << row.id << (row.highPass ? " HP" : " LP");
        EXPECT_NEAR(gains[2] - gains[1], row.perOctave, 1.0) << row.id << (row.highPass ? " HP" : " LP");
    }
}

// The voice's own copy of the switch is set to 0 while the module stays at 1. After a block the
// filter still has to be in high-pass.
TEST_F(ButterTest, HighPassFollowsTheModuleValueNotTheVoice)
{
    auto* fx = makeEffect<Engine>("@TRF", 1);
    fx->setParameter(Engine::kHighPass, 1.0f);
    auto* v = voice<ButterVoice24>(fx);
    v->setModulatedValue(Engine::kHighPass, 0.0f);
    std::vector<float> l(128, 0.0f), r(128, 0.0f);
    render(fx, l, r);
    EXPECT_TRUE(v->filter.highPass);
}

TEST_F(ButterTest, HostChangesGlideInSixteenEqualTicksWhileVoicesPlay)
{
    auto* fx = makeEffect<Engine>("@TRF0", 0);
    EXPECT_EQ(fx->getCutoffGlideTicks(), 16);
    EXPECT_EQ(fx->getRezGlideTicks(), 4);
    fx->setParameter(Engine::kCutoff, 0.2f);
    // The qualified call bypasses an override in the engine class and reads the value held by the
    // base. The unqualified call further down reports the target of a glide.
    EXPECT_EQ(fx->Krv::KrvEffect::getParameter(Engine::kCutoff), 0.2f) << "no voice: at once";
    fx->noteOn(0, 60, 100);
    auto* v = voice<ButterVoice12>(fx);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->getModulatedValue(Engine::kCutoff), 0.2f);

    fx->setParameter(Engine::kCutoff, 0.8f);
    EXPECT_EQ(fx->getParameter(Engine::kCutoff), 0.8f) << "the target at once";
    EXPECT_EQ(v->getModulatedValue(Engine::kCutoff), 0.2f) << "the voices glide";
    std::vector<float> values;
    // One control tick moves the glide by one step of 0.6 / 16 = 0.0375, so the values run 0.2375,
    // 0.275 and so on up to 0.8.
    for (int i = 0; i < 16; ++i) {
        fx->controlTick();
        values.push_back(v->getModulatedValue(Engine::kCutoff));
    }
    // Compared without tolerance, so rounding gathered over sixteen additions must not remain in
    // the final value.
    EXPECT_EQ(values.back(), 0.8f) << "lands exactly";
    float previous = 0.2f;
    for (float x : values) {
        EXPECT_NEAR(x - previous, 0.6f / 16.0f, 1e-6f);
        previous = x;
    }
    // A tick after the end must not carry the value past its target.
    fx->controlTick();
    EXPECT_EQ(v->getModulatedValue(Engine::kCutoff), 0.8f);

    // A voice started during a glide takes the target.
    fx->setParameter(Engine::kCutoff, 0.4f);
    // No tick runs between the change and this note, so 0.4 can only come from the voice starting
    // on the target.
    fx->noteOn(0, 62, 100);
    EXPECT_EQ(voice<ButterVoice12>(fx, 1)->getModulatedValue(Engine::kCutoff), 0.4f);
}

// A voice is playing during the load, the case in which a host change would glide. No control tick
// follows, so a glide would leave the voice at its old value and fail the check.
TEST_F(ButterTest, LoadingAStateNeverGlides)
{
    auto* fx = makeEffect<Engine>("@TRF", 0);
    fx->noteOn(0, 60, 100);
    picojson::value state;
    fx->saveState(state);
    // The saved state holds the parameters as an array in index order, so one entry can be
    // replaced and the rest load unchanged.
    state.get<picojson::object>()["parameters"].get<picojson::array>()[Engine::kCutoff] = picojson::value(0.3);
    ASSERT_TRUE(fx->loadState(state));
    EXPECT_TRUE(fx->isGlideEnabled()) << "restored after the load";
    EXPECT_FLOAT_EQ(voice<ButterVoice24>(fx)->getModulatedValue(Engine::kCutoff), 0.3f);
    EXPECT_FLOAT_EQ(fx->Krv::KrvEffect::getParameter(Engine::kCutoff), 0.3f);
}

TEST_F(ButterTest, HighPassNearTheTopAtALowRateStaysFinite)
{
    // Set before the effects are made. At this rate half the sample rate is just 16000 Hz, which
    // brings the top of the cutoff range close to it or beyond.
    host.sampleRate = 32000.0f;
    for (const char* id : {"@TRF", "@TRF0"}) {
        auto* fx = makeEffect<Engine>(id, 1, id);
        fx->setParameter(Engine::kHighPass, 1.0f);
        fx->setParameter(Engine::kCutoff, 1.0f);
        std::vector<float> l(4096), r(4096);
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = 0.5f * std::sin(0.3f * static_cast<float>(i));
        render(fx, l, r);
        // The whole output is checked on both channels, and the assertion stops at the first bad
        // sample, so its index shows where the filter broke down.
        for (std::size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << id << " at " << i;
    }
}

} // namespace
} // namespace KrvTest
