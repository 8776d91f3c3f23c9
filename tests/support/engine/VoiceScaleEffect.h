#pragma once
// A voice-rendered test effect for FX groups, buses and sends (tests and benchmarks):
// VoiceScaleEffect ("@TestVScale", levels 0 and 1): each voice writes its input times parameter 5
// "Factor" to its output, frame by frame, so a group's routing can be checked by arithmetic.
// registerFxTestModules also registers the concrete module classes.

#include "engine/effect/KrvEffect.h"
#include "engine/factory/PluginFactory.h"
#include "engine/plugin/KrvVoice.h"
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

} // namespace KrvTest
