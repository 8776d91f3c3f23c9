// End to end, headless through the instrument and a layer: "@SCycle" playing harmonic 1 under an
// "@ADSR" main envelope, note 69 at 48 kHz in 128-frame blocks; the pitch (linear and highQuality,
// aa off and on), the level against the envelope's own output through attack, sustain and release,
// silence and a free layer voice afterwards, and an "lLFO" on "Pitch" moving the pitch.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "engine/layer/LayerVoiceManager.h"
#include "engine/plugin/ModuleMessages.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"
#include "modules/registry/ModuleList.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace KrvTest {
namespace {

using Krv::KrvADSR;
using Krv::KrvLFO;
using Krv::Osc::SingleCycleOsc;

constexpr int kBlock = 128;
constexpr double kRate = 48000.0;

// The magnitude of frequency f in the samples (Goertzel).
double magnitudeAt(const std::vector<float>& x, double f)
{
    const double w = 2.0 * std::numbers::pi * f / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - c * s1 * s2);
}

// The strongest frequency between lo and hi: a 1 Hz scan, then a parabola through the best bin
// and its neighbours.
double peakFrequency(const std::vector<float>& x, double lo, double hi)
{
    double best = 0.0;
    double bestF = lo;
    for (double f = lo; f <= hi; f += 1.0) {
        const double m = magnitudeAt(x, f);
        if (m > best) {
            best = m;
            bestF = f;
        }
    }
    const double a = magnitudeAt(x, bestF - 1.0);
    const double c = magnitudeAt(x, bestF + 1.0);
    const double denominator = a - 2.0 * best + c;
    return denominator != 0.0 ? bestF + 0.5 * (a - c) / denominator : bestF;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(count));
}

class OscEnvLayerTest : public InstrumentFixture {
protected:
    OscEnvLayerTest()
    {
        host.blockSize = kBlock;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        layer = addLayer("L1");
    }

    SingleCycleOsc* addOscillator(bool aa, bool highQuality, const std::string& uid = "L1.osc")
    {
        auto* osc = static_cast<SingleCycleOsc*>(layer->addOscillator("@SCycle", uid));
        std::string state = std::string(R"({"pluginSettings": {"aa": )") + (aa ? "true" : "false") +
                            R"(, "highQuality": )" + (highQuality ? "true" : "false") +
                            R"(}, "levels": [0, 1], "phases": [0.5, 0.5]})";
        EXPECT_TRUE(osc->loadState(parsed(state), true));
        osc->setParameter(Krv::KrvOsc::kLevel, 1.0f);
        return osc;
    }
    KrvADSR* addEnvelope()
    {
        auto* env = static_cast<KrvADSR*>(
            Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(instrument->getPluginsRegistry(),
                                                                                 "@ADSR", "L1.env"));
        layer->addModulator(env);
        return env;
    }
    // Blocks of 128 frames appended to `out`; `envelope` gets the main envelope's output after each.
    void play(int blocks, std::vector<float>& out, std::vector<float>* envelope = nullptr, KrvADSR* env = nullptr)
    {
        for (int b = 0; b < blocks; ++b) {
            render(kBlock);
            out.insert(out.end(), left.begin(), left.end());
            if (envelope) {
                Krv::KrvModulator::ModulatorVoice* voice =
                    env->getVoiceManager()->getActiveCount() > 0
                        ? static_cast<Krv::KrvModulator::ModulatorVoice*>(env->getVoiceManager()->getActiveVoice(0))
                        : nullptr;
                envelope->push_back(voice ? voice->output(0) : 0.0f);
            }
        }
    }
    void note(std::uint8_t status, std::uint8_t note)
    {
        EventList events;
        events.note(0, status, note, status == 0x90 ? 100 : 0);
        render(kBlock, &events);
        collected.insert(collected.end(), left.begin(), left.end());
    }

    Krv::KrvLayer* layer = nullptr;
    std::vector<float> collected;
};

TEST_F(OscEnvLayerTest, NoteSixtyNinePlaysAtFourHundredFortyHertz)
{
    const struct {
        bool aa;
        bool highQuality;
    } rows[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    int row = 0;
    for (const auto& r : rows) {
        const std::string uid = "L1.osc" + std::to_string(row++);
        SingleCycleOsc* osc = addOscillator(r.aa, r.highQuality, uid);
        ASSERT_NE(osc, nullptr);
        ASSERT_EQ(osc->getDefinition()->singleMode, !r.aa);
        collected.clear();
        note(0x90, 69);
        play(200, collected);
        const std::vector<float> held(collected.begin() + 2048, collected.begin() + 2048 + 16384);
        EXPECT_NEAR(peakFrequency(held, 400.0, 480.0), 440.0, 1.0) << "aa " << r.aa << " hq " << r.highQuality;
        note(0x80, 69);
        layer->getLayerVoiceManager()->stopAllVoices(true);
        play(4, collected);
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        ASSERT_TRUE(layer->getOscillators().removeByUid(uid, true));
    }
}

TEST_F(OscEnvLayerTest, LevelFollowsTheEnvelopeAndEndsInSilence)
{
    addOscillator(false, true);
    KrvADSR* env = addEnvelope();
    ASSERT_EQ(layer->getMainEnvelope(), env);
    env->setParameter(KrvADSR::kAttack, 0.3f);  // about 405 ms
    env->setParameter(KrvADSR::kHold, 0.0f);
    env->setParameter(KrvADSR::kDecay, 0.25f);  // about 392 ms
    env->setParameter(KrvADSR::kSustain, 0.5f);
    env->setParameter(KrvADSR::kRelease, 0.3f); // about 406 ms

    std::vector<float> envelope;
    note(0x90, 69);
    envelope.push_back(0.0f);
    play(600, collected, &envelope, env); // 1.6 s: attack, decay, sustain
    const std::size_t releaseBlock = collected.size() / kBlock;
    note(0x80, 69);
    envelope.push_back(envelope.back());
    play(300, collected, &envelope, env);

    // The steady level: sine RMS at the sustain level, per unit of envelope.
    const std::size_t window = 480; // 10 ms
    const std::size_t sustainStart = 500 * kBlock;
    const double steady = rms(collected, sustainStart, window) / 0.5;
    EXPECT_GT(steady, 0.1) << "the oscillator's and the layer's level and pan gains";

    // Windows in the attack, the decay, the sustain and the release: the RMS against the envelope's
    // RMS over the same ticks.
    for (std::size_t block : {std::size_t{40}, std::size_t{100}, std::size_t{200}, std::size_t{550}, releaseBlock + 20,
                              releaseBlock + 60}) {
        const std::size_t from = block * kBlock;
        double sum = 0.0;
        int n = 0;
        for (std::size_t b = block; b < block + (window + kBlock - 1) / kBlock; ++b, ++n)
            sum += static_cast<double>(envelope[b]) * envelope[b];
        const double expected = std::sqrt(sum / n) * steady;
        const double measured = rms(collected, from, window);
        ASSERT_GT(expected, 0.0) << block;
        EXPECT_NEAR(20.0 * std::log10(measured / expected), 0.0, 1.0) << "block " << block;
    }

    // After the release the layer voice is free and the output is exactly 0.
    EXPECT_EQ(layer->getLayerVoiceManager()->getActiveCount(), 0);
    std::vector<float> after;
    play(4, after);
    for (float s : after)
        ASSERT_EQ(s, 0.0f);
}

TEST_F(OscEnvLayerTest, LfoOnPitchMovesThePeak)
{
    SingleCycleOsc* osc = addOscillator(true, true);
    auto* lfo = static_cast<KrvLFO*>(
        Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(instrument->getPluginsRegistry(),
                                                                             "lLFO", "L1.lfo"));
    lfo->setProcessingLevel(Krv::PerVoice);
    layer->addModulator(lfo);
    // A constant output: Min = Max.
    lfo->setParameter(KrvLFO::kMin, 1.0f);
    lfo->setParameter(KrvLFO::kMax, 1.0f);
    lfo->createLink(osc, Krv::KrvOsc::kPitch, 0);

    note(0x90, 69);
    play(200, collected);
    Krv::KrvLayer::LayerVoiceManager* manager = layer->getLayerVoiceManager();
    ASSERT_EQ(manager->getActiveCount(), 1);
    auto* voice = static_cast<SingleCycleOsc::Voice*>(osc->getVoiceManager()->getActiveVoice(0));
    const float semitones = static_cast<float>(osc->pitchSemitones(voice->getModulatedValue(Krv::KrvOsc::kPitch)));
    EXPECT_NE(semitones, 0.0f) << "the link moved Pitch";
    const double expected = 440.0 * std::exp2(semitones / 12.0);
    const std::vector<float> held(collected.begin() + 4096, collected.begin() + 4096 + 16384);
    EXPECT_NEAR(peakFrequency(held, expected - 60.0, expected + 60.0), expected, 1.0);
}

TEST_F(OscEnvLayerTest, LayerFixtureLoadsAndPlays)
{
    std::ifstream in(std::string(KRV_MODULE_FIXTURES) + "/layer-scycle-adsr-lfo.json");
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_TRUE(layer->read(parsed(text.str())));
    // As a patch read does: "FinalizeLoadState" to every modulator (outside the rack's lock, since
    // making links takes the instrument's).
    std::vector<Krv::KrvModulator*> modulators;
    layer->getModulators().forEach([&](Krv::KrvModulator* m) { modulators.push_back(m); });
    Krv::KrvModulator* env = nullptr;
    Krv::KrvModulator* lfo = nullptr;
    for (Krv::KrvModulator* m : modulators) {
        m->handleMessage(Krv::kFinalizeLoadState, nullptr);
        if (m->getPluginKey() == "@ADSR")
            env = m;
        if (m->getPluginKey() == "lLFO")
            lfo = m;
    }
    ASSERT_NE(env, nullptr);
    ASSERT_NE(lfo, nullptr);
    EXPECT_EQ(layer->getMainEnvelope(), env);
    ASSERT_EQ(lfo->getLinks().size(), 1u);

    note(0x90, 69);
    play(200, collected);
    float peak = 0.0f;
    for (std::size_t i = 4096; i < collected.size(); ++i)
        peak = std::max(peak, std::fabs(collected[i]));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);
}

} // namespace
} // namespace KrvTest
