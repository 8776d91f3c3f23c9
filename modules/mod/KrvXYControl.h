#pragma once
// The X/Y pad modulator ("lXY"): a position on a pad becomes four outputs, "V1" to "V4", one per
// corner, so that one gesture cross-fades four destinations. "Mode" chooses how the position
// becomes corner weights (cross-fade along X, along Y, both, or a bell around each corner) and
// "Strength" shapes the transition. The position is "X" and "Y": set by the pad, by automation, by
// two learnable MIDI controllers ("CC-X", "CC-Y"), or by links arriving on "X mod" and "Y mod",
// which write back into "X" and "Y".
//
// Threads: the learn step and the write-back store module parameters on the audio thread; they
// allocate nothing and never wait, and tell the main side through a ParameterNotice. Settings and
// state belong to the main thread.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"
#include "modules/mod/ParameterNotice.h"

#include <memory>

namespace Krv {

class KrvXYControl : public KrvModulator, public ParameterNotice::Listener {
public:
    static constexpr int kXMod = 7;
    static constexpr int kYMod = 8;
    static constexpr int kMode = 9;
    static constexpr int kStrength = 10;
    static constexpr int kCcX = 19;
    static constexpr int kCcY = 20;
    static constexpr int kLearnX = 21;
    static constexpr int kLearnY = 22;
    static constexpr int kMidiUsed = 23;
    static constexpr int kX = 24;
    static constexpr int kY = 25;
    static constexpr int kNumParameters = 26;
    static constexpr int kNumOutputs = 4;

    class KrvXYSettings;
    class Voice;

    static const KrvPluginInfo& info();

    KrvXYControl(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    void didSetParameter(int index, float* value) override;
    // The module base's load; learning never survives it.
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvPlugin::loadState;
    Sunfold::IVoiceManager* createVoiceManager() override;
    int getNumOutputs() override { return kNumOutputs; }
    std::string getOutputName(int index) override;
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    // Audio thread: learning and the controllers of "X" and "Y".
    void controlChange(uint8_t channel, uint8_t controller, uint8_t value) override;

    bool isFlipY() const;
    KrvXYSettings& getXYSettings() { return *xySettings_; }
    ParameterNotice& getNotice() { return notice_; }
    // Audio thread: a voice's "X mod" or "Y mod" stores "X" or "Y" (index) without touching the
    // other voices, then the voice takes the module's value.
    void writeBack(Voice* voice, int index, float value) noexcept;

    // Main thread.
    void parametersChangedOnAudioThread(std::uint64_t indices) override;

    // The corner weights of a position (for the voices and the tests).
    static void computeWeights(int mode, float x, float y, float strength, bool flipY, float weights[kNumOutputs]);

private:
    // The name of the "Mode" value's crossfade; a value past the four shows as a number.
    std::string modeText(float value);
    // The text of a controller parameter: "OFF", the controller's name or "%03d".
    static std::string controllerText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<KrvXYSettings> xySettings_{this};
    ParameterNotice notice_;
};

class KrvXYControl::KrvXYSettings : public KrvPlugin::Settings {
public:
    KrvXYSettings() { reset(); }
    void reset() override { flipY.store(false, std::memory_order_relaxed); }
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Written on the main thread, read by the voices.
    std::atomic<bool> flipY{false};
};

class KrvXYControl::Voice : public KrvModulator::ModulatorVoice {
public:
    using ModulatorVoice::ModulatorVoice;

    // Audio thread (the module's getModulatorOutput also reads it on the main thread, which is
    // harmless: the weights are recomputed from values that are themselves atomic).
    float output(int index) override;
    void start() override;
    void parameterChanged(int index, float value) override;
    void sourceTick() override {}
    // flipY may have changed.
    void settingsChanged() override { dirty_ = true; }

private:
    float weights_[kNumOutputs] = {};
    int mode_ = 0;
    bool dirty_ = true;
    bool suppressWriteBack_ = false;
};

} // namespace Krv
