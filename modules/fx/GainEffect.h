#pragma once
// "@Gain": multiplies the signal by a gain whose range, law (linear or in dB) and polarity come from
// the settings, crossfaded with the dry signal by "Dry/Wet".
//
// Threads: settings and parameters on the main thread; voices render on the audio thread and read
// the settings there (settings change only while the instrument's lock keeps the render out).

#include "engine/effect/KrvEffect.h"
#include "engine/plugin/OwnedSettings.h"

#include <memory>

namespace Krv {

class GainEffect : public KrvEffect {
public:
    static constexpr int kGain = 5;
    static constexpr int kNumParameters = 6;

    class GainEffectSettings;
    class Voice;

    static const KrvPluginInfo& info();

    GainEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // "Gain" is bipolar exactly when the dB range is symmetric (minGain + maxGain is 0).
    bool isParameterBipolar(int index) override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

    // The gain of a "Gain" value under the present settings (negated when inverting).
    float gainOf(float value) const;
    GainEffectSettings& gainSettings() const { return *gainSettings_; }

private:
    // The decibels of the gain's size.
    std::string gainText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<GainEffectSettings> gainSettings_{this};
};

class GainEffect::GainEffectSettings : public KrvPlugin::Settings {
public:
    GainEffectSettings() { updateLinearGains(); }

    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // dB at "Gain" 0 and 1.
    float minGain = -1000.0f;
    float maxGain = 6.0f;
    // Derived from the dB bounds: 0 below -96 dB.
    float minGainLinear = 0.0f;
    float maxGainLinear = 0.0f;
    // Interpolate between the linear bounds (true) or between the dB bounds (false).
    bool linear = true;
    bool invert = false;
    float dryWetDezipperTime = 50.0f;

    void updateLinearGains();
};

// x * ((gain - 1) * w + 1) with the smoothed mix w stepped once per channel sample.
class GainEffect::Voice : public KrvEffect::VoiceWithDryWetDezipper<KrvPlugin::KrvVoice> {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    void start() override;
    // The dry/wet smoother takes the new time, and the gain follows the new range.
    void settingsChanged() override;
    void setBypassed(bool bypassed) override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    float gain = 1.0f;

private:
    GainEffect* effect() const { return static_cast<GainEffect*>(getModule()); }
};

} // namespace Krv
