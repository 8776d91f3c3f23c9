// The modules' uid registry: its entries, and lookups that never wait for its writers, so that the
// audio thread may look up a host parameter's targets while the main thread registers modules.
#include "framework/module/UidRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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

} // namespace
