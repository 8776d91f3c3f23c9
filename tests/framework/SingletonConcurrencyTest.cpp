#include <gtest/gtest.h>

#include "framework/core/Executionner.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> constructions{0};

// Takes a while to build, so that racing first calls really overlap.
struct SlowService
{
    SlowService()
    {
        constructions.fetch_add(1);
        for (int i = 0; i < 200; ++i)
            std::this_thread::yield();
        ready = 42;
    }
    int ready = 0;
};

struct OtherService
{
    int value = 7;
};

TEST(SingletonConcurrency, RacingFirstCallsMakeOneInstanceAndOneHolder)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round)
    {
        constructions = 0;
        std::latch start(kThreads);
        std::vector<SlowService*> seen(kThreads, nullptr);
        std::vector<int> readyValues(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
        {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Half the threads also make an unrelated service at the same time.
                if (t % 2)
                    Executionner<OtherService>::instance(false);
                SlowService* s = Executionner<SlowService>::instance(false);
                seen[t] = s;
                readyValues[t] = s->ready;
            });
        }
        for (auto& th : threads)
            th.join();

        ASSERT_EQ(constructions.load(), 1) << "round " << round;
        for (int t = 0; t < kThreads; ++t)
        {
            EXPECT_EQ(seen[t], seen[0]);
            EXPECT_EQ(readyValues[t], 42) << "a caller saw a half-built service";
        }
        ASSERT_EQ(registeredExecutionnerCount(), 2u);
        destroyExecutionners(nullptr);
        ASSERT_EQ(Executionner<SlowService>::instance(true), nullptr);
    }
}

TEST(SingletonConcurrency, LookingWhileAnotherThreadCreatesSeesNothingOrTheWholeObject)
{
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round)
    {
        std::latch start(2);
        std::atomic<bool> created{false};
        std::thread maker([&] {
            start.arrive_and_wait();
            Executionner<SlowService>::instance(false);
            created = true;
        });
        std::thread looker([&] {
            start.arrive_and_wait();
            bool done = false;
            while (!done)
            {
                done = created.load();
                if (SlowService* s = Executionner<SlowService>::instance(true))
                {
                    EXPECT_EQ(s->ready, 42);
                }
            }
        });
        maker.join();
        looker.join();
        destroyExecutionners(nullptr);
    }
}

} // namespace
