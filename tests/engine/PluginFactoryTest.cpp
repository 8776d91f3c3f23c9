/*
 * Checks how modules are made from their type ids and how the descriptor table describes them. A
 * factory exists for each module kind; it turns an id into a new object that enters the given
 * registry under its uid and belongs to the caller. The factories are process-wide, so the
 * teardown test has to register its module again before it can create one. The descriptor tests
 * need no fixture, as they only read the table.
 */
#include "EngineFixture.h"

#include "engine/factory/ModuleDescriptors.h"
#include "framework/core/Executionner.h"

#include <memory>
#include <set>
#include <string>

namespace KrvTest {
namespace {

using EffectFactory = Krv::ModulePluginFactory<Krv::KrvEffect>;

// Makes a different class from the one registered under kGain, so a cast to TestGain shows which
// creator was used.
Krv::KrvEffect* createOther(Sunfold::InternalPluginRegistry* registry, std::string uid)
{
    return new TestFx(registry, uid);
}

class PluginFactoryTest : public EngineFixture {};

TEST_F(PluginFactoryTest, CreatesByIdUnattachedAtLevelZero)
{
    std::unique_ptr<Krv::KrvEffect> gain(EffectFactory::instance()->createPlugin(&registry, kGain, "g1"));
    ASSERT_NE(gain, nullptr);
    EXPECT_NE(dynamic_cast<TestGain*>(gain.get()), nullptr);
    EXPECT_EQ(gain->getUid(), "g1");
    EXPECT_EQ(registry.find("g1"), gain.get());
    // Creation stops short of connecting the module: attaching it and giving it a processing level
    // are left to the caller.
    EXPECT_FALSE(gain->isAttached());
    EXPECT_EQ(gain->getProcessingLevel(), 0);
    EXPECT_EQ(gain->getPluginKey(), kGain);
    EXPECT_EQ(gain->getPluginName(), "Test Gain");

    std::unique_ptr<Krv::KrvEffect> fresh(EffectFactory::instance()->createPlugin(&registry, kGain, ""));
    ASSERT_NE(fresh, nullptr);
    EXPECT_FALSE(fresh->getUid().empty()) << "a new time-stamp uid";
    EXPECT_NE(fresh->getUid(), "g1");
}

TEST_F(PluginFactoryTest, UnknownIdGivesNull)
{
    EXPECT_EQ(EffectFactory::instance()->createPlugin(&registry, "@NoSuchEffect", "x"), nullptr);
    EXPECT_EQ(EffectFactory::instance()->createPlugin(&registry, "lLFO", "x"), nullptr) << "another kind";
    // The same id that works in the effect factory is unknown here, because ids are looked up per
    // module kind.
    EXPECT_EQ(Krv::ModulePluginFactory<Krv::KrvMidiPlayer>::instance()->createPlugin(&registry, kGain, "x"), nullptr);
    // A failed creation leaves no entry behind under the uid it was given.
    EXPECT_TRUE(registry.empty());
}

TEST_F(PluginFactoryTest, FirstRegistrationStays)
{
    // The id is already taken, so registerClass returns false and the first creator stays in
    // place.
    EXPECT_FALSE(Krv::ModuleFactory<Krv::KrvEffect>::instance()->registerClass(
        kGain, &createOther, *testDescriptor(kGain)));
    std::unique_ptr<Krv::KrvEffect> gain(EffectFactory::instance()->createPlugin(&registry, kGain, "g"));
    EXPECT_NE(dynamic_cast<TestGain*>(gain.get()), nullptr);
    const Krv::KrvPluginInfo& info = Krv::ModuleFactory<Krv::KrvEffect>::instance()->getInfo(kGain);
    EXPECT_EQ(info.name, "Test Gain");
    EXPECT_EQ(info.flags, 62);
    EXPECT_EQ(Krv::ModuleFactory<Krv::KrvEffect>::instance()->getInfo("@None").id, "");
}

TEST_F(PluginFactoryTest, RegistrationsComeBackAfterTeardown)
{
    // Proves the factory exists beforehand, so the null below is the result of the teardown.
    ASSERT_NE(Krv::PluginFactory::instance(), nullptr);
    // The last plug-in instance goes: every process-wide service with it.
    destroyExecutionners(nullptr);
    // Passing true only asks for the existing object; without it, instance() builds a new one,
    // which would hide the teardown.
    EXPECT_EQ(Krv::PluginFactory::instance(true), nullptr);
    EXPECT_EQ(Krv::ModuleFactory<Krv::KrvEffect>::instance(true), nullptr);
    EXPECT_EQ(EffectFactory::instance()->createPlugin(&registry, kGain, "x"), nullptr) << "empty again";

    // A new instance registers again.
    Krv::PluginFactory::instance();
    // The extra parentheses keep the preprocessor from splitting the template arguments at their
    // commas.
    ASSERT_TRUE((registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kGain>()));
    std::unique_ptr<Krv::KrvEffect> gain(EffectFactory::instance()->createPlugin(&registry, kGain, "x"));
    EXPECT_NE(gain, nullptr);
}

// A module is saved under its type id and made again from it: each id names exactly one row, the
// row its lookup finds.
TEST(ModuleDescriptors, EveryTypeIdNamesOneRow)
{
    std::set<std::string> ids;
    for (const Krv::KrvPluginInfo& row : Krv::moduleDescriptors()) {
        EXPECT_FALSE(row.id.empty());
        // insert().second is false when the id is already in the set, which exposes a duplicate
        // row.
        EXPECT_TRUE(ids.insert(row.id).second) << row.id << " has two rows";
        // Addresses are compared, not contents, so the loop must take rows by reference; a copy
        // would never match.
        EXPECT_EQ(Krv::findModuleDescriptor(row.id), &row) << row.id;
    }
    EXPECT_EQ(Krv::findModuleDescriptor("@Nothing"), nullptr);
}

// The flags the engine reads, on rows whose behaviour depends on them.
TEST(ModuleDescriptors, TheReadFlagsSitWhereTheModulesNeedThem)
{
    using Info = Krv::KrvPluginInfo;
    // The two flags do not exclude each other: the chorus can run globally as well as per voice.
    EXPECT_TRUE(Krv::findModuleDescriptor("@Chorus")->has(Info::kGlobal));
    EXPECT_TRUE(Krv::findModuleDescriptor("@Chorus")->has(Info::kPerVoice));
    EXPECT_FALSE(Krv::findModuleDescriptor("@OVERB")->has(Info::kPerVoice)) << "the reverb runs once per layer";
    EXPECT_TRUE(Krv::findModuleDescriptor("@FxBus")->has(Info::kBus));
    EXPECT_TRUE(Krv::findModuleDescriptor("nCC")->has(Info::kMidiControllers));
    EXPECT_FALSE(Krv::findModuleDescriptor("@ADSR")->has(Info::kBus));
}

} // namespace
} // namespace KrvTest
