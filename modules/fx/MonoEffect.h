#pragma once
// "@Mono": rebuilds the two channels from one channel, their sum or their difference, or swaps
// them; "Dry/Wet" fades between the input and the rebuilt pair. No settings.
//
// Threads: parameters on the main thread; voices render on the audio thread.

#include "engine/effect/KrvEffect.h"

namespace Krv {

class MonoEffect : public KrvEffect {
public:
    static constexpr int kMode = 5;
    static constexpr int kNumParameters = 6;
    static constexpr int kNumModes = 7;

    class Voice;

    static const KrvPluginInfo& info();
    // The mode of a "Mode" value: int(value * 6 + 0.5), kept to 0..6.
    static int modeOf(float value);
    // The mode's name: "L", "R", "L+R (-3dB)", "L+R (-6dB)", "L-R (+3dB)", "L-R (+6dB)", "Swapped".
    static const char* modeName(int mode);

    using KrvEffect::KrvEffect;
    ~MonoEffect() override;

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

private:
    static std::string modeText(float value) { return modeName(modeOf(value)); }
};

// Reads "Dry/Wet" once per block; reads both inputs of a frame before writing, so it runs in place.
class MonoEffect::Voice : public KrvPlugin::KrvVoice {
public:
    using KrvVoice::KrvVoice;

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    std::int32_t mode = 0;
};

} // namespace Krv
