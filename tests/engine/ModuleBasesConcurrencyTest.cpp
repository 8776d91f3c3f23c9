// The module bases with the audio thread running: the smoothed mute switched from the main thread
// while the audio thread advances its ramp, and link rows made, edited and removed while the audio
// thread ticks the modulator and its target.

#include "EngineFixture.h"
#include "support/engine/TestModulator.h"

#include <atomic>
#include <memory>
#include <thread>

namespace KrvTest {
namespace {

inline constexpr char kMuteFx[] = "@TestMuteC";

class MuteEffect : public Krv::KrvEffectWithSmoothedMute {
public:
    MuteEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
        : KrvEffectWithSmoothedMute(registry, uid, 16)
    {
    }
    const Krv::KrvPluginInfo* getPluginInfo() override
    {
        static const Krv::KrvPluginInfo row{kMuteFx, "Test Mute", "Test", 0x18};
        return &row;
    }
    std::string getPluginKey() override { return kMuteFx; }
    std::string getPluginName() override { return "Test Mute"; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override { return makeVoiceManager<RecordingVoice>(); }
};

class ModuleBasesConcurrencyTest : public EngineFixture {};

TEST_F(ModuleBasesConcurrencyTest, SmoothedMuteSwitchedWhileTheAudioThreadTicks)
{
    std::unique_ptr<MuteEffect> fx(make<MuteEffect>("mute"));
    fx->setProcessingLevel(1);
    fx->attachToEvents(&hub);
    fx->getVoiceManager()->getActiveVoice(0); // the voice exists before the audio thread starts
    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load())
            fx->controlTick();
    });
    for (int i = 0; i < 20000; ++i)
        fx->setBypassed(i % 3 != 0);
    done.store(true);
    audio.join();

    // The ramp still works as specified afterwards (once a ramp left running has ended).
    for (int i = 0; i < 16; ++i)
        fx->controlTick();
    fx->setBypassed(false);
    EXPECT_FALSE(fx->isBypassed());
    for (int i = 0; i < 16; ++i)
        fx->controlTick();
    fx->setBypassed(true);
    for (int i = 0; i < 15; ++i)
        fx->controlTick();
    EXPECT_FALSE(fx->isBypassed());
    fx->controlTick();
    EXPECT_TRUE(fx->isBypassed());
    fx->detachFromEvents();
}

TEST_F(ModuleBasesConcurrencyTest, LinksChangeWhileTheAudioThreadTicks)
{
    std::unique_ptr<TestModulator> mod(make<TestModulator>("mod"));
    mod->setProcessingLevel(1);
    mod->attachToEvents(&hub);
    std::unique_ptr<TestFx> fx(make<TestFx>("fx"));
    fx->setProcessingLevel(1);
    fx->attachToEvents(&hub);
    mod->setOutput(0, 0.5f);

    std::atomic<bool> done{false};
    std::thread audio([&] {
        while (!done.load()) {
            mod->controlTick();
            fx->controlTick();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(mod.get(), fx.get(), 3, 0));
        hub.createLink.notify(this, Krv::PluginEvents::LinkCreation(mod.get(), fx.get(), 0, 1));
        mod->executeCommand("setModulationLinkAmount", {"0", "0.5"});
        mod->executeCommand("enableModulationLink", {"1", i % 2 ? "1" : "0"});
        hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), 1));
        hub.removeLink.notify(this, Krv::PluginEvents::LinkIndex(mod.get(), 0));
    }
    done.store(true);
    audio.join();
    EXPECT_EQ(mod->getLinks().size(), 0u);
    EXPECT_EQ(mod->getFirstVoice()->getNumSourceLinks(), 0u);
    fx->detachFromEvents();
    mod->detachFromEvents();
}

} // namespace
} // namespace KrvTest
