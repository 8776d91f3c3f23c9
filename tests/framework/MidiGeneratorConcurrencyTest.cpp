// Events sent from another thread while the audio thread plays the swapped-out list never touch
// the records of that list. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include "framework/midi/MidiEventsGenerator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Sunfold;

TEST(MidiEventsGeneratorConcurrency, SendsDuringABlockLeaveThePlayedListIntact)
{
    MidiEventsGenerator gen;
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread sender([&] {
        uint32_t i = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            // Each record carries a checksum of its own bytes: b2 = (b1 * 3) & 0x7F, frame = b1.
            const uint8_t b1 = uint8_t(i & 0x7F);
            if (gen.sendMidiEvent(0x90, b1, uint8_t((b1 * 3) & 0x7F), 0, b1))
                sent.fetch_add(1, std::memory_order_relaxed);
            ++i;
            if ((i & 63) == 0)
                std::this_thread::yield();
        }
    });

    long checked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int block = 0; block < 3000 && std::chrono::steady_clock::now() < deadline; ++block) {
        VstEvents* played = gen.swapEvents();
        VstEvent** slots = played->events;
        const int n = played->numEvents;
        ASSERT_LE(n, MidiEventsGenerator::kMaxEvents);
        // Read the list twice across a pause in which the sender keeps going: nothing may change.
        uint8_t firstPass[MidiEventsGenerator::kMaxEvents];
        for (int pass = 0; pass < 2; ++pass) {
            for (int k = 0; k < n; ++k) {
                const auto* e = reinterpret_cast<const VstMidiEvent*>(slots[k]);
                const uint8_t b1 = uint8_t(e->midiData[1]);
                ASSERT_EQ(e->type, kVstMidiType);
                ASSERT_EQ(uint8_t(e->midiData[0]), 0x90);
                ASSERT_EQ(uint8_t(e->midiData[2]), uint8_t((b1 * 3) & 0x7F));
                ASSERT_EQ(e->deltaFrames, b1);
                if (pass == 0)
                    firstPass[k] = b1;
                else
                    ASSERT_EQ(b1, firstPass[k]) << "record " << k << " was overwritten during the block";
                ++checked;
            }
            for (int spin = 0; spin < 20; ++spin)
                std::this_thread::yield();
        }
        ASSERT_EQ(played->numEvents, n);
    }
    stop = true;
    sender.join();
    EXPECT_GT(sent.load(), 0);
    EXPECT_GT(checked, 0);
}

// With a carry, events sent from another thread while the audio thread swaps arrive in the order
// they were sent, each at most once: those that waited come before those sent after them.
TEST(MidiEventsGeneratorConcurrency, AWaitingEventKeepsItsPlaceAgainstLaterSends)
{
    MidiEventsGenerator gen(1024);
    constexpr int kSends = 60000;
    std::atomic<bool> done{false};
    std::vector<int> accepted;
    accepted.reserve(kSends);
    std::thread sender([&] {
        // Note-offs only: a carry that fills up keeps every one but repeats of a key (the newest of
        // them), so what arrives is what was accepted less what the carry dropped to make room.
        for (int i = 0; i < kSends; ++i) {
            if (gen.sendMidiEvent(0x80, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F), 0, i))
                accepted.push_back(i);
            if ((i & 255) == 0)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<int> arrived;
    arrived.reserve(kSends);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const bool last = done.load(std::memory_order_acquire) && gen.getNumCarried() == 0;
        VstEvents* played = gen.swapEvents();
        ASSERT_LE(played->numEvents, MidiEventsGenerator::kMaxEvents);
        for (int k = 0; k < played->numEvents; ++k) {
            const auto* e = reinterpret_cast<const VstMidiEvent*>(vstEventAt(played, k));
            ASSERT_EQ(e->deltaFrames & 0x3FFF, uint8_t(e->midiData[2]) << 7 | uint8_t(e->midiData[1]));
            arrived.push_back(e->deltaFrames);
        }
        if (last && played->numEvents == 0)
            break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_EQ(arrived.size(), size_t(kSends) - gen.getDroppedCarried());
    auto next = accepted.begin();
    for (int event : arrived) {
        next = std::find(next, accepted.end(), event);
        ASSERT_NE(next, accepted.end()) << event << " arrived out of order, or was never accepted";
        ++next;
    }
    EXPECT_GT(arrived.size(), size_t(MidiEventsGenerator::kMaxEvents));
}
