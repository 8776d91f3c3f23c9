#include "framework/dsp/ProcessRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace Random = Sunfold::Dsp::ProcessRandom;

// Draws from several threads at once take every step of the sequence exactly once: none is lost to
// a race and none is handed out twice.
TEST(ProcessRandomConcurrency, ThreadsShareOneSequenceWithoutLosingSteps)
{
    constexpr int kThreads = 4;
    constexpr int kDraws = 20000;
    Random::reseed();
    std::vector<std::vector<std::uint32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            drawn[static_cast<std::size_t>(t)].reserve(kDraws);
            for (int i = 0; i < kDraws; ++i)
                drawn[static_cast<std::size_t>(t)].push_back(Random::next());
        });
    }
    for (std::thread& t : threads)
        t.join();

    std::vector<std::uint32_t> expected;
    std::uint32_t x = Random::kSeed;
    for (int i = 0; i < kThreads * kDraws; ++i)
        expected.push_back(x = Random::step(x));
    EXPECT_EQ(Random::current(), expected.back());

    std::vector<std::uint32_t> all;
    for (const auto& d : drawn)
        all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}
