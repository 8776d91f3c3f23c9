#pragma once
// Voice-rendered test effects for FX groups, buses and sends, and a fixture with an attached
// instrument whose factories know the concrete routing modules.
//
// VoiceScaleEffect ("@TestVScale", levels 0 and 1): each voice writes its input times parameter 5
// "Factor" to its output, frame by frame, so a group's routing can be checked by arithmetic.

#include "InstrumentFixture.h"

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/KrvVoice.h"
#include "modules/fx/BusSendEffect.h"
#include "modules/fx/EffectsBus.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/registry/ModuleList.h"

#include <string>

namespace KrvTest {

inline constexpr char kVoiceScale[] = "@TestVScale";

class VoiceScaleEffect : public Krv::KrvEffect {
public:
    static constexpr int kFactor = 5;

    class Voice : public Krv::KrvPlugin::KrvVoice {
    public:
        using KrvVoice::KrvVoice;
        int getNumOutputChannels() override { return 2; }
        bool render(float** inputs, float** outputs, int offset, int count) override
        {
            const float f = getModulatedValue(kFactor);
            for (int c = 0; c < 2; ++c)
                for (int i = offset; i < offset + count; ++i)
                    outputs[c][i] = inputs[c][i] * f;
            return true;
        }
    };

    using KrvEffect::KrvEffect;
    static const Krv::KrvPluginInfo& info()
    {
        static const Krv::KrvPluginInfo row{kVoiceScale, "Test Voice Scale", "Test", 0x18};
        return row;
    }
    std::string getPluginKey() override { return kVoiceScale; }
    std::string getPluginName() override { return "Test Voice Scale"; }
    const Krv::KrvPluginInfo* getPluginInfo() override { return &info(); }
    int getNumParameters() override { return 6; }
    std::string getParameterName(int index) override
    {
        return index == kFactor ? std::string("Factor") : KrvEffect::getParameterName(index);
    }
    float getParameterDefault(int index) override { return index == kFactor ? 1.0f : KrvEffect::getParameterDefault(index); }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override { return makeVoiceManager<Voice>(); }
};

inline void registerFxTestModules()
{
    Krv::registerModuleClasses();
    Krv::registerModule<VoiceScaleEffect, Krv::KrvEffect>(VoiceScaleEffect::info());
}

// A module state text for a test scale effect.
inline std::string scaleState(const std::string& uid, float factor, bool bypassed = false)
{
    return std::string("{\"path\":\"") + kVoiceScale + "\",\"uid\":\"" + uid + "\",\"bypassed\":" +
           (bypassed ? "true" : "false") + ",\"parameters\":[" + (bypassed ? "0.0" : "1.0") + ",0.0,0.0,1.0,0.0," +
           std::to_string(factor) + "]}";
}

class FxFixture : public InstrumentFixture {
protected:
    FxFixture()
    {
        registerFxTestModules();
        activate();
    }

    // A group (or bus) in the instrument's effect rack, read from its children's states.
    template <class G = Krv::ParallelEffectChain>
    G* addGroup(const std::string& typeId, const std::string& uid, const std::string& children)
    {
        auto* group = dynamic_cast<G*>(instrument->addEffect(typeId));
        EXPECT_NE(group, nullptr);
        const std::string state = "{\"path\":\"" + typeId + "\",\"uid\":\"" + uid + "\",\"fxs\":{\"a\":[" +
                                  children + "]},\"mods\":[]}";
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        EXPECT_TRUE(group->read(parsed(state)));
        return group;
    }

    // Runs the effect in place over a stereo buffer of `frames` frames holding `in` (left) and
    // -in (right); the left output.
    std::vector<float> run(Krv::KrvEffect* effect, const std::vector<float>& in)
    {
        std::vector<float> l = in;
        std::vector<float> r(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            r[i] = -in[i];
        float* buffers[2] = {l.data(), r.data()};
        effect->processReplacing(buffers, buffers, 0, static_cast<int>(in.size()));
        for (std::size_t i = 0; i < in.size(); ++i)
            EXPECT_FLOAT_EQ(r[i], -l[i]) << "frame " << i;
        return l;
    }
};

} // namespace KrvTest
