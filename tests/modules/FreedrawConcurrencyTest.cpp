// The free-draw curve is edited while voices play it: an editor thread strokes, smooths, randomizes
// and sets steps while the audio thread ticks 96 voices. Every step is accessed atomically, so this
// runs clean under ThreadSanitizer and every output stays within what the writers store.

#include "ModulatorFixture.h"

#include "modules/mod/KrvFreedrawCurve.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace KrvTest {
namespace {

using Krv::KrvFreedrawCurve;

class FreedrawConcurrencyTest : public ModulatorFixture {};

TEST_F(FreedrawConcurrencyTest, EditsWhileVoicesTick)
{
    auto* fd = modulator<KrvFreedrawCurve>("lFreeDrawStepper", "fd", 0);
    ASSERT_NE(fd, nullptr);
    fd->setParameter(KrvFreedrawCurve::kTime, 0.0f);
    fd->setParameter(KrvFreedrawCurve::kLoop, 1.0f);
    for (int note = 0; note < 96; ++note)
        fd->noteOn(0, static_cast<std::uint8_t>(note + 16), 100);
    ASSERT_EQ(fd->getVoiceManager()->getActiveCount(), 96);

    std::atomic<bool> done{false};
    std::thread editor([fd, &done] {
        for (int round = 0; round < 300; ++round) {
            fd->drawStart(0.0f, 0.0f);
            fd->drawMove(1.0f, 1.0f);
            fd->smooth();
            fd->randomize();
            fd->fractalize(0.25f);
            for (int i = 0; i < 512; i += 7)
                fd->setStepValue(i, static_cast<float>(i % 3) * 0.5f);
            fd->normalize();
        }
        done = true;
    });
    int ticks = 0;
    bool inRange = true;
    while (!done.load() || ticks < 100) {
        fd->controlTick();
        ++ticks;
        Sunfold::IVoiceManager* manager = fd->getVoiceManager();
        for (int i = 0; i < manager->getActiveCount(); ++i) {
            auto* voice = dynamic_cast<KrvFreedrawCurve::FreeDrawVoice*>(manager->getActiveVoice(i));
            const float v = voice->output(0);
            // The writers keep the curve within 0..1 but for fractalize, which adds up to 0.25 before
            // it normalizes; a read mixes old and new values only.
            if (!(v >= 0.0f && v <= 1.25f) || !std::isfinite(voice->output(1)))
                inRange = false;
        }
    }
    editor.join();
    EXPECT_TRUE(inRange);
    EXPECT_GT(ticks, 0);
}

} // namespace
} // namespace KrvTest
