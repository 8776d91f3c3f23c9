// The modulators allocate and free nothing on the audio thread: 96-note bursts with control ticks,
// controller learn and the pad's write-back (with their notices through the main-ward ring).

#include "ModulatorFixture.h"
#include "support/AllocationCounter.h"

#include "modules/mod/KrvMidiModulator.h"
#include "modules/mod/KrvXYControl.h"

namespace KrvTest {
namespace {

namespace Counter = KrvTest::AllocationCounter;

// Runs modulators inside a window in which allocations and frees are counted, and expects both
// counts to be zero. Setup, such as creating modules and arming learn, stays outside the window.
// Notices for the main thread go into a ring that the tests drain after counting, so the work done
// there is not charged to the audio side.
class ModulatorAllocationTest : public ModulatorFixture {
protected:
    ModulatorAllocationTest() { host.mainQueue = &mainRing; }
    ~ModulatorAllocationTest() override
    {
        // Drained while the modules still exist. The ring dies before the base fixture, which
        // detaches the modules later, so the host must let go of it first.
        mainRing.runAll();
        host.mainQueue = nullptr;
    }

    // Counts what f allocates and frees on this thread.
    template <class F>
    void expectNoAllocation(const char* what, F&& f)
    {
        Counter::reset();
        Counter::setCounting(true);
        f();
        // Counting stops before the checks, because a failing check builds its message on the
        // heap.
        Counter::setCounting(false);
        EXPECT_EQ(Counter::allocations(), 0) << what;
        EXPECT_EQ(Counter::deallocations(), 0) << what;
    }

    static void burst(Krv::KrvModulator* m)
    {
        // Notes 16 to 111 with velocities 1 to 96 fill a pool of 96 voices; velocity 0 is left out
        // because MIDI treats it as a note-off.
        for (int note = 0; note < 96; ++note)
            m->noteOn(0, static_cast<std::uint8_t>(note + 16), static_cast<std::uint8_t>(note + 1));
        for (int tick = 0; tick < 8; ++tick)
            m->controlTick();
        for (int note = 0; note < 96; ++note)
            m->noteOff(0, static_cast<std::uint8_t>(note + 16), 64);
        // Ticks after the releases, so the released voices are processed within the count too.
        for (int tick = 0; tick < 2; ++tick)
            m->controlTick();
        m->getModulatorOutput(0);
    }

    Sunfold::MainThreadRunnableQueue mainRing{64};
};

TEST_F(ModulatorAllocationTest, NoteBurstsOfEveryPerVoiceModulator)
{
    for (const char* id : {"lXY", "@SMO", "nVel", "nOffVel", "lFreeDrawStepper"}) {
        SCOPED_TRACE(id);
        Krv::KrvModulator* m = modulator(id, std::string("alloc-") + id, 0);
        ASSERT_NE(m, nullptr);
        // The burst must fill the pool exactly, so its size is checked first.
        ASSERT_EQ(m->getVoiceManager()->getCapacity(), 96);
        burst(m); // first use outside the count
        // The second burst starts from whatever state the first left the voices in.
        expectNoAllocation(id, [m] {
            burst(m);
            burst(m);
        });
    }
}

TEST_F(ModulatorAllocationTest, LearnAndWriteBack)
{
    auto* cc = modulator<Krv::KrvMidiCC>("nCC", "cc", 1);
    auto* xy = modulator<Krv::KrvXYControl>("lXY", "xy", 1);
    auto* voice = firstVoice<Krv::KrvXYControl::Voice>(xy);
    ASSERT_NE(voice, nullptr);
    cc->setParameter(Krv::KrvMidiCC::kLearn, 1.0f);
    xy->setParameter(Krv::KrvXYControl::kLearnX, 1.0f);
    xy->setParameter(Krv::KrvXYControl::kLearnY, 1.0f);
    expectNoAllocation("learn", [&] {
        cc->controlChange(0, 20, 100);
        xy->controlChange(0, 21, 100);
        // Ends on 127, which is why Y reads 1.0 below.
        for (int v = 0; v < 128; ++v) {
            cc->controlChange(0, 20, static_cast<std::uint8_t>(v));
            xy->controlChange(0, 21, static_cast<std::uint8_t>(v));
        }
    });
    EXPECT_FLOAT_EQ(cc->getParameter(Krv::KrvMidiCC::kCc), 20.0f / 127.0f);
    EXPECT_FLOAT_EQ(xy->getParameter(Krv::KrvXYControl::kY), 1.0f);
    expectNoAllocation("write-back", [&] {
        // X climbs from 0 to 1 while Y falls, so both change on each pass and X ends at 255/255 =
        // 1.
        for (int i = 0; i < 256; ++i) {
            voice->setModulatedValue(Krv::KrvXYControl::kXMod, static_cast<float>(i) / 255.0f);
            voice->setModulatedValue(Krv::KrvXYControl::kYMod, static_cast<float>(255 - i) / 255.0f);
            xy->getModulatorOutput(0);
        }
    });
    EXPECT_EQ(xy->getParameter(Krv::KrvXYControl::kX), 1.0f);
    EXPECT_FALSE(mainRing.isEmpty()) << "the main side is told through the ring";
    mainRing.runAll();
}

} // namespace
} // namespace KrvTest
