// The clavinet's voice storage comes from the process's pool: an instrument gives its block back
// only when it is destroyed, the next instrument at that rate takes it without making one, and an
// instrument still sounding keeps its own block while a new one plays (as after a preset load).
// Each test plays at a rate of its own, so the pool's blocks of other tests do not count.

#include "EffectDriver.h"

#include "framework/pool/MemoryHeadroom.h"
#include "plugin/clavinet/MyVsti.h"
#include "plugin/clavinet/VoiceStoragePool.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using PluginTest::EffectDriver;

std::unique_ptr<EffectDriver> startedClavinet(float rate)
{
    auto driver = std::make_unique<EffectDriver>((new MyVsti(&PluginTest::recordingHost))->getAeffect());
    driver->start(rate);
    return driver;
}

void expectSameBits(const std::vector<float>& actual, const std::vector<float>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(actual[i]), std::bit_cast<std::uint32_t>(expected[i]))
            << "first difference at frame " << i;
}

TEST(ClavinetStorage, ADestroyedInstrumentsBlockServesTheNextOneWithoutMakingAnother)
{
    constexpr float kRate = 46001;
    const std::size_t floats = MyVsti::storageFloats(kRate);
    const std::size_t before = VoiceStoragePool::blocksMade();

    auto first = startedClavinet(kRate);
    EXPECT_EQ(VoiceStoragePool::blocksMade(), before + 1);
    first->noteOn(40);
    first->render(4096);
    first->close();
    EXPECT_EQ(VoiceStoragePool::freeBlocks(floats), 1);

    for (int restore = 0; restore < 10; ++restore) {
        auto next = startedClavinet(kRate);
        next->noteOn(40 + restore);
        next->render(2048);
        next->close();
    }
    EXPECT_EQ(VoiceStoragePool::blocksMade(), before + 1) << "ten more instruments, one after the other, made blocks";
    EXPECT_EQ(VoiceStoragePool::freeBlocks(floats), 1);
}

// A preset load leaves the old instrument fading out while the new one plays: the new one must not
// take the old one's strings, so the old one sounds exactly as it does alone.
TEST(ClavinetStorage, AnInstrumentFadingOutKeepsItsStorageWhileANewOnePlays)
{
    constexpr float kRate = 46002;
    const auto playChord = [](EffectDriver& d) {
        for (int n = 0; n < 12; ++n)
            d.noteOn(static_cast<std::uint8_t>(28 + 5 * n), 110);
    };

    auto alone = startedClavinet(kRate);
    playChord(*alone);
    alone->render(48000);
    const std::vector<float> expected = alone->left;
    alone->close();

    const std::size_t before = VoiceStoragePool::blocksMade();
    auto old = startedClavinet(kRate); // takes the block the first one gave back
    playChord(*old);
    old->render(8192);
    auto fresh = startedClavinet(kRate);
    EXPECT_EQ(VoiceStoragePool::blocksMade(), before + 1) << "the new instrument took storage still in use";
    for (int n = 0; n < 40; ++n)
        fresh->noteOn(static_cast<std::uint8_t>(20 + 2 * n), 127);
    while (old->left.size() < expected.size()) {
        fresh->process(512);
        old->process(512);
    }
    old->left.resize(expected.size());
    expectSameBits(old->left, expected);
    old->close();
    fresh->close();
}

TEST(ClavinetStorage, ARateThatNeedsMoreTakesALargerBlockAndGivesTheSmallerOneBack)
{
    constexpr float kLow = 44103, kHigh = 96003;
    auto driver = startedClavinet(kLow);
    EXPECT_EQ(VoiceStoragePool::freeBlocks(MyVsti::storageFloats(kLow)), 0);
    driver->dispatch(effSetSampleRate, 0, 0, nullptr, kHigh);
    EXPECT_EQ(VoiceStoragePool::freeBlocks(MyVsti::storageFloats(kLow)), 1);
    driver->noteOn(0);
    driver->render(96003);
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
    EXPECT_GT(PluginTest::peak(driver->left, 0, driver->left.size()), 0.001f);
    driver->close();
    EXPECT_EQ(VoiceStoragePool::freeBlocks(MyVsti::storageFloats(kHigh)), 1);
}

} // namespace

namespace {

// The free blocks are memory a refusal gets back: where memory is refused, what the pool keeps for
// the next instrument (a block of a rate an oversampling left) is let go of, and the next
// instrument at that rate makes its block again.
TEST(ClavinetStorage, TheFreeBlocksGoWhereMemoryIsRefused)
{
    constexpr float kRate = 46003;
    const std::size_t floats = MyVsti::storageFloats(kRate);
    startedClavinet(kRate)->close();
    ASSERT_EQ(VoiceStoragePool::freeBlocks(floats), 1);

    Sunfold::MemoryHeadroom::releaseKept();
    EXPECT_EQ(VoiceStoragePool::freeBlocks(floats), 0);
    const std::size_t before = VoiceStoragePool::blocksMade();
    auto next = startedClavinet(kRate);
    EXPECT_EQ(VoiceStoragePool::blocksMade(), before + 1);
    next->noteOn(40);
    next->render(2048);
    EXPECT_GT(PluginTest::peak(next->left, 0, next->left.size()), 0.01f);
}

} // namespace

namespace {

// The page faults of the calling thread so far.
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// A new block is resident before any audio thread touches it, and its first touch is not the
// taking thread's work: a machine busy elsewhere stretches a page fault's processor time, which a
// script hook that switches the oversampling (and so takes a block) is counted.
TEST(ClavinetStorage, ANewBlockIsResidentAndTheTakingThreadFaultsInNoneOfIt)
{
    const std::size_t floats = MyVsti::storageFloats(44099);
    // No free block to take: a new one is made.
    Sunfold::MemoryHeadroom::releaseKept();
    const std::size_t made = VoiceStoragePool::blocksMade();
    const long before = threadPageFaults();
    VoiceStoragePool::Block block = VoiceStoragePool::take(floats);
    const long faults = threadPageFaults() - before;
    ASSERT_TRUE(block);
    EXPECT_EQ(VoiceStoragePool::blocksMade(), made + 1);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = (floats * sizeof(float) + page - 1) / page;
    ASSERT_GT(pages, 1000u);
    // The thread that touched it is made from here: its stack and descriptor are a few pages.
    EXPECT_LT(faults, static_cast<long>(pages / 20)) << "of " << pages << " pages";
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(block.get(), pages * page, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0)
        << "pages not resident";
}

} // namespace
