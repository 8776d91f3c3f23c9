// The layer's state: save and load through a patch read, the older layouts, top-level settings,
// single-layer loads, failed reads and the bypass of a loaded layer; module removal and the layer
// commands.

#include "InstrumentFixture.h"

#include "engine/layer/LayerVoiceManager.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/ModuleMessages.h"

namespace KrvTest {
namespace {

// Fixture with one activated instrument and one layer, "L1". Tests fill the layer with build(),
// turn it into text with saved() and load text back with patchRead(), or use loadState() for the
// single-layer path.
class LayerStateTest : public InstrumentFixture {
protected:
    LayerStateTest()
    {
        // Registration comes first because a state names its modules by path, such as "@TestFx",
        // and loading has to create them from that path.
        registerLayerTestModules();
        activate();
        layer = addLayer("L1");
    }

    // A layer with a sine, an envelope (the main envelope), a per-voice modulator linked to the
    // sine's Level and effects at levels 0 and 1.
    void build(Krv::KrvLayer* target, const std::string& prefix)
    {
        // The sine is added before the modulator because createLink() below needs its target. The
        // prefix goes into each uid, so tests can look modules up by names such as "L1.env".
        TestSineOsc* sine = addSine(target, prefix + ".sine", false);
        auto* envelope = new TestEnvelope(instrument->getPluginsRegistry(), prefix + ".env");
        target->addModulator(envelope);
        auto* modulator = new TestModulator(instrument->getPluginsRegistry(), prefix + ".mod");
        // The level is set before the modulator is added, so it is already per-voice when the
        // layer takes it in.
        modulator->setProcessingLevel(Krv::PerVoice);
        target->addModulator(modulator);
        modulator->createLink(sine, Krv::KrvOsc::kLevel, 0);
        addLayerEffect<TestVoiceFx>(target, prefix + ".vfx", Krv::PerVoice);
        addLayerEffect<TestFx>(target, prefix + ".fx", Krv::AfterVoices);
    }

    static std::string saved(Krv::KrvLayer* target)
    {
        // Starts from an empty JSON object for write() to fill. picojson keeps object keys sorted,
        // so two saves with equal content give equal text and can be compared as strings.
        picojson::value v(picojson::object_type);
        target->write(v);
        return v.serialize();
    }

    // A patch read: the Serializable read, then "FinalizeLoadState" to every modulator.
    static bool patchRead(Krv::KrvLayer* target, const picojson::value& state)
    {
        // The result is kept while the message goes out, so the modulators are finalized even when
        // the read reports failure.
        const bool ok = target->read(state);
        target->getModulators().forEach(
            [](Krv::KrvModulator* m) { m->handleMessage(Krv::kFinalizeLoadState, nullptr); });
        return ok;
    }

    Krv::KrvLayer* layer = nullptr;
};

TEST_F(LayerStateTest, SaveLoadSaveGivesTheSameTextAndEveryModuleInItsRack)
{
    build(layer, "L1");
    const std::string first = saved(layer);
    // The state is read over the layer that produced it, with the same uids. The counts below
    // therefore also show that loading replaces the modules: one oscillator, not two.
    ASSERT_TRUE(patchRead(layer, parsed(first)));
    EXPECT_EQ(saved(layer), first);

    EXPECT_EQ(layer->getOscillators().size(), 1u);
    EXPECT_NE(layer->getVoiceEffects().findByUid("L1.vfx"), nullptr);
    EXPECT_NE(layer->getLevelOneEffects().findByUid("L1.fx"), nullptr);
    // getEffects() spans both levels: one per-voice effect plus one at level one makes 2.
    EXPECT_EQ(layer->getEffects().size(), 2u);
    EXPECT_NE(layer->getVoiceModulators().findByUid("L1.env"), nullptr);
    EXPECT_NE(layer->getVoiceModulators().findByUid("L1.mod"), nullptr);
    ASSERT_NE(layer->getMainEnvelope(), nullptr);
    EXPECT_EQ(layer->getMainEnvelope()->getUid(), "L1.env");
    Krv::KrvModulator* modulator = layer->getVoiceModulators().findByUid("L1.mod");
    EXPECT_EQ(modulator->getNoteLinkRows().size(), 1u) << "the link row came back";

    // And the loaded layer plays with its per-note link.
    layer->noteOn(0, 60, 100);
    // The only note sounding is at index 0. The cast reaches the layer's own voice type, which
    // holds the oscillator voices.
    auto* voice = static_cast<Krv::Voice*>(layer->getVoiceManager()->getActiveVoice(0));
    EXPECT_EQ(voice->oscillatorVoices.size(), 1u);
    EXPECT_EQ(voice->getNumNoteLinks(), 1u);
}

// One row of the table: a state as JSON text and the uids expected in each rack, in rack order. An
// empty list means the rack must stay empty.
struct LegacyCase {
    const char* name;
    const char* json;
    std::vector<std::string> voiceEffects;
    std::vector<std::string> levelOneEffects;
    std::vector<std::string> voiceModulators;
    std::vector<std::string> globalModulators;
};

class LayerLegacyState : public LayerStateTest, public ::testing::WithParamInterface<LegacyCase> {};

// Takes auto& because the effect and modulator racks have different types; collectUids() is all it
// needs from them.
std::vector<std::string> uidsOf(auto& rack)
{
    std::vector<std::string> uids;
    rack.collectUids(uids);
    return uids;
}

TEST_P(LayerLegacyState, LoadsIntoTheRacksOfTheOldKeys)
{
    const LegacyCase& c = GetParam();
    ASSERT_TRUE(patchRead(layer, parsed(c.json)));
    EXPECT_EQ(uidsOf(layer->getVoiceEffects()), c.voiceEffects);
    EXPECT_EQ(uidsOf(layer->getLevelOneEffects()), c.levelOneEffects);
    EXPECT_EQ(uidsOf(layer->getVoiceModulators()), c.voiceModulators);
    EXPECT_EQ(uidsOf(layer->getGlobalModulators()), c.globalModulators);
    // The totals catch a module that landed in a rack not compared above, or in two at once.
    EXPECT_EQ(layer->getEffects().size(), c.voiceEffects.size() + c.levelOneEffects.size());
    EXPECT_EQ(layer->getModulators().size(), c.voiceModulators.size() + c.globalModulators.size());
}

// In the older layouts the key decides the rack and the stored number does not: "f1" under
// "filters" has processingLevel 1 yet is per-voice, and "x1" under "fxs" has 0 yet goes to level
// one. Without "filters" or "gmods" the number decides, with 0 for per-voice and 1 for level one
// or global, as "a0" and "a1" show.
INSTANTIATE_TEST_SUITE_P(
    Table, LayerLegacyState,
    ::testing::Values(
        LegacyCase{"Filters",
                   R"({"uid": "L1", "filters": {"a": [{"path": "@TestFx", "uid": "f1", "processingLevel": 1}]},
                       "fxs": {"a": [{"path": "@TestFx", "uid": "x1", "processingLevel": 0}]}})",
                   {"f1"}, {"x1"}, {}, {}},
        LegacyCase{"Gmods",
                   R"({"uid": "L1", "gmods": [{"path": "lTestMod", "uid": "g1", "processingLevel": 0}],
                       "mods": [{"path": "lTestMod", "uid": "m1", "processingLevel": 1}]})",
                   {}, {}, {"m1"}, {"g1"}},
        LegacyCase{"Current",
                   R"({"uid": "L1", "fxs": {"a": [{"path": "@TestFx", "uid": "a0", "processingLevel": 0},
                                     {"path": "@TestFx", "uid": "a1", "processingLevel": 1}]},
                       "mods": [{"path": "lTestMod", "uid": "m0", "processingLevel": 0},
                                {"path": "lTestMod", "uid": "m1", "processingLevel": 1}]})",
                   {"a0"}, {"a1"}, {"m0"}, {"m1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LayerStateTest, TopLevelPolyphonyOverridesTheSettings)
{
    ASSERT_TRUE(patchRead(layer, parsed(R"({"uid": "L1", "pluginSettings": {"polyphony": 4}, "polyphony": 8,
                                            "exclusiveZone": 3})")));
    // The 8 beside "uid" wins over the 4 inside "pluginSettings", and the voice manager must
    // receive the winning value too, not just the settings.
    EXPECT_EQ(layer->getLayerSettings().polyphony, 8);
    EXPECT_EQ(layer->getLayerSettings().exclusiveZone, 3);
    EXPECT_EQ(layer->getLayerVoiceManager()->getPolyphony(), 8u);
}

TEST_F(LayerStateTest, RemovingTheMainEnvelopesModuleClearsIt)
{
    build(layer, "L1");
    ASSERT_NE(layer->getMainEnvelope(), nullptr);
    // A note is sounding while the modules go, so its voice holds pointers to their voices that
    // must be dropped as part of the removal.
    layer->noteOn(0, 60, 100);
    // The editor removes a layer's module through the hub.
    hub.moduleRemoved.notify(this, std::string("L1.env"));
    EXPECT_EQ(layer->getMainEnvelope(), nullptr);
    EXPECT_EQ(layer->getVoiceModulators().findByUid("L1.env"), nullptr);
    auto* voice = static_cast<Krv::Voice*>(layer->getVoiceManager()->getActiveVoice(0));
    EXPECT_EQ(voice->mainEnvelopeVoice, nullptr) << "the note forgot its envelope voice";
    // The sine goes while the same note is still active, so the voice pointer fetched above stays
    // usable for the next check.
    hub.moduleRemoved.notify(this, std::string("L1.sine"));
    EXPECT_EQ(layer->getOscillators().size(), 0u);
    EXPECT_TRUE(voice->oscillatorVoices.empty());
    EXPECT_EQ(layer->getEffects().size(), 2u) << "the other racks are left alone";
}

TEST_F(LayerStateTest, MovingAModuleToAnotherLevelLetsItsEditorViewGo)
{
    // The editor shows each module in a view of its level's section; a module that moves on goes
    // out of the old section's view (and the editor makes a new one where it lands).
    static std::vector<std::string> removed;
    // The list is static so that the lambda below can reach it without a capture, which it needs
    // to convert to a plain function pointer. Being static it also outlives the test, hence the
    // clear.
    removed.clear();
    // The real functions are saved here and put back at the end, because the replacements are
    // global and would otherwise act on later tests.
    const auto unregister = VSTGUI::ViewOperations::unregisterListener;
    const auto removeFromParent = VSTGUI::ViewOperations::removeFromParent;
    VSTGUI::ViewOperations::unregisterListener = [](VSTGUI::CView*, VSTGUI::IViewListener*) {};
    VSTGUI::ViewOperations::removeFromParent = [](VSTGUI::CView*) { removed.push_back("remove"); };
    build(layer, "L1");
    // Any non-null address will do, since the replaced functions ignore the view they are given.
    auto* view = reinterpret_cast<VSTGUI::CView*>(&removed); // never dereferenced
    // The order of the rows matters, as each row must be a real change of level. "L1.mod" starts
    // per-voice, moves out and then back; "L1.fx" starts after the voices and moves in.
    const struct {
        const char* uid;
        bool modulator;
        Krv::ProcessingLevel level;
    } rows[] = {{"L1.mod", true, Krv::AfterVoices}, {"L1.mod", true, Krv::PerVoice}, {"L1.fx", false, Krv::PerVoice}};
    for (const auto& r : rows) {
        // Looks in the combined racks, since the module's own rack changes from row to row. The
        // cast gives both branches of the conditional one type.
        Krv::KrvPlugin* module = r.modulator ? static_cast<Krv::KrvPlugin*>(layer->getModulators().findByUid(r.uid))
                                             : layer->getEffects().findByUid(r.uid);
        ASSERT_NE(module, nullptr);
        module->setEditorView(view);
        // Cleared after the view is set, so the count of 1 below covers just the move.
        removed.clear();
        const Krv::PluginEvents::LevelRequest request(r.uid, r.level);
        (r.modulator ? hub.modulatorLevelRequest : hub.effectLevelRequest).notify(this, request);
        EXPECT_EQ(module->getProcessingLevel(), r.level) << r.uid;
        EXPECT_EQ(module->getEditorView(), nullptr) << r.uid;
        EXPECT_EQ(removed.size(), 1u) << r.uid;
    }
    EXPECT_NE(layer->getVoiceModulators().findByUid("L1.mod"), nullptr);
    EXPECT_NE(layer->getVoiceEffects().findByUid("L1.fx"), nullptr);
    VSTGUI::ViewOperations::unregisterListener = unregister;
    VSTGUI::ViewOperations::removeFromParent = removeFromParent;
}

TEST_F(LayerStateTest, PolyphonyCommandsKeepTheRequestedValue)
{
    // 200 is more than the 96 voices there are. The settings keep 200 for getPolyphony, while the
    // voice manager runs with 96.
    EXPECT_EQ(layer->executeCommand("setPolyphony", {"200"}), "");
    EXPECT_EQ(layer->executeCommand("getPolyphony", {}), "200");
    EXPECT_EQ(layer->getLayerVoiceManager()->getPolyphony(), 96u);
    layer->executeCommand("setPolyphony", {"1"});
    EXPECT_TRUE(layer->getLayerVoiceManager()->isMono());
    layer->executeCommand("setPolyphony", {"many"});
    EXPECT_EQ(layer->executeCommand("getPolyphony", {}), "1") << "an argument that does not parse changes nothing";
}

TEST_F(LayerStateTest, PolyphonyOutsideThePoolGivesEveryVoice)
{
    // What the voice manager uses of a requested polyphony; the settings keep the request.
    const struct {
        const char* requested;
        std::uint64_t used;
    } rows[] = {{"-1", 96u}, {"-2147483648", 96u}, {"0", 1u}, {"1", 1u}, {"48", 48u}, {"96", 96u}, {"97", 96u}};
    for (const auto& r : rows) {
        // Goes back to 5, a value no row expects, so a request that was silently ignored would
        // fail instead of passing on the previous row's result.
        layer->executeCommand("setPolyphony", {"5"});
        layer->executeCommand("setPolyphony", {r.requested});
        EXPECT_EQ(layer->executeCommand("getPolyphony", {}), r.requested);
        EXPECT_EQ(layer->getLayerVoiceManager()->getPolyphony(), r.used) << r.requested;
    }
    // A state read applies its polyphony the same way.
    ASSERT_TRUE(patchRead(layer, parsed(R"({"uid": "L1", "pluginSettings": {"polyphony": -4}})")));
    EXPECT_EQ(layer->getLayerVoiceManager()->getPolyphony(), 96u);
}

TEST_F(LayerStateTest, SoloAndFindCommands)
{
    layer->executeCommand("solo", {"off"});
    EXPECT_EQ(layer->getParameter(Krv::KrvLayer::kSolo), 1.0f) << "anything but \"0\" sets it";
    layer->executeCommand("solo", {"0"});
    EXPECT_EQ(layer->getParameter(Krv::KrvLayer::kSolo), 0.0f);
    build(layer, "L1");
    // Matches are listed by uid in square brackets; a search without a match gives an empty
    // string, not empty brackets.
    EXPECT_EQ(layer->executeCommand("findOsc", {kTestSine}), "[L1.sine]");
    EXPECT_EQ(layer->executeCommand("findOsc", {"@Nothing"}), "");
    EXPECT_EQ(layer->executeCommand("findMidiPlayer", {kTestPlayer}), "");
}

TEST_F(LayerStateTest, SingleLayerLoadRemapsUids)
{
    build(layer, "L1");
    const std::string state = saved(layer);
    Krv::KrvLayer* second = addLayer("L2");
    // The first layer still holds the saved uids in the same instrument, so with false as second
    // argument the loaded modules must get new ones.
    ASSERT_TRUE(second->loadState(parsed(state), false));
    ASSERT_EQ(second->getOscillators().size(), 1u);
    const std::string oscUid = second->getOscillators().modules()[0]->getUid();
    EXPECT_NE(oscUid, "L1.sine");
    EXPECT_EQ(layer->getOscillators().modules()[0]->getUid(), "L1.sine") << "the first layer keeps its modules";
    ASSERT_NE(second->getMainEnvelope(), nullptr);
    EXPECT_NE(second->getMainEnvelope()->getUid(), "L1.env");
    Krv::KrvModulator* modulator = nullptr;
    // The modulator's new uid is not known here, so it is found by elimination: build() adds two
    // modulators and one of them is the envelope.
    second->getVoiceModulators().forEach([&](Krv::KrvModulator* m) {
        if (!m->isEnvelope())
            modulator = m;
    });
    ASSERT_NE(modulator, nullptr);
    ASSERT_EQ(modulator->getNoteLinkRows().size(), 1u) << "finished after the load";
    // The saved row named "L1.sine". It has to be rewritten with the module's new uid, or the link
    // would point at the first layer's oscillator.
    EXPECT_EQ(modulator->getNoteLinkRows()[0].targetUid, oscUid) << "the link follows the new uid";
}

TEST_F(LayerStateTest, AFailedReadLeavesTheLayerAudible)
{
    build(layer, "L1");
    // A bare number is not a JSON object, so the read fails. The checks after it cover the bypass,
    // its modulation switch and the modules, all of which must be as they were.
    EXPECT_FALSE(layer->loadState(picojson::value(3.0), true));
    EXPECT_FALSE(layer->isBypassed());
    EXPECT_TRUE(layer->getBypassProcessor()->isModulationEnabled());
    EXPECT_EQ(layer->getOscillators().size(), 1u) << "the old modules stay";
}

TEST_F(LayerStateTest, ASavedBypassedLayerReloadsBypassed)
{
    build(layer, "L1");
    layer->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    ASSERT_TRUE(layer->isBypassed());
    const std::string state = saved(layer);
    // Playing again before the read, so that the bypass seen afterwards can only have come from
    // the saved state. For this parameter 0 means bypassed and 1 means playing.
    layer->setParameter(Krv::KrvPlugin::kBypass, 1.0f);
    ASSERT_FALSE(layer->isBypassed());
    ASSERT_TRUE(patchRead(layer, parsed(state)));
    EXPECT_TRUE(layer->isBypassed());
    // The first entry of "parameters" is the bypass value, so 1.0 must lift the bypass that the
    // previous read left on.
    ASSERT_TRUE(patchRead(layer, parsed(R"({"uid": "L1", "parameters": [1.0]})")));
    EXPECT_FALSE(layer->isBypassed()) << "and a layer saved playing plays";
}

} // namespace
} // namespace KrvTest
