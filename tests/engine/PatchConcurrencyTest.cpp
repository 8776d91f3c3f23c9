// Patches under two threads (run under ThreadSanitizer in CI): the main thread reads patches,
// removes a bus and moves a group's level while the audio thread renders notes through sends.
#include "PatchFixture.h"

#include <atomic>
#include <thread>

namespace KrvTest {
namespace {

class PatchConcurrencyTest : public PatchFixture {};

TEST_F(PatchConcurrencyTest, MainThreadEditsWhileTheAudioThreadRendersThroughSends)
{
    const std::string fixture = readTextFile(std::string(KRV_FIXTURE_DIR) + "/patch.krvp");
    ASSERT_TRUE(instrument->fromString(fixture));
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        EventList on;
        EventList off;
        on.note(3, 0x90, 60, 100);
        on.note(40, 0x90, 64, 90);
        off.note(7, 0x80, 60, 0);
        off.note(9, 0x80, 64, 0);
        Sunfold::MidiEventsSource onSource;
        Sunfold::MidiEventsSource offSource;
        onSource.set(on.get());
        offSource.set(off.get());
        std::vector<float> l(256);
        std::vector<float> r(256);
        float* outputs[2] = {l.data(), r.data()};
        while (!stop.load(std::memory_order_relaxed)) {
            std::fill(l.begin(), l.end(), 0.0f);
            std::fill(r.begin(), r.end(), 0.0f);
            const int n = blocks.fetch_add(1, std::memory_order_relaxed);
            instrument->processAddingWithEvents((n & 1) ? &offSource : &onSource, nullptr, outputs, 256);
        }
    });
    // The changes start once the audio thread renders, so that they overlap its blocks.
    while (blocks.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 12; ++round) {
        ASSERT_TRUE(instrument->fromString(fixture));
        if (auto* group = dynamic_cast<Krv::ParallelEffectChain*>(instrument->getPluginsRegistry()->find("Group"))) {
            group->setParameter(Krv::ParallelEffectChain::kMode, 0.1f * static_cast<float>(round % 10));
            group->setProcessingLevel(round % 2 == 0 ? Krv::AfterLevel : Krv::AfterVoices);
        }
        // The bus goes: the send in the layer lets go of it and removes itself.
        hub.moduleRemoved.notify(this, std::string("BusA"));
        EXPECT_EQ(instrument->getPluginsRegistry()->find("BusA"), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop.store(true);
    audio.join();
    EXPECT_GT(blocks.load(), 0);
}

} // namespace
} // namespace KrvTest
