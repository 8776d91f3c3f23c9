#pragma once
// Effects made by id from the engine's factory, attached to a hub at 48 kHz, with helpers that
// render stereo blocks in place: through the module (level 1 or 2) or through one voice (level 0,
// as a layer voice renders its own effect voices).

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/plugin/KrvVoice.h"
#include "modules/registry/ModuleList.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace KrvTest {

// Two channels of samples, rendered in place.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;

    Stereo(std::size_t frames, float l, float r) : left(frames, l), right(frames, r) {}
    Stereo(std::vector<float> l, std::vector<float> r) : left(std::move(l)), right(std::move(r)) {}
    int frames() const { return static_cast<int>(left.size()); }
    float** channels()
    {
        pointers[0] = left.data();
        pointers[1] = right.data();
        return pointers;
    }

    float* pointers[2] = {nullptr, nullptr};
};

class EffectHarness {
public:
    static constexpr float kRate = 48000.0f;

    EffectHarness()
    {
        host.sampleRate = kRate;
        Krv::registerModuleClasses();
    }

    // A new effect of that id at that level, attached (a level-1 or level-2 effect then plays its
    // one voice). Null when the id is unknown.
    template <class E = Krv::KrvEffect>
    std::unique_ptr<E> make(const std::string& id, int level = 1, const std::string& uid = "fx")
    {
        std::unique_ptr<Krv::KrvEffect> fx(
            Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, id, uid));
        if (!fx)
            return nullptr;
        fx->setProcessingLevel(level);
        fx->attachToEvents(&hub);
        auto* typed = dynamic_cast<E*>(fx.get());
        if (!typed)
            return nullptr;
        fx.release();
        return std::unique_ptr<E>(typed);
    }

    // Sets the parameters and restarts the voices, so that they start with these values (no glide).
    static void setAndRestart(Krv::KrvEffect& fx, const std::vector<std::pair<int, float>>& values)
    {
        for (const auto& [index, value] : values)
            fx.setParameter(index, value);
        fx.recreateVoiceManager();
    }

    // The first active voice of the effect, as V.
    template <class V>
    static V* voice(Krv::KrvEffect& fx)
    {
        Sunfold::IVoiceManager* manager = fx.getVoiceManager();
        if (!manager || manager->getActiveCount() == 0)
            return nullptr;
        return dynamic_cast<V*>(manager->getActiveVoice(0));
    }

    // Renders the block in place through the module.
    static void render(Krv::KrvEffect& fx, Stereo& block)
    {
        fx.processReplacing(block.channels(), block.channels(), 0, block.frames());
    }

    TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
};

// A fixture for one test suite of effects.
class EffectTest : public ::testing::Test, public EffectHarness {};

} // namespace KrvTest
