#pragma once
// The base of every sound-generating module of a layer (the single-cycle oscillator, the sampler,
// the layer's own oscillator-parameter object). An oscillator runs per note only.
//
// Parameters after the module base's three: 3 "Level", 4 "Pan", 5 "Pitch" (whole semitones over
// +-transposeRange), 6 "Tune" (+-50 cents), 7 "Pitch Shift" (+-pitchRange semitones), 8
// "Portamento", 9 "Keytrack low", 10 "Keytrack hi"; subclasses number theirs from 11.
//
// Its voices share the arithmetic of level and pan gains, pitch and pitch-shift ratios (with the
// instrument's transpose and the layer-wide oscillator parameters of the layer voice that started
// them) and a portamento glide from the last note the oscillator started.
//
// States saved with fewer oscillator parameters ("ncop" below 8) are migrated so that the
// subclass parameters land at 11 and the missing ones take their defaults.
//
// Threads: parameters, settings, state and attach on the main thread; voices on the audio thread.

#include "engine/plugin/KrvPlugin.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/OwnedSettings.h"

#include <atomic>
#include <cstdint>

namespace Krv {

class KrvOsc : public KrvPlugin {
public:
    static constexpr int kLevel = 3;
    static constexpr int kPan = 4;
    static constexpr int kPitch = 5;
    static constexpr int kTune = 6;
    static constexpr int kPitchShift = 7;
    static constexpr int kPortamento = 8;
    static constexpr int kKeytrackLow = 9;
    static constexpr int kKeytrackHigh = 10;
    static constexpr int kNumOscParameters = 11;
    // Oscillator parameters (3 to 10), saved as "ncop".
    static constexpr int kNumOscBaseParameters = kNumOscParameters - kNumCommonParameters;
    static constexpr std::uint8_t kNoNote = 255;

    class OscSettings;
    class OscVoice;
    class ParentVoice;

    KrvOsc(Sunfold::InternalPluginRegistry* registry, const std::string& uid);

    // The module base's attach; the first note afterwards does not glide.
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    bool canBeGlobal() override { return false; }
    int getNumParameters() override { return kNumOscParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override;
    // Pitch is stored on whole semitones (the layer's oscillator parameters store it plainly
    // through the module base's setParameter).
    void setParameter(int index, float value) override;
    void saveState(picojson::value& state) override;
    // A state saved before the key-tracking range existed gets the full range.
    bool loadState(const picojson::value& state, bool fullRead) override;
    using KrvPlugin::loadState;
    bool needsParameterMigration(const picojson::value& state) override;
    void migrateParameters(picojson::array& parameters, const picojson::value& state) override;

    // Whether the oscillator also starts a voice when a note is released (the layer voice asks at
    // note-off).
    virtual bool triggersOnRelease() { return false; }

    OscSettings& getOscSettings() const { return *oscSettings_; }
    // Semitones of a Pitch value: int(value x 2 x transposeRange + 0.5) - transposeRange.
    int pitchSemitones(float value) const;
    // Glide time in ms of a Portamento value: 0 for 0, else int((value x 0.99 + 0.01) x maxPortaTime).
    int portamentoMs(float value) const;
    // The instrument's transpose in semitones; 0 without an instrument.
    float instrumentTranspose() const;
    // The layer's semitone ranges of its layer-wide Pitch and Pitch Shift; 12 without a layer.
    int globalTransposeRange() const;
    int globalPitchShiftRange() const;
    // The saved "ncop" of a state, in 0..8 (8 when absent).
    static int savedOscParameterCount(const picojson::value& state);

    // The last note started on any voice, for the glide; kNoNote after attach. Audio thread, and the
    // main thread at attach.
    std::uint8_t getLastNote() const { return lastNote_.load(std::memory_order_relaxed); }
    void setLastNote(std::uint8_t note) { lastNote_.store(note, std::memory_order_relaxed); }

private:
    // The displays: the level in dB ("-oo" at 0), semitones of "Pitch" and "Pitch Shift", cents of
    // "Tune", the glide time ("Off" at 0) and the note name of a key-tracking bound.
    std::string levelText(float value);
    std::string pitchText(float value);
    static std::string tuneText(float value);
    std::string pitchShiftText(float value);
    std::string portamentoText(float value);
    std::string keytrackText(float value);

    // Made with the module, freed after its voices, which read it.
    OwnedSettings<OscSettings> oscSettings_{this};
    std::atomic<std::uint8_t> lastNote_{kNoNote};
};

// The oscillator's constants, saved under "pluginSettings"; reading restores the defaults first and
// then takes the keys present. A subclass's own settings (extra) are reset, written and read with
// the same JSON object.
class KrvOsc::OscSettings : public KrvPlugin::Settings {
public:
    OscSettings();

    void reset() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // The widest semitone range of Pitch and Pitch Shift: ten and a half octaves either way take
    // any note out of hearing. A state's ranges are held to 0..kMaxSemitoneRange.
    static constexpr int kMaxSemitoneRange = 128;
    // The longest glide a state may set, ms; its tick count then fits the voice's counters at any
    // rate. A state's time is held to 0..kMaxPortaTimeMs.
    static constexpr float kMaxPortaTimeMs = 60000.0f;

    // Semitone range of Pitch: -transposeRange .. +transposeRange.
    int transposeRange = 12;
    // Semitone range of Pitch Shift.
    int pitchRange = 48;
    // Longest glide, ms.
    float maxPortaTime = 400.0f;
    // Level boost, dB, and its gain (derived).
    float gainBoost = 0.0f;
    float boostGain = 1.0f;
    // A voice whose Level is exactly 0 is not rendered.
    bool skipRenderingIfZeroLevel = false;
    // The subclass's settings, not owned; may be null.
    KrvPlugin::Settings* extra = nullptr;

private:
    void updateBoostGain();
};

// What an oscillator voice asks of the layer voice that started it (its owner voice).
class KrvOsc::ParentVoice {
public:
    virtual ~ParentVoice() = default;
    // The voice of the layer's oscillator-parameter object for this note, or null.
    virtual KrvPlugin::KrvVoice* getGlobalOscVoice() = 0;
    // The layer's pitch-bend ratio as it stands now: a voice starting in the middle of a bend
    // starts bent, since the layer hands its voices the ratio only while the bend moves.
    virtual float getPitchBendRatio() = 0;
};

class KrvOsc::OscVoice : public KrvPlugin::KrvVoice {
public:
    explicit OscVoice(Sunfold::InternalSynth* module);

    KrvOsc* getOsc() const { return static_cast<KrvOsc*>(getModule()); }

    // Constant-power level and pan: Level x boost gain, split by Pan.
    void computeLevelGains(float& left, float& right);
    void updatePitch(bool notify);
    void updatePitchShift(bool notify);
    // The note the key-tracking range makes of a played note: Keytrack low x 127 at note 0 up to
    // Keytrack hi x 127 at note 127.
    float getKeyTrackValue(int note);
    // Control ticks of the current Portamento.
    int getPortamentoTicks();
    // The pitch-bend ratio a starting voice takes: its layer voice's current one, 1 without.
    float startingPitchBendRatio() const;

    // Sets up the glide from the oscillator's last note, the pitch ratios, then the note itself.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void parameterChanged(int index, float value) override;
    // The module voice's modulation update, then one glide step.
    void controlTick() override;

    // For subclass voices: the new ratios.
    virtual void pitchChanged(float ratio) { (void)ratio; }
    virtual void pitchShiftChanged(float ratio) { (void)ratio; }
    virtual void glideChanged(float ratio) { (void)ratio; }

    // ---- Audio thread ----
    std::int32_t glideTotal = 0;
    float glideTarget = 1.0f;
    float glideStep = 0.0f;
    float glideCurrent = 1.0f;
    std::int32_t glideRemaining = 0;
    float pitchRatio = 1.0f;
    float pitchShiftRatio = 1.0f;

private:
    // The layer-wide value of parameter 5, 6 or 7 for this note: the modulated value of the layer
    // voice's global oscillator voice, or the neutral 0.5 when the parent has none. Only with a
    // parent.
    float globalValue(ParentVoice* parent, int index);
    ParentVoice* getParentVoice() const;
};

} // namespace Krv
