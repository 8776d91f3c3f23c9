#pragma once
// The smoother modulator ("@SMO"): its one output glides toward "Amount" with a one-pole response
// whose time is "Time", and lands exactly on the target (it aims 1e-10 beyond and snaps). Linking
// a stepping source to "Amount" turns its jumps into smooth moves.
//
// Threads: the voices run on the audio thread; settings and state belong to the main thread.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"

#include <atomic>
#include <memory>

namespace Krv {

class KrvSmoother : public KrvModulator {
public:
    static constexpr int kTime = 7;
    static constexpr int kAmount = 8;
    static constexpr int kNumParameters = 9;

    class SmootherSettings;
    class Voice;

    static const KrvPluginInfo& info();

    KrvSmoother(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    Sunfold::IVoiceManager* createVoiceManager() override;
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}

    SmootherSettings& getSmootherSettings() { return *smootherSettings_; }
    // The glide time in milliseconds of a "Time" value.
    float glideMs(float value) const;

private:
    std::string timeText(float value) { return formatTime(glideMs(value) * 0.001f); }

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<SmootherSettings> smootherSettings_{this};
};

class KrvSmoother::SmootherSettings : public KrvPlugin::Settings {
public:
    SmootherSettings() { reset(); }
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Milliseconds; written on the main thread, read by the voices.
    std::atomic<float> minDelayTime{1.0f};
    std::atomic<float> maxDelayTime{1000.0f};
};

class KrvSmoother::Voice : public KrvModulator::ModulatorVoice {
public:
    using ModulatorVoice::ModulatorVoice;

    float output(int) override { return out_; }
    void start() override;
    void parameterChanged(int index, float value) override;
    void sourceTick() override;

    float getCoefficient() const { return coef_; }
    // For tests: the pole of the glide (0 reaches any target on the next tick).
    void setCoefficient(float coef)
    {
        coef_ = coef;
        oneMinusCoef_ = 1.0f - coef;
    }

private:
    float coef_ = 0.0f;
    float oneMinusCoef_ = 1.0f;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float aim_ = 0.0f;
    bool rising_ = false;
    bool reached_ = true;
    float out_ = 0.0f;
};

} // namespace Krv
