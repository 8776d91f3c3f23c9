#pragma once
// A layer: one sound of the instrument, the module that owns the oscillators, effects, modulators
// and MIDI players that play together for every note it receives. Modules point to their layer.
//
// Within a block: the MIDI players run first and may cut the block at their events; for each piece
// the global modulators run, then the layer voices, then the effects after the voices (level 1),
// then level and pan, then the effects after level and pan (level 2). A piece in which only effects
// sound is tested for silence on eight of its samples, and the layer reports whether it produced
// sound, so that the instrument can skip it while it is idle.
//
// Collections: every effect is in `effects` (user order, not owning) and in exactly one of the
// three level racks (owning); every modulator is in `modulators` (not owning) and in exactly one of
// voiceModulators and globalModulators (owning).
//
// Threads: render, control tick and the MIDI sink run on the audio thread inside the instrument's
// try-lock. Attach, detach, state and every change of the racks or of the settings the audio thread
// reads run on the main thread under the instrument's lock. setParameter may come from any thread.

#include "engine/osc/KrvOsc.h"
#include "engine/plugin/KrvPlugin.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/plugin/OwnedSettings.h"
#include "engine/rack/EffectsStack.h"
#include "engine/rack/KrvMidiPlayersStack.h"
#include "engine/rack/ModulatorsStack.h"
#include "engine/rack/OscsStack.h"
#include "framework/display/VuMeterProviderInterface.h"
#include "framework/dsp/OnePoleSmoothers.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/HeldNotes.h"
#include "framework/modulation/ModulationLinkPool.h"
#include "framework/modulation/ModulationTarget.h"
#include "framework/rack/PluginsContainer.h"
#include "framework/ui/CControlListener.h"

#include <Poco/Tuple.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Krv {

class KrvModulator;

class KrvLayer : public KrvPlugin, public Sunfold::PluginsContainer, public VuMeterProviderInterface {
public:
    static constexpr int kLevel = 3;
    static constexpr int kPan = 4;
    static constexpr int kSolo = 5;
    static constexpr int kGlobalPitch = 6;
    static constexpr int kNumParameters = 15;
    // Control ticks of a pitch-bend glide.
    static constexpr int kGlideLength = 64;
    // The silence test of a piece without voices: the sum of squares of eight samples below this.
    static constexpr float kSilenceThreshold = 0.000001f;
    static constexpr float kVuWindowMs = 50.0f;

    // The layer's constants, saved under "pluginSettings". Those the audio thread reads change only
    // under the instrument's lock.
    class LayerSettings : public KrvPlugin::Settings {
    public:
        static constexpr int kDefaultPolyphony = 48;

        int polyphony = kDefaultPolyphony;
        int exclusiveZone = 0;
        int globalPitchShiftRange = 12;
        int globalTransposeRange = 12;
        bool alwaysPlaying = false;
        float levelDezipperTimeMs = 10.0f;

        void reset() override;
        void write(picojson::value& v) override;
        bool read(const picojson::value& v) override;
    };

    // The modulation target of the layer's own parameters; the layer reads Level and Pan from it.
    class KrvLayerModulationProcessor : public Sunfold::ModulationTarget {
    public:
        explicit KrvLayerModulationProcessor(KrvLayer* layer);
        float getBaseValue(int index) override;
        bool isBipolar(int index) override;

    private:
        KrvLayer* layer_;
    };

    // The layer-wide oscillator parameters (Pitch, Tune, Pitch Shift) every oscillator voice of the
    // layer adds to its own: an oscillator in no rack, one per layer, uid "<layer uid>
    // .oscGlobalParameters". It follows its layer's renames and editor controls.
    class LayerGlobalOscParameters : public KrvOsc, public VSTGUI::CControlListener {
    public:
        static constexpr const char* kUidSuffix = ".oscGlobalParameters";

        // An oscillator voice that produces no audio: the layer voice's oscillators read its
        // modulated Pitch, Tune and Pitch Shift. It says whether its gate is on.
        class Voice : public KrvOsc::OscVoice {
        public:
            using OscVoice::OscVoice;
            int getNumOutputChannels() override { return 2; }
            bool render(float** inputs, float** outputs, int offset, int count) override;
            void parameterChanged(int index, float value) override;
        };

        LayerGlobalOscParameters(Sunfold::InternalPluginRegistry* registry, KrvLayer* layer);
        ~LayerGlobalOscParameters() override;

        std::string getPluginKey() override { return "@LayerGlobalOscParameters"; }
        std::string getPluginName() override { return "GlobalOsc"; }
        const KrvPluginInfo* getPluginInfo() override;
        int getNumInputs() override { return 0; }
        int getNumOutputs() override { return 2; }
        void setSampleRate(float) override {}
        void setBlockSize(unsigned) override {}
        // The module base's plain store (no quantising).
        void setParameter(int index, float value) override { KrvPlugin::setParameter(index, value); }
        Sunfold::IVoiceManager* createVoiceManager() override;
        void attachToEvents(Sunfold::LocalEvents* hub) override;
        void detachFromEvents() override;
        // CControlListener: the parameter whose index is the control's tag takes its value.
        void valueChanged(VSTGUI::CControl* control) override;

    private:
        void onUidChanged(const void* sender, const Poco::Tuple<std::string, std::string>& change);
        void subscribeUidChanges(bool on);

        KrvLayer* owner_;
        bool uidSubscribed_ = false;
    };

    class LayerVoiceManager;

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    KrvLayer(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~KrvLayer() override;

    // --- module interfaces ---
    bool isIdle() override { return false; }
    void notify(int code) override;
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    std::string getPluginKey() override { return "@KrvLayer"; }
    std::string getPluginName() override { return "KrvLayer"; }
    const KrvPluginInfo* getPluginInfo() override;
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getNumParameters() override { return kNumParameters; }
    const ParameterRow* parameterRow(int index) const override;
    static const ParameterRow kParameterRows[];
    bool isParameterBipolar(int index) override { return index == kPan; }
    void setParameter(int index, float value) override;
    void didSetParameter(int index, float* value) override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(unsigned blockSize) override;
    // partOfLargerLoad: the state comes with a whole patch (the Serializable read), whose reader
    // holds the instrument's lock, makes the uids unique and finishes the modulators itself.
    // Otherwise (a script reloading the layer while it plays) the uids are made unique; under the
    // instrument's lock the layer's notes end, its own state is read and the old modules are taken
    // out (the layer bypassed); they are destroyed once it is let go, and the new modules are
    // built and read, with their voices, on the lines the old ones let go of (the lock free,
    // blocks going on); under the lock again they are put in place and finished.
    bool loadState(const picojson::value& state, bool partOfLargerLoad) override;
    using KrvPlugin::loadState;
    void saveState(picojson::value& state) override;
    // "getPolyphony", "setPolyphony" n, "solo" flag, "findMidiPlayer" id, "findOsc" id,
    // "setExclusiveZone" n; anything else goes to the module base.
    std::string executeCommand(const std::string& command, const std::vector<std::string>& args) override;
    // Main thread: under the instrument's lock; with fade every voice fades out over 128 frames,
    // else every voice is killed at the next render.
    void stopAllVoices(bool fade) override;
    // Audio thread: the block render into the two outputs (overwritten); the answer is stored as
    // producingSound.
    bool processReplacing(float** inputs, float** outputs, int offset, int count) override;
    // Audio thread: the voice manager's renderAdding only.
    bool processAdding(float** inputs, float** outputs, int offset, int count) override;
    void controlTick() override;
    // The layer's own voices, then every module of its racks.
    void takeBlockTempo(float bpm) override;
    bool linesLackRoom() override;
    Sunfold::IVoiceManager* createVoiceManager() override;
    void setSealed(bool sealed) override;
    Sunfold::ModulationTarget* getModulationProcessor(int index) override;

    // --- MIDI sink (audio thread, through the instrument) ---
    // Raw input: offered to the MIDI players first, decoded when none keeps it.
    void processMidiMessage(const std::uint8_t* bytes) override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    // All-notes-off of any channel also ends the auditions' notes, which are on no MIDI channel.
    void allNotesOff(std::uint8_t channel) override;
    void sustainPedal(std::uint8_t channel, bool down) override;
    void controlChange(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) override;
    void channelPressure(std::uint8_t channel, std::uint8_t value) override;
    void pitchBend(std::uint8_t channel, float value) override;

    // --- auditions (audio thread, under the instrument's lock) ---
    // An audition plays a note on the layer itself, beside the notes the player holds: on this
    // channel, outside MIDI's sixteen, so that neither a note-off of the key nor the pedal the
    // layer receives reaches the audition's voice, and the audition's own end reaches no voice of
    // the player. (The layer's bend reaches every voice; all-notes-off ends the auditions too.)
    static constexpr std::uint8_t kAuditionChannel = Sunfold::HeldNotes::kChannels;
    // Starts an audition's note at the key: a layer voice of its own, counted as no held note (the
    // note-count and the glide follow the player's notes alone). An audition's note of the key
    // still held ends first.
    void startAudition(std::uint8_t key, std::uint8_t velocity);
    // Ends the audition's note of the key: its voice is released as a note-off releases it, and
    // starts no release voices (release regions); no note the player holds ends.
    void endAudition(std::uint8_t key);
    // The same once the piece that renders now is rendered (also from the main thread under the
    // instrument's lock): a module voice that ends its audition (its sample has played) asks for
    // it from inside the voices' walk, where a note-off cannot run. All-notes-off drops the request
    // (it ends the note itself); beyond kMaxEndedAuditions waiting, a request is not kept.
    void endAuditionAfterPiece(std::uint8_t key) noexcept;

    // --- VuMeterProviderInterface ---
    VuMeterProvider* getVuMeterProvider() override { return &vuMeter_; }

    // --- own operations ---
    // Main thread, under the instrument's lock. The settings keep the value; the voice manager
    // uses it up to its 96 voices.
    void setPolyphony(int polyphony);
    // Main thread: makes room, under the instrument's lock, for everything a note takes without
    // allocating: the sub-voice vectors of every layer voice, the per-note link pool (rows x
    // voices), and the link lists of the sub-voices and modulator voices those links join.
    void reserveVoiceResources();
    // Main thread, before a module made for this layer joins it (no block reaches it yet): the
    // link lists of its voices get their room, so that the reservation under the lock that
    // follows finds them made.
    void reserveNewModuleVoices(KrvPlugin& module);
    // The same for the voices a level change made ahead for a module of this layer (those it has
    // play on, and are left alone).
    void reserveVoicesMadeAhead(KrvPlugin& module);
    // The layer's voice manager (null while detached).
    LayerVoiceManager* getLayerVoiceManager() const;
    Sunfold::ModulationLinkPool& getLinkPool() { return linkPool_; }
    // Main thread: stores the main envelope and announces it on the hub.
    void setMainEnvelope(KrvModulator* envelope);
    // Both level smoothers take the settings' time at the module rate and jump to their targets.
    void setupLevelDezipper();
    // Audio thread: level and pan of the modulation processor over the frames, smoothed.
    void applyGainPan(float** outputs, int offset, int count) noexcept;
    // Audio thread: one piece; true when it sounds. A module that throws leaves the piece silent
    // (yet sounding, so the layer stays awake); the exception is counted with the host and the
    // block goes on.
    bool renderSubBlock(float** inputs, float** outputs, int offset, int count) noexcept;
    // Main thread: a new oscillator of that type in the oscillator rack; null when no factory knows
    // the type id. An empty uid gets a fresh one from the instrument.
    KrvOsc* addOscillator(const std::string& typeId, const std::string& uid);
    // Main thread: new global oscillator parameters, read from the value when it is an object.
    void createGlobalOscParameters(const picojson::value& state);
    // The same, not yet the layer's: made and read, attached when the layer is.
    LayerGlobalOscParameters* makeGlobalOscParameters(const picojson::value& state);
    // Main thread: empties every rack; with announce the removal of every module is raised on the
    // hub, under the instrument's lock while the modules still live. The modules are destroyed
    // once the lock is let go (KrvInstrument::releaseUnlocked).
    void clearRacks(bool announce);
    // Main thread: adds an existing effect or modulator (made for this layer's registry) to the
    // ordered list and the rack of its processing level.
    void addEffect(KrvEffect* effect);
    void addModulator(KrvModulator* modulator);

    // --- state read by others ---
    LayerSettings& getLayerSettings() { return *layerSettings_; }
    const LayerSettings& getLayerSettings() const { return *layerSettings_; }
    bool isAlwaysPlaying() const { return layerSettings_->alwaysPlaying; }
    bool isProducingSound() const { return producingSound_.load(std::memory_order_relaxed); }
    // Set by parts that play a note on the layer directly.
    void setProducingSound(bool on) { producingSound_.store(on, std::memory_order_relaxed); }
    bool isAllNotesOffInProgress() const { return allNotesOffInProgress_; }
    int getHeldNoteCount() const { return heldNotes_.count(); }
    float getPitchBendRatio() const { return glideCurrent_; }
    float getPitchBendTarget() const { return glideTarget_; }
    int getActiveVoices() const { return getVoiceManager() ? getVoiceManager()->getActiveCount() : 0; }
    KrvModulator* getMainEnvelope() const { return mainEnvelope_; }
    LayerGlobalOscParameters* getGlobalOscParameters() const { return globalOscParameters_; }
    KrvLayerModulationProcessor* getLayerModulationProcessor() const { return modulationProcessor_; }
    float getLevelGainLeft() const { return levelLeft_.current; }
    float getLevelGainRight() const { return levelRight_.current; }
    float getLevelCoefficient() const { return levelLeft_.a; }

    OscsStack& getOscillators() { return oscillators_; }
    EffectsStack& getEffects() { return effects_; }
    ModulatorsStack& getModulators() { return modulators_; }
    EffectsStack& getLevelOneEffects() { return levelOneEffects_; }
    EffectsStack& getLevelTwoEffects() { return levelTwoEffects_; }
    EffectsStack& getVoiceEffects() { return voiceEffects_; }
    ModulatorsStack& getVoiceModulators() { return voiceModulators_; }
    ModulatorsStack& getGlobalModulators() { return globalModulators_; }
    KrvMidiPlayersStack& getMidiPlayers() { return midiPlayers_; }

private:
    // The per-note links of the layer voices (declared first: it outlives every link).
    Sunfold::ModulationLinkPool linkPool_;

    // The one-pole smoother of a layer gain: aims 1e-10 beyond its target and snaps onto it.
    using LevelSmoother = Sunfold::Dsp::LevelSmoother;

    // The two above: the module's voices, or those made ahead of its level change.
    void reserveLinkRoom(KrvPlugin& module, bool madeAhead);
    // renderSubBlock's work, which it guards.
    bool renderPiece(float** inputs, float** outputs, int offset, int count);
    // Audio thread: the audition ends endAuditionAfterPiece asked for; true when there were any.
    bool playEndedAuditions();
    // Drops the waiting requests of endAuditionAfterPiece for the key.
    void dropEndedAudition(std::uint8_t key) noexcept;
    EffectsStack& effectRackOfLevel(int level);
    // The link rows a note of this layer may make: those of its modulators, the instrument's and
    // those of the modulators inside its effect groups (listed in nested); layers is the number
    // of layers the instrument's modulators link into.
    std::size_t countNoteRows(std::vector<KrvPlugin*>& nested, std::size_t& layers);
    // Room for links beyond the rows counted.
    static constexpr std::size_t kSpareLinks = 16;
    // The voice manager's polyphony of a settings value: 1 to 96.
    static std::uint64_t managerPolyphony(int polyphony);
    // Stops every layer voice now (main thread, under the instrument's lock).
    void stopLayerVoices();
    // Main thread, under the instrument's lock: a module taken out of a rack stops its voices now
    // and is destroyed after the lock (at once without an instrument).
    static void releaseRemoved(KrvInstrument* instrument, KrvPlugin* module);
    // The seven owning racks and the two ordered lists a state's modules are read into: the
    // layer's own, or those of modules built before they are put in place.
    struct Racks {
        OscsStack& oscillators;
        EffectsStack& effects;
        ModulatorsStack& modulators;
        EffectsStack& levelOneEffects;
        EffectsStack& levelTwoEffects;
        EffectsStack& voiceEffects;
        ModulatorsStack& voiceModulators;
        ModulatorsStack& globalModulators;
        KrvMidiPlayersStack& midiPlayers;

        EffectsStack& ofLevel(int level)
        {
            return level == PerVoice ? voiceEffects : level == AfterVoices ? levelOneEffects : levelTwoEffects;
        }
    };
    class BuiltModules;
    Racks ownRacks();
    // The steps of a state's reading as part of a patch (the instrument's lock held by its reader).
    bool readLayer(const picojson::value& state, bool partOfLargerLoad);
    // A state read while the layer plays (see loadState).
    bool reloadLayer(const picojson::value& state);
    // The first steps of both, under the instrument's lock: the layer is bypassed, its own state
    // is read and its old modules are taken out (announced gone unless partOfLargerLoad; destroyed
    // once the lock is let go). False, nothing taken out and the layer as audible as it was, when
    // its own state does not read.
    bool takeOutForRead(const picojson::value& state, bool partOfLargerLoad);
    // The last steps of both, once the modules are in place: the main envelope, polyphony, level
    // smoothing and bypass.
    void finishRead(const picojson::value& state);
    // The modules of a state, read into the racks given; each module is told this layer, and
    // effects the rack of this layer they run in.
    void readMidiPlayersAndOscillators(const picojson::value& state, Racks& into);
    void readEffects(const picojson::value& state, Racks& into);
    void readModulators(const picojson::value& state, Racks& into);
    void subscribe(bool on);
    // Hub handlers (main thread).
    void onModuleRemoved(const void* sender, const std::string& uid);
    void onEffectLevelRequest(const void* sender, const Poco::Tuple<std::string, ProcessingLevel>& request);
    void onModulatorLevelRequest(const void* sender, const Poco::Tuple<std::string, ProcessingLevel>& request);
    // Main thread, before a level change takes the lock: the module's voices for the level made
    // (and room for their links). False when their memory is refused: what was made goes, the
    // module keeps its level and its voices, and one message names the module and the memory.
    bool prepareLevel(KrvPlugin& module, int level);
    // Audio thread: the MIDI modules that receive controller input, in order.
    template <class F>
    void forEachMidiModule(F&& f);
    // The seven owning racks, oscillators first and MIDI players last: f(rack) for each.
    template <class F>
    void forEachRack(F&& f);

    // ---- Owned racks (each under its own lock; changed under the instrument's lock) ----
    OscsStack oscillators_;
    EffectsStack effects_;
    ModulatorsStack modulators_;
    EffectsStack levelOneEffects_;
    EffectsStack levelTwoEffects_;
    EffectsStack voiceEffects_;
    ModulatorsStack voiceModulators_;
    ModulatorsStack globalModulators_;
    KrvMidiPlayersStack midiPlayers_;

    // ---- Main thread; changed under the instrument's lock ----
    KrvModulator* mainEnvelope_ = nullptr;
    LayerGlobalOscParameters* globalOscParameters_ = nullptr;
    KrvLayerModulationProcessor* modulationProcessor_ = nullptr;
    // Made with the layer, freed after its voices, which read it.
    OwnedSettings<LayerSettings> layerSettings_{this};
    bool subscribed_ = false;

    // ---- Audio thread only ----
    LevelSmoother levelLeft_;
    LevelSmoother levelRight_;
    float glideTarget_ = 1.0f;
    float glideStep_ = 0.0f;
    float glideCurrent_ = 1.0f;
    std::int32_t glideTicksLeft_ = 0;
    bool allNotesOffInProgress_ = false;
    VuMeterProvider vuMeter_;
    // The keys of the auditions endAuditionAfterPiece ends once the piece is rendered.
    static constexpr int kMaxEndedAuditions = 16;
    std::array<std::uint8_t, kMaxEndedAuditions> endedAuditions_{};
    int endedAuditionCount_ = 0;

    // The notes the layer receives (after its MIDI players) and holds, an audition's note never one:
    // counted on the audio thread, cleared under the instrument's lock by a state read and at
    // attach; the count read on any thread (the note-count modulator).
    Sunfold::HeldNotes heldNotes_;

    // ---- Any thread: atomics ----
    std::atomic<bool> producingSound_{false};
    std::atomic<bool> soloOn_{false};
};

} // namespace Krv
