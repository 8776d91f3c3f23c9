#pragma once
// The free-draw curve modulator ("lFreeDrawStepper"): plays a drawn curve of 512 steps as a
// modulation source. The playhead advances once per control tick at a rate set by "Time" (free
// or tempo-synced) and "Speed x"; "Loop" chooses what happens at the end (stop, play through, loop,
// ping-pong), and in slave mode "Phase" positions the playhead. Outputs: "Freedraw" (the curve at
// the playhead) and "Playhead" (the position 0..1).
//
// The curve is edited by pen strokes and deformers (editor), by scripts (clear, smooth,
// normalize, fractalize, randomize, surpriseMe, single steps, strokes), by live recording of
// "Input" while "Record" is exactly 1.0, and by state loads ("steps").
//
// Threads: the curve is shared without a lock by the voices (audio thread, every tick) and by
// every writer (editor, scripts, automation, loads). Each step is read and written with a relaxed
// atomic access, so a voice sees each step old or new and nothing undefined happens; a voice may
// see an edit half done, which only changes the values it reads. Deformers and the drawing state
// belong to the editor's thread; recording runs on the thread that sets "Input".

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"
#include "framework/display/ICurveDisplayer.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "modules/dsp/Wavetable.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Krv {

class KrvFreedrawSettings : public KrvPlugin::Settings {
public:
    KrvFreedrawSettings() { reset(); }
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Read by the voices (audio thread), written on the main thread.
    std::atomic<float> minPeriod{0.05f};
    std::atomic<float> maxPeriod{10.0f};
    std::atomic<float> minFreq{0.1f};
    std::atomic<float> maxFreq{20.0f};
    std::atomic<std::int32_t> startJumpMode{0};
    std::atomic<std::int32_t> releaseJumpMode{0};
    std::atomic<std::int32_t> bypassJumpMode{0};
    std::atomic<bool> triggerAtStartup{true};
};

class KrvFreedrawCurve : public KrvModulator, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kSteps = 512;
    static constexpr int kTime = 7;
    static constexpr int kRetrigger = 8;
    static constexpr int kRecord = 9;
    static constexpr int kInput = 10;
    static constexpr int kLoop = 11;
    static constexpr int kPhase = 12;
    static constexpr int kSpeed = 13;
    static constexpr int kSlaveMode = 15;
    static constexpr int kNumParameters = 16;
    static constexpr int kNumOutputs = 2;

    // Microseconds of a steady clock.
    using Clock = std::function<std::int64_t()>;

    class FreeDrawVoice;

    static const KrvPluginInfo& info();

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    KrvFreedrawCurve(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // Stores the value, then the recording steps ("Record", "Input").
    void setParameter(int index, float value) override;
    // Clears the curve, takes "steps" (at most 512), the module base's load, recording off.
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvPlugin::loadState;
    // The module base's state and "steps".
    void saveState(picojson::value& state) override;
    bool savesParameters() override { return false; }
    bool savesParametersWithUid() override { return true; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    bool supportsTempoSync() override { return true; }
    int getNumOutputs() override { return kNumOutputs; }
    std::string getOutputName(int index) override;
    bool hasCustomOutputNames() override { return true; }
    bool processReplacing(float**, float**, int, int) override { return true; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}

    // --- the curve (any thread) ---
    // Step i; 0 outside 0..511.
    float getStepValue(int index) const noexcept;
    // Sets step i unchanged; outside 0..511 nothing changes.
    void setStepValue(int index, float value) noexcept;
    // The curve linearly interpolated at a step position (wrapped).
    float interpolate(double position) const noexcept;
    void clear();
    void smooth();
    void normalize();
    void fractalize(float amount);
    void randomize();
    void surpriseMe();
    // Pen strokes; x is clamped to 0..1.
    void drawStart(float x, float value);
    void drawMove(float x, float value);
    void drawEnd() {}

    // The period in seconds of a "Time" value (free or tempo-synced), and the factor of "Speed x".
    float period(float time);
    static float speedFactor(float speed);
    // The value of a jump mode applied to x (start, release, bypass).
    float jumpValue(int mode, float x) const noexcept;

    KrvFreedrawSettings& getFreedrawSettings() { return *freedrawSettings_; }
    // Replaces the recording clock (tests); an empty clock restores the steady clock.
    void setClock(Clock clock);

    // --- Sunfold::ISampleDataProviderInterface (editor thread) ---
    int getNumWaveforms() override { return 1; }
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;
    int getNumDeformers() override { return 3; }
    std::string getDeformerName(int index) override;
    void setCurrentDeformer(int index) override;
    int getCurrentDeformer() override { return deformerIndex_; }
    bool createDeformer() override;
    void deleteDeformer() override;
    void applyDeformer() override;
    bool deformStart(float x, float y) override;
    bool deformMove(float x, float y) override;
    bool deformEnd(float x, float y) override;
    bool isDeforming() override { return deformer_ && deformerActive_; }
    float deformValue(float position, const std::function<float(float)>& curve) override;

private:
    // The displays: "Time" (its division when synced) and the loop mode's name.
    std::string timeText(float value);
    std::string loopText(float value);
    void record(float value);
    void storeStep(std::size_t i, float v) noexcept;
    float loadStep(std::size_t i) const noexcept;
    void copyCurve(float* out) const noexcept;
    void writeCurve(const float* in) noexcept;

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<KrvFreedrawSettings> freedrawSettings_{this};
    // Shared; see the class comment.
    Sunfold::Dsp::Wavetable<float> curve_;
    // Recording and drawing state: the thread that records or draws.
    bool recordArmed_ = false;
    std::int64_t lastRecordTime_ = 0;
    std::uint64_t drawIndex_ = 0;
    float drawValue_ = 0.0f;
    Clock clock_;
    // Editor thread.
    std::int32_t deformerIndex_ = 0;
    std::unique_ptr<Sunfold::ICurveDisplayer::Deformer> deformer_;
    bool deformerActive_ = false;

    friend class FreeDrawVoice;
};

class KrvFreedrawCurve::FreeDrawVoice : public KrvModulator::ModulatorVoice {
public:
    using ModulatorVoice::ModulatorVoice;

    // Audio thread.
    float output(int index) override;
    void start() override;
    void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void parameterChanged(int index, float value) override;
    void sourceTick() override;
    void settingsChanged() override { trigger(); }
    void setBypassed(bool bypassed) override;
    void tempoChanged(float) override;
    void tempoSyncChanged(bool) override;

    double getPosition() const { return position_; }
    float getIncrement() const { return increment_; }
    bool isStopped() const { return stopped_; }

private:
    KrvFreedrawCurve* freedraw() const { return static_cast<KrvFreedrawCurve*>(getModule()); }
    void trigger();
    void recomputeIncrement();

    float increment_ = 1.0f;
    double position_ = 0.0;
    double stepIncrement_ = 0.0;
    const Sunfold::Dsp::Wavetable<float>* curve_ = nullptr;
    float value_ = 0.0f;
    bool recompute_ = false;
    std::int32_t loopMode_ = 0;
    bool stopped_ = false;
    bool slave_ = false;
};

} // namespace Krv
