// The reverb with the audio thread rendering while the main thread moves the room, the tone, the
// mix, the bypass and the input attenuation: the rebuilds read what the main thread stores through
// the module's atomics, and the output stays finite.
#include "ReverbFixture.h"

#include "framework/json/Json.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace KrvTest {
namespace {

using Reverb = Krv::KrvOrtoVerb;

class ReverbConcurrencyTest : public ReverbFixture {};

TEST_F(ReverbConcurrencyTest, MainThreadChangesWhileTheAudioThreadRenders)
{
    make();
    std::atomic<bool> done{false};
    std::atomic<int> notFinite{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> l(kBlock), r(kBlock);
        int frame = 0;
        while (!done.load()) {
            for (int i = 0; i < kBlock; ++i, ++frame) {
                l[static_cast<std::size_t>(i)] = (frame % 997) == 0 ? 1.0f : 0.0f;
                r[static_cast<std::size_t>(i)] = -l[static_cast<std::size_t>(i)];
            }
            float* buffers[2] = {l.data(), r.data()};
            reverb->processReplacing(buffers, buffers, 0, kBlock);
            for (int i = 0; i < kBlock; ++i)
                if (!std::isfinite(l[static_cast<std::size_t>(i)]) || !std::isfinite(r[static_cast<std::size_t>(i)]))
                    notFinite.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // The changes start once the audio thread renders, so that they overlap its blocks.
    while (blocks.load() == 0)
        std::this_thread::yield();
    picojson::value loud, quiet;
    ASSERT_EQ(picojson::parse(loud, "{\"inputAttenuation\": 0.0}"), "");
    ASSERT_EQ(picojson::parse(quiet, "{\"inputAttenuation\": -12.0}"), "");
    for (int i = 0; i < 400; ++i) {
        const float x = static_cast<float>(i % 10) / 10.0f;
        reverb->setParameter(Reverb::kRoomSize, 0.2f + 0.7f * x);
        reverb->setParameter(Reverb::kMicLeftRight, x);
        reverb->setParameter(Reverb::kBassEq, 1.0f - x);
        reverb->setParameter(Reverb::kDiffusion, x);
        reverb->setParameter(Reverb::kDryWet, x);
        if (i % 50 == 0) {
            reverb->setParameter(Reverb::kBypass, 0.0f);
            reverb->setParameter(Reverb::kBypass, 1.0f);
        }
        reverb->getReverbSettings().read(i % 2 == 0 ? loud : quiet);
        std::this_thread::yield();
    }
    // Let the audio thread take the last changes.
    const int seen = blocks.load();
    while (blocks.load() < seen + 4)
        std::this_thread::yield();
    done.store(true);
    audio.join();
    EXPECT_EQ(notFinite.load(), 0);
    EXPECT_GT(blocks.load(), 4);
}

} // namespace
} // namespace KrvTest
