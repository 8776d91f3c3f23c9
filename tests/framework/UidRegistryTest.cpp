// The modules' uid registry: its entries, and lookups that never wait for its writers, so that the
// audio thread may look up a host parameter's targets while the main thread registers modules.
#include "framework/module/UidRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Module {
    std::string uid;
};

using Registry = Sunfold::UidRegistry<Module>;

// A second module with a clashing uid is never registered, and leaving the registry does not take
// the first module's entry with it.
TEST(UidRegistry, TheFirstOwnerOfAKeyKeepsItUntilItLeaves)
{
    Registry registry;
    Module owner{"env"}, clash{"env"};
    EXPECT_TRUE(registry.add("env", &owner));
    EXPECT_FALSE(registry.add("env", &clash));
    EXPECT_FALSE(registry.remove("env", &clash));
    EXPECT_EQ(registry.find("env"), &owner);
    EXPECT_TRUE(registry.remove("env", &owner));
    EXPECT_FALSE(registry.contains("env"));
    EXPECT_FALSE(registry.remove("env", &owner));
    EXPECT_TRUE(registry.add("env", &clash));
    EXPECT_TRUE(registry.remove("env"));
    EXPECT_TRUE(registry.empty());
}

TEST(UidRegistry, AWalkGoesInKeyOrderAndMayLookUp)
{
    Registry registry;
    Module c{"c"}, a{"a"}, b{"b"};
    for (Module* m : {&c, &a, &b})
        registry.add(m->uid, m);
    std::vector<std::string> keys;
    registry.forEach([&](const std::string& key, Module* m) {
        keys.push_back(key);
        EXPECT_EQ(registry.find(key), m);
    });
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(registry.size(), 3u);
}

// A writer that holds the registry (a walk on the main thread) does not hold up a lookup: the walk
// below waits for lookups made on another thread, which a lookup taking the writers' lock would
// never finish.
TEST(UidRegistry, ALookupDoesNotWaitForAWriter)
{
    Registry registry;
    Module osc{"osc"};
    registry.add("osc", &osc);
    std::promise<void> walking;
    std::future<bool> lookups;
    registry.forEach([&](const std::string&, Module*) {
        lookups = std::async(std::launch::async, [&registry, &osc] {
            bool found = true;
            for (int i = 0; i < 1000; ++i)
                found = found && registry.find("osc") == &osc && registry.find("lfo") == nullptr;
            return found;
        });
        ASSERT_EQ(lookups.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a lookup waited";
    });
    EXPECT_TRUE(lookups.get());
}

// Lookups on one thread while another adds and removes modules: a module always there is always
// found, one that comes and goes is found or not, never anything else (ThreadSanitizer and
// AddressSanitizer watch the copies the writers retire).
TEST(UidRegistry, LookupsWhileModulesComeAndGo)
{
    Registry registry;
    Module stable{"stable"};
    std::vector<Module> churn(64);
    for (std::size_t i = 0; i < churn.size(); ++i)
        churn[i].uid = std::string("m").append(std::to_string(i));
    registry.add(stable.uid, &stable);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            if (registry.find("stable") != &stable)
                ++wrong;
            for (const Module& m : churn) {
                Module* found = registry.find(m.uid);
                if (found != nullptr && found != &m)
                    ++wrong;
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (Module& m : churn)
            registry.add(m.uid, &m);
        for (Module& m : churn)
            registry.remove(m.uid, &m);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(registry.size(), 1u);
}

// What a thread adds while it builds is found by that thread alone until its outermost build ends;
// a removal takes a pending entry as any other, and what others add meanwhile is found at once.
TEST(UidRegistry, ABuildKeepsItsItemsFromOtherThreadsUntilItEnds)
{
    Registry registry;
    Module made{"clav"}, gone{"gone"}, other{"other"};
    const auto foundElsewhere = [&registry](const std::string& key) {
        return std::async(std::launch::async, [&registry, key] { return registry.find(key); }).get();
    };
    {
        Registry::Build outer(&registry);
        {
            Registry::Build inner(&registry);
            ASSERT_TRUE(registry.add("clav", &made));
            ASSERT_TRUE(registry.add("gone", &gone));
        }
        EXPECT_EQ(registry.find("clav"), &made) << "the building thread finds what it builds";
        EXPECT_TRUE(registry.contains("clav"));
        EXPECT_EQ(foundElsewhere("clav"), nullptr) << "an inner build's end publishes nothing";
        EXPECT_FALSE(registry.add("clav", &other)) << "a pending entry holds its key";
        EXPECT_TRUE(registry.remove("gone", &gone));
        std::async(std::launch::async, [&] {
            Registry::Build elsewhere(&registry); // another thread's build builds nothing
            registry.add("other", &other);
        }).get();
        EXPECT_EQ(foundElsewhere("other"), &other);
        std::vector<std::string> walked;
        registry.forEach([&walked](const std::string& key, Module*) { walked.push_back(key); });
        EXPECT_EQ(walked, (std::vector<std::string>{"clav", "other"}));
    }
    EXPECT_EQ(foundElsewhere("clav"), &made);
    EXPECT_EQ(foundElsewhere("gone"), nullptr);
}

// A thread that finds the key while another builds under it reads either nothing or the whole
// item, never one still being made (ThreadSanitizer watches the item's fields).
TEST(UidRegistry, ALookupNeverMeetsAnItemBeingBuilt)
{
    struct Built {
        std::string uid = "clav";
        int parts = 0;
    };
    Sunfold::UidRegistry<Built> registry;
    std::atomic<bool> stop{false};
    std::atomic<int> seenHalfMade{0};
    std::thread reader([&] {
        while (!stop.load(std::memory_order_relaxed))
            if (const Built* b = registry.find("clav"); b != nullptr && b->parts != 3)
                ++seenHalfMade;
    });
    // Each item outlives the reader (an instrument's lock keeps a module the audio thread found).
    std::vector<std::unique_ptr<Built>> items;
    for (int round = 0; round < 300; ++round) {
        Built* item = items.emplace_back(std::make_unique<Built>()).get();
        {
            Sunfold::UidRegistry<Built>::Build build(&registry);
            registry.add(item->uid, item);
            for (int part = 0; part < 3; ++part)
                ++item->parts;
        }
        registry.remove(item->uid, item);
    }
    stop = true;
    reader.join();
    EXPECT_EQ(seenHalfMade.load(), 0);
}

} // namespace
