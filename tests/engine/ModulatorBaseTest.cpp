// The modulator base: parameters, link rows and live links, the hub's link events, pending rows until
// "FinalizeLoadState", level changes of the modulator and its targets, the two commands, Freeze and
// bypass.

#include "EngineFixture.h"
#include "support/engine/TestModulator.h"

#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/ModuleMessages.h"
#include "framework/modulation/ModulationLink.h"

#include <Poco/Delegate.h>

#include <memory>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

// Starts each test with a modulator and an effect, both at level 1 and attached to the hub, and
// with the effect's parameter 3 at a base of 0.8. The expected values follow from it: a scaling
// link with output o and amount k gives 0.8 * ((o - 1) * k + 1), so an amount of 1 gives 0.8 * o
// and an amount of 0 leaves the base.
class ModulatorBaseTest : public EngineFixture {
protected:
    ModulatorBaseTest()
    {
        host.sampleRate = 48000.0f;
        mod.reset(make<TestModulator>("mod"));
        mod->setProcessingLevel(1);
        mod->attachToEvents(&hub);
        fx.reset(make<TestFx>("fx"));
        fx->setProcessingLevel(1);
        fx->attachToEvents(&hub);
        fx->setParameter(3, 0.8f);
    }
    ~ModulatorBaseTest() override
    {
        // Runs before the members are destroyed, so both modules are off the hub while both still
        // exist. The hub belongs to the base fixture and outlives them.
        if (mod)
            mod->detachFromEvents();
        if (fx)
            fx->detachFromEvents();
    }

    // The hub's create-link event, as scripts raise it.
    void link(Krv::KrvPlugin* target, int parameter, int output = 0, TestModulator* m = nullptr)
    {
        m = m ? m : mod.get();
        // Poco calls the subscribers inside notify(), so rows and live links can be checked as
        // soon as it returns.
        hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(m, target, parameter, output));
    }
    // One control tick of the modulator, then of the effect (its voice applies its links).
    void tick()
    {
        // The modulator goes first so that the effect applies this tick's output and not the one
        // before.
        mod->controlTick();
        fx->controlTick();
    }
    float fxValue(int index) { return fx->activeVoice(0)->getModulatedValue(index); }
    // Live links are counted on the modulator's voice, while rows are kept in getLinks(). The
    // tests compare the two because a row can exist without a live link.
    std::size_t liveLinks() { return mod->getFirstVoice()->getNumSourceLinks(); }

    std::unique_ptr<TestModulator> mod;
    std::unique_ptr<TestFx> fx;
};

TEST_F(ModulatorBaseTest, Parameters)
{
    EXPECT_EQ(mod->getNumParameters(), 7);
    EXPECT_EQ(mod->getParameterName(3), "Mod amount");
    EXPECT_EQ(mod->getParameterName(4), "Freeze");
    EXPECT_EQ(mod->getParameterName(5), "unused");
    EXPECT_EQ(mod->getParameterName(6), "unused");
    EXPECT_EQ(mod->getParameterDefault(3), 1.0f);
    EXPECT_EQ(mod->getParameterDefault(4), 0.0f);
    EXPECT_EQ(mod->getParameterDisplay(4, 1.0f), "ON");
    EXPECT_EQ(mod->getParameterDisplay(4, 0.0f), "OFF");
    // Whether Mod amount is bipolar is not fixed: it follows the modulator's depth setting.
    EXPECT_FALSE(mod->isParameterBipolar(3));
    mod->setBipolarDepth(true);
    EXPECT_TRUE(mod->isParameterBipolar(3));
    EXPECT_EQ(mod->getModulatorOutput(1), 0.0f);
    mod->setOutput(1, 0.75f);
    mod->controlTick();
    EXPECT_EQ(mod->getModulatorOutput(1), 0.75f);
}

TEST_F(ModulatorBaseTest, GlobalTargetGetsARowAndALiveLinkAtOnce)
{
    mod->setOutput(0, 0.25f);
    link(fx.get(), 3);
    ASSERT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(mod->getLinks().getTargetUid(0), "fx");
    EXPECT_EQ(mod->getLinks().getTargetParameter(0), 3);
    EXPECT_EQ(mod->getLinks().getMode(0), 0);
    EXPECT_EQ(liveLinks(), 1u);
    tick();
    // Mode 0 scales the base: 0.8 * 0.25 = 0.2.
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f * 0.25f);

    // A bipolar parameter gets an adding link.
    link(fx.get(), 4, 1);
    EXPECT_EQ(mod->getLinks().getMode(1), 1);
    EXPECT_EQ(mod->getLinks().getSourceOutput(1), 1);
}

TEST_F(ModulatorBaseTest, PerVoiceTargetGetsOnlyARow)
{
    std::unique_ptr<TestVoiceFx> perVoice(make<TestVoiceFx>("pv"));
    perVoice->attachToEvents(&hub);
    link(perVoice.get(), 3);
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(liveLinks(), 0u);
    // The local effect dies at the end of the test, before the fixture's hub, so it has to leave
    // the hub first.
    perVoice->detachFromEvents();
}

TEST_F(ModulatorBaseTest, BypassParameterLinksTheProcessor)
{
    std::unique_ptr<TestVoiceFx> perVoice(make<TestVoiceFx>("pv"));
    perVoice->attachToEvents(&hub);
    // Parameter 0 is the bypass. Unlike parameter 3 of the same effect, it gets a live link
    // although the effect is per voice.
    link(perVoice.get(), 0);
    EXPECT_EQ(liveLinks(), 1u) << "the bypass processor runs once per module";
    // The same link seen from the target's end.
    EXPECT_EQ(perVoice->getBypassProcessor()->getNumLinks(), 1u);
    perVoice->detachFromEvents();
}

TEST_F(ModulatorBaseTest, RequestsOutsideTheRangesChangeNothing)
{
    // The valid parameters run from 0 to getNumParameters() - 1 and the valid outputs here are 0
    // and 1, so these requests lie just outside on each side. A null target is ignored as well.
    link(fx.get(), -1);
    link(fx.get(), fx->getNumParameters());
    link(fx.get(), 3, 2);
    link(fx.get(), 3, -1);
    hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(mod.get(), nullptr, 3, 0));
    EXPECT_EQ(mod->getLinks().size(), 0u);
    EXPECT_EQ(liveLinks(), 0u);

    link(fx.get(), 3);
    // Row 0 is the one row there is, so 1 is the first index past the end. The next call uses the
    // largest unsigned value, which would read as -1 if it were turned into a signed index.
    hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), 1));
    hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), ~Poco::UInt64(0)));
    // The commands answer a row that does not exist with the same empty string as a valid one, so
    // row 0 has to be checked for changes.
    EXPECT_EQ(mod->executeCommand("enableModulationLink", {"5", "0"}), "");
    EXPECT_EQ(mod->executeCommand("setModulationLinkAmount", {"-1", "0.5"}), "");
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_TRUE(mod->getLinks().isEnabled(0));
    EXPECT_EQ(mod->getLinks().getAmount(0), 1.0f);
}

TEST_F(ModulatorBaseTest, RemovingARowRemovesItsLiveLink)
{
    std::unique_ptr<TestFx> other(make<TestFx>("other"));
    other->setProcessingLevel(1);
    other->attachToEvents(&hub);
    other->setParameter(3, 0.8f);
    mod->setOutput(0, 0.5f);
    // Both rows use output 0 and parameter 3, so they differ in nothing but the target. Removing
    // the first must leave the second at 0.8 * 0.5 = 0.4.
    link(fx.get(), 3);
    link(other.get(), 3);
    tick();
    // tick() knows nothing of this effect, so it is ticked by hand.
    other->controlTick();
    EXPECT_FLOAT_EQ(other->activeVoice(0)->getModulatedValue(3), 0.4f);

    std::vector<Poco::UInt64> removed;
    struct Log {
        std::vector<Poco::UInt64>* out;
        void on(const void*, const Krv::PluginEvents::LinkIndex& r) { out->push_back(r.get<1>()); }
    } log{&removed};
    hub.linkRemoved += Poco::delegate(&log, &Log::on);
    hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), 0));
    // The log is a local object, so it must be unsubscribed before it goes out of scope.
    hub.linkRemoved -= Poco::delegate(&log, &Log::on);

    EXPECT_EQ(removed, std::vector<Poco::UInt64>{0});
    ASSERT_EQ(mod->getLinks().size(), 1u);
    // Rows close up after a removal: the row to "other" was at index 1 and is now at 0. An index
    // held from before the removal may name another row.
    EXPECT_EQ(mod->getLinks().getTargetUid(0), "other");
    EXPECT_EQ(liveLinks(), 1u);
    // Read without a tick in between: the removal itself puts the base value back.
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f) << "the removed link's target is back on its base value";
    other->controlTick();
    EXPECT_FLOAT_EQ(other->activeVoice(0)->getModulatedValue(3), 0.4f) << "the other link stays";
    other->detachFromEvents();
}

TEST_F(ModulatorBaseTest, EnableModulationLinkReturnsTheTargetToItsBase)
{
    mod->setOutput(0, 0.25f);
    link(fx.get(), 3);
    tick();
    ASSERT_FLOAT_EQ(fxValue(3), 0.2f);

    // The arguments are the row index and the flag, both as strings.
    EXPECT_EQ(mod->executeCommand("enableModulationLink", {"0", "0"}), "");
    EXPECT_FALSE(mod->getLinks().isEnabled(0));
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f) << "at once";
    tick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f);

    mod->executeCommand("enableModulationLink", {"0", "1"});
    tick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.2f);

    mod->executeCommand("setModulationLinkAmount", {"0", "0.5"});
    EXPECT_EQ(mod->getLinks().getAmount(0), 0.5f);
    tick();
    // (0.25 - 1) * 0.5 + 1 = 0.625, and 0.8 * 0.625 = 0.5.
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f * ((0.25f - 1.0f) * 0.5f + 1.0f));
}

TEST_F(ModulatorBaseTest, FreezeHoldsTheOutput)
{
    mod->setOutput(0, 0.25f);
    link(fx.get(), 3);
    tick();
    mod->setParameter(Krv::KrvModulator::kFreeze, 1.0f);
    // Set after Freeze, so the tick must not pick it up. The voice still reports 0.25 until Freeze
    // is off and another tick has run.
    mod->setOutput(0, 1.0f);
    tick();
    EXPECT_EQ(mod->voiceOutput(0), 0.25f);
    EXPECT_FLOAT_EQ(fxValue(3), 0.2f) << "the links keep working with the held value";
    mod->setParameter(Krv::KrvModulator::kModAmount, 0.5f);
    tick();
    // Mod amount enters the formula as a link's own amount does, so 0.5 again gives 0.8 * 0.625 =
    // 0.5.
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f * ((0.25f - 1.0f) * 0.5f + 1.0f)) << "Mod amount still scales";
    mod->setParameter(Krv::KrvModulator::kFreeze, 0.0f);
    tick();
    EXPECT_EQ(mod->voiceOutput(0), 1.0f);
}

TEST_F(ModulatorBaseTest, BypassedModulatorContributesNothing)
{
    mod->setOutput(0, 0.25f);
    link(fx.get(), 3);
    tick();
    // The value 0 means bypassed. The running voice is switched by hand below, while the voice
    // made at the end of the test has to start out disabled without such a call.
    mod->setParameter(Krv::KrvPlugin::kBypass, 0.0f);
    Krv::KrvModulator::ModulatorVoice* voice = mod->getFirstVoice();
    voice->setBypassed(true);
    EXPECT_EQ(voice->depth(), 0.0f);
    EXPECT_FALSE(voice->isEnabled());
    fx->controlTick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f);
    mod->setBipolarDepth(true);
    // The neutral depth depends on the setting: 0 for a unipolar depth, 0.5 (the middle) for a
    // bipolar one.
    EXPECT_EQ(voice->depth(), 0.5f);

    // A voice started while bypassed starts disabled.
    mod->recreateVoiceManager();
    // The voice is fetched again, since the pointer above belongs to the old voice manager.
    EXPECT_FALSE(mod->getFirstVoice()->isEnabled());
}

TEST_F(ModulatorBaseTest, SavedRowsWaitForFinalizeLoadState)
{
    std::unique_ptr<TestFx> b(make<TestFx>("b"));
    b->setProcessingLevel(1);
    b->attachToEvents(&hub);
    mod->setOutput(0, 0.5f);
    // The three rows differ in target, output, parameter, amount, minimum or once flag, so a value
    // restored to the wrong row would show.
    link(fx.get(), 3);
    link(b.get(), 3, 1);
    link(fx.get(), 4);
    mod->executeCommand("setModulationLinkAmount", {"1", "0.3"});
    mod->getLinks().setMin(2, 0.1f);
    mod->getLinks().setOnce(2, true);
    picojson::value saved(picojson::object_type);
    mod->write(saved);

    std::unique_ptr<TestModulator> loaded(make<TestModulator>("loaded"));
    loaded->attachToEvents(&hub);
    picojson::value state = saved;
    // The saved modulator is still on the same hub, so the copy needs a uid of its own.
    state.get<picojson::object>()["uid"] = picojson::value("loaded");
    ASSERT_TRUE(loaded->read(state));
    EXPECT_TRUE(loaded->hasPendingLinks());
    // After read() the rows are held back entirely: neither rows nor live links exist until the
    // message arrives.
    EXPECT_EQ(loaded->getLinks().size(), 0u);
    EXPECT_EQ(loaded->getFirstVoice()->getNumSourceLinks(), 0u);

    // A named array has an address of its own. A plain literal with the same text could share
    // storage with another one and spoil the check.
    static const char otherMessage[] = "FinalizeLoadState";
    loaded->handleMessage(otherMessage, nullptr);
    EXPECT_TRUE(loaded->hasPendingLinks()) << "recognised by identity only";

    loaded->handleMessage(Krv::kFinalizeLoadState, nullptr);
    EXPECT_FALSE(loaded->hasPendingLinks());
    ASSERT_EQ(loaded->getLinks().size(), 3u);
    EXPECT_EQ(loaded->getFirstVoice()->getNumSourceLinks(), 3u);
    EXPECT_EQ(loaded->getLinks().getTargetUid(1), "b");
    EXPECT_EQ(loaded->getLinks().getSourceOutput(1), 1);
    EXPECT_FLOAT_EQ(loaded->getLinks().getAmount(1), 0.3f);
    EXPECT_FLOAT_EQ(loaded->getLinks().getMin(2), 0.1f);
    EXPECT_TRUE(loaded->getLinks().isOnce(2));
    // Parameter 4 is bipolar, so its row comes back in the adding mode.
    EXPECT_EQ(loaded->getLinks().getMode(2), 1);
    loaded->detachFromEvents();
    b->detachFromEvents();
}

TEST_F(ModulatorBaseTest, RowsOfAMissingTargetGoWhenRebuilt)
{
    // Both rows are enabled and complete, so the one difference that matters is that no attached
    // module has the uid "nobody". Its row goes, and the "fx" row moves up to index 0.
    picojson::value state = parsed(R"({"uid": "m2", "processingLevel": 1,
        "links": [{"uid": "nobody", "p": 3, "k": 1.0, "e": true}, {"uid": "fx", "p": 3, "k": 1.0, "e": true}]})");
    std::unique_ptr<TestModulator> m(make<TestModulator>("m2"));
    m->attachToEvents(&hub);
    ASSERT_TRUE(m->read(state));
    m->handleMessage(Krv::kFinalizeLoadState, nullptr);
    ASSERT_EQ(m->getLinks().size(), 1u);
    EXPECT_EQ(m->getLinks().getTargetUid(0), "fx");
    m->detachFromEvents();
}

TEST_F(ModulatorBaseTest, DetachedModulatorKeepsItsRowsAtFinalizeLoadState)
{
    std::unique_ptr<TestModulator> m(make<TestModulator>("m3"));
    // Never attached to the hub, so targets cannot be looked up. Even the row to "gone" stays,
    // unlike in the attached case above. The rows also show that "k" and "e" may be left out.
    ASSERT_TRUE(m->read(parsed(R"({"uid": "m3", "links": [{"uid": "fx", "p": 3}, {"uid": "gone", "p": 4}]})")));
    m->handleMessage(Krv::kFinalizeLoadState, nullptr);
    EXPECT_FALSE(m->hasPendingLinks());
    EXPECT_EQ(m->getLinks().size(), 2u) << "no live links without a hub, and nothing lost";
}

TEST_F(ModulatorBaseTest, RowsFollowUidChangesAndRemovals)
{
    link(fx.get(), 3);
    // Raised by hand: the effect itself keeps its uid, and just the modulator's reaction is
    // tested. The removal then names the new uid, which finds the row because the rename was taken
    // over.
    hub.moduleUidChanged.notify(this, Krv::PluginEvents::UidChange("fx", "fx2"));
    EXPECT_EQ(mod->getLinks().getTargetUid(0), "fx2");
    hub.moduleRemoved.notify(this, std::string("fx2"));
    EXPECT_EQ(mod->getLinks().size(), 0u);
}

TEST_F(ModulatorBaseTest, CollectLinksAppendsMatchingRows)
{
    link(fx.get(), 3);
    link(fx.get(), 4);
    // The request carries the target's uid, the parameter and the list that each modulator appends
    // to, so the answer is read from the same object after notify().
    Krv::PluginEvents::LinkCollection request("fx", 4, std::vector<Sunfold::ModulationLinkModel>());
    hub.collectLinks.notify(this, request);
    ASSERT_EQ(request.get<2>().size(), 1u);
    EXPECT_EQ(request.get<2>()[0].source, "mod");
    EXPECT_EQ(request.get<2>()[0].parameter, 4);
    // A parameter of -1 matches every row to the target.
    Krv::PluginEvents::LinkCollection any("fx", -1, std::vector<Sunfold::ModulationLinkModel>());
    hub.collectLinks.notify(this, any);
    EXPECT_EQ(any.get<2>().size(), 2u);
}

TEST_F(ModulatorBaseTest, TwoRowsToTheSameParameterKeepTheirOwnLinks)
{
    mod->setOutput(0, 0.5f);
    link(fx.get(), 3);
    link(fx.get(), 3);
    // With amount 0 the second row's factor is (0.5 - 1) * 0 + 1 = 1, so the result shows which of
    // the two links is at work.
    mod->executeCommand("setModulationLinkAmount", {"1", "0"});
    tick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f * 0.5f) << "only the first row scales";
    // Target and parameter are the same in both rows, so they cannot tell the links apart. If the
    // wrong link went, the value would stay at 0.4.
    hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), 0));
    tick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.8f) << "the row with amount 0 stayed";
}

TEST_F(ModulatorBaseTest, PerVoiceModulatorLosesRowsWhenTheTargetLeavesLevelZero)
{
    std::unique_ptr<TestModulator> perVoice(make<TestModulator>("pvm"));
    perVoice->attachToEvents(&hub);
    ASSERT_EQ(perVoice->getProcessingLevel(), 0);
    std::unique_ptr<TestFx> target(make<TestFx>("target"));
    target->attachToEvents(&hub);
    link(target.get(), 3, 0, perVoice.get());
    link(fx.get(), 3); // the global modulator keeps its rows to the moving target's neighbour
    ASSERT_EQ(perVoice->getLinks().size(), 1u);

    // A per-voice modulator cannot drive a target that runs once for all notes, so the row itself
    // is dropped and not just its live link.
    target->setProcessingLevel(1);
    EXPECT_EQ(perVoice->getLinks().size(), 0u);
    target->setProcessingLevel(0);
    EXPECT_EQ(perVoice->getLinks().size(), 0u) << "moving back does not restore them";
    target->detachFromEvents();
    perVoice->detachFromEvents();
}

TEST_F(ModulatorBaseTest, GlobalModulatorFollowsItsTargetBetweenLevels)
{
    mod->setOutput(0, 0.25f);
    link(fx.get(), 3);
    // The opposite case to the per-voice modulator: a global one can drive targets on both levels,
    // so the row stays and just the live link goes and comes back.
    fx->setProcessingLevel(0);
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(liveLinks(), 0u) << "a per-voice target gets its links per note";
    fx->setProcessingLevel(1);
    fx->setParameter(3, 0.8f);
    EXPECT_EQ(liveLinks(), 1u);
    tick();
    EXPECT_FLOAT_EQ(fxValue(3), 0.2f);
}

TEST_F(ModulatorBaseTest, ModulatorLevelChangeKeepsRowsItCanDrive)
{
    std::unique_ptr<TestVoiceFx> perVoiceFx(make<TestVoiceFx>("pvfx"));
    perVoiceFx->attachToEvents(&hub);
    link(fx.get(), 3);
    link(perVoiceFx.get(), 3);
    link(perVoiceFx.get(), 0);
    // Of the three rows just the per-voice effect's parameter 3 survives. The bypass processor
    // runs once per module, so a modulator with one voice per note cannot drive it, even in a
    // per-voice effect.
    mod->setProcessingLevel(0);
    ASSERT_EQ(mod->getLinks().size(), 1u) << "a global target and a bypass row go";
    EXPECT_EQ(mod->getLinks().getTargetUid(0), "pvfx");
    mod->setProcessingLevel(1);
    // Going back to level 1 does not bring the dropped rows back.
    EXPECT_EQ(mod->getLinks().size(), 1u);
    perVoiceFx->detachFromEvents();
}

TEST_F(ModulatorBaseTest, LevelRequestGoesThroughTheHub)
{
    struct Log {
        std::vector<int> levels;
        void on(const void*, const Krv::PluginEvents::LevelRequest& r) { levels.push_back(r.get<1>()); }
    } log;
    hub.modulatorLevelRequest += Poco::delegate(&log, &Log::on);
    // This raises an event and changes nothing by itself. The log does not act on it, so the level
    // is still 1 at the end; moving the module is up to whoever handles the request.
    mod->requestProcessingLevel(0);
    hub.modulatorLevelRequest -= Poco::delegate(&log, &Log::on);
    EXPECT_EQ(log.levels, std::vector<int>{0});
    EXPECT_EQ(mod->getProcessingLevel(), 1);
}

TEST_F(ModulatorBaseTest, StateKeys)
{
    mod->setBipolarDepth(true);
    mod->setCustomOutputs({"A", ""});
    link(fx.get(), 3);
    picojson::value v(picojson::object_type);
    mod->write(v);
    EXPECT_TRUE(v.get("bp").get<bool>());
    EXPECT_EQ(v.get("o").get<std::int32_t>(), 0);
    EXPECT_EQ(v.get("links").get<picojson::array>().size(), 1u);
    // The empty name is kept, so each name stays at the index of its output.
    EXPECT_EQ(v.get("customOutputs").get<picojson::array>().size(), 2u);

    ASSERT_TRUE(mod->read(v));
    // The state holds a row too, but it is pending until the load is finalized, which is why the
    // count is 0 and not 1.
    EXPECT_EQ(mod->getLinks().size(), 0u) << "reading drops the old rows";
    EXPECT_EQ(liveLinks(), 0u);
    EXPECT_TRUE(mod->isBipolarDepth());
    EXPECT_EQ(mod->getCustomOutputs(), (std::vector<std::string>{"A", ""}));
}

} // namespace
} // namespace KrvTest
