#include <gtest/gtest.h>

#include "framework/core/Executionner.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace
{

std::atomic<int> constructions{0};

// What a construction waits for, so that the calls of the other threads really overlap it: that
// many threads have reached the getter, and the getter was looked at that many times meanwhile.
// A fixed number of yields took most of a second per round on a loaded machine and still did
// not make sure of the overlap. The deadline only keeps a broken getter from hanging the test.
std::atomic<int> callers{0};
std::atomic<int> wantedCallers{0};
std::atomic<long> looks{0};
std::atomic<long> wantedLooks{0};

struct SlowService
{
    SlowService()
    {
        constructions.fetch_add(1);
        const long looksBefore = looks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while ((callers.load() < wantedCallers.load() || looks.load() - looksBefore < wantedLooks.load()) &&
               std::chrono::steady_clock::now() < deadline)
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
    wantedCallers = kThreads;
    wantedLooks = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        constructions = 0;
        callers = 0;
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
                callers.fetch_add(1);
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
    wantedCallers = 0;
    wantedLooks = 1000;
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
                looks.fetch_add(1);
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
