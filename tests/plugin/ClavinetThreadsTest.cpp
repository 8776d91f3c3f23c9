// The clavinet's block against the host's main thread: rate changes (which remake the voice
// storage), suspend and resume while the audio thread plays notes. The block never waits: one that
// finds a rate change under way is silent, and every block stays finite.

#include "EffectDriver.h"

#include "plugin/clavinet/MyVsti.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(ClavinetThreads, RateChangesSuspendAndResumeWhileBlocksPlay)
{
    auto* synth = new MyVsti(&PluginTest::recordingHost);
    AEffect* e = synth->getAeffect();
    PluginTest::EffectDriver driver(e);
    driver.start(44100, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        PluginTest::EventList list(16);
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; !stop.load() || i < 50; ++i) {
            list.clear();
            list.add(PluginTest::midiEvent(i % 200, 0x90, static_cast<std::uint8_t>(20 + i % 90), 100));
            list.add(PluginTest::midiEvent(100, 0x80, static_cast<std::uint8_t>(20 + (i + 60) % 90), 0));
            e->dispatcher(e, effProcessEvents, 0, 0, list.get(), 0);
            e->processReplacing(e, nullptr, outputs, 256);
            for (float x : left)
                if (!std::isfinite(x))
                    finite = false;
            ++blocks;
        }
    });

    const float rates[] = {96000.0f, 44100.0f, 192000.0f, 48000.0f};
    for (int i = 0; i < 40; ++i) {
        driver.dispatch(effSetSampleRate, 0, 0, nullptr, rates[i % 4]);
        if (i % 5 == 0) {
            driver.dispatch(effMainsChanged, 0, 0);
            driver.dispatch(effMainsChanged, 0, 1);
        }
        std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_TRUE(finite.load());
    EXPECT_GE(blocks.load(), 50);
    EXPECT_LE(synth->getNumSoundingVoices(), MyVsti::kNumVoices);
}

} // namespace
