// The filter and delay-line modules on the audio thread: note bursts, releases, retriggers and
// steady rendering of 96 voices allocate and free nothing; a longer delay is grown on the main
// thread; a note-on that wipes a used line sounds exactly like a line never used.

#include "EffectFixture.h"

#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvWaveguide.h"
#include "support/AllocationCounter.h"

namespace KrvTest {
namespace {

using Krv::KrvDelay;
using Krv::KrvWaveguide;

class ModuleAllocationTest : public EffectFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void renderBlocks(Krv::KrvEffect* fx, int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            for (std::size_t i = 0; i < left_.size(); ++i) {
                left_[i] = 0.25f * std::sin(0.02f * static_cast<float>(b * 128 + static_cast<int>(i)));
                right_[i] = -left_[i];
            }
            float* buffers[2] = {left_.data(), right_.data()};
            fx->processReplacing(buffers, buffers, 0, 128);
            fx->controlTick();
        }
    }

    std::vector<float> left_ = std::vector<float>(128);
    std::vector<float> right_ = std::vector<float>(128);
};

TEST_P(ModuleAllocationTest, BurstsOfNinetySixVoicesAllocateNothing)
{
    Krv::KrvEffect* fx = makeEffect(GetParam(), 0);
    ASSERT_NE(fx, nullptr);
    fx->setParameter(5, 0.3f); // no voice yet: stored at once

    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int round = 0; round < 2; ++round) {
        for (int n = 0; n < 96; ++n)
            fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 100);
        renderBlocks(fx, 4);
        for (int n = 0; n < 96; n += 2) // retriggers: the pool is full, the notes are dropped
            fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 90);
        for (int n = 0; n < 96; ++n)
            fx->noteOff(0, static_cast<std::uint8_t>(20 + n), 0);
        renderBlocks(fx, 4);
        fx->getVoiceManager()->stopVoices(true);
        renderBlocks(fx, 1);
    }
    for (int n = 0; n < 96; ++n)
        fx->noteOn(0, static_cast<std::uint8_t>(20 + n), 100);
    renderBlocks(fx, 32); // steady
    AllocationCounter::setCounting(false);
    EXPECT_EQ(fx->getVoiceManager()->getActiveCount(), 96);
    EXPECT_EQ(AllocationCounter::allocations(), 0) << GetParam();
    EXPECT_EQ(AllocationCounter::deallocations(), 0) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleAllocationTest,
                         ::testing::Values("@Delay", "@Chorus", "@Waveguide", "@SVF", "@SVF2", "@TRF", "@TRF0"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(EffectFixture, ATempoDropGrowsTheDelayLineOnTheMainThreadOnly)
{
    auto* fx = makeEffect<KrvDelay>("@Delay", 1);
    fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
    fx->setParameter(KrvDelay::kLeftDelay, 1.0f);
    auto* v = voice<KrvDelay::Voice>(fx);
    const int before = v->leftLine.reserved();
    EXPECT_EQ(before, fx->lineCapacity());

    host.setTempo(20.0f);
    hub.tempoChanged.notify(&host, 20.0f); // the main thread hears the tempo
    const int grown = v->leftLine.reserved();
    EXPECT_EQ(grown, fx->lineCapacity());
    EXPECT_NEAR(static_cast<double>(grown), 6.0 * before, 6.0) << "six times as long at a sixth of the tempo";

    std::vector<float> l(128, 0.1f), r(128, 0.1f);
    float* buffers[2] = {l.data(), r.data()};
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    fx->processReplacing(buffers, buffers, 0, 128);
    v->setBypassed(true); // a restart sizes the lines within the new room
    v->setBypassed(false);
    fx->processReplacing(buffers, buffers, 0, 128);
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(v->leftLine.capacity(), grown);
    EXPECT_EQ(v->leftLine.length(), static_cast<int>(fx->heldSyncedTime(1.0f) * 48000.0f));

    // A host tempo of 0 is held at 20 bpm: the same room, finite output, nothing allocated.
    host.setTempo(0.0f);
    hub.tempoChanged.notify(&host, 0.0f);
    EXPECT_EQ(v->leftLine.reserved(), grown);
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int block = 0; block < 8; ++block)
        fx->processReplacing(buffers, buffers, 0, 128);
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    for (float x : l)
        EXPECT_TRUE(std::isfinite(x));
}

// A voice that played loud material and is restarted sounds bit for bit like a voice that never
// played: the wipes at note-on only mark the lines fresh. At 8 kHz: the lines every voice of the
// four modules reserves (zeroed, 660 MB at 48 kHz) are a sixth as long, and the loud second still
// wraps the short rings many times.
TEST_F(EffectFixture, ARestartedVoiceSoundsLikeANewOne)
{
    host.sampleRate = 8000.0f;
    for (const char* id : {"@Delay", "@Waveguide"}) {
        auto* used = makeEffect(id, 0, std::string(id) + "used");
        auto* fresh = makeEffect(id, 0, std::string(id) + "fresh");
        for (Krv::KrvEffect* fx : {used, fresh}) {
            fx->setParameter(5, 0.05f); // short delays and high pitches: the rings wrap many times
            fx->setParameter(7, 1.0f);
        }
        used->noteOn(0, 60, 100);
        std::vector<float> l(48000), r(48000);
        for (std::size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = std::sin(0.1f * static_cast<float>(i));
        render(used, l, r);
        used->getVoiceManager()->stopVoices(true);

        std::vector<float> outs[2][2];
        int k = 0;
        for (Krv::KrvEffect* fx : {used, fresh}) {
            fx->noteOn(0, 61, 100);
            std::vector<float> a(20000, 0.0f), b(20000, 0.0f);
            a[0] = 1.0f;
            b[3] = -0.5f;
            render(fx, a, b);
            outs[k][0] = a;
            outs[k][1] = b;
            ++k;
        }
        EXPECT_EQ(outs[0][0], outs[1][0]) << id;
        EXPECT_EQ(outs[0][1], outs[1][1]) << id;
    }
}

} // namespace
} // namespace KrvTest
