#pragma once
// "@SCycle", the wavetable oscillator: plays one cycle described by 128 harmonics (a
// WavetableDefinition) at each note's pitch, with optional band-limited tables per note range
// ("aa") and 6-point interpolation ("highQuality"), a sub-octave switch, a phase offset and phase
// feedback. The editor reshapes the cycle with the deformers "Pwm", "Sync" and "Clip"; each
// reshaping is analysed back into harmonics and rebuilt into a new definition.
//
// Parameters after the oscillator base's 0 to 10: 11 "Sub", 12 "Phase", 13 "Feedback".
//
// Handing a definition to the voices: a definition is built completely on the main thread (no lock
// held) and published by one atomic pointer store. The definition it replaces keeps the module's
// reference in a retired list (main thread) and is released there only once (a) no pickup that
// could have read the old pointer is still under way (the voices count their pickups in progress)
// and (b) the module holds its last reference. So a voice that read the old pointer can still
// duplicate it, a voice's release never drops the last reference, and no definition is ever
// deleted on the audio thread. Installs take no lock: a render never skips a block for them.
//
// Threads: state, settings, deformers, installs and the retired list on the main (editor) thread;
// voices, their pickups and releases on the audio thread. The work table is main-thread only.

#include "engine/osc/KrvOsc.h"
#include "framework/display/ICurveDisplayer.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/events/Delegate.h"
#include "framework/timer/ThrottledAction.h"
#include "modules/dsp/Wavetable.h"
#include "modules/osc/WavetableDefinition.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace Krv::Osc {

class SingleCycleOsc : public KrvOsc, public Sunfold::ISampleDataProviderInterface, public Sunfold::ThrottledAction {
public:
    static constexpr int kSub = 11;
    static constexpr int kPhase = 12;
    static constexpr int kFeedback = 13;
    static constexpr int kNumParameters = 14;
    static constexpr int kNumDeformers = 3;
    // How often the main thread looks at the retired definitions while any wait.
    static constexpr std::uint32_t kCollectIntervalMs = 20;

    class SingleCycleOscExtraSettings;
    class Voice;

    static const KrvPluginInfo& info();

    SingleCycleOsc(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~SingleCycleOsc() override;

    // --- module ---
    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    void saveState(picojson::value& state) override;
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvOsc::loadState;
    Sunfold::IVoiceManager* createVoiceManager() override;
    // The voices add into the outputs, which are not cleared first.
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    void detachFromEvents() override;
    // The voices take the settings, then a definition for the current "aa" is built and installed.
    void settingsChanged() override;

    // --- Sunfold::ISampleDataProviderInterface ---
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;
    int getNumDeformers() override { return kNumDeformers; }
    std::string getDeformerName(int index) override;
    void setCurrentDeformer(int index) override;
    int getCurrentDeformer() override { return deformerIndex_; }
    bool createDeformer() override;
    void deleteDeformer() override;
    void applyDeformer() override;
    bool deformStart(float x, float y) override;
    bool deformMove(float x, float y) override;
    bool deformEnd(float x, float y) override;
    bool isDeforming() override;
    float deformValue(float position, const std::function<float(float)>& curve) override;

    // --- Sunfold::ThrottledAction: the rebuild while dragging ---
    void action() override;

    // --- definitions (main thread) ---
    // Publishes a complete definition, which arrives holding one reference that the module takes
    // over; copyToWorkTable copies its table for note 0 into the work table. The previous
    // definition is retired.
    void installDefinition(WavetableDefinition* definition, bool copyToWorkTable);
    // Builds a definition from the work table read through the current deformer (or as it is
    // without one) and installs it.
    void buildFromFunction(bool copyToWorkTable);
    // Releases the retired definitions no voice can reach any more; the number left waiting.
    std::size_t collectRetired();
    std::size_t getRetiredCount() const { return retired_.size(); }
    // The published definition (borrowed).
    WavetableDefinition* getDefinition() const noexcept { return definition_.load(std::memory_order_acquire); }
    Sunfold::Dsp::Wavetable<float>& getWorkTable() { return workTable_; }
    SingleCycleOscExtraSettings& getExtraSettings() const { return *extra_; }
    // The factor of a "Sub" value: 1, 0.5, 0.25 or 0.125.
    static float subFactor(float value) noexcept;
    static int subIndex(float value) noexcept;

    // --- audio thread ---
    // Duplicates the published definition, counting the pickup so that the main thread never
    // releases a definition a pickup may have read.
    WavetableDefinition* acquireDefinition() noexcept;

private:
    // A new definition with the current harmonics and singleMode = !aa, tables built.
    WavetableDefinition* buildForCurrentSettings() const;
    bool onCollectTimer(void*&);

    std::unique_ptr<SingleCycleOscExtraSettings> extra_;
    // ---- shared: written on the main thread, read by the voices ----
    std::atomic<WavetableDefinition*> definition_{nullptr};
    std::atomic<int> pickupsInProgress_{0};
    // ---- main thread only ----
    struct Retired {
        WavetableDefinition* definition;
        // No pickup that began before the swap is still under way.
        bool drained;
    };
    std::vector<Retired> retired_;
    Sunfold::Delegate<SingleCycleOsc> collectDelegate_;
    bool collectScheduled_ = false;
    Sunfold::Dsp::Wavetable<float> workTable_;
    int deformerIndex_ = 0;
    std::unique_ptr<Sunfold::ICurveDisplayer::Deformer> deformer_;
    bool deformerActive_ = false;
};

// The oscillator's own constants beside the base's: "highQuality" (6-point reads) and "aa"
// (band-limited tables), both off by default. Written and read in the oscillator settings' object.
class SingleCycleOsc::SingleCycleOscExtraSettings : public KrvPlugin::Settings {
public:
    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    bool highQuality = false;
    bool aa = false;
};

class SingleCycleOsc::Voice : public KrvOsc::OscVoice {
public:
    explicit Voice(Sunfold::InternalSynth* module);
    ~Voice() override;

    SingleCycleOsc* getSingleCycleOsc() const { return static_cast<SingleCycleOsc*>(getModule()); }

    int getNumOutputChannels() override { return 2; }
    void start() override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void parameterChanged(int index, float value) override;
    // Adds into outputs 0 and 1; always true (the layer ends the voice).
    bool render(float** inputs, float** outputs, int offset, int count) override;
    void stop() override;
    void setPitchBendRatio(float ratio) override;
    void pitchChanged(float ratio) override;
    void pitchShiftChanged(float ratio) override;
    void glideChanged(float ratio) override;

    // ---- audio thread ----
    bool highQuality = false;
    float baseIncrement = 0.0f;
    float sub = 1.0f;
    float rawIncrement = 0.0f;
    float increment = 1.0f;
    double position = 0.0;
    double step = 0.0;
    const Sunfold::Dsp::Wavetable<float>* table = nullptr;
    float last = 0.0f;
    WavetableDefinition* heldDefinition = nullptr;
    float pitchBend = 1.0f;

private:
    void updateIncrement() noexcept;
    // Holds the published definition (releasing the one held) and takes its table for the note.
    void pickUpDefinition() noexcept;
    void releaseDefinition() noexcept;
    template <bool HighQuality, bool Feedback>
    void renderFrames(float* left, float* right, int count, float leftGain, float rightGain, float phase, float k) noexcept;
};

} // namespace Krv::Osc
