// Run under ThreadSanitizer in CI: the link pool grows on the main thread while an audio thread
// takes and gives back links.
#include "framework/modulation/ModulationLinkPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

using Sunfold::ModulationLink;
using Sunfold::ModulationLinkPool;

// Every link taken comes back, none is lost or handed out twice while the free list is replaced
// under the taker.
TEST(ModulationLinkPoolConcurrency, GrowsWhileAnotherThreadTakesAndGivesBack)
{
    ModulationLinkPool pool;
    pool.reserve(8);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::atomic<int> duplicates{0};
    std::thread audio([&] {
        ModulationLinkPool::List list;
        std::vector<ModulationLink*> held;
        held.reserve(64);
        while (!stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 6; ++i)
                if (ModulationLink* link = pool.take(list))
                    held.push_back(link);
            for (std::size_t i = 0; i < held.size(); ++i)
                for (std::size_t j = i + 1; j < held.size(); ++j)
                    if (held[i] == held[j])
                        duplicates.fetch_add(1, std::memory_order_relaxed);
            for (ModulationLink* link : held)
                pool.giveBack(link);
            held.clear();
            rounds.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (std::size_t n = 16; n <= 4096; n += 16) {
        pool.reserve(n);
        const int seen = rounds.load();
        while (rounds.load() < seen + 1)
            std::this_thread::yield();
    }
    stop.store(true);
    audio.join();

    EXPECT_EQ(duplicates.load(), 0);
    EXPECT_EQ(pool.getCapacity(), 4096u);
    ASSERT_EQ(pool.getFreeCount(), 4096u) << "every link is back";
    ModulationLinkPool::List list;
    std::set<ModulationLink*> distinct;
    for (std::size_t i = 0; i < 4096; ++i)
        distinct.insert(pool.take(list));
    EXPECT_EQ(distinct.size(), 4096u);
    EXPECT_EQ(distinct.count(nullptr), 0u);
    EXPECT_EQ(pool.take(list), nullptr) << "no link twice in the free list";
    pool.releaseAll(list);
    EXPECT_EQ(pool.getFreeCount(), 4096u);
}

} // namespace
