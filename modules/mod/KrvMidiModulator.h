#pragma once
// The MIDI-driven modulators: note velocity ("nVel"), release velocity ("nOffVel") and a MIDI
// controller ("nCC") share KrvMidiModulator, which maps a 7-bit MIDI value through an input window
// ("min" and "max" in MIDI units, in the settings) and a response curve ("Shape") into the output
// range "Min" to "Max". The response is computed once per MIDI event or voice start.
//
// Threads: voices, MIDI handlers and the controller learn run on the audio thread (the learn step
// stores module parameters there without allocating or waiting, and tells the main side through a
// ParameterNotice). Settings, state, display texts and display providers belong to the main thread.

#include "engine/modulator/KrvModulator.h"
#include "engine/plugin/OwnedSettings.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "modules/mod/ParameterNotice.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Krv {

class KrvMidiModulator : public KrvModulator, public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kMin = 7;
    static constexpr int kMax = 8;
    static constexpr int kShape = 9;
    static constexpr int kNumParameters = 10;

    class MidiModulatorSettings;
    class Voice;

    KrvMidiModulator(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // The voices are not rendered per block.
    bool processReplacing(float**, float**, int, int) override { return true; }
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}

    // The output for an input 0..1 (a MIDI data byte / 127), with the stored Min, Max and Shape.
    float response(float x);
    // The same with the given range and curve (s = 2 x Shape - 1); the window is the settings'.
    float response(float x, float min, float max, float s) const;

    MidiModulatorSettings& getMidiSettings() { return *midiSettings_; }

    // --- Sunfold::ISampleDataProviderInterface ---
    int getNumWaveforms() override { return 1; }
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;

private:
    // Made with the module, freed after its voices, which read it.
    OwnedSettings<MidiModulatorSettings> midiSettings_{this};
};

// The input window. Written on the main thread, read by the voices' responses.
class KrvMidiModulator::MidiModulatorSettings : public KrvPlugin::Settings {
public:
    MidiModulatorSettings() { reset(); }
    void reset() override { set(0, 127); }
    void write(picojson::value& v) override;
    // Takes "min" and "max" as integers; a real counts as its truncated integer.
    bool read(const picojson::value& v) override;
    // Sets the window and the derived fields.
    void set(std::int32_t min, std::int32_t max);

    std::atomic<std::int32_t> min{0};
    std::atomic<std::int32_t> max{127};
    std::atomic<float> minNorm{0.0f};
    std::atomic<float> maxNorm{1.0f};
    std::atomic<float> scale{1.0f};
};

class KrvMidiModulator::Voice : public KrvModulator::ModulatorVoice {
public:
    using ModulatorVoice::ModulatorVoice;

    void start() override;
    float output(int) override { return value_; }
    void sourceTick() override {}

protected:
    KrvMidiModulator* midiModule() const { return static_cast<KrvMidiModulator*>(getModule()); }

    float value_ = 0.0f;
};

// The velocity of the voice's note.
class KrvNoteVelocity : public KrvMidiModulator {
public:
    class Voice : public KrvMidiModulator::Voice {
    public:
        using KrvMidiModulator::Voice::Voice;
        void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    };

    static const KrvPluginInfo& info();
    using KrvMidiModulator::KrvMidiModulator;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    bool supportsProcessingLevel(int level) override { return level == PerVoice; }
    Sunfold::IVoiceManager* createVoiceManager() override;
};

// The release velocity of the voice's note: response(0) until the note-off.
class KrvNoteOffVelocity : public KrvMidiModulator {
public:
    class Voice : public KrvMidiModulator::Voice {
    public:
        using KrvMidiModulator::Voice::Voice;
        void noteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
        void noteOff(uint8_t channel, uint8_t note, uint8_t velocity) override;
    };

    static const KrvPluginInfo& info();
    using KrvMidiModulator::KrvMidiModulator;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    bool supportsProcessingLevel(int level) override { return level == PerVoice; }
    Sunfold::IVoiceManager* createVoiceManager() override;
};

// A MIDI controller, global. "CC" holds the controller as value x 127; the learn switch at exactly
// 1.0 takes the next controller message's number (and applies that message too).
class KrvMidiCC : public KrvMidiModulator, public ParameterNotice::Listener {
public:
    static constexpr int kCc = 10;
    static constexpr int kLearn = 11;
    static constexpr int kNumCcParameters = 12;

    class Voice : public KrvMidiModulator::Voice {
    public:
        using KrvMidiModulator::Voice::Voice;
        void controlChange(uint8_t channel, uint8_t controller, uint8_t value) override;
    };

    static const KrvPluginInfo& info();
    KrvMidiCC(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    bool supportsProcessingLevel(int level) override { return level == AfterVoices; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    int getNumParameters() override { return kNumCcParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    // The module base's load; learning is always off after it.
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvPlugin::loadState;
    // Audio thread: learn, then the matching controller's messages go to the voices.
    void controlChange(uint8_t channel, uint8_t controller, uint8_t value) override;

    ParameterNotice& getNotice() { return notice_; }
    void parametersChangedOnAudioThread(std::uint64_t indices) override;

private:
    // The "CC" display: the controller's name, else its number as "%03d".
    static std::string controllerText(float value);

    ParameterNotice notice_;
};

// The number of held notes of the module's layer (or instrument): "Total" (n / 48), "Trigger"
// (n > 0) and "Legato" (n > 1). Global only.
class KrvNoteCount : public KrvModulator {
public:
    static constexpr int kNumOutputs = 3;

    class Voice : public KrvModulator::ModulatorVoice {
    public:
        using ModulatorVoice::ModulatorVoice;
        float output(int index) override;
        void sourceTick() override {}
    };

    static const KrvPluginInfo& info();
    using KrvModulator::KrvModulator;

    const KrvPluginInfo* getPluginInfo() override { return &info(); }
    std::string getPluginKey() override;
    std::string getPluginName() override;
    bool supportsProcessingLevel(int level) override { return level == AfterVoices; }
    Sunfold::IVoiceManager* createVoiceManager() override;
    int getNumOutputs() override { return kNumOutputs; }
    std::string getOutputName(int index) override;
    void setSampleRate(float) override {}
    void setBlockSize(unsigned) override {}
    // The held notes of the layer, or of the instrument without a layer; 0 without either.
    int heldNotes() const;
};

} // namespace Krv
