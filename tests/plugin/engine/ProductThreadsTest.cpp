// The product under a host's threads: an audio thread renders while the host changes parameters
// from one thread and polls their texts, names and labels from another. Run under ThreadSanitizer.
#include "tests/plugin/engine/ProductFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using ProductHost::ProductFixture;

class ProductThreads : public ProductFixture {};

TEST_F(ProductThreads, TextsNamesAndLabelsPolledWhileChangesAreAppliedLeaveNoBlockSilent)
{
    Krv::Plinkette* product = makeProduct();
    AEffect* effect = product->getAeffect();
    start(effect);
    const std::uint32_t skippedBefore = product->getInstrument()->getSkippedBlocks();
    ShellTest::BlockLoop audio(effect, &ShellTest::notesInTurns);
    audio.waitForBlocks(2);

    std::atomic<bool> stop{false};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        char text[kHostParamTextSize] = {};
        while (!stop.load()) {
            for (VstInt32 i = 0; i < effect->numParams; ++i) {
                effect->dispatcher(effect, effGetParamDisplay, i, 0, text, 0.0f);
                effect->dispatcher(effect, effGetParamName, i, 0, text, 0.0f);
                effect->dispatcher(effect, effGetParamLabel, i, 0, text, 0.0f);
            }
            polls.fetch_add(1);
        }
    });
    for (int round = 0; round < 300; ++round) {
        for (VstInt32 i = 1; i < effect->numParams; ++i)
            effect->setParameter(effect, i, static_cast<float>((round + i) % 10) / 9.0f);
        if (round % 30 == 0)
            audio.waitForBlocks(1);
    }
    audio.waitForBlocks(2);
    stop.store(true);
    poller.join();
    audio.stop();
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(product->getInstrument()->getSkippedBlocks(), skippedBefore) << "a poll silenced a block";
}

} // namespace
