// The audio paths of "@SCycle", "@ADSR" and "lLFO" allocate and free nothing: after a warm-up,
// steady rendering with control ticks and bursts of 96 note-ons, note-offs and retriggers.

#include "ModuleFixture.h"

#include "framework/modulation/ModulationLink.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"
#include "support/AllocationCounter.h"


namespace KrvTest {
namespace {

using Krv::KrvADSR;
using Krv::KrvLFO;
using Krv::Osc::SingleCycleOsc;

class OscEnvAllocationTest : public ModuleFixture {
protected:
    OscEnvAllocationTest()
    {
        host.sampleRate = 48000.0f;
        osc.reset(static_cast<SingleCycleOsc*>(create<Krv::KrvOsc>("@SCycle", "osc")));
        env.reset(static_cast<KrvADSR*>(create<Krv::KrvModulator>("@ADSR", "env")));
        lfo.reset(static_cast<KrvLFO*>(create<Krv::KrvModulator>("lLFO", "lfo")));
        osc->attachToEvents(&hub);
        env->attachToEvents(&hub);
        lfo->attachToEvents(&hub);
    }
    ~OscEnvAllocationTest() override
    {
        osc->detachFromEvents();
        env->detachFromEvents();
        lfo->detachFromEvents();
    }

    // One block of 128 frames: a control tick of each module, then the oscillator's voices.
    void block(StereoBuffer& out)
    {
        lfo->controlTick();
        env->controlTick();
        osc->controlTick();
        out.clear();
        osc->processAdding(nullptr, out.channels, 0, 128);
    }
    void notesOn(int first)
    {
        for (int i = 0; i < 96; ++i) {
            const auto note = static_cast<std::uint8_t>(16 + (first + i) % 96);
            osc->noteOn(0, note, 100);
            env->noteOn(0, note, 100);
            lfo->noteOn(0, note, 100);
        }
    }
    void notesOff()
    {
        osc->allNotesOff(0);
        env->allNotesOff(0);
        lfo->allNotesOff(0);
    }
    void stopAll()
    {
        osc->getVoiceManager()->stopVoices(true);
        env->getVoiceManager()->stopVoices(true);
        lfo->getVoiceManager()->stopVoices(true);
    }

    std::unique_ptr<SingleCycleOsc> osc;
    std::unique_ptr<KrvADSR> env;
    std::unique_ptr<KrvLFO> lfo;
};

TEST_F(OscEnvAllocationTest, AudioPathsAllocateAndFreeNothing)
{
    ASSERT_TRUE(osc->loadState(parsed(R"({"pluginSettings": {"aa": true, "highQuality": true},
                                          "levels": [0, 1, 0.5, 0.33, 0.25]})"),
                               true));
    osc->setParameter(SingleCycleOsc::kFeedback, 0.3f);
    lfo->setParameter(KrvLFO::kRandomPhase, 0.5f);
    StereoBuffer out(128);

    // Warm-up: every voice once, with an LFO link to each oscillator voice's Pitch.
    notesOn(0);
    ASSERT_EQ(osc->getVoiceManager()->getActiveCount(), 96);
    for (int i = 0; i < 96; ++i) {
        auto* source = static_cast<KrvLFO::Voice*>(lfo->getVoiceManager()->getActiveVoice(i));
        auto* target = static_cast<SingleCycleOsc::Voice*>(osc->getVoiceManager()->getActiveVoice(i));
        // Owned by the target voice, which deletes it when it stops.
        auto* link = new Sunfold::ModulationLink();
        link->source = source;
        link->target = target;
        link->parameter = Krv::KrvOsc::kPitch;
        link->settings.amount = 0.1f;
        link->connect();
    }
    for (int i = 0; i < 20; ++i)
        block(out);

    // Steady rendering with the links, note-offs and retriggers.
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int i = 0; i < 50; ++i)
        block(out);
    notesOff();
    env->setParameter(KrvADSR::kRetrigger, 1.0f);
    lfo->setParameter(KrvLFO::kRetrigger, 1.0f);
    for (int i = 0; i < 10; ++i)
        block(out);
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
    env->setParameter(KrvADSR::kRetrigger, 0.0f);
    lfo->setParameter(KrvLFO::kRetrigger, 0.0f);
    // The voices' stop deletes the links they are the target of (the layer voices' business).
    stopAll();
    notesOn(0);
    for (int i = 0; i < 10; ++i)
        block(out);

    // Bursts of 96 note-ons, note-offs, retriggers and stops.
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 50; ++i)
            block(out); // steady
        notesOff();
        for (int i = 0; i < 10; ++i)
            block(out);
        env->setParameter(KrvADSR::kRetrigger, 1.0f);
        lfo->setParameter(KrvLFO::kRetrigger, 1.0f);
        block(out);
        env->setParameter(KrvADSR::kRetrigger, 0.0f);
        lfo->setParameter(KrvLFO::kRetrigger, 0.0f);
        block(out);
        stopAll();
        notesOn(round * 7);
    }
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
}

} // namespace
} // namespace KrvTest
