#pragma once
// A hub with a test host plug-in (48000 Hz unless a test sets another rate), a uid registry and the
// concrete modules registered; helpers to make an effect by id at a processing level, start notes
// and render buffers in place. The test thread holds the main lock: it is the main thread, the one
// that grows delay lines.

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/plugin/KrvVoice.h"
#include "framework/thread/MainThread.h"
#include "modules/registry/ModuleList.h"
#include "support/TestHostPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace KrvTest {

class EffectFixture : public ::testing::Test {
protected:
    EffectFixture()
    {
        host.sampleRate = 48000.0f;
        Krv::PluginFactory::instance();
        Krv::registerModuleClasses();
    }

    struct Detach {
        void operator()(Krv::KrvEffect* fx) const
        {
            if (fx->isAttached())
                fx->detachFromEvents();
            delete fx;
        }
    };
    using EffectPtr = std::unique_ptr<Krv::KrvEffect, Detach>;

    // A new effect of that id at the level, attached (at levels 1 and 2 its voice plays).
    template <class T = Krv::KrvEffect>
    T* makeEffect(const std::string& id, int level, const std::string& uid = "fx")
    {
        Krv::KrvEffect* fx = Krv::ModulePluginFactory<Krv::KrvEffect>::instance()->createPlugin(&registry, id, uid);
        EXPECT_NE(fx, nullptr) << id;
        if (!fx)
            return nullptr;
        fx->setProcessingLevel(level);
        fx->attachToEvents(&hub);
        owned_.emplace_back(fx);
        return dynamic_cast<T*>(fx);
    }

    // The active voice i of a module, as its class.
    template <class V>
    static V* voice(Krv::KrvEffect* fx, int i = 0)
    {
        return dynamic_cast<V*>(fx->getVoiceManager()->getActiveVoice(i));
    }

    // Renders a stereo signal in place through the effect in blocks of `block` frames.
    static void render(Krv::KrvEffect* fx, std::vector<float>& left, std::vector<float>& right, int block = 128)
    {
        const int n = static_cast<int>(left.size());
        for (int offset = 0; offset < n; offset += block) {
            float* buffers[2] = {left.data(), right.data()};
            fx->processReplacing(buffers, buffers, offset, std::min(block, n - offset));
        }
    }

    // Renders a sine of that frequency and amplitude on both channels; the gain (dB) of the left
    // output over the input, measured after `settle` frames.
    static double sineGainDb(Krv::KrvEffect* fx, double hz, double rate, float amplitude = 0.1f, int frames = 48000,
                             int settle = 24000)
    {
        std::vector<float> left(static_cast<std::size_t>(frames)), right;
        for (int i = 0; i < frames; ++i)
            left[static_cast<std::size_t>(i)] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
        const std::vector<float> input = left;
        right = left;
        render(fx, left, right);
        double in = 0.0, out = 0.0;
        for (int i = settle; i < frames; ++i) {
            in += static_cast<double>(input[static_cast<std::size_t>(i)]) * input[static_cast<std::size_t>(i)];
            out += static_cast<double>(left[static_cast<std::size_t>(i)]) * left[static_cast<std::size_t>(i)];
        }
        return 10.0 * std::log10(out / in);
    }

    Sunfold::MainThread::Lock main;
    TestHostPlugin host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;

private:
    std::vector<EffectPtr> owned_;
};

} // namespace KrvTest
