// A module that throws on the audio thread: the instrument's block goes on without it, and the
// exception is counted with the host instead of ending the process.

#include "InstrumentFixture.h"

#include "support/engine/LayerTestModules.h"
#include "support/engine/TestModulator.h"

#include "engine/midi/KrvMidiPlayer.h"
#include "modules/fx/KrvDelay.h"

#include <atomic>
#include <stdexcept>

namespace KrvTest {
namespace {

// Counts down to a throw: armed with n, the module throws once, at its n-th call.
class Fault {
public:
    void arm(int calls) { left_.store(calls, std::memory_order_relaxed); }
    void hit()
    {
        if (left_.load(std::memory_order_relaxed) > 0 && left_.fetch_sub(1, std::memory_order_relaxed) == 1)
            throw std::runtime_error("module failure");
    }

private:
    std::atomic<int> left_{0};
};

inline constexpr char kThrowingFx[] = "@TestThrowingFx";
inline constexpr char kThrowingMod[] = "lTestThrowingMod";
inline constexpr char kThrowingOsc[] = "@TestThrowingSine";

// An effect that passes its input through and throws when its render or MIDI fault is due.
class ThrowingEffect : public TestModule<Krv::KrvEffect, kTestFx> {
public:
    using TestModule::TestModule;
    Fault onRender;
    Fault onMidi;

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kThrowingFx; }
    bool processReplacing(float**, float**, int, int) override
    {
        onRender.hit();
        return true;
    }
    void processMidiMessage(const std::uint8_t* bytes) override
    {
        onMidi.hit();
        TestModule::processMidiMessage(bytes);
    }
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kThrowingFx, "Test Throwing Fx", "Test", 0x18};
        return row;
    }
};

class ThrowingModulator : public TestModulator {
public:
    using TestModulator::TestModulator;
    Fault onRender;

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kThrowingMod; }
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override
    {
        onRender.hit();
        return TestModulator::processAdding(inputs, outputs, offset, frames);
    }
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kThrowingMod, "Test Throwing Modulator", "Test", 0x18};
        return row;
    }
};

class ThrowingPlayer : public TestModule<Krv::KrvMidiPlayer, kTestPlayer> {
public:
    using TestModule::TestModule;
    Fault onRender;

    bool processAdding(float** inputs, float** outputs, int offset, int frames) override
    {
        onRender.hit();
        return TestModule::processAdding(inputs, outputs, offset, frames);
    }
};

// An oscillator whose voice render throws when its fault is due: the exception comes up through
// the layer's voices and their voice managers.
class ThrowingOsc : public TestSineOsc {
public:
    class Voice : public TestSineOsc::Voice {
    public:
        using TestSineOsc::Voice::Voice;
        bool render(float** inputs, float** outputs, int offset, int count) override
        {
            static_cast<ThrowingOsc*>(getModule())->onRender.hit();
            return TestSineOsc::Voice::render(inputs, outputs, offset, count);
        }
    };

    using TestSineOsc::TestSineOsc;
    Fault onRender;

    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override { return kThrowingOsc; }
    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), kVoicesPerModule);
    }
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kThrowingOsc, "Test Throwing Sine", "Test", 0x08};
        return row;
    }
};

// A voice effect whose voices throw when the fault is due. As a delay's custom feedback plug-in,
// its voice runs inside the delay's voice, frame by frame.
class ThrowingVoiceFx : public TestModule<Krv::KrvEffect, kTestVoiceFx> {
public:
    class Voice : public RecordingVoice {
    public:
        using RecordingVoice::RecordingVoice;
        bool render(float** inputs, float** outputs, int offset, int count) override
        {
            static_cast<ThrowingVoiceFx*>(getModule())->onRender.hit();
            return RecordingVoice::render(inputs, outputs, offset, count);
        }
    };

    using TestModule::TestModule;
    Fault onRender;

    Sunfold::IVoiceManager* createVoiceManager() override
    {
        return new Sunfold::VoiceManager<Voice>(this, getNumOutputs(), kVoicesPerModule);
    }
};

// Where the failing module sits and what fails in it.
enum class Site {
    LayerVoice,
    DelayFeedbackVoice,
    LayerEffect,
    LayerGlobalModulator,
    LayerMidiPlayer,
    InstrumentModulator,
    InstrumentEffect,
    InstrumentEffectMidi
};

struct FaultCase {
    const char* name;
    Site site;
};

// Two sounding layers: "healthy" adds 0.5 to every frame through a long tail, "faulty" carries the
// failing module when it sits in a layer. A block of 512 frames is four pieces of 128 (the control
// period); the fault fires once, in the first piece.
class KeptExceptions : public InstrumentFixture, public ::testing::WithParamInterface<FaultCase> {
protected:
    void SetUp() override
    {
        Krv::registerModule<ThrowingEffect, Krv::KrvEffect>(ThrowingEffect::info());
        Krv::registerModule<ThrowingModulator, Krv::KrvModulator>(ThrowingModulator::info());
        Krv::registerModule<ThrowingOsc, Krv::KrvOsc>(ThrowingOsc::info());
        activate();
        healthy = addLayer("healthy");
        addTail(healthy, "healthy.tail", 1 << 30);
        healthy->setProducingSound(true);
        faulty = addLayer("faulty");
        addTail(faulty, "faulty.tail", 1 << 30);
        faulty->setProducingSound(true);
    }

    // Puts the failing module in place and arms it.
    void placeFault(Site site)
    {
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        switch (site) {
        case Site::LayerVoice: {
            // The note of the failing block starts a voice whose first render throws; its next
            // render ends it without a sound, so the later pieces hold the healthy layer alone.
            auto* osc = static_cast<ThrowingOsc*>(faulty->addOscillator(kThrowingOsc, "faulty.osc"));
            osc->voiceFrames = 0;
            osc->onRender.arm(1);
            break;
        }
        case Site::DelayFeedbackVoice: {
            // A delay on the voices of the note, whose feedback path runs the failing voice.
            auto* osc = static_cast<ThrowingOsc*>(faulty->addOscillator(kThrowingOsc, "faulty.osc"));
            osc->voiceFrames = 0;
            auto* delay = addLayerEffect<Krv::KrvDelay>(faulty, "faulty.delay", 0);
            auto* feedback = new ThrowingVoiceFx(instrument->getPluginsRegistry(), "faulty.feedback");
            delay->setCustomFeedbackPlugin(feedback);
            feedback->onRender.arm(1);
            break;
        }
        case Site::LayerEffect:
            addLayerEffect<ThrowingEffect>(faulty, "faulty.fx", 1)->onRender.arm(1);
            break;
        case Site::LayerGlobalModulator: {
            auto* modulator = new ThrowingModulator(instrument->getPluginsRegistry(), "faulty.mod");
            modulator->setProcessingLevel(Krv::AfterVoices);
            faulty->addModulator(modulator);
            modulator->onRender.arm(1);
            break;
        }
        case Site::LayerMidiPlayer: {
            auto* player = new ThrowingPlayer(instrument->getPluginsRegistry(), "faulty.player");
            player->setLayer(faulty);
            player->setInstrument(instrument.get());
            player->attachToEvents(&hub);
            faulty->getMidiPlayers().add(player);
            player->onRender.arm(1);
            break;
        }
        case Site::InstrumentModulator:
            static_cast<ThrowingModulator*>(instrument->addModulator(kThrowingMod))->onRender.arm(1);
            break;
        case Site::InstrumentEffect:
            static_cast<ThrowingEffect*>(instrument->addEffect(kThrowingFx))->onRender.arm(1);
            break;
        case Site::InstrumentEffectMidi:
            static_cast<ThrowingEffect*>(instrument->addEffect(kThrowingFx))->onMidi.arm(1);
            break;
        }
    }

    Krv::KrvLayer* healthy = nullptr;
    Krv::KrvLayer* faulty = nullptr;
};

TEST_P(KeptExceptions, TheBlockGoesOnAndTheExceptionIsCountedWithTheHost)
{
    render(512); // the gain stage settles
    const float settled = left.back();
    ASSERT_GT(settled, 0.0f);

    placeFault(GetParam().site);
    EventList events;
    events.note(0, 0x90, 60, 100);
    render(512, &events);

    EXPECT_EQ(host.keptExceptions.load(), 1);
    // The pieces after the failure play both layers as before.
    EXPECT_EQ(left.back(), settled);
    EXPECT_EQ(right.back(), settled);

    render(512);
    EXPECT_EQ(host.keptExceptions.load(), 1) << "the module works again";
    EXPECT_EQ(left.back(), settled);
}

INSTANTIATE_TEST_SUITE_P(Table, KeptExceptions,
                         ::testing::Values(FaultCase{"LayerVoice", Site::LayerVoice},
                                           FaultCase{"DelayFeedbackVoice", Site::DelayFeedbackVoice},
                                           FaultCase{"LayerEffect", Site::LayerEffect},
                                           FaultCase{"LayerGlobalModulator", Site::LayerGlobalModulator},
                                           FaultCase{"LayerMidiPlayer", Site::LayerMidiPlayer},
                                           FaultCase{"InstrumentModulator", Site::InstrumentModulator},
                                           FaultCase{"InstrumentEffect", Site::InstrumentEffect},
                                           FaultCase{"InstrumentEffectMidi", Site::InstrumentEffectMidi}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace KrvTest
