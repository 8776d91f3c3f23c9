// The audio path allocates and frees nothing: bursts of notes (with stealing, retriggers,
// release clicks, pedal, bend and voices ending) counted by a replaced global operator new.

#include "EffectDriver.h"

#include "plugin/clavinet/MyVsti.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstddef>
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
        e->processReplacing(e, nullptr, outputs, kFrames);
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
