#pragma once
// "@Compressor": a feed-forward RMS compressor with a hard knee. It measures the mean square of
// both channels over a short window, takes the level above the threshold in dB, smooths it with
// separate attack and release times and reduces the gain by a fixed share of it; "Autogain" makes
// up part of the reduction. Both channels get the same gain.
//
// It names one extra modulation output, "RMS": each voice computes it after every block (the RMS
// of its last frame, clamped to 0..1), but nothing reads extra outputs yet.
//
// Threads: settings and parameters on the main thread; voices render on the audio thread.

#include "engine/effect/KrvEffect.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"

#include <memory>

namespace Krv {

class CompressorEffect : public KrvEffect, public KrvKmodSource {
public:
    static constexpr int kAttack = 5;
    static constexpr int kRelease = 6;
    static constexpr int kWindow = 7;
    static constexpr int kThreshold = 8;
    static constexpr int kRatio = 9;
    static constexpr int kAutogain = 10;
    static constexpr int kNumParameters = 11;
    // Element of the extra outputs that carries "RMS".
    static constexpr int kRmsOutput = 0;

    class KrvCompressorSettings;
    class Voice;

    static const KrvPluginInfo& info();

    CompressorEffect(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    const KrvPluginInfo* getPluginInfo() override { return &info(); }

    // The time in ms of an "Attack", "Release" or "Window" value under the present settings.
    float timeOf(int index, float value) const;
    // The threshold in dB of a "Threshold" value.
    float thresholdOf(float value) const;
    KrvCompressorSettings& compressorSettings() const { return *compressorSettings_; }

private:
    // The displays: milliseconds of a time parameter, dB of the threshold, the ratio's share in
    // per cent, the make-up share in per cent ("OFF" at 0).
    template <int Index>
    std::string timeText(float value)
    {
        return formatTime(timeOf(Index, value) * 0.001f);
    }
    std::string thresholdText(float value);
    static std::string ratioText(float value);
    static std::string autogainText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<KrvCompressorSettings> compressorSettings_{this};
};

class CompressorEffect::KrvCompressorSettings : public KrvPlugin::Settings {
public:
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    float minAttack = 0.0f;
    float maxAttack = 150.0f;
    float minRelease = 10.0f;
    float maxRelease = 300.0f;
    float minWindow = 1.0f;
    float maxWindow = 10.0f;
    // Threshold at "Threshold" 1 (0 dB at 0).
    float minThreshold = -36.0f;
    // Make-up gain in dB added at full "Autogain".
    float gainScale = 0.0f;
    float autogainDezipper = 0.0f;
    float ratioDezipper = 0.0f;
};

class CompressorEffect::Voice : public KrvPlugin::KrvVoice {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    int getNumOutputChannels() override { return 2; }
    void parameterChanged(int index, float value) override;
    void start() override;
    // The make-up target and the time constants follow the new settings; both smoothers jump.
    void settingsChanged() override;
    bool render(float** inputs, float** outputs, int offset, int count) noexcept override;

    // The make-up gain's target from the threshold, the ratio and "Autogain".
    void updateAutogain();
    // Both smoothers take their settings' times and jump to their targets.
    void resetSmoothers();

    // ---- Audio thread (the render); set at start and by parameter and settings changes, which
    // reach the voice on the audio thread or under the instrument's lock ----
    float attackCoef;
    float releaseCoef;
    // Smoothed level above the threshold, dB.
    float envelope = 0.0f;
    float windowCoef;
    // Running mean of L^2 + R^2; kept from the voice's previous note.
    float meanSquare = 1e-25f;
    float threshold = 0.0f;
    float rms = 0.0f;
    float autogainThreshold = 0.0f;
    float autogainRatio = 0.0f;
    Dezipper autogainSmoother;
    Dezipper ratioSmoother;

private:
    CompressorEffect* compressor() const { return static_cast<CompressorEffect*>(getModule()); }
    // exp(-1/n) for a time in ms, n its whole samples (at least 1).
    float timeCoefficient(float ms) const;
    void applyTime(int index, float value);
    void applyThreshold(float value);
};

} // namespace Krv
