// The Butterworth glide across threads: the main thread sets "Cutoff" and "Rez" while the audio
// thread renders and ticks; the targets travel through atomics and every glide ends on the last
// target set.

#include "EffectFixture.h"

#include "modules/filter/KrvButterFilter.h"

#include <atomic>
#include <thread>

namespace KrvTest {
namespace {

using Krv::KrvButterFilter::Engine;

TEST_F(EffectFixture, ButterGlideTargetsCrossThreadsAndTheLastOneIsReached)
{
    auto* fx = makeEffect<Engine>("@TRF", 0);
    for (int n = 0; n < 8; ++n)
        fx->noteOn(0, static_cast<std::uint8_t>(60 + n), 100);

    std::atomic<bool> running{true};
    std::thread audio([&] {
        std::vector<float> l(128), r(128);
        while (running.load()) {
            for (std::size_t i = 0; i < l.size(); ++i)
                l[i] = r[i] = 0.2f * std::sin(0.03f * static_cast<float>(i));
            float* buffers[2] = {l.data(), r.data()};
            fx->processReplacing(buffers, buffers, 0, 128);
            fx->controlTick();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        fx->setParameter(Engine::kCutoff, static_cast<float>(i % 97) / 96.0f);
        fx->setParameter(Engine::kRez, static_cast<float>(i % 13) / 12.0f);
        if (i % 50 == 0)
            std::this_thread::yield();
    }
    fx->setParameter(Engine::kCutoff, 0.625f);
    fx->setParameter(Engine::kRez, 0.25f);
    running.store(false);
    audio.join();

    for (int i = 0; i < 20; ++i)
        fx->controlTick();
    EXPECT_EQ(fx->getParameter(Engine::kCutoff), 0.625f);
    auto* v = voice<Engine::Voice<Sunfold::Dsp::ButterFilter<float, 2>>>(fx, 3);
    EXPECT_EQ(v->getModulatedValue(Engine::kCutoff), 0.625f);
    EXPECT_EQ(v->getModulatedValue(Engine::kRez), 0.25f);
}

} // namespace
} // namespace KrvTest
