/*
 * Pins down how the registry templates treat keys and items: which entry wins a clash, what a miss
 * returns, and who may take an entry out. The registries hold plain pointers, so the expectations
 * compare addresses, and an item is told from another with the same uid by where it lives. Most
 * cases use an ordered map without locking; others swap in the defaults, a hash map or a subclass
 * that owns its items. The last case covers the variant that keeps several items per key.
 */
#include <gtest/gtest.h>

#include "framework/core/Registry.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace
{

struct Module
{
    std::string uid;
};

using ModuleRegistry = Sunfold::Registry<Module*, std::string, std::map<std::string, Module*>, Poco::NullMutex>;

TEST(Registry, AddKeepsTheFirstEntryOfAKey)
{
    ModuleRegistry registry;
    Module first{"osc"}, clash{"osc"};
    EXPECT_TRUE(registry.add("osc", &first));
    EXPECT_FALSE(registry.add("osc", &clash));
    EXPECT_EQ(registry.find("osc"), &first);
    EXPECT_EQ(registry.size(), 1u);
}

TEST(Registry, LookupOfAMissingKeyGivesNull)
{
    ModuleRegistry registry;
    EXPECT_EQ(registry.find("nothing"), nullptr);
    EXPECT_FALSE(registry.contains("nothing"));
    EXPECT_FALSE(registry.remove("nothing"));
}

// The fault this guards against: a second module with a clashing uid was never
// registered, yet leaving the registry by key would delete the first module's entry.
TEST(Registry, AClashingObjectCannotRemoveAnotherObjectsEntry)
{
    ModuleRegistry registry;
    Module owner{"env"}, clash{"env"};
    registry.add("env", &owner);
    registry.add("env", &clash);

    // The key matches but the stored pointer is &owner, so removal has to compare the item as well
    // as the key.
    EXPECT_FALSE(registry.remove("env", &clash));
    EXPECT_EQ(registry.find("env"), &owner);

    EXPECT_TRUE(registry.remove("env", &owner));
    EXPECT_EQ(registry.find("env"), nullptr);
    EXPECT_FALSE(registry.remove("env", &owner));
}

TEST(Registry, RemoveByKeyErasesWhateverIsThere)
{
    Sunfold::Registry<Module*> registry; // default: ordered, under a fast mutex
    Module m{"lfo"};
    registry.add("lfo", &m);
    EXPECT_TRUE(registry.remove("lfo"));
    EXPECT_TRUE(registry.empty());
}

TEST(Registry, WorksOverAHashMapAndNonTextKeys)
{
    Module a{"a"}, b{"b"};
    Sunfold::Registry<Module*, const void*, std::unordered_map<const void*, Module*>> byAddress;
    EXPECT_TRUE(byAddress.add(&a, &a));
    EXPECT_TRUE(byAddress.add(&b, &b));
    // The key &a is taken, so a different item under it is refused; once b is removed, a alone
    // remains and the size is 1.
    EXPECT_FALSE(byAddress.add(&a, &b));
    EXPECT_EQ(byAddress.find(&a), &a);
    EXPECT_TRUE(byAddress.remove(&b, &b));
    EXPECT_EQ(byAddress.size(), 1u);
}

TEST(Registry, ForEachVisitsEntriesInKeyOrder)
{
    ModuleRegistry registry;
    Module c{"c"}, a{"a"}, b{"b"};
    // Added as c, a, b so that insertion order would give "cab"; "abc" can only come from the
    // sorted std::map.
    registry.add("c", &c);
    registry.add("a", &a);
    registry.add("b", &b);
    std::string order;
    registry.forEach([&](const std::string& key, Module* m) {
        EXPECT_EQ(key, m->uid);
        order += key;
    });
    EXPECT_EQ(order, "abc");
}

// A subclass that owns its items, as the configuration registry does.
struct OwningRegistry : Sunfold::Registry<Module*>
{
    // The items must go here: a derived destructor's body runs before the base is destroyed, so
    // the map can still be walked. Each item has to come from new and sit under one key only, or
    // it would be deleted twice.
    ~OwningRegistry() override
    {
        forEach([](const std::string&, Module* m) { delete m; });
    }
};

TEST(Registry, OwningSubclassDeletesItsItems)
{
    auto* registry = new OwningRegistry();
    registry->add("x", new Module{"x"});
    registry->add("y", new Module{"y"});
    delete registry; // the sanitizer build reports a leak if the items survive
}

TEST(MultiRegistry, HoldsSeveralItemsPerKeyAndRemovesOnlyTheOwnersEntry)
{
    Sunfold::MultiRegistry<Module*> registry;
    Module knob1{"knob"}, knob2{"knob"}, slider{"slider"};
    EXPECT_TRUE(registry.add("knob", &knob1));
    EXPECT_TRUE(registry.add("knob", &knob2));
    EXPECT_FALSE(registry.add("knob", &knob1)) << "the same item twice under one key";
    EXPECT_TRUE(registry.add("slider", &slider));

    EXPECT_EQ(registry.findAll("knob"), (std::vector<Module*>{&knob1, &knob2}));
    EXPECT_EQ(registry.find("knob"), &knob1);

    EXPECT_TRUE(registry.remove("knob", &knob1));
    EXPECT_EQ(registry.findAll("knob"), (std::vector<Module*>{&knob2}));

    EXPECT_TRUE(registry.remove("knob"));
    EXPECT_TRUE(registry.findAll("knob").empty());
    // Three adds succeeded and both knobs are gone, which leaves the slider; the refused duplicate
    // never counted.
    EXPECT_EQ(registry.size(), 1u);
}

} // namespace
