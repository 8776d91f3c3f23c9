#pragma once
// "@SineShaper": a sine waveshaper. Each sample x becomes sin(pi/2 (x h + g)) with h = 1 + "Scale"
// x maxFrequency and g = "Offset" x pi, so small scales saturate softly and large ones fold the
// waveform several times; a gain that follows "Scale" may compensate the level. Its bypass engages
// 16 control ticks after it is switched on.
//
// "Offset" is read once per block and applied unsmoothed (presets rely on that sound).
//
// Threads: settings and parameters on the main thread; voices render on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"

namespace Krv {

class SineShaperEffect : public KrvEffectWithSmoothedMute {
public:
    static constexpr int kScale = 5;
    static constexpr int kOffset = 6;
    static constexpr int kNumParameters = 7;
    static constexpr int kMuteRampTicks = 16;

    class SineShaperSettings;
    class Voice;

    static const KrvPluginInfo& info();

    SineShaperEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

    SineShaperSettings& shaperSettings() const { return *shaperSettings_; }

private:
    // Made with the module, freed after its voices, which read it.
    OwnedSettings<SineShaperSettings> shaperSettings_{this};
};

class SineShaperEffect::SineShaperSettings : public KrvPlugin::Settings {
public:
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Extra multiplier of the input at "Scale" 1.
    float maxFrequency = 15.0f;
    float dryWetDezipperTime = 50.0f;
    float scaleDezipperTime = 50.0f;
    // Derived: the output gain at "Scale" 1, 0 below -96 dB.
    float compensationLinear = 1.0f;
    float dynamicGainCompensationDB = 0.0f;
};

class SineShaperEffect::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    void start() override;
    void settingsChanged() override;
    void setBypassed(bool bypassed) override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // Scale smoother: new time, jump to the target; then the dry/wet smoother's set-up.
    void resetScale();

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    Dezipper scaleSmoother;

private:
    SineShaperEffect* shaper() const { return static_cast<SineShaperEffect*>(getModule()); }
};

} // namespace Krv
