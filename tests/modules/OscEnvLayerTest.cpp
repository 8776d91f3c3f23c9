// End to end, headless through the instrument and a layer: "@SCycle" playing harmonic 1 under an
// "@ADSR" main envelope, note 69 at 48 kHz in 128-frame blocks; the pitch (linear and highQuality,
// aa off and on), the level against the envelope's own output through attack, sustain and release,
// silence and a free layer voice afterwards, an "lLFO" on "Pitch" moving the pitch, the layer-wide
// Pitch, Tune and Pitch Shift moving a held note, and a note started under a held pitch wheel.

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
#include <thread>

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

    // Blocks rendered on a thread of their own, as a host's audio thread does: a change the test
    // thread makes right afterwards reaches the voices at the next control tick of such a block.
    void playElsewhere(int blocks, std::vector<float>& out)
    {
        std::thread audio([&] { play(blocks, out); });
        audio.join();
    }
    SingleCycleOsc::Voice* oscVoice(SingleCycleOsc* osc)
    {
        Sunfold::IVoiceManager* manager = osc->getVoiceManager();
        return manager->getActiveCount() == 1 ? static_cast<SingleCycleOsc::Voice*>(manager->getActiveVoice(0)) : nullptr;
    }
    // The frequency the voice plays now.
    static double voiceHz(const SingleCycleOsc::Voice* voice) { return static_cast<double>(voice->rawIncrement) * kRate; }
    void endNote(std::uint8_t key)
    {
        note(0x80, key);
        layer->getLayerVoiceManager()->stopAllVoices(true);
        play(4, collected);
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

TEST_F(OscEnvLayerTest, LayerWideOscillatorParametersMoveAHeldNote)
{
    // Layer ranges at their defaults: 12 semitones of Pitch and of Pitch Shift at full scale.
    const struct {
        int index;
        float value;
        double hz;
    } rows[] = {
        {Krv::KrvOsc::kPitch, 1.0f, 880.0},
        {Krv::KrvOsc::kPitch, 0.0f, 220.0},
        {Krv::KrvOsc::kTune, 1.0f, 440.0 * std::exp2(1.0 / 12.0)},
        {Krv::KrvOsc::kPitchShift, 0.75f, 440.0 * std::exp2(6.0 / 12.0)},
        {Krv::KrvOsc::kPitchShift, 0.25f, 440.0 * std::exp2(-6.0 / 12.0)},
    };
    SingleCycleOsc* osc = addOscillator(true, true);
    Krv::KrvLayer::LayerGlobalOscParameters* global = layer->getGlobalOscParameters();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->getParentModule(), layer);
    for (const auto& r : rows) {
        collected.clear();
        note(0x90, 69);
        playElsewhere(8, collected);
        SingleCycleOsc::Voice* voice = oscVoice(osc);
        ASSERT_NE(voice, nullptr);
        ASSERT_NEAR(voiceHz(voice), 440.0, 0.01);

        global->setParameter(r.index, r.value);
        playElsewhere(1, collected); // one control period
        EXPECT_NEAR(voiceHz(voice), r.hz, 0.01) << "parameter " << r.index << " = " << r.value;
        collected.clear();
        playElsewhere(140, collected);
        EXPECT_NEAR(peakFrequency(collected, r.hz - 40.0, r.hz + 40.0), r.hz, 1.0)
            << "parameter " << r.index << " = " << r.value;

        global->setParameter(r.index, 0.5f);
        play(1, collected);
        EXPECT_NEAR(voiceHz(voice), 440.0, 0.01) << "parameter " << r.index << " back to the middle";
        endNote(69);
    }
}

TEST_F(OscEnvLayerTest, LfoOnTheLayerWidePitchMovesAHeldNote)
{
    // A vibrato LFO of a preset targets the layer's oscillator parameters, per note or layer-wide;
    // here with a constant output (Min = Max = 0.75).
    const int levels[] = {Krv::PerVoice, Krv::AfterVoices};
    addOscillator(true, true);
    for (int level : levels) {
        const std::string uid = "L1.lfo" + std::to_string(level);
        auto* lfo = static_cast<KrvLFO*>(
            Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(instrument->getPluginsRegistry(),
                                                                                 "lLFO", uid));
        lfo->setProcessingLevel(level);
        layer->addModulator(lfo);
        lfo->setParameter(KrvLFO::kMin, 0.75f);
        lfo->setParameter(KrvLFO::kMax, 0.75f);
        lfo->createLink(layer->getGlobalOscParameters(), Krv::KrvOsc::kPitch, 0);

        collected.clear();
        note(0x90, 69);
        play(140, collected);
        Krv::KrvLayer::LayerVoiceManager* manager = layer->getLayerVoiceManager();
        ASSERT_EQ(manager->getActiveCount(), 1);
        Krv::KrvPlugin::KrvVoice* global = static_cast<Krv::Voice*>(manager->getActiveVoice(0))->globalOscVoice;
        ASSERT_NE(global, nullptr);
        const float g = global->getModulatedValue(Krv::KrvOsc::kPitch);
        EXPECT_GT(g, 0.6f) << "the link moved the layer-wide Pitch, level " << level;
        const double expected = 440.0 * std::exp2((2.0 * g - 1.0) * 12.0 / 12.0);
        EXPECT_NEAR(peakFrequency(collected, 400.0, 900.0), expected, 1.0) << "level " << level;
        endNote(69);
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        ASSERT_TRUE(layer->getModulators().removeByUid(uid, false));
        ASSERT_TRUE(layer->getVoiceModulators().removeByUid(uid, true) ||
                    layer->getGlobalModulators().removeByUid(uid, true));
    }
}

TEST_F(OscEnvLayerTest, NoteUnderAHeldWheelStartsBent)
{
    // The wheel all the way up (the instrument's upward range, 3 semitones) before note 69.
    SingleCycleOsc* osc = addOscillator(true, true);
    const double bent = 440.0 * std::exp2(3.0 / 12.0);
    EventList events;
    events.note(0, 0xE0, 0x7F, 0x7F);
    events.note(0, 0x90, 69, 100);
    render(kBlock, &events);
    collected.assign(left.begin(), left.end());
    SingleCycleOsc::Voice* voice = oscVoice(osc);
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voiceHz(voice), bent, 0.01) << "the first block";
    play(127, collected);
    EXPECT_NEAR(peakFrequency(collected, 400.0, 600.0), bent, 1.0);
    endNote(69);

    // A second phrase under the same wheel starts bent too, and the wheel's return reaches it.
    collected.clear();
    note(0x90, 69);
    voice = oscVoice(osc);
    ASSERT_NE(voice, nullptr);
    EXPECT_NEAR(voiceHz(voice), bent, 0.01) << "the next note";
    send(0xE0, 0x00, 0x40);
    play(Krv::KrvLayer::kGlideLength + 1, collected);
    EXPECT_NEAR(voiceHz(voice), 440.0, 0.01) << "the wheel back in the middle";
}

} // namespace
} // namespace KrvTest
