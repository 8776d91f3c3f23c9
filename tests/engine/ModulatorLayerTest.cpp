// Modulators inside a layer of an instrument: live links to level-1 effects, rows only for per-voice
// targets, and the links and rows when the layer moves a target or the modulator between levels.

#include "EngineFixture.h"
#include "support/engine/TestModulator.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "framework/thread/MainThread.h"

#include <memory>
#include <string>

namespace KrvTest {
namespace {

// The test thread holds the main lock: it is the main thread, where what the instrument hands over
// after its lock (a removed module's release) runs.
class ModulatorLayerTest : public EngineFixture {
protected:
    ModulatorLayerTest()
    {
        host.sampleRate = 48000.0f;
        instrument = std::make_unique<Krv::KrvInstrument>("inst");
        instrument->attachToEvents(&hub);
        layer = instrument->getLayers().createAndAdd("@KrvLayer", "layer");
        fx = addEffect("fx", 1);
        mod = addModulator("mod", 1);
    }
    ~ModulatorLayerTest() override
    {
        // Done in the destructor's body, while the main lock is held and the hub still exists.
        // Destroying the instrument ends the layer and its modules with it.
        instrument->detachFromEvents();
        instrument.reset();
    }

    TestFx* addEffect(const std::string& uid, int level)
    {
        // The cast relies on the factory making a TestFx for kTestFx.
        auto* effect = static_cast<TestFx*>(
            Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(instrument->getPluginsRegistry(), kTestFx, uid));
        // Must come before addEffect(): the layer files the effect by its level, 1 under the
        // level-one effects and 0 under the voice effects.
        effect->setProcessingLevel(level);
        layer->addEffect(effect);
        return effect;
    }
    TestModulator* addModulator(const std::string& uid, int level)
    {
        auto* modulator = static_cast<TestModulator*>(Krv::ModulePluginFactory<Krv::KrvModulator>::instance()->createPlugin(
            instrument->getPluginsRegistry(), kTestModulator, uid));
        // Set before adding for the same reason: level 1 goes to the global modulators and 0 to
        // the voice modulators.
        modulator->setProcessingLevel(level);
        layer->addModulator(modulator);
        return modulator;
    }
    void link(Krv::KrvModulator* m, Krv::KrvPlugin* target, int parameter)
    {
        hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(m, target, parameter, 0));
    }
    std::size_t liveLinks(TestModulator* m) { return m->getFirstVoice()->getNumSourceLinks(); }

    // Declared first, so the lock is taken before the instrument is built and released after the
    // instrument is gone.
    Sunfold::MainThread::Lock main;
    std::unique_ptr<Krv::KrvInstrument> instrument;
    // Plain pointers into the instrument. They are valid while the layer keeps the module, so a
    // test that removes one must not use its pointer afterwards.
    Krv::KrvLayer* layer = nullptr;
    TestFx* fx = nullptr;
    TestModulator* mod = nullptr;
};

TEST_F(ModulatorLayerTest, LevelOneEffectGetsALiveLinkAndAnOscillatorOnlyARow)
{
    ASSERT_NE(layer->getLevelOneEffects().findByUid("fx"), nullptr);
    ASSERT_NE(layer->getGlobalModulators().findByUid("mod"), nullptr);
    Krv::KrvOsc* osc = layer->addOscillator(kSampler, "osc");
    ASSERT_NE(osc, nullptr);

    fx->setParameter(3, 0.8f);
    mod->setOutput(0, 0.5f);
    link(mod, fx, 3);
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(liveLinks(mod), 1u);
    mod->controlTick();
    fx->controlTick();
    // 0.8 * 0.5 = 0.4.
    EXPECT_FLOAT_EQ(fx->activeVoice(0)->getModulatedValue(3), 0.4f);

    link(mod, osc, 3);
    EXPECT_EQ(mod->getLinks().size(), 2u);
    EXPECT_EQ(liveLinks(mod), 1u) << "per-voice targets get their links per note";
}

TEST_F(ModulatorLayerTest, EffectMovedByTheLayerKeepsTheLinksOfAGlobalModulator)
{
    fx->setParameter(3, 0.8f);
    mod->setOutput(0, 0.5f);
    link(mod, fx, 3);
    // Here the request has a handler: the layer moves the effect to its other list and changes its
    // level before the call returns.
    fx->requestProcessingLevel(0);
    ASSERT_NE(layer->getVoiceEffects().findByUid("fx"), nullptr);
    EXPECT_EQ(fx->getProcessingLevel(), 0);
    // The row outlives the move and is what the live link is made from again when the effect
    // returns to level 1.
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(liveLinks(mod), 0u);

    fx->requestProcessingLevel(1);
    ASSERT_NE(layer->getLevelOneEffects().findByUid("fx"), nullptr);
    EXPECT_EQ(liveLinks(mod), 1u) << "made again for the effect's new voice";
    mod->controlTick();
    fx->controlTick();
    EXPECT_FLOAT_EQ(fx->activeVoice(0)->getModulatedValue(3), 0.4f);
}

TEST_F(ModulatorLayerTest, PerVoiceModulatorLosesItsRowsWhenTheTargetMovesToLevelOne)
{
    TestFx* voiceFx = addEffect("vfx", 0);
    TestModulator* perVoice = addModulator("pvm", 0);
    ASSERT_NE(layer->getVoiceModulators().findByUid("pvm"), nullptr);
    // Both sides are per voice, so the row is allowed. It is lost as soon as the target alone
    // moves to level 1.
    link(perVoice, voiceFx, 3);
    ASSERT_EQ(perVoice->getLinks().size(), 1u);

    voiceFx->requestProcessingLevel(1);
    EXPECT_EQ(voiceFx->getProcessingLevel(), 1);
    EXPECT_EQ(perVoice->getLinks().size(), 0u);
    voiceFx->requestProcessingLevel(0);
    EXPECT_EQ(perVoice->getLinks().size(), 0u) << "moving back does not restore them";
}

TEST_F(ModulatorLayerTest, ModulatorMovedToPerVoiceKeepsOnlyRowsItCanDrive)
{
    TestFx* voiceFx = addEffect("vfx", 0);
    link(mod, fx, 3);
    link(mod, voiceFx, 3);
    // The layer itself is a target too. Like the level-one effect it is out of reach for a
    // per-voice modulator, so of the three rows just the one to "vfx" remains.
    link(mod, layer, 3);
    mod->requestProcessingLevel(0);
    ASSERT_NE(layer->getVoiceModulators().findByUid("mod"), nullptr);
    EXPECT_EQ(mod->getProcessingLevel(), 0);
    ASSERT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(mod->getLinks().getTargetUid(0), "vfx");
}

TEST_F(ModulatorLayerTest, RemovedModuleLosesItsRowsBeforeTheLayerDeletesIt)
{
    link(mod, fx, 3);
    ASSERT_EQ(liveLinks(mod), 1u);
    // From here on fx must not be dereferenced. The checks go through the modulator and a lookup
    // by uid instead.
    hub.moduleRemoved.notify(this, std::string("fx"));
    EXPECT_EQ(liveLinks(mod), 0u);
    EXPECT_EQ(mod->getLinks().size(), 0u);
    EXPECT_EQ(layer->getLevelOneEffects().findByUid("fx"), nullptr);
}

} // namespace
} // namespace KrvTest
