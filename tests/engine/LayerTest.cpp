// The layer: its render with level-1 and level-2 effects, the silence test, level and pan, the
// level smoothing, the pitch-bend glide, held notes and its module management.

#include "InstrumentFixture.h"

#include "framework/dsp/Dsp.h"
#include "framework/queue/GlobalEventsQueue.h"

#include "engine/plugin/KrvBypassModulationProcessor.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>

#include <cmath>
#include <numbers>
#include <thread>

namespace KrvTest {
namespace {

// Exercises a single layer inside an activated instrument, calling its render, note, parameter and
// tick methods directly rather than through the instrument's own render. Each render leaves its
// samples in outL and outR and returns the layer's answer, so a test can check both the sound and
// the claim that there was sound. Module changes are driven by events on the hub, with the test as
// sender, and their effect is read back from the layer's racks and the instrument's registry.
// Tests that need an exact gain from the first frame set the smoothing time to 0 before they
// change level or pan.
class LayerTest : public InstrumentFixture {
protected:
    LayerTest()
    {
        activate();
        layer = addLayer("L1");
    }

    // The layer's own render of one piece into out (overwritten); its answer.
    bool renderLayer(int frames)
    {
        // The buffers start at 9.0, not 0, so that a frame the layer fails to write stands out. A
        // check for 0.0 after a silent piece passes only if the layer cleared the buffer itself.
        outL.assign(static_cast<std::size_t>(frames), 9.0f);
        outR.assign(static_cast<std::size_t>(frames), 9.0f);
        float* outputs[2] = {outL.data(), outR.data()};
        return layer->processReplacing(nullptr, outputs, 0, frames);
    }

    void setSettings(float dezipperMs)
    {
        // The lock covers both steps, so no render under it can meet the new time with the old
        // coefficient. Setting the time alone changes nothing that the render uses until
        // setupLevelDezipper() derives the coefficient from it.
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        layer->getLayerSettings().levelDezipperTimeMs = dezipperMs;
        layer->setupLevelDezipper();
    }

    Krv::KrvLayer* layer = nullptr;
    std::vector<float> outL;
    std::vector<float> outR;
};

TEST_F(LayerTest, ProducingSoundLastsThroughATailUntilTheSilenceTest)
{
    // The tail of 256 frames fills four pieces of 64 exactly, so the fifth piece is the first one
    // without any signal and the first that may answer false.
    addTail(layer, "tail", 256);
    for (int piece = 0; piece < 4; ++piece)
        EXPECT_TRUE(renderLayer(64)) << piece;
    EXPECT_TRUE(layer->isProducingSound());
    EXPECT_FALSE(renderLayer(64)) << "eight tested samples of silence";
    EXPECT_FALSE(layer->isProducingSound());
    for (float v : outL)
        ASSERT_EQ(v, 0.0f) << "the piece keeps its cleared buffers";
}

TEST_F(LayerTest, ATinyTestedEnergyIsSilence)
{
    addTail(layer, "tail", 1 << 20, 0.0003f); // eight squares of 0.0003 x 0.707 sum to 3.6e-7
    EXPECT_FALSE(renderLayer(64));
    // Taken alone, 0.001 gives 8 x (0.001 x 0.707)^2 = 4e-6, about eleven times the energy of the
    // quiet tail. The two renders thus hold the threshold between them.
    TailEffect* loud = addTail(layer, "loud", 1 << 20, 0.001f);
    EXPECT_TRUE(renderLayer(64));
    (void)loud;
}

TEST_F(LayerTest, ShortPiecesAreNotTestedForSilence)
{
    // The effect has no signal to scale, so both pieces are silent and only their length differs.
    // Eight frames go untested and count as sound, while nine are enough for the test to find
    // silence.
    addLayerEffect<ScaleEffect>(layer, "scale", 1);
    EXPECT_TRUE(renderLayer(8)) << "an effect ran over a piece of 8 frames";
    EXPECT_FALSE(renderLayer(9));
}

TEST_F(LayerTest, LevelTwoEffectsRunAfterLevelAndPan)
{
    addTail(layer, "tail", 1 << 20, 1.0f);
    auto* scale = addLayerEffect<ScaleEffect>(layer, "scale", 2);
    scale->factor = 3.0f;
    EXPECT_EQ(layer->getLevelTwoEffects().size(), 1u);
    renderLayer(64);
    // The tail delivers 1.0, the full level keeps it, the centre pan multiplies by about 0.7074
    // and the level-2 effect by 3, which gives about 2.12 on both sides.
    const float s = Sunfold::Dsp::fastSin5(0.5f);
    EXPECT_FLOAT_EQ(outL[10], 3.0f * s);
    EXPECT_FLOAT_EQ(outR[10], 3.0f * s);
}

TEST_F(LayerTest, LevelZeroSilencesATail)
{
    // Without smoothing the new level holds from frame 0. With a time above 0 the first frames
    // would still carry the falling level and the loop below would fail on them.
    setSettings(0.0f);
    addTail(layer, "tail", 1 << 20, 1.0f);
    layer->setParameter(Krv::KrvLayer::kLevel, 0.0f);
    renderLayer(64);
    for (std::size_t i = 0; i < outL.size(); ++i) {
        ASSERT_EQ(outL[i], 0.0f);
        ASSERT_EQ(outR[i], 0.0f);
    }
}

// One pan position with the sample expected on each side, for an input of 1.0 at level 0.5.
struct PanCase {
    float pan;
    float left;
    float right;
};

TEST_F(LayerTest, PanTable)
{
    setSettings(0.0f);
    addTail(layer, "tail", 1 << 20, 1.0f);
    layer->setParameter(Krv::KrvLayer::kLevel, 0.5f);
    // At the centre each side gets 0.5 x 0.7074 = 0.3537, while a hard pan gives one side the full
    // 0.5. The squares of the two centre gains add up to about 1, so the power stays the same
    // across the pan range.
    const float centre = 0.5f * Sunfold::Dsp::fastSin5(0.5f);
    EXPECT_NEAR(Sunfold::Dsp::fastSin5(0.5f), 0.7074f, 0.0005f);
    for (const PanCase& c : {PanCase{0.0f, 0.5f, 0.0f}, PanCase{0.5f, centre, centre}, PanCase{1.0f, 0.0f, 0.5f}}) {
        layer->setParameter(Krv::KrvLayer::kPan, c.pan);
        renderLayer(64);
        EXPECT_FLOAT_EQ(outL[63], c.left) << c.pan;
        EXPECT_FLOAT_EQ(outR[63], c.right) << c.pan;
        renderLayer(64); // the gains settled from the first frame on
        EXPECT_FLOAT_EQ(outL[0], c.left) << c.pan;
        EXPECT_FLOAT_EQ(outR[0], c.right) << c.pan;
    }
    EXPECT_EQ(layer->getParameterDisplay(Krv::KrvLayer::kPan, 0.5f), "C");
    // The display shows the left share before the right one: a pan of 0.3 leaves 70 for the left
    // and 30 for the right. The exact centre reads "C" instead of 50:50.
    EXPECT_EQ(layer->getParameterDisplay(Krv::KrvLayer::kPan, 0.3f), "70:30");
}

TEST_F(LayerTest, LevelSmoothingTime)
{
    setSettings(0.0f);
    EXPECT_EQ(layer->getLevelCoefficient(), 0.0f);
    addTail(layer, "tail", 1 << 20, 1.0f);
    // With the pan hard left the left pan gain is 1, so outL shows the bare level and can be
    // compared with 0.25 exactly.
    layer->setParameter(Krv::KrvLayer::kPan, 0.0f);
    renderLayer(16);
    layer->setParameter(Krv::KrvLayer::kLevel, 0.25f);
    renderLayer(16);
    EXPECT_EQ(outL[0], 0.25f) << "time 0: the next frame has the new level";

    setSettings(10.0f);
    // At 48 kHz, 10 ms are 480 frames, and the coefficient comes to about 0.987.
    EXPECT_FLOAT_EQ(layer->getLevelCoefficient(), static_cast<float>(std::exp(-2.0 * std::numbers::pi / 480.0)));
    layer->setParameter(Krv::KrvLayer::kLevel, 1.0f);
    renderLayer(64);
    // A one-pole smoother with this coefficient closes about 1.3 % of the gap per frame. From 0.25
    // towards 1.0 the first frame lands near 0.26, between the two bounds.
    EXPECT_GT(outL[0], 0.25f);
    EXPECT_LT(outL[0], 0.3f);
    // An exponential approach only creeps up on its target, so equality with 1.0 needs the layer
    // to settle on the value at the end. The limit of 100 pieces, 6400 frames, keeps a failing run
    // from looping forever.
    for (int i = 0; i < 100 && outL.back() != 1.0f; ++i)
        renderLayer(64);
    EXPECT_EQ(outL.back(), 1.0f) << "reaches its target exactly";
}

TEST_F(LayerTest, PitchBendGlidesOver64Ticks)
{
    instrument->setPitchBendRangeUp(2);
    const std::uint8_t note[4] = {0x90, 60, 100, 0};
    // The key has to be down before the bend arrives, because a bend glides only while a note is
    // held.
    layer->processMidiMessage(note);
    layer->pitchBend(0, 1.0f);
    // Full bend with a range of 2 semitones is 2^(2/12), about 1.1225. The wheel value 0.5, used
    // further down, is the centre with a ratio of 1.
    const float target = std::pow(2.0f, 2.0f / 12.0f);
    EXPECT_NEAR(layer->getPitchBendTarget(), target, 1e-6f);
    for (int i = 0; i < 63; ++i)
        layer->controlTick();
    // Tick 63 must still be short of the target and tick 64 must reach it, which fixes the glide's
    // length from both sides.
    EXPECT_LT(layer->getPitchBendRatio(), target - 1e-5f);
    layer->controlTick();
    EXPECT_NEAR(layer->getPitchBendRatio(), target, 1e-6f);

    // A bend back down while a key is held glides; the first note of a new phrase jumps.
    layer->pitchBend(0, 0.5f);
    layer->controlTick();
    EXPECT_GT(layer->getPitchBendRatio(), 1.0f);
    layer->allNotesOff(0);
    layer->processMidiMessage(note);
    EXPECT_EQ(layer->getPitchBendRatio(), layer->getPitchBendTarget());
    EXPECT_NEAR(layer->getPitchBendRatio(), 1.0f, 1e-6f);
}

TEST_F(LayerTest, NoteOnSetsProducingSoundThroughTheRawPath)
{
    addSine(layer, "L1.sine");
    EXPECT_FALSE(layer->isProducingSound());
    const std::uint8_t on[4] = {0x90, 60, 100, 0};
    layer->processMidiMessage(on);
    // No piece has been rendered yet, so the flag must come from the note-on itself.
    EXPECT_TRUE(layer->isProducingSound());
    EXPECT_EQ(layer->getActiveVoices(), 1);
    EXPECT_TRUE(renderLayer(64)) << "a held voice sounds";
    const std::uint8_t off[4] = {0x80, 60, 0, 0};
    layer->processMidiMessage(off);
    EXPECT_FALSE(renderLayer(64)) << "false from the block in which the last voice ends";
}

TEST_F(LayerTest, IdentityAndParameters)
{
    EXPECT_EQ(layer->getPluginKey(), "@KrvLayer");
    EXPECT_EQ(layer->getPluginInfo()->id, "@Layer");
    EXPECT_EQ(layer->getInstanceName(), "Layer");
    // Parameters are addressed by number, so inserting or reordering one shifts the rest. Index 14
    // is the last of the 15.
    EXPECT_EQ(layer->getNumParameters(), 15);
    EXPECT_EQ(layer->getParameterName(5), "Solo");
    EXPECT_EQ(layer->getParameterName(14), "Unused");
    EXPECT_FLOAT_EQ(layer->getParameter(Krv::KrvLayer::kLevel), 1.0f);
    EXPECT_EQ(layer->getVoiceManager()->getCapacity(), 96);
    EXPECT_EQ(layer->getModulationProcessor(0), layer->getBypassProcessor());
    // Not every index has a processor, so code that asks by index must expect null.
    EXPECT_EQ(layer->getModulationProcessor(1), nullptr);
    EXPECT_EQ(layer->getModulationProcessor(3), layer->getLayerModulationProcessor());
    EXPECT_EQ(layer->getVuMeterProvider()->getNumChannels(), 2);
}

TEST_F(LayerTest, SettingsRoundTrip)
{
    Krv::KrvLayer::LayerSettings settings;
    settings.polyphony = 8;
    settings.alwaysPlaying = true;
    settings.levelDezipperTimeMs = 0.0f;
    picojson::value v;
    settings.write(v);
    Krv::KrvLayer::LayerSettings back;
    ASSERT_TRUE(back.read(v));
    EXPECT_EQ(back.polyphony, 8);
    EXPECT_TRUE(back.alwaysPlaying);
    EXPECT_EQ(back.levelDezipperTimeMs, 0.0f);
    // The object still holds a polyphony of 8 from the read before. Getting 48 shows that a key
    // absent from the input falls back to its default and does not keep the old value.
    ASSERT_TRUE(back.read(parsed(R"({"exclusiveZone": 2})")));
    EXPECT_EQ(back.polyphony, 48) << "defaults first";
    EXPECT_EQ(back.exclusiveZone, 2);
    // A time written whole is that time; a count written with a fraction is none.
    ASSERT_TRUE(back.read(parsed(R"({"levelDezipperTimeMs": 20, "polyphony": 8.0})")));
    EXPECT_EQ(back.levelDezipperTimeMs, 20.0f);
    EXPECT_EQ(back.polyphony, 48);
}

// Records the uids the hub announces as removed.
struct RemovedLog {
    std::vector<std::string> uids;
    void on(const void*, const std::string& uid) { uids.push_back(uid); }
};

TEST_F(LayerTest, ClearRacksAnnouncesEveryModule)
{
    Krv::KrvOsc* osc = layer->addOscillator(kSampler, "");
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->getLayer(), layer);
    const std::string oscUid = osc->getUid();
    EXPECT_EQ(oscUid, "20200913122640") << "a time-stamp uid from the instrument";
    EXPECT_EQ(layer->addOscillator("@Nothing", ""), nullptr);
    addTail(layer, "tail", 10);
    addLayerEffect<TestVoiceFx>(layer, "vfx", 0);
    RemovedLog log;
    hub.moduleRemoved += Poco::priorityDelegate(&log, &RemovedLog::on, 1000);
    layer->clearRacks(true);
    // The log lives on the stack, so it must be unsubscribed before the test returns, or the hub
    // would keep a pointer to a dead object. Poco finds the delegate to remove by comparing it
    // with the one passed here.
    hub.moduleRemoved -= Poco::priorityDelegate(&log, &RemovedLog::on, 1000);
    // The order counts too: the oscillator goes first, then the effects, and the layer's own
    // global oscillator module last.
    EXPECT_EQ(log.uids, (std::vector<std::string>{oscUid, "tail", "vfx", "L1.oscGlobalParameters"}));
    EXPECT_EQ(layer->getEffects().size(), 0u);
    EXPECT_EQ(layer->getGlobalOscParameters(), nullptr);
    EXPECT_FALSE(instrument->getPluginsRegistry()->contains("tail"));
}

TEST_F(LayerTest, ModuleRemovedByUidLeavesTheOtherRacksAlone)
{
    Krv::KrvOsc* osc = layer->addOscillator(kSampler, "osc");
    ASSERT_NE(osc, nullptr);
    addTail(layer, "tail", 10);
    hub.moduleRemoved.notify(this, std::string("osc"));
    EXPECT_EQ(layer->getOscillators().size(), 0u);
    EXPECT_EQ(layer->getLevelOneEffects().size(), 1u);
    hub.moduleRemoved.notify(this, std::string("tail"));
    // An effect stands both in the rack of its level and in the list of all effects. It must leave
    // both, or one would keep a pointer to a removed module.
    EXPECT_EQ(layer->getLevelOneEffects().size(), 0u);
    EXPECT_EQ(layer->getEffects().size(), 0u);
}

TEST_F(LayerTest, EffectLevelRequestMovesTheEffectBetweenRacks)
{
    TestFx* fx = addLayerEffect<TestFx>(layer, "fx", 1);
    hub.effectLevelRequest.notify(this, Krv::PluginEvents::LevelRequest("fx", Krv::PerVoice));
    EXPECT_EQ(fx->getProcessingLevel(), 0);
    EXPECT_EQ(layer->getVoiceEffects().size(), 1u);
    EXPECT_EQ(layer->getLevelOneEffects().size(), 0u);
    // The total stays at 1, so the effect was moved and not listed twice.
    EXPECT_EQ(layer->getEffects().size(), 1u);
}

TEST_F(LayerTest, GlobalOscParametersFollowTheLayersUid)
{
    Krv::KrvLayer::LayerGlobalOscParameters* global = layer->getGlobalOscParameters();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->getUid(), "L1.oscGlobalParameters");
    EXPECT_EQ(global->getLayer(), layer);
    // MIDI notes run from 0 to 127, so 255 cannot be confused with a played key.
    EXPECT_EQ(global->getLastNote(), 255);
    EXPECT_EQ(global->getVoiceManager()->getCapacity(), 96);
    hub.moduleUidChanged.notify(this, Krv::PluginEvents::UidChange("L1", "L9"));
    EXPECT_EQ(global->getUid(), "L9.oscGlobalParameters");
    // The registry must find the same object under the new uid and nothing under the old one, so
    // the rename replaces the entry instead of adding a second.
    EXPECT_EQ(instrument->getPluginsRegistry()->find("L9.oscGlobalParameters"), global);
    EXPECT_FALSE(instrument->getPluginsRegistry()->contains("L1.oscGlobalParameters"));
}

TEST_F(LayerTest, SoloChangedOffTheMainThreadIsAnnouncedLater)
{
    // This first call makes sure the queue exists before the second thread starts.
    Sunfold::GlobalEventsQueue::instance();
    std::thread other([this] { layer->setParameter(Krv::KrvLayer::kSolo, 1.0f); });
    other.join();
    // The thread has already been joined, so a count of 0 means that the announcement waits in the
    // queue, not that the change is still under way.
    EXPECT_EQ(instrument->getSoloCount(), 0);
    Sunfold::GlobalEventsQueue::instance()->runAll();
    EXPECT_EQ(instrument->getSoloCount(), 1);
    EXPECT_EQ(instrument->getSoloLayer(), layer);
}

} // namespace
} // namespace KrvTest
