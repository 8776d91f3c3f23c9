// The reverb's audio path with the allocation counter on: steady blocks, blocks that rebuild the
// geometry every time (a modulated "Room Size") and the wipe after a bypass allocate and free
// nothing.
#include "ReverbFixture.h"

#include "support/AllocationCounter.h"

namespace KrvTest {
namespace {

namespace Counter = AllocationCounter;
using Reverb = Krv::KrvOrtoVerb;

class ReverbAllocationTest : public ReverbFixture {
protected:
    // Runs f with counting on and expects no allocation or free.
    template <class F>
    void expectNoAllocation(const char* what, F&& f)
    {
        Counter::reset();
        Counter::setCounting(true);
        f();
        Counter::setCounting(false);
        EXPECT_EQ(Counter::allocations(), 0) << what;
        EXPECT_EQ(Counter::deallocations(), 0) << what;
    }

    void renderInput(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < kBlock; ++i) {
                left[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>((b * kBlock + i) % 37) - 1.8f;
                right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
            }
            float* buffers[2] = {left.data(), right.data()};
            reverb->processReplacing(buffers, buffers, 0, kBlock);
        }
    }
};

TEST_F(ReverbAllocationTest, AudioPathAllocatesNothing)
{
    make();
    left.assign(kBlock, 0.0f);
    right.assign(kBlock, 0.0f);
    renderInput(4);

    expectNoAllocation("steady", [&] { renderInput(400); });

    expectNoAllocation("a geometry rebuild every block", [&] {
        for (int b = 0; b < 100; ++b) {
            const float size = 0.3f + 0.005f * static_cast<float>(b);
            // The main thread moves the room (not counted) ...
            Counter::setCounting(false);
            reverb->setParameter(Reverb::kRoomSize, size);
            Counter::setCounting(true);
            // ... and a link to "Room Size" hands the voice a new value at a control tick.
            voice()->setModulatedValue(Reverb::kRoomSize, size + 0.001f);
            renderInput(1);
        }
    });

    reverb->setParameter(Reverb::kBypass, 0.0f);
    reverb->setParameter(Reverb::kBypass, 1.0f);
    expectNoAllocation("the wipe after a bypass", [&] { renderInput(20); });
    EXPECT_FALSE(voice()->isWiping());
}

} // namespace
} // namespace KrvTest
