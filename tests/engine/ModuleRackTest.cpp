/*
 * Builds effect, modulator and oscillator racks on one module registry and checks how they create,
 * find, move, remove, write and read modules. A module is made from its key and uid, joins the end
 * of a rack and is attached if the rack has a hub; from then on it is reached by uid or through
 * calls on the whole rack. The two effect racks count the changes they announce, so a test can
 * tell which operations report themselves. Racks start without a hub, so tests that need attached
 * modules or stored parameter values set one first.
 */
#include "EngineFixture.h"

#include "engine/rack/EffectsStack.h"
#include "engine/rack/ModulatorsStack.h"
#include "engine/rack/OscsStack.h"
#include "framework/json/JsonWriter.h"

#include <memory>

namespace KrvTest {
namespace {

// Counts the changes of its list.
template <class Base>
class CountingRack : public Base {
public:
    using Base::Base;
    int changes = 0;
    void racksChanged() override { ++changes; }
};

class ModuleRackTest : public EngineFixture {
protected:
    // Empties the racks while the base fixture, with the registry and the hub, still exists: base
    // members are destroyed only after this body has run.
    ~ModuleRackTest() override
    {
        effects.clear(true, 0);
        other.clear(true, 0);
        modulators.clear(true, 0);
        oscs.clear(true, 0);
    }

    std::vector<std::string> uids(const Sunfold::InternalPluginRack<Krv::KrvEffect>& rack)
    {
        std::vector<std::string> out;
        rack.collectUids(out);
        return out;
    }

    // Two racks of the same kind, so that modules can be moved or copied from one to the other.
    CountingRack<Krv::EffectsStack> effects{&registry, nullptr};
    CountingRack<Krv::EffectsStack> other{&registry, nullptr};
    Krv::ModulatorsStack modulators{&registry, nullptr};
    Krv::OscsStack oscs{&registry, nullptr};
};

TEST_F(ModuleRackTest, CreateAndAddNamesPlacesAndAttaches)
{
    effects.setEvents(&hub);
    Krv::KrvEffect* chorus = effects.createAndAdd(kChorus, "c1");
    ASSERT_NE(chorus, nullptr);
    EXPECT_EQ(chorus->getInstanceName(), "Test Chorus");
    EXPECT_EQ(chorus->getProcessingLevel(), 1) << "its flags have the global bit";
    EXPECT_TRUE(chorus->isAttached());
    EXPECT_EQ(effects.changes, 1);
    // An unknown key gives null and leaves the rack as it was.
    EXPECT_EQ(effects.createAndAdd("@Nope", "x"), nullptr);
    EXPECT_EQ(effects.size(), 1u);

    Krv::KrvEffect* perVoice = effects.createAndAdd(kTestVoiceFx, "v1");
    EXPECT_EQ(perVoice->getProcessingLevel(), 0);
    Krv::KrvOsc* osc = oscs.createAndAdd(kSampler, "o1");
    ASSERT_NE(osc, nullptr);
    EXPECT_EQ(osc->getProcessingLevel(), 0) << "oscillators never run globally";
    EXPECT_FALSE(osc->isAttached()) << "the rack has no hub";
    EXPECT_NE(modulators.createAndAdd(kLfo, "l1"), nullptr);

    EXPECT_EQ(effects.findByUid("v1"), perVoice);
    EXPECT_EQ(effects.findByInstanceName("Test Chorus"), chorus);
    EXPECT_EQ(effects.findByUid("zz"), nullptr);
    std::string references;
    int count = 0;
    // The string and the count are handed from rack to rack, so the second call continues the
    // list: "[c1],[v1]" grows to "[c1],[v1],[o1]".
    effects.appendReferences(references, count);
    oscs.appendReferences(references, count);
    EXPECT_EQ(references, "[c1],[v1],[o1]");
}

TEST_F(ModuleRackTest, EffectsWriteUnderAAndReadBareArrays)
{
    // Modules keep parameter values from their first attach on.
    effects.setEvents(&hub);
    other.setEvents(&hub);
    effects.createAndAdd(kGain, "g1")->setParameter(3, 0.6f);
    effects.createAndAdd(kChorus, "c1");
    picojson::value written;
    effects.write(written);
    ASSERT_TRUE(written.is<picojson::object>());
    const picojson::value& list = written.get("a");
    ASSERT_TRUE(list.is<picojson::array>());
    ASSERT_EQ(list.get<picojson::array>().size(), 2u);
    EXPECT_EQ(list.get(0).get("path").get<std::string>(), "@TestGain");
    EXPECT_EQ(list.get(1).get("uid").get<std::string>(), "c1");
    const std::string text = Sunfold::toJsonText(written);

    // The bare array gives the same rack.
    ASSERT_TRUE(other.read(list));
    EXPECT_EQ(uids(other), (std::vector<std::string>{"g1", "c1"}));
    other.clear(true, 0);
    ASSERT_TRUE(other.read(written));
    picojson::value again;
    other.write(again);
    // Comparing the text covers the order of the modules and all that was written for them, not
    // just their uids.
    EXPECT_EQ(Sunfold::toJsonText(again), text);
    EXPECT_FLOAT_EQ(other.findByUid("g1")->getParameter(3), 0.6f);
    // The first read clears the still empty rack, the test clears it, and the second read clears
    // it again: 1 + 1 + 1.
    EXPECT_EQ(other.changes, 3) << "one per clear; the appended modules announce nothing";

    // An object without "a" and a plain number are refused before the rack is cleared, so both
    // modules survive.
    EXPECT_FALSE(other.read(parsed(R"({"b": []})")));
    EXPECT_FALSE(other.read(parsed("3")));
    EXPECT_EQ(other.size(), 2u) << "refused values change nothing";
}

TEST_F(ModuleRackTest, ReadSkipsElementsThatCannotBeModules)
{
    effects.createAndAdd(kGain, "old1");
    effects.createAndAdd(kGain, "old2");
    effects.createAndAdd(kGain, "old3");
    // Only the first of the five elements becomes a module: the second has no path, the third an
    // unknown key, the fourth no uid, and 7 is no object. The read still succeeds because the
    // value itself is an array.
    ASSERT_TRUE(effects.read(parsed(R"([
        {"path": "@TestGain", "uid": "g1"},
        {"uid": "nopath"},
        {"path": "@NotRegistered", "uid": "n1"},
        {"path": "@TestGain"},
        7
    ])")));
    EXPECT_EQ(uids(effects), std::vector<std::string>{"g1"});
    EXPECT_EQ(registry.find("old1"), nullptr) << "the old modules were released";
    // The registry lists living modules across racks, so a size of 1 rules out leftovers of the
    // old rack as well as of the skipped elements.
    EXPECT_EQ(registry.size(), 1u) << "the refused module was destroyed";
}

TEST_F(ModuleRackTest, ProcessInPlaceChainsTheActiveEffects)
{
    effects.setEvents(&hub);
    float left[4] = {}, right[4] = {};
    float* buffers[] = {left, right};
    // The last argument says that the input is silent, and the answer says whether the buffers now
    // hold sound. An empty rack passes the state of its input on: silence gives false, sound gives
    // true.
    EXPECT_FALSE(effects.processInPlace(buffers, 0, 4, true)) << "no effect, silence in";
    EXPECT_TRUE(effects.processInPlace(buffers, 0, 4, false));

    // Global effects render their one voice, which adds its parameter 3 to the input.
    Krv::KrvEffect* a = effects.createAndAdd(kTestFx, "a");
    Krv::KrvEffect* b = effects.createAndAdd(kTestFx, "b");
    // Parameter 0 at 0 bypasses an effect.
    a->setParameter(0, 0.0f);
    b->setParameter(0, 0.0f);
    EXPECT_FALSE(effects.processInPlace(buffers, 0, 4, true)) << "every effect bypassed";
    EXPECT_EQ(left[0], 0.0f) << "buffers untouched";

    b->setParameter(0, 1.0f);
    b->setParameter(3, 0.5f);
    // Starts at frame 1 and covers 2 frames, so only indexes 1 and 2 change, from 0 to 0 + 0.5.
    // Frames 0 and 3 show that the range is kept.
    EXPECT_TRUE(effects.processInPlace(buffers, 1, 2, true));
    EXPECT_EQ(left[0], 0.0f);
    EXPECT_FLOAT_EQ(left[1], 0.5f);
    EXPECT_FLOAT_EQ(right[2], 0.5f) << "the one-channel voice is copied to the second channel";
    EXPECT_EQ(left[3], 0.0f);
}

TEST_F(ModuleRackTest, MoveKeepsTheModuleAttached)
{
    effects.setEvents(&hub);
    Krv::KrvEffect* a = effects.createAndAdd(kGain, "a");
    effects.createAndAdd(kGain, "b");
    // This rack has no hub, so "a" can only stay attached below if the move leaves its connection
    // alone.
    other.createAndAdd(kGain, "c");
    // Creating modules has already counted as changes; from here on only the moves count.
    effects.changes = other.changes = 0;

    EXPECT_EQ(effects.moveByUid("a", other), a);
    EXPECT_EQ(uids(effects), std::vector<std::string>{"b"});
    EXPECT_EQ(uids(other), (std::vector<std::string>{"c", "a"}));
    EXPECT_TRUE(a->isAttached());
    EXPECT_EQ(effects.changes, 1);
    EXPECT_EQ(other.changes, 1);
    EXPECT_EQ(effects.moveByUid("zz", other), nullptr);
    EXPECT_EQ(other.size(), 2u);
}

TEST_F(ModuleRackTest, RemoveWithOrWithoutDestroying)
{
    effects.setEvents(&hub);
    Krv::KrvEffect* kept = effects.createAndAdd(kGain, "kept");
    effects.createAndAdd(kGain, "gone");
    EXPECT_TRUE(effects.removeByUid("kept", false));
    EXPECT_TRUE(kept->isAttached());
    EXPECT_EQ(registry.find("kept"), kept) << "alive";
    EXPECT_TRUE(effects.removeByUid("gone", true));
    EXPECT_EQ(registry.find("gone"), nullptr);
    EXPECT_FALSE(effects.removeByUid("gone", true));
    EXPECT_EQ(effects.size(), 0u);
    // Removed without being destroyed, the module now belongs to the test, which has to detach and
    // delete it. Clearing the rack in the fixture no longer reaches it.
    kept->detachFromEvents();
    delete kept;
}

TEST_F(ModuleRackTest, SubVoicesStartOnEveryModuleButBypassedOnes)
{
    effects.setEvents(&hub);
    Krv::KrvEffect* a = effects.createAndAdd(kTestVoiceFx, "a");
    Krv::KrvEffect* b = effects.createAndAdd(kTestVoiceFx, "b");
    b->setParameter(0, 0.0f);
    std::vector<Sunfold::IVoice*> voices;
    voices.reserve(4);
    effects.startSubVoices(60, 100, 0, nullptr, voices);
    // Two modules give one voice, because "b" is bypassed; the provider tells which module the
    // voice came from.
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0]->provider, a);
    EXPECT_EQ(voices[0]->note, 60);
}

TEST_F(ModuleRackTest, AttachDetachTickAndNotifyEveryModule)
{
    Krv::KrvEffect* a = effects.createAndAdd(kTestFx, "a");
    Krv::KrvEffect* b = effects.createAndAdd(kTestFx, "b");
    EXPECT_FALSE(a->isAttached());
    // The modules were created while the rack had no hub. attachAll connects them afterwards and
    // also stores the hub in the rack, and detachAll undoes both.
    effects.attachAll(&hub);
    EXPECT_TRUE(a->isAttached());
    EXPECT_TRUE(b->isAttached());
    EXPECT_EQ(effects.getEvents(), &hub);
    effects.tickAll();
    effects.notifyAll(1);
    effects.detachAll();
    EXPECT_FALSE(a->isAttached());
    EXPECT_EQ(effects.getEvents(), nullptr);
}

} // namespace
} // namespace KrvTest
