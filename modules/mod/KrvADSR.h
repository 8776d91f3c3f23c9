#pragma once
// "@ADSR", the envelope generator: six segments (Delay, Attack, Hold, Decay, Sustain, Release) with
// adjustable curvature, one per note when it runs per voice, or one shared envelope when it runs
// globally (then only "Retrigger" gates it). Its outputs "Env", "Stage" and "Inverted" feed
// modulation links; a layer takes one envelope as its main amplitude envelope.
//
// The envelope advances once per control tick, so every time becomes a whole number of ticks
// (truncated). Parameters after the modulator base's 0 to 6: 7 "Attack", 8 "Hold", 9 "Decay",
// 10 "Sustain", 11 "Release", 12 "Curve1", 13 "Curve2", 14 "Retrigger", 15 "Delay", 16 "OneShot".
//
// Threads: parameters, settings, state and the display on the main (editor) thread; the voices on
// the audio thread.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "modules/dsp/MSEG.h"

#include <memory>

namespace Krv {

class KrvADSR : public KrvModulator, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kAttack = 7;
    static constexpr int kHold = 8;
    static constexpr int kDecay = 9;
    static constexpr int kSustain = 10;
    static constexpr int kRelease = 11;
    static constexpr int kCurve1 = 12;
    static constexpr int kCurve2 = 13;
    static constexpr int kRetrigger = 14;
    static constexpr int kDelay = 15;
    static constexpr int kOneShot = 16;
    static constexpr int kNumParameters = 17;
    static constexpr int kNumOutputs = 3;

    class AdsrSettings;
    class Voice;

    static const KrvPluginInfo& info();

    KrvADSR(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    Sunfold::IVoiceManager* createVoiceManager() override;
    int getNumOutputs() override { return kNumOutputs; }
    std::string getOutputName(int index) override;
    bool isEnvelope() override { return true; }
    bool canBeGlobal() override { return false; }
    bool supportsTempoSync() override { return false; }
    // The voices advance only by control ticks.
    bool processReplacing(float**, float**, int, int) override { return true; }
    bool processAdding(float**, float**, int, int) override { return true; }
    // A global envelope ignores MIDI.
    void processMidiMessage(const std::uint8_t* bytes) override;

    // --- Sunfold::ISampleDataProviderInterface ---
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;

    // Seconds of a time parameter's value (Attack, Hold, Decay, Release, Delay); 0 for the others.
    float getParameterTime(int index, float value) const;
    // Control ticks per second.
    float ticksPerSecond();
    AdsrSettings& getAdsrSettings() const { return *adsrSettings_; }

private:
    // The displays: the time of a time parameter (0 shows as 0 ms), "Retrigger" on from 0.5.
    template <int Index>
    std::string timeText(float value)
    {
        return formatTime(value == 0.0f ? 0.0f : getParameterTime(Index, value));
    }
    static std::string retriggerText(float value) { return value < 0.5f ? "OFF" : "ON"; }

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<AdsrSettings> adsrSettings_{this};
};

// The envelope's time ranges in milliseconds, saved under "pluginSettings". Reading restores the
// defaults, then takes each key present (a number with or without a decimal point).
class KrvADSR::AdsrSettings : public KrvPlugin::Settings {
public:
    AdsrSettings() { reset(); }

    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    float maxDelayTime = 5000.0f;
    float maxAttackTime = 15000.0f;
    float minAttackTime = 0.25f;
    float minHoldTime = 0.0f;
    float maxHoldTime = 15000.0f;
    float minDecayTime = 1.0f;
    float maxDecayTime = 25000.0f;
    float maxReleaseTime = 25000.0f;
    float minReleaseTime = 1.0f;
    bool realtimeTimeChanges = true;
};

class KrvADSR::Voice : public KrvModulator::ModulatorVoice {
public:
    static constexpr int kDelaySegment = 0;
    static constexpr int kAttackSegment = 1;
    static constexpr int kHoldSegment = 2;
    static constexpr int kDecaySegment = 3;
    static constexpr int kSustainSegment = 4;
    static constexpr int kReleaseSegment = 5;

    // 1 - (1 - x)^9 blended with the straight line by curve (0 straight, 1 fastest start).
    static float variableShaper(float x, float curve);

    explicit Voice(Sunfold::InternalSynth* module);

    KrvADSR* getEnvelope() const { return static_cast<KrvADSR*>(getModule()); }

    void start() override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void parameterChanged(int index, float value) override;
    void sourceTick() override;
    float output(int index) override;
    bool isFinished() override { return generator.finished; }

    // ---- audio thread ----
    Sunfold::Dsp::MSEG<6, float, &variableShaper> generator;
    float lastLevel = 0.0f;
    bool realtime = true;
};

} // namespace Krv
