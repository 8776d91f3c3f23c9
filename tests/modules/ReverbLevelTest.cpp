// The reverb never runs per voice, also inside a layer and an FX group: a group that holds one
// refuses level 0 and stays where it is, a group that runs per voice refuses to take one in, and a
// request from a reverb in a layer leaves it in the layer's rack after the voices.
#include "engine/FxTestSupport.h"

#include "modules/fx/KrvOrtoVerb.h"

#include <Poco/Delegate.h>

#include <cmath>

#include <string>
#include <utility>
#include <vector>

namespace KrvTest {
namespace {

using Krv::KrvOrtoVerb;
using Krv::ParallelEffectChain;

// The uid "rv" is the one reverbIn() searches for, so the two must change together.
const std::string kReverbChild = "{\"path\":\"@OVERB\",\"uid\":\"rv\"}";

// Records the requests raised on the hub. It lives on the test's stack, so its delegate must be
// removed before the test returns, or the event would keep a pointer to a dead object.
struct LevelLog {
    std::vector<std::pair<std::string, int>> seen;
    void on(const void*, const Krv::PluginEvents::LevelRequest& r) { seen.emplace_back(r.get<0>(), r.get<1>()); }
};

class ReverbLevelTest : public FxFixture {
protected:
    KrvOrtoVerb* reverbIn(ParallelEffectChain* group)
    {
        // Gives null both when no child has that uid and when the child is of another type, so
        // callers check the result before using it.
        return dynamic_cast<KrvOrtoVerb*>(group->getChildEffects().findByUid("rv"));
    }
};

TEST_F(ReverbLevelTest, AGroupHoldingAReverbStaysWhereItIs)
{
    // The second child is a plain scale effect, which can run per voice (the next test does so).
    // The refusal therefore comes from the reverb beside it.
    ParallelEffectChain* group = addGroup("@ParallelChain", "g", kReverbChild + "," + scaleState("s", 0.5f));
    ASSERT_NE(group, nullptr);
    KrvOrtoVerb* reverb = reverbIn(group);
    ASSERT_NE(reverb, nullptr);
    ASSERT_EQ(group->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_FALSE(group->supportsProcessingLevel(Krv::PerVoice));

    LevelLog log;
    hub.effectLevelRequest += Poco::delegate(&log, &LevelLog::on);
    group->requestProcessingLevel(Krv::PerVoice);
    EXPECT_TRUE(log.seen.empty()) << "the group is never asked to go per voice";
    hub.effectLevelRequest -= Poco::delegate(&log, &LevelLog::on);

    // Sets the level directly instead of asking through the hub, so the group has to refuse on
    // this path as well. The capacity of 1 shows that no voices were added for polyphony, and the
    // children must not end up on another level than their group.
    group->setProcessingLevel(Krv::PerVoice);
    EXPECT_EQ(group->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_EQ(group->getVoiceManager()->getCapacity(), 1);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_EQ(reverb->getVoiceManager()->getCapacity(), 1);
    EXPECT_EQ(group->getChildEffects().findByUid("s")->getProcessingLevel(), Krv::AfterVoices);

    // A stored group state at level 0 reads as the group where it is.
    picojson::value state;
    group->write(state);
    // get() returns a reference, so this edits the written state in place; only the level differs
    // from what the group just wrote.
    state.get<picojson::object>()["processingLevel"] = picojson::value(std::int32_t(0));
    Krv::KrvInstrument::ScopedLock lock(instrument.get());
    ASSERT_TRUE(group->read(state));
    EXPECT_EQ(group->getProcessingLevel(), Krv::AfterVoices);
    // The reverb is looked up again because reading a state can replace the children, which would
    // leave the earlier pointer stale.
    ASSERT_NE(reverbIn(group), nullptr);
    EXPECT_EQ(reverbIn(group)->getProcessingLevel(), Krv::AfterVoices);
}

TEST_F(ReverbLevelTest, AGroupRunningPerVoiceDoesNotTakeAReverbIn)
{
    ParallelEffectChain* group = addGroup("@ParallelChain", "g", scaleState("s", 0.5f));
    ASSERT_NE(group, nullptr);
    // Without a reverb inside, the same kind of group does accept level 0. That is the starting
    // point for the refusal below.
    group->setProcessingLevel(Krv::PerVoice);
    ASSERT_EQ(group->getProcessingLevel(), Krv::PerVoice);

    const std::string state = "{\"path\":\"@ParallelChain\",\"uid\":\"g\",\"fxs\":{\"a\":[" + kReverbChild + "," +
                              scaleState("s2", 0.25f) + "]},\"mods\":[]}";
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        // Loading still succeeds when one child is refused: the reverb is dropped, and the scale
        // effect listed after it must still be read.
        EXPECT_TRUE(group->loadState(parsed(state)));
    }
    // (A state loaded into a placed group gets fresh uids.)
    std::vector<Krv::KrvEffect*> children;
    // The children are gathered by walking the rack and recognised by plugin key, since their
    // stored uids cannot be used here.
    group->getChildEffects().forEach([&children](Krv::KrvEffect* e) { children.push_back(e); });
    ASSERT_EQ(children.size(), 1u) << "the reverb refused";
    EXPECT_EQ(children[0]->getPluginKey(), kVoiceScale);
    EXPECT_EQ(children[0]->getProcessingLevel(), Krv::PerVoice);
    // Searches the whole instrument registry by type, so a refused reverb that stayed registered
    // outside the group would be found too. Each match adds 1.
    int reverbs = 0;
    instrument->getPluginsRegistry()->forEach([&reverbs](const std::string&, Sunfold::InternalPlugin* p) {
        reverbs += dynamic_cast<KrvOrtoVerb*>(p) != nullptr;
    });
    EXPECT_EQ(reverbs, 0) << "and gone";
    // The group keeps its own level; it does not drop to the reverb's level to make room for it.
    EXPECT_EQ(group->getProcessingLevel(), Krv::PerVoice);
}

TEST_F(ReverbLevelTest, AReverbInALayerStaysAfterTheVoices)
{
    Krv::KrvLayer* layer = addLayer("layer");
    // Asks for level 0 at creation, so the refusal is tested on the way in and again through a
    // request below.
    auto* reverb = addLayerEffect<KrvOrtoVerb>(layer, "rv", Krv::PerVoice);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices) << "level 0 refused at the start";
    EXPECT_NE(layer->getLevelOneEffects().findByUid("rv"), nullptr);

    reverb->requestProcessingLevel(Krv::PerVoice);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices);
    // Both racks are checked, because a half-finished move could leave the effect in the wrong one
    // or list it twice.
    EXPECT_NE(layer->getLevelOneEffects().findByUid("rv"), nullptr);
    EXPECT_EQ(layer->getVoiceEffects().findByUid("rv"), nullptr);
    EXPECT_EQ(reverb->getVoiceManager()->getCapacity(), 1);

    reverb->requestProcessingLevel(Krv::AfterLevel);
    EXPECT_EQ(reverb->getProcessingLevel(), Krv::AfterVoices) << "level 2 is no level the descriptor names";
}

TEST_F(ReverbLevelTest, APatchStoringReverbsAtLevelZeroReadsThemAfterTheVoices)
{
    // Level 0 is stored in each place a reverb can sit here: the instrument's own rack, a group,
    // and a layer. The group G is stored at 0 as well and must be corrected because of the reverb
    // it holds.
    const std::string patch = R"({"path": "@KrvInstrument", "uid": "U", "fxs": {"a": [
        {"path": "@OVERB", "uid": "R", "processingLevel": 0, "pluginSettings": {"inputAttenuation": -3.0}},
        {"path": "@ParallelChain", "uid": "G", "processingLevel": 0,
         "fxs": {"a": [{"path": "@OVERB", "uid": "G.R", "processingLevel": 0}]}, "mods": []}]},
      "layers": [{"path": "@KrvLayer", "uid": "L", "fxs": [{"path": "@OVERB", "uid": "L.R", "processingLevel": 0}]}]})";
    ASSERT_TRUE(instrument->fromString(patch));
    Sunfold::InternalPluginRegistry* modules = instrument->getPluginsRegistry();
    for (const char* uid : {"R", "G", "G.R", "L.R"}) {
        auto* module = dynamic_cast<Krv::KrvPlugin*>(modules->find(uid));
        ASSERT_NE(module, nullptr) << uid;
        EXPECT_EQ(module->getProcessingLevel(), Krv::AfterVoices) << uid;
        ASSERT_NE(module->getVoiceManager(), nullptr) << uid;
        EXPECT_EQ(module->getVoiceManager()->getCapacity(), 1) << uid;
    }
    auto* reverb = dynamic_cast<KrvOrtoVerb*>(modules->find("R"));
    // Correcting the level must not lose the rest of the stored state, such as this setting.
    EXPECT_EQ(reverb->getReverbSettings().getInputAttenuation(), -3.0f);
    auto* layer = dynamic_cast<Krv::KrvLayer*>(modules->find("L"));
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer->getLevelOneEffects().findByUid("L.R"), nullptr);
    EXPECT_EQ(layer->getVoiceEffects().findByUid("L.R"), nullptr);

    render(512);
    for (float x : left)
        ASSERT_TRUE(std::isfinite(x));
    // The comparison is between two written texts, not with the patch above, whose levels were
    // corrected on reading. Once corrected, reading and writing again must change nothing.
    const std::string written = instrument->toString();
    ASSERT_TRUE(instrument->fromString(written));
    EXPECT_EQ(instrument->toString(), written);
}

} // namespace
} // namespace KrvTest
