// Layer voices allocate nothing on the audio thread: a burst of 64 notes with two per-note links
// each, their render and release, a mono sequence with a return, and a stolen voice, right after
// the layer was loaded (no warm-up).

#include "AllocationFixture.h"

#include "engine/layer/LayerVoiceManager.h"
#include "support/AllocationCounter.h"

namespace KrvTest {
namespace {

class LayerVoicesAllocationTest : public AllocationFixture<> {};

TEST_F(LayerVoicesAllocationTest, NotesLinksMonoAndStealingAllocateNothing)
{
    registerLayerTestModules();
    activate();
    // A layer saved with a sine, an envelope and a per-voice and a global modulator linked to it.
    std::string state;
    {
        Krv::KrvLayer* source = addLayer("SRC");
        source->setPolyphony(96);
        TestSineOsc* sine = addSine(source, "SRC.sine", false);
        source->addModulator(new TestEnvelope(instrument->getPluginsRegistry(), "SRC.env"));
        auto* perVoice = new TestModulator(instrument->getPluginsRegistry(), "SRC.mod");
        perVoice->setProcessingLevel(Krv::PerVoice);
        source->addModulator(perVoice);
        perVoice->createLink(sine, Krv::KrvOsc::kLevel, 0);
        auto* global = new TestModulator(instrument->getPluginsRegistry(), "SRC.gmod");
        global->setProcessingLevel(Krv::AfterVoices);
        source->addModulator(global);
        global->createLink(sine, Krv::KrvOsc::kPan, 1);
        picojson::value v(picojson::object_type);
        source->write(v);
        state = v.serialize();
        instrument->removeModule("SRC");
    }
    Krv::KrvLayer* layer = addLayer("L1");
    picojson::value parsedState;
    ASSERT_EQ(picojson::parse(parsedState, state), "");
    ASSERT_TRUE(layer->loadState(parsedState, false));
    ASSERT_EQ(layer->getOscillators().size(), 1u);
    ASSERT_EQ(layer->getModulators().size(), 3u);

    EventList burst;
    for (int k = 0; k < 64; ++k)
        burst.note(k, 0x90, static_cast<std::uint8_t>(30 + k), 100);
    EventList releases;
    for (int k = 0; k < 64; ++k)
        releases.note(k, 0x80, static_cast<std::uint8_t>(30 + k), 0);

    EXPECT_EQ(countedBlock(&burst, 512), 0) << "64 note-ons";
    EXPECT_EQ(layer->getActiveVoices(), 64);
    auto* voice = static_cast<Krv::Voice*>(layer->getVoiceManager()->getActiveVoice(0));
    EXPECT_EQ(voice->getNumNoteLinks(), 2u) << "two per-note links";
    EXPECT_EQ(layer->getLinkPool().getExhaustedCount(), 0u);
    EXPECT_EQ(countedBlock(nullptr, 512), 0) << "their render";
    EXPECT_EQ(countedBlock(&releases, 512), 0) << "the note-offs";
    for (int i = 0; i < 30 && layer->getActiveVoices() > 0; ++i)
        EXPECT_EQ(countedBlock(nullptr, 512), 0) << "the tails";
    EXPECT_EQ(layer->getActiveVoices(), 0);

    layer->setPolyphony(1);
    EventList mono;
    mono.note(0, 0x90, 60, 100);
    mono.note(10, 0x90, 64, 100);
    EventList back;
    back.note(0, 0x80, 64, 0);
    EventList end;
    end.note(0, 0x80, 60, 0);
    EXPECT_EQ(countedBlock(&mono, 512), 0) << "C parked under E";
    EXPECT_EQ(layer->getLayerVoiceManager()->getHeldBackCount(), 1);
    EXPECT_EQ(countedBlock(&back, 512), 0) << "C returns";
    EXPECT_EQ(layer->getLayerVoiceManager()->getMonoVoice()->note, 60);
    EXPECT_EQ(countedBlock(&end, 512), 0);

    layer->setPolyphony(4);
    EventList steal;
    for (int k = 0; k < 5; ++k)
        steal.note(k, 0x90, static_cast<std::uint8_t>(70 + k), 100);
    EXPECT_EQ(countedBlock(&steal, 512), 0) << "the fifth note steals";
    EXPECT_EQ(countedBlock(nullptr, 512), 0);
    EXPECT_EQ(layer->getActiveVoices(), 4);
}

// A module added to a layer that plays is made, with its voices and their room for links, before
// the instrument's lock; the lock only puts it in place, so nothing is allocated under it (the
// layer voices keep room for a few more sub-voices than they hold).
TEST_F(LayerVoicesAllocationTest, AModuleAddedToAPlayingLayerAllocatesNothingUnderTheLock)
{
    registerLayerTestModules();
    activate();
    Krv::KrvLayer* layer = addLayer("L1");
    addSine(layer, "L1.sine", false);
    layer->addModulator(new TestEnvelope(instrument->getPluginsRegistry(), "L1.env"));
    EventList chord;
    for (int k = 0; k < 4; ++k)
        chord.note(k, 0x90, static_cast<std::uint8_t>(60 + k), 100);
    countedBlock(&chord, 512);
    ASSERT_EQ(layer->getActiveVoices(), 4);

    AllocationCounter::reset();
    AllocationCounter::setCondition(
        [](const void* i) { return static_cast<const Krv::KrvInstrument*>(i)->isHeldByThisThread(); },
        instrument.get());
    AllocationCounter::setCounting(true);
    ASSERT_NE(addSine(layer, "L1.second", false), nullptr);
    layer->addEffect(new TestFx(instrument->getPluginsRegistry(), "L1.fx"));
    AllocationCounter::setCounting(false);
    AllocationCounter::setCondition(nullptr, nullptr);
    // Bookkeeping only: the racks' lists growing by a pointer, the list of the layer's nested
    // modules; never a voice (a voice alone takes more).
    EXPECT_LE(AllocationCounter::allocations(), 8);
    EXPECT_LE(AllocationCounter::allocatedBytes(), 256u);
    EXPECT_EQ(layer->getOscillators().size(), 2u);
    EXPECT_EQ(layer->getVoiceEffects().size(), 1u);
}

} // namespace
} // namespace KrvTest
