// The audio paths of "@SCycle", "@ADSR" and "lLFO" allocate and free nothing: after a warm-up,
// steady rendering with control ticks and bursts of 96 note-ons, note-offs and retriggers.

#include "ModuleFixture.h"
#include "engine/InstrumentFixture.h"

#include "framework/modulation/ModulationLink.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"
#include "support/AllocationCounter.h"

#include <cmath>
#include <map>
#include <memory>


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

namespace KrvTest {
namespace {

using Krv::KrvADSR;
using Krv::KrvLFO;
using Krv::Osc::SingleCycleOsc;

// The same through a layer: notes arrive as MIDI at the instrument; the layer voices start, link,
// render and release the modules' voices.
class OscEnvLayerAllocationTest : public InstrumentFixture {
protected:
    OscEnvLayerAllocationTest()
    {
        host.blockSize = 128;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        layer = instrument->getLayers().createModule("", "L1");
        instrument->getLayers().add(layer);
    }

    // 96 note-ons or note-offs in one block (the event lists are made before counting).
    static std::unique_ptr<EventList> burstEvents(std::uint8_t status, int first)
    {
        auto events = std::make_unique<EventList>();
        for (int i = 0; i < 96; ++i)
            events->note(i, status, static_cast<std::uint8_t>(16 + (first + i) % 96), status == 0x90 ? 100 : 0);
        events->get(); // makes the list's pointer table
        return events;
    }
    void burst(std::uint8_t status, int first)
    {
        std::unique_ptr<EventList>& events = status == 0x90 ? ons[first] : offs[first];
        if (!events)
            events = burstEvents(status, first);
        render(128, events.get());
    }

    std::map<int, std::unique_ptr<EventList>> ons;
    std::map<int, std::unique_ptr<EventList>> offs;

    Krv::KrvLayer* layer = nullptr;
};

TEST_F(OscEnvLayerAllocationTest, BurstsThroughTheLayerAllocateAndFreeNothing)
{
    layer->setPolyphony(96);
    auto* osc = static_cast<SingleCycleOsc*>(layer->addOscillator("@SCycle", "L1.osc"));
    ASSERT_TRUE(osc->loadState(parsed(R"({"pluginSettings": {"aa": true, "highQuality": true},
                                          "levels": [0, 1, 0.5, 0.33]})"),
                               true));
    auto& factory = *Krv::ModulePluginFactory<Krv::KrvModulator>::instance();
    auto* env = static_cast<KrvADSR*>(factory.createPlugin(instrument->getPluginsRegistry(), "@ADSR", "L1.env"));
    layer->addModulator(env);
    env->setParameter(KrvADSR::kRelease, 0.05f);
    auto* lfo = static_cast<KrvLFO*>(factory.createPlugin(instrument->getPluginsRegistry(), "lLFO", "L1.lfo"));
    lfo->setProcessingLevel(Krv::PerVoice);
    layer->addModulator(lfo);
    lfo->setParameter(KrvLFO::kRandomPhase, 1.0f);
    lfo->createLink(osc, Krv::KrvOsc::kPitch, 0);

    // Warm-up: every voice once.
    burst(0x90, 0);
    for (int i = 0; i < 20; ++i)
        render(128);
    burst(0x80, 0);
    for (int i = 0; i < 100; ++i)
        render(128);

    for (int round = 0; round < 3; ++round) {
        ons[round * 5] = burstEvents(0x90, round * 5);
        offs[round * 5] = burstEvents(0x80, round * 5);
    }
    AllocationCounter::reset();
    AllocationCounter::setCounting(true);
    float loudest = 0.0f;
    for (int round = 0; round < 3; ++round) {
        burst(0x90, round * 5);
        for (int i = 0; i < 30; ++i) {
            render(128);
            for (float s : left)
                loudest = std::max(loudest, std::fabs(s));
        }
        burst(0x90, round * 5); // the same notes again while they sound
        for (int i = 0; i < 10; ++i)
            render(128);
        burst(0x80, round * 5);
        for (int i = 0; i < 100; ++i)
            render(128);
    }
    AllocationCounter::setCounting(false);
    EXPECT_EQ(AllocationCounter::allocations(), 0);
    EXPECT_EQ(AllocationCounter::deallocations(), 0);
    EXPECT_GT(loudest, 0.0f);
    EXPECT_EQ(layer->getActiveVoices(), 0) << "every note released and ended";
}

} // namespace
} // namespace KrvTest
