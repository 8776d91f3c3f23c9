// A per-voice effect group in a layer makes the per-note links of its child modulators from the
// layer's link pool: a burst of notes, its release and the voices' end allocate nothing on the
// audio thread, and every link goes back to the pool.

#include "AllocationFixture.h"
#include "FxTestSupport.h"
#include "support/engine/TestModulator.h"

namespace KrvTest {
namespace {

class ChainNoteLinksAllocationTest : public AllocationFixture<FxFixture> {};

TEST_F(ChainNoteLinksAllocationTest, GroupNoteLinksComeFromTheLayerPool)
{
    registerLayerTestModules();
    Krv::KrvLayer* layer = addLayer("L");
    layer->setPolyphony(96);
    addSine(layer, "L.sine", false);
    auto* chain = new Krv::ParallelEffectChain(instrument->getPluginsRegistry(), "L.chain");
    chain->setProcessingLevel(Krv::PerVoice);
    layer->addEffect(chain);
    {
        const std::string state = std::string("{\"path\":\"@ParallelChain\",\"uid\":\"L.chain\",\"processingLevel\":0,\"fxs\":{\"a\":[") +
                                  scaleState("L.A", 0.5f) + "]},\"mods\":[{\"path\":\"" + kTestModulator +
                                  "\",\"uid\":\"L.cmod\",\"processingLevel\":0}]}";
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        ASSERT_TRUE(chain->read(parsed(state)));
    }
    Krv::KrvEffect* scale = chain->getChildEffects().findByUid("L.A");
    Krv::KrvModulator* modulator = chain->getChildModulators().findByUid("L.cmod");
    ASSERT_NE(scale, nullptr);
    ASSERT_NE(modulator, nullptr);
    modulator->createLink(scale, VoiceScaleEffect::kFactor, 0);
    ASSERT_EQ(modulator->getNoteLinkRows().size(), 1u);

    EventList burst;
    for (int k = 0; k < 32; ++k)
        burst.note(k, 0x90, static_cast<std::uint8_t>(40 + k), 100);
    EXPECT_EQ(countedBlock(&burst, 512), 0) << "32 note-ons with a group link each";
    ASSERT_EQ(layer->getActiveVoices(), 32);
    EXPECT_EQ(layer->getLinkPool().getExhaustedCount(), 0u);
    // Every note made its group link from the pool.
    EXPECT_EQ(layer->getLinkPool().getFreeCount() + 32u, layer->getLinkPool().getCapacity());

    EventList releases;
    for (int k = 0; k < 32; ++k)
        releases.note(k, 0x80, static_cast<std::uint8_t>(40 + k), 0);
    EXPECT_EQ(countedBlock(&releases, 512), 0) << "the note-offs";
    layer->stopAllVoices(false);
    EXPECT_EQ(countedBlock(nullptr, 512), 0);
    EXPECT_EQ(layer->getActiveVoices(), 0);
    EXPECT_EQ(layer->getLinkPool().getFreeCount(), layer->getLinkPool().getCapacity()) << "all links went back";
}

// A row of a layer-wide modulator that targets a child of a per-voice group makes one link per
// note: the layer voice reaches the group's children, so the group voice must not link it again.
TEST_F(ChainNoteLinksAllocationTest, ALayerModulatorRowLinksAGroupChildOnce)
{
    registerLayerTestModules();
    Krv::KrvLayer* layer = addLayer("L");
    addSine(layer, "L.sine", false);
    auto* chain = new Krv::ParallelEffectChain(instrument->getPluginsRegistry(), "L.chain");
    layer->addEffect(chain);
    {
        const std::string state = std::string("{\"path\":\"@ParallelChain\",\"uid\":\"L.chain\",\"processingLevel\":0,\"fxs\":{\"a\":[") +
                                  scaleState("L.A", 0.5f) + "]},\"mods\":[]}";
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        ASSERT_TRUE(chain->read(parsed(state)));
    }
    Krv::KrvEffect* scale = chain->getChildEffects().findByUid("L.A");
    ASSERT_NE(scale, nullptr);
    auto* global = new TestModulator(instrument->getPluginsRegistry(), "L.gmod");
    global->setProcessingLevel(Krv::AfterVoices);
    layer->addModulator(global);
    global->createLink(scale, VoiceScaleEffect::kFactor, 0);

    EventList note;
    note.note(0, 0x90, 60, 100);
    countedBlock(&note, 512);
    ASSERT_EQ(scale->getVoiceManager()->getActiveCount(), 1);
    auto* voice = dynamic_cast<Sunfold::ModulationTarget*>(scale->getVoiceManager()->getActiveVoice(0));
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->getNumLinks(), 1u);
}

} // namespace
} // namespace KrvTest
