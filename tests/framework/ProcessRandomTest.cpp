/*
 * Checks the shared generator on one thread by recomputing its draws with plain 32-bit arithmetic,
 * which pins the constants, the bit mapping and the jump ahead. The state is process-wide, so each
 * test reseeds before it draws.
 */
#include "framework/dsp/ProcessRandom.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace Random = Sunfold::Dsp::ProcessRandom;

TEST(ProcessRandom, OneThreadSeesTheLinearCongruentialSequenceFromItsSeed)
{
    Random::reseed();
    EXPECT_EQ(Random::current(), 568731u);
    std::uint32_t x = 568731u;
    for (int i = 0; i < 1000; ++i) {
        x = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * 1664525u + 1013904223u) & 0xFFFFFFFFu);
        ASSERT_EQ(Random::next(), x) << i;
    }
    // The first draws pinned.
    Random::reseed();
    EXPECT_EQ(Random::next(), 568731u * 1664525u + 1013904223u);
    EXPECT_EQ(Random::current(), 568731u * 1664525u + 1013904223u);
}

TEST(ProcessRandom, DrawsMapTheHighBits)
{
    Random::reseed();
    const std::uint32_t r = Random::step(568731u);
    // The high 16 bits, 0 to 65535, become -1.0 up to 32767/32768, so 1.0 itself is out of reach.
    EXPECT_EQ(Random::nextBipolar(), (static_cast<float>(r >> 16) - 32768.0f) / 32768.0f);
    const std::uint32_t s = Random::step(r);
    EXPECT_EQ(Random::nextUnit(), static_cast<float>(s >> 16) / 65536.0f);
    for (int i = 0; i < 10000; ++i) {
        const float b = Random::nextBipolar();
        ASSERT_GE(b, -1.0f);
        ASSERT_LT(b, 1.0f);
    }
}

TEST(ProcessRandom, ADoubleStepIsTheCombinedStep)
{
    Random::reseed();
    const std::uint32_t twice = Random::advance(2);
    EXPECT_EQ(twice, Random::step(Random::step(568731u)));
    // Two steps fold into one: 389569705 is 1664525 squared and 1196435762 is 1013904223 *
    // 1664526, both modulo 2^32.
    EXPECT_EQ(twice, 568731u * 389569705u + 1196435762u);
    EXPECT_EQ(Random::current(), twice);
}
