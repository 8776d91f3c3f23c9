#pragma once
// "lLFO", the low-frequency oscillator: per voice (each note restarts its own LFO) or global (one
// LFO for the layer or instrument), advancing once per control tick and feeding modulation links
// through one output. Its rate is free (minFreq to maxFreq Hz) or tempo-synced, with a multiplier.
//
// Parameters after the modulator base's 0 to 6: 7 "Shape", 8 "Min", 9 "Max", 10 "Speed",
// 11 "Speed x", 12 "Random Phase", 13 "Retrigger".
//
// Threads: parameters, settings (the shapes list included), state and the display on the main
// (editor) thread; settings are read while the module's voices are held off by the module base (the
// instrument's lock); the voices on the audio thread.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "modules/dsp/SimpleLfo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Krv {

class KrvLFO : public KrvModulator, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kShape = 7;
    static constexpr int kMin = 8;
    static constexpr int kMax = 9;
    static constexpr int kSpeed = 10;
    static constexpr int kSpeedFactor = 11;
    static constexpr int kRandomPhase = 12;
    static constexpr int kRetrigger = 13;
    static constexpr int kNumParameters = 14;
    static constexpr int kNumShapes = Sunfold::Dsp::SimpleLfo<float>::kNumShapes;

    class KrvLfoSettings;
    class Voice;

    static const KrvPluginInfo& info();

    KrvLFO(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    // The default tempo-division list is made here, on the main thread, before any voice needs it.
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvModulator::loadState;
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool processReplacing(float**, float**, int, int) override { return true; }
    bool processAdding(float**, float**, int, int) override { return true; }
    bool supportsTempoSync() override { return true; }

    // --- Sunfold::ISampleDataProviderInterface ---
    int getNumWaveforms() override { return kNumShapes; }
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    // The shape name by shape number; empty outside 0-4.
    std::string getWaveformName(int index) override;

    // The shape a "Shape" value selects through the enabled list; -1 (waveform 0) when the list is
    // empty. The voices (audio thread) and the display and texts (main thread) read the same
    // published list.
    int shapeForValue(float value) const noexcept;
    // Hz of a "Speed" value (free or tempo-synced), without the multiplier.
    float rateHz(float speed);
    // The multiplier of a "Speed x" value: 1/16 .. 16.
    static float rateFactor(float value) noexcept;
    // Phase change per control tick: 2 x min(0.5, Hz x factor x period / sample rate).
    float incrementFor(float hz, float factor);
    // The start phase of a shape; -1 outside 0-4.
    float startPhase(int shape) const noexcept;
    static const char* shapeName(int shape) noexcept;

    KrvLfoSettings& getLfoSettings() const { return *lfoSettings_; }

private:
    // The displays: the shape's name, and "Speed" as its division when synced, else its rate.
    std::string shapeText(float value) { return shapeName(shapeForValue(value)); }
    std::string speedText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<KrvLfoSettings> lfoSettings_{this};
};

// The LFO's constants, saved under "pluginSettings".
class KrvLFO::KrvLfoSettings : public KrvPlugin::Settings {
public:
    static constexpr const char* kAllShapes = "[0, 1, 2, 3, 4]";

    KrvLfoSettings();

    // Legacy mode on (the settings' own reset differs from a new object and from reading).
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // The longest shapes list: a longer one keeps its first kMaxShapes entries.
    static constexpr int kMaxShapes = 32;

    // Takes a new shapes text: the list is parsed from it (trimmed to kMaxShapes entries) and the
    // text rewritten from the list.
    void setShapesText(const std::string& text);

    // The list as everyone reads it, published without a lock (count 0 while the entries change),
    // so a settings read beside a render never frees memory a voice reads.
    int shapeCount() const noexcept { return publishedCount_.load(std::memory_order_acquire); }
    std::int32_t shapeAt(int index) const noexcept
    {
        return published_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
    }

    float minFreq = 0.1f;
    float maxFreq = 20.0f;
    std::array<float, 5> startPhases{};
    bool legacyMode = false;
    bool oneShot = false;
    std::vector<std::int32_t> shapes;
    std::string shapesText;

private:
    void restoreDefaults(bool legacy);

    std::array<std::atomic<std::int32_t>, kMaxShapes> published_{};
    std::atomic<int> publishedCount_{0};
};

class KrvLFO::Voice : public KrvModulator::ModulatorVoice {
public:
    explicit Voice(Sunfold::InternalSynth* module);

    KrvLFO* getLfo() const { return static_cast<KrvLFO*>(getModule()); }

    void start() override;
    void parameterChanged(int index, float value) override;
    void sourceTick() override;
    float output(int index) override;
    void tempoChanged(float bpm) override;
    void tempoSyncChanged(bool on) override;

    // The start phase of the current shape, or a random phase when "Random Phase" is not exactly 0.
    void resetPhase() noexcept;

    // ---- audio thread ----
    Sunfold::Dsp::SimpleLfo<float> lfo{Sunfold::Dsp::SimpleLfo<float>::RampUp};
    float value = 0.0f;
    float oneShotRemaining = 0.0f;
    bool oneShot = false;
};

} // namespace Krv
