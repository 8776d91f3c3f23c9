// A script's edits of a layer's delay and chorus while an audio thread renders the instrument back
// to back with a note held (8 kHz, so that 96 voices' lines of seconds stay small): level switches
// make their voices while the blocks go on and swap them in under the instrument's lock, and a
// reload of the layer's state takes its old modules out, makes the new ones on their lines and
// puts them in. Under ThreadSanitizer, nothing the two threads share is touched outside the lock.

#include "engine/InstrumentFixture.h"

#include "engine/factory/PluginFactory.h"
#include "modules/fx/KrvDelay.h"
#include "modules/registry/ModuleList.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace KrvTest {
namespace {

class DelayEditsConcurrency : public InstrumentFixture {
protected:
    DelayEditsConcurrency()
    {
        host.sampleRate = 8000.0f;
        host.blockSize = 128;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
        activate();
        layer = addLayer("L1");
        addSine(layer, "L1.sine", false);
        for (const char* type : {"@Delay", "@Chorus"}) {
            Krv::KrvEffect* fx = layer->getEffects().createModule(type, "");
            fx->setParameter(Krv::KrvEffect::kDryWet, 0.5f);
            fx->setParameter(Krv::KrvPlugin::kTempoSync, 1.0f);
            layer->addEffect(fx);
        }
    }

    // L1's effect of that type (its uid changes with every reload).
    Krv::KrvEffect* effect(const std::string& type)
    {
        Krv::KrvEffect* found = nullptr;
        layer->getEffects().forEach([&](Krv::KrvEffect* e) {
            if (e->getPluginKey() == type)
                found = e;
        });
        return found;
    }

    Krv::KrvLayer* layer = nullptr;
};

TEST_F(DelayEditsConcurrency, LevelSwitchesAndReloadsWhileAnAudioThreadRenders)
{
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> finite{true};
    std::thread audio([&] {
        for (int b = 0; !stop.load(); ++b) {
            EventList events;
            if (b % 40 == 0)
                events.note(0, 0x90, static_cast<std::uint8_t>(60 + b / 40 % 12), 100);
            render(128, &events);
            for (float x : left)
                if (!std::isfinite(x))
                    finite.store(false);
            blocks.fetch_add(1);
        }
    });
    while (blocks.load() < 4)
        std::this_thread::yield();

    for (int round = 0; round < 6; ++round) {
        for (const int level : {Krv::PerVoice, Krv::AfterVoices}) {
            effect("@Delay")->requestProcessingLevel(level);
            effect("@Chorus")->requestProcessingLevel(1 - level);
            std::this_thread::yield();
        }
        picojson::value state(picojson::object_type);
        layer->saveState(state);
        ASSERT_TRUE(layer->loadState(state, false));
    }
    const int during = blocks.load();
    stop.store(true);
    audio.join();

    EXPECT_GT(during, 4);
    EXPECT_TRUE(finite.load());
    ASSERT_NE(effect("@Delay"), nullptr);
    EXPECT_EQ(effect("@Delay")->getProcessingLevel(), Krv::AfterVoices);
    EXPECT_EQ(effect("@Chorus")->getProcessingLevel(), Krv::PerVoice);
}

} // namespace
} // namespace KrvTest
