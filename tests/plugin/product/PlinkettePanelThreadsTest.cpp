// "@Plinkette" parameters set from another thread while the audio thread renders notes: the
// clavinet's setters run only on the rendering thread (ThreadSanitizer sees any other write).

#include "plugin/product/PlinkettePanel.h"

#include "plugin/clavinet/MyVsti.h"
#include "plugin/product/ProductTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

TEST(PlinkettePanelThreads, ParametersFromAnotherThreadWhileBlocksRender)
{
    ProductTest::HostEffect host;
    host.sampleRate = 48000.0f;
    host.blockSize = 128;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    Krv::PlinkettePanel panel(&registry, "p1");
    panel.attachToEvents(&hub);

    std::atomic<bool> rendering{true};
    std::atomic<int> blocks{0};
    bool finite = true;
    std::thread audio([&] {
        std::vector<float> l(128), r(128);
        float* ch[2] = {l.data(), r.data()};
        std::uint8_t note = 40;
        while (rendering.load() || blocks.load() < 50) {
            const std::uint8_t on[4] = {0x90, note, 100, 0};
            panel.processMidiMessage(on);
            note = std::uint8_t(40 + (note - 39) % 40);
            panel.processReplacing(ch, ch, 0, 128);
            for (float x : l)
                finite = finite && std::isfinite(x);
            blocks.fetch_add(1);
        }
    });

    // Every clavinet parameter, swept while notes sound; wah modes included.
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < MyVsti::kNumParameters; ++i)
            panel.setParameter(Krv::KrvEffect::kNumEffectParameters + i, float((round * 7 + i) % 11) / 10.0f);
        EXPECT_FLOAT_EQ(panel.getParameter(Krv::KrvEffect::kNumEffectParameters + 1), float((round * 7 + 1) % 11) / 10.0f);
        std::this_thread::yield();
    }
    rendering.store(false);
    audio.join();
    EXPECT_TRUE(finite);
    EXPECT_GE(blocks.load(), 50);
    panel.detachFromEvents();
}

} // namespace
