// The audio path of every effect here allocates and frees nothing: bursts of 96 notes at level 0
// (voices started, rendered each on its own buffers as layer voices render them, and stopped),
// steady renders at level 1, and a limiter that clips in every block while its view refresh is
// requested. Counted by a replaced global operator new.

#include "EffectHarness.h"

#include "framework/core/Executionner.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "support/AllocationCounter.h"

#include <array>
#include <cmath>
#include <vector>

namespace KrvTest {
namespace {

constexpr int kVoices = 96;
constexpr int kFrames = 128;

class DynamicsAllocationTest : public ::testing::TestWithParam<const char*>, public EffectHarness {
protected:
    DynamicsAllocationTest() : buffers(kVoices, Stereo(kFrames, 0.0f, 0.0f)) { Sunfold::MainTimer::instance(); }
    ~DynamicsAllocationTest() override
    {
        Sunfold::MainThread::Lock lock;
        destroyExecutionners(nullptr);
    }

    // Loud input: every effect works (the limiter bends, the compressor reduces).
    static void fill(Stereo& s, int block)
    {
        for (int i = 0; i < kFrames; ++i) {
            const float t = float(block * kFrames + i);
            s.left[std::size_t(i)] = 2.5f * std::sin(0.031f * t);
            s.right[std::size_t(i)] = 2.5f * std::cos(0.017f * t);
        }
    }

    static int counted() { return AllocationCounter::allocations() + AllocationCounter::deallocations(); }

    std::vector<Stereo> buffers;
    std::array<Sunfold::IVoice*, kVoices> voices{};
};

TEST_P(DynamicsAllocationTest, NoteBurstsAndSteadyRenderAllocateNothing)
{
    auto fx = make(GetParam(), 0);
    ASSERT_NE(fx, nullptr);
    // Parameters that keep every path busy, and a Dry/Wet that moves.
    fx->setParameter(Krv::KrvEffect::kDryWet, 0.7f);
    fx->setParameter(5, 0.9f);

    for (int burst = 0; burst < 3; ++burst) {
        AllocationCounter::reset();
        AllocationCounter::setCounting(true);
        for (int v = 0; v < kVoices; ++v)
            voices[std::size_t(v)] = fx->startVoice(std::uint8_t(20 + v), 100, 0, nullptr);
        for (int block = 0; block < 8; ++block) {
            fx->controlTick();
            for (int v = 0; v < kVoices; ++v) {
                Stereo& s = buffers[std::size_t(v)];
                fill(s, block);
                if (voices[std::size_t(v)])
                    voices[std::size_t(v)]->render(s.channels(), s.channels(), 0, kFrames);
            }
        }
        fx->getVoiceManager()->stopVoices(true);
        AllocationCounter::setCounting(false);
        EXPECT_EQ(counted(), 0) << GetParam() << " burst " << burst;
        for (Sunfold::IVoice* v : voices)
            EXPECT_NE(v, nullptr) << "every note found a voice";
    }
    fx->detachFromEvents();

    // Level 1: the one voice through the module, with a Dry/Wet that moves every block.
    auto global = make(GetParam(), 1, "global");
    ASSERT_NE(global, nullptr);
    Stereo& s = buffers[0];
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int block = 0; block < 64; ++block) {
        global->setParameter(Krv::KrvEffect::kDryWet, block % 2 ? 0.2f : 0.9f);
        global->controlTick();
        fill(s, block);
        render(*global, s);
    }
    AllocationCounter::setCounting(false);
    EXPECT_EQ(counted(), 0) << GetParam() << " at level 1";
    global->detachFromEvents();
}

// One effect a line: the formatter keeps the list as written, so a new row asks no rewrap.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Effects, DynamicsAllocationTest,
                         ::testing::Values("@Gain",
                                           "@Mono",
                                           "@Limiter",
                                           "@Phaser",
                                           "@Compressor",
                                           "@SineShaper"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });
// clang-format on

} // namespace
} // namespace KrvTest
