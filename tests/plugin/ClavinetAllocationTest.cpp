// The audio path allocates and frees nothing: bursts of notes (with stealing, retriggers,
// release clicks, pedal, bend, voices ending and blocks silent while a rate change holds the
// voices) counted by a replaced global operator new. And it
// touches no memory for the first time: a 64-note chord right after the host opened and resumed
// the instrument takes no page fault on the audio thread.

#include "EffectDriver.h"

#include "plugin/clavinet/MyVsti.h"
#include "support/AllocationCounter.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

using namespace KrvTest;

namespace {

TEST(ClavinetAllocation, CounterSeesAllocations)
{
    static int* volatile sink; // keeps the compiler from leaving the pair out
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    sink = new int(1);
    delete sink;
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 1);
    EXPECT_EQ(AllocationCounter::deallocations(), 1);
}

// The sanitizers map their shadow memory and fake stacks on their own schedule, so a page fault
// under them says nothing about the instrument.
#if KRV_TEST_ASAN || KRV_TEST_TSAN
constexpr bool kFaultsSayAnything = false;
#else
constexpr bool kFaultsSayAnything = true;
#endif

// Page faults of the calling thread so far (the first touch of a page is a minor fault).
long threadPageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

TEST(ClavinetAllocation, FaultCounterSeesFirstTouches)
{
    constexpr std::size_t kBytes = 4 << 20; // served by a fresh mapping, untouched
    auto* memory = static_cast<char*>(std::malloc(kBytes));
    ASSERT_NE(memory, nullptr);
    const long before = threadPageFaults();
    for (std::size_t i = 0; i < kBytes; i += 4096)
        memory[i] = 1;
    EXPECT_GT(threadPageFaults() - before, 16);
    std::free(memory);
}

TEST(ClavinetAllocation, ChordAfterOpenAllocatesNothingAndTouchesNoNewPage)
{
    auto* synth = new MyVsti(&PluginTest::recordingHost);
    AEffect* e = synth->getAeffect();
    PluginTest::EffectDriver driver(e);
    driver.start(48000, 64);
    constexpr VstInt32 kFrames = 64;
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    PluginTest::EventList chord(128);

    // A few notes first, as a host's first blocks, with the chord's envelopes and for as many
    // blocks, so that the attack's blocks and the steady ones have both run: the code and the
    // stack are the audio thread's own by then (the steady lanes' frame reaches a few bytes deeper
    // than the attack's, a new stack page about once in 500 runs). Then a short release, so they
    // are over before the chord.
    e->setParameter(e, MyVsti::kAttackTime, 0.1f);
    e->setParameter(e, MyVsti::kReleaseTime, 0.3f);
    for (int i = 0; i < 4; ++i)
        chord.add(PluginTest::midiEvent(0, 0x90, static_cast<std::uint8_t>(60 + i), 100));
    e->dispatcher(e, effProcessEvents, 0, 0, chord.get(), 0);
    for (int block = 0; block < 8; ++block)
        e->processReplacing(e, nullptr, outputs, kFrames);
    e->setParameter(e, MyVsti::kReleaseTime, 0.0f);
    chord.clear();
    chord.add(PluginTest::midiEvent(0, 0xB0, 123, 0));
    e->dispatcher(e, effProcessEvents, 0, 0, chord.get(), 0);
    for (int i = 0; i < 1000 && synth->getNumSoundingVoices() > 0; ++i)
        e->processReplacing(e, nullptr, outputs, kFrames);
    ASSERT_EQ(synth->getNumSoundingVoices(), 0);
    e->setParameter(e, MyVsti::kReleaseTime, 0.3f);

    chord.clear();
    for (int i = 0; i < 64; ++i)
        chord.add(PluginTest::midiEvent(i % 3, 0x90, static_cast<std::uint8_t>(24 + i), static_cast<std::uint8_t>(40 + i)));
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    const long before = threadPageFaults();
    e->dispatcher(e, effProcessEvents, 0, 0, chord.get(), 0);
    for (int block = 0; block < 8; ++block)
        e->processReplacing(e, nullptr, outputs, kFrames);
    const long faults = threadPageFaults() - before;
    AllocationCounter::setCounting(false);

    EXPECT_EQ(synth->getNumSoundingVoices(), 64);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
    if (kFaultsSayAnything) {
        EXPECT_EQ(faults, 0) << "the audio thread touched memory for the first time";
    }
}

TEST(ClavinetAllocation, NoteBurstsAllocateAndFreeNothingOnTheAudioPath)
{
    auto* synth = new MyVsti(&PluginTest::recordingHost);
    AEffect* e = synth->getAeffect();
    PluginTest::EffectDriver driver(e);
    driver.start(48000);
    e->setParameter(e, MyVsti::kClickLevel, 0.7f);
    e->setParameter(e, MyVsti::kWahMode, 0.6f);

    constexpr VstInt32 kFrames = 512;
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    PluginTest::EventList burst(512);
    auto add = [&burst](int offset, int status, int data1, int data2) {
        burst.add(PluginTest::midiEvent(offset, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                                        static_cast<std::uint8_t>(data2)));
    };
    int blocks = 0;

    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int round = 0; round < 24; ++round) {
        burst.clear();
        add(0, 0xB0, 64, round % 3 == 0 ? 100 : 0); // pedal down every third round
        for (int i = 0; i < 96; ++i) // more keys than voices may sound: stealing and retriggers
            add(i * 5, 0x90 | (i % 16), (round * 7 + i * 13) % 128, 1 + (i * 37) % 127);
        add(300, 0xE0, 0, (round * 11) % 128);
        for (int i = 0; i < 48; ++i) // releases start clicks
            add(480 + i % 32, 0x80, (round * 7 + i * 13) % 128, 0);
        e->dispatcher(e, effProcessEvents, 0, 0, burst.get(), 0);
        if (round % 6 == 5) {
            // A rate change holds the voices: the block is silent and keeps what its events end.
            AllocationCounter::setCounting(false); // the thread itself is the test's
            std::unique_lock<std::mutex> rateChange = synth->holdBlocks();
            std::thread([&] {
                AllocationCounter::setCounting(true);
                e->processReplacing(e, nullptr, outputs, kFrames);
                AllocationCounter::setCounting(false);
            }).join();
            AllocationCounter::setCounting(true);
        } else {
            e->processReplacing(e, nullptr, outputs, kFrames);
        }
        ++blocks;
    }
    burst.clear();
    add(0, 0xB0, 64, 0);
    add(0, 0xB0, 123, 0);
    e->dispatcher(e, effProcessEvents, 0, 0, burst.get(), 0);
    for (int i = 0; i < 48000 * 4 / kFrames; ++i) { // until every voice has ended
        e->processReplacing(e, nullptr, outputs, kFrames);
        ++blocks;
    }
    AllocationCounter::setCounting(false);

    EXPECT_EQ(AllocationCounter::allocations(), 0) << "over " << blocks << " blocks";
    EXPECT_EQ(AllocationCounter::deallocations(), 0) << "over " << blocks << " blocks";
    EXPECT_EQ(synth->getNumSoundingVoices(), 0);
    EXPECT_TRUE(PluginTest::allFinite(left));
}

} // namespace
