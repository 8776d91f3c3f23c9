#pragma once
// The base of every engine module: layers, oscillators, modulators, effects and filters, MIDI
// players and the product's instrument panel.
//
// On top of the framework's synth module it gives every module:
// - three common parameters in front of the class's own: 0 "Bypass" (the module is bypassed below
//   0.5), 1 "Tempo sync" (on from 0.5), 2 "Unused";
// - a processing level (where in a layer it runs) and the voices that follow from it: 96 voices at
//   level 0 (one per note), one global voice at levels 1 and 2, started when the module attaches;
// - module voices (KrvVoice, engine/plugin/KrvVoice.h) holding a modulatable copy of every
//   parameter, and a modulatable bypass (engine/plugin/KrvBypassModulationProcessor.h);
// - tempo sync with the host tempo and the division list it maps values onto;
// - a settings object, a free "stash" text for scripts, built-in parameter presets and panel
//   presets stored as files;
// - an optional custom feedback plug-in: an effect module it owns, which follows its layer,
//   instrument, level and hub, and runs a voice alongside each of its voices;
// - the module text commands and display formatters (KrvPluginCommands.cpp).
//
// Threads: attach, detach, state, settings, level and feedback-plug-in changes and the hub handlers
// run on the main thread; the render, control ticks and voice bypass on the audio thread. Changes
// that replace voice managers or feedback plug-ins hold the instrument's lock, which the audio
// thread only try-locks in real time (offline it waits for it); never call them while holding a
// rack lock. A level change makes its new voices (with the lines and rings they reserve) before it
// takes that lock and lets the old ones go after it: the lock only swaps them
// (prepareProcessingLevel).

#include "engine/plugin/Collapsible.h"
#include "engine/plugin/KrvPluginInfo.h"
#include "engine/plugin/ParameterRow.h"
#include "engine/plugin/ProcessingLevel.h"
#include "framework/voice/InternalSynth.h"

#include <Poco/Tuple.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct duk_hthread; // a script context (duk_context)

namespace Sunfold {
class ModulationTarget;
class PluginDescription;
} // namespace Sunfold

namespace Krv {

class FileSystem;
class IScriptBinding;
class KrvInstrument;
class KrvLayer;
class KrvProject;
class PluginEvents;
class TempoSyncDivisionsManager;

class KrvPlugin : public Sunfold::InternalSynth, public Collapsible {
public:
    // Common parameters.
    static constexpr int kBypass = 0;
    static constexpr int kTempoSync = 1;
    static constexpr int kUnused = 2;
    static constexpr int kNumCommonParameters = 3;
    static constexpr int kDefaultControlPeriod = 128;
    // Voices of a module at processing level 0; 1 at the other levels.
    static constexpr int kVoicesPerModule = 96;

    // The module class's constants, saved under "pluginSettings". Reading restores the defaults
    // first and then takes the keys present.
    class Settings : public Sunfold::Serializable {
    public:
        // Restores the class defaults.
        virtual void reset() = 0;
    };
    // A module's own settings object, which it holds as its first member
    // (engine/plugin/OwnedSettings.h).
    template <class S>
    class OwnedSettings;

    class KrvVoice;
    class KrvBypassModulationProcessor;

    // Registers the class's script members in a script context (defined in the script layer).
    static void registerScriptClass(duk_hthread* ctx);

    KrvPlugin(Sunfold::InternalPluginRegistry* registry, const std::string& uid);
    ~KrvPlugin() override;

    // --- Sunfold::InternalPlugin and InternalSynth ---
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    int getControlPeriod() override;
    float getInverseControlPeriod() override;
    int getNumParameters() override { return kNumCommonParameters; }
    // The name, default and display of a parameter come from its row (parameterRow); an index no
    // row has is named "" and has the framework's default and display.
    std::string getParameterName(int index) override;
    float getParameterDefault(int index) override;
    void setParameter(int index, float value) override;
    void didSetParameter(int index, float* value) override;
    void parameterChanged(int index, float value) override;
    std::string getParameterDisplay(int index, float value) override;
    // A state from text (panel presets, scripts): loadState(state, false).
    bool loadState(const picojson::value& state) override;
    // fullRead is true when the state comes through read (rack and patch loading); a state loaded
    // otherwise leaves the bypass parameter as it was.
    virtual bool loadState(const picojson::value& state, bool fullRead);
    void saveState(picojson::value& state) override;
    void controlTick() override;
    void loadParameters(const picojson::array& values) override;
    // Loads a parameter array saved with the given state; arrays saved with another number of
    // common parameters are migrated, and parameters the array lacks get their defaults.
    virtual void loadParameters(const picojson::array& values, const picojson::value& state);
    void recreateVoiceManager() override;
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // --- what the engine adds ---
    // The row of a parameter: the class's own rows, else its base class's; null for an index no row
    // covers. A class that adds parameters answers from its table (engine/plugin/ParameterRow.h).
    virtual const ParameterRow* parameterRow(int index) const;
    // The common parameters' rows.
    static const ParameterRow kParameterRows[];
    virtual void setLayer(KrvLayer* layer);
    virtual void setInstrument(KrvInstrument* instrument);
    virtual bool supportsProcessingLevel(int level);
    // The level change: the module's voices (and its feedback plug-in's, which follows its level)
    // are replaced by voices for the new level, under the instrument's lock. Voices made for that
    // level by prepareProcessingLevel are swapped in; without them (a caller that holds the lock
    // already and prepared nothing) they are made there. The old voices stop at once and are
    // destroyed once this thread lets the lock go.
    virtual void setProcessingLevel(int level);
    // Main thread: makes the voices a change to `level` puts in place (the module's and its
    // feedback plug-in's; a group's modules' too), with what they reserve, while blocks go on:
    // nothing renders them until the change swaps them in. Nothing while the module is not
    // attached or this thread holds the instrument's lock. A caller that takes the lock for a level
    // change calls this before it.
    virtual void prepareProcessingLevel(int level);
    // Main thread: the voices prepareProcessingLevel made (the feedback plug-in's too) go, for a
    // level change that is not made (its memory refused).
    void forgetVoicesMadeAhead();
    // The voices a voice manager made now holds: 96 at level 0, one at the other levels, for the
    // level the module is at or the one prepareProcessingLevel makes voices for. Main thread.
    int voicesToMake() const;
    virtual bool canBeGlobal();
    virtual bool supportsTempoSync() { return false; }
    virtual bool isTempoSynced() { return tempoSynced_; }
    virtual void tempoSyncChanged() {}
    virtual void tempoChanged(float bpm) { (void)bpm; }
    // Audio thread, under the instrument's lock, at the start of a block the host renders offline
    // with a tempo other than the instrument's last block: a tempo-synced module's voices take it
    // now, so that a bounce does not depend on when the main thread runs. Containers pass it on to
    // their modules; the feedback module takes it too.
    virtual void takeBlockTempo(float bpm);
    // Audio thread, under the instrument's lock, from takeBlockTempo: whether the voices can play
    // the host's tempo as it is now only once the main thread has handled it (room the tempo needs,
    // which only the main thread makes). The block then waits for the main thread's tempo event
    // before it renders.
    virtual bool tempoNeedsMainThread() { return false; }
    // Audio thread, under the instrument's lock: whether lines the module's voices play lack room
    // the main thread was asked to make (a time moved past it on the audio thread); asked again
    // of the main thread when they do. An offline block waits for it before its next piece
    // (KrvInstrument::awaitRoom). Containers ask their modules; the feedback module is asked too.
    virtual bool linesLackRoom();
    virtual void setSealed(bool sealed) { sealed_ = sealed; }
    // The modulation target of a parameter group: the bypass processor for group 0.
    virtual Sunfold::ModulationTarget* getModulationProcessor(int group);
    // Called by the instrument on each of its buses at the start of every rendered piece.
    virtual void beginBusBlock(float** inputs, float** outputs, int offset, int frames);
    virtual const KrvPluginInfo* getPluginInfo() = 0;
    // The module text commands; the answer is "" unless a command gives one.
    virtual std::string executeCommand(const std::string& command, const std::vector<std::string>& args);
    virtual int getNumPresetParameters() { return 0; }
    virtual std::string getPresetParametersName(int index);
    // The preset as JSON text with a "parameters" array; "" when there is none.
    virtual std::string getPresetParametersJson(int index);
    virtual void applyPresetParameters(int index);
    virtual void settingsChanged() { applySettingsToVoices(); }
    virtual void migrateParameters(picojson::array& parameters, const picojson::value& state);
    virtual bool needsParameterMigration(const picojson::value& state);
    // A level change asked for by a command or a script: applied when supported and different
    // (setProcessingLevel); then the instrument is told.
    virtual void requestProcessingLevel(int level);

    // settingsChanged of every voice, active and free.
    void applySettingsToVoices();
    // Takes ownership of the plug-in (null drops the current one) under the instrument's lock.
    void setCustomFeedbackPlugin(KrvPlugin* plugin);
    // Every active voice that is not fading out starts its feedback voice again.
    void refreshFeedbackVoices();

    // "[" + uid + "]".
    std::string getReferenceText() const;
    // Renames the module: nothing when the text is empty, is the uid already or is taken in the
    // registry. Otherwise, under the instrument's lock, the hub hears (old uid, new uid) while the
    // module still answers to the old one, so that link rows and followers rename too; then the
    // registry entry moves. True when renamed. Main thread.
    bool changeUid(const std::string& uid);

    // Panel presets: module states stored as JSON files under "panelPresets/<type id>/".
    std::vector<std::string> listPanelPresets(const std::string& subfolder, FileSystem& fileSystem);
    void saveUserPanelPreset(const std::string& subfolder, FileSystem& fileSystem);
    // Loads the panel preset of that name into the module, between the hooks
    // "beforePanelPresetChanged" and "whenPanelPresetChanged". A file above maxBytes is not read
    // at all, and one that cannot be read whole (damaged) is not taken either: each says so in
    // one message and loads as a missing one.
    void setPanelPreset(const std::string& name, FileSystem& fileSystem, std::size_t maxBytes);

    // Tempo sync: a normalised value as a rate (Hz), a time (seconds) and a division name.
    float getSyncedFrequency(float x);
    float getSyncedTime(float x);
    std::string getSyncedDivisionName(float x);

    // Display formatters.
    std::string formatRateFactor(float x);
    std::string formatTime(float seconds);
    std::string formatOnOff(float value);
    std::string formatDecibels(float gain);
    std::string formatNoteName(std::uint8_t note);

    // The module's own division list, or the process-wide default list when it has none (or an
    // empty one).
    const TempoSyncDivisionsManager& getTimeDivisions() const;
    // Takes ownership of a list of the module's own (null returns to the default list).
    void setTimeDivisions(TempoSyncDivisionsManager* divisions);
    bool hasOwnTimeDivisions() const { return timeDivisions_ != nullptr; }

    int getProcessingLevel() const { return processingLevel_; }
    bool isSealed() const { return sealed_; }
    KrvPlugin* getParentModule() const { return parent_; }
    // The module that holds this one and starts its voices (an FX group); main thread, before attach.
    void setParentModule(KrvPlugin* parent) { parent_ = parent; }
    KrvLayer* getLayer() const { return layer_; }
    KrvInstrument* getInstrument() const { return instrument_; }
    KrvProject* getProject() const { return project_; }
    KrvPlugin* getCustomFeedbackPlugin() const { return customFeedbackPlugin_; }
    int getCurrentPresetParameters() const { return currentPresetParameters_; }
    const std::string& getStash() const { return stash_; }
    void setStash(const std::string& stash) { stash_ = stash; }
    Settings* getSettings() const { return settings_; }
    KrvBypassModulationProcessor* getBypassProcessor() const { return bypassProcessor_.get(); }
    // The engine hub the module is attached to, or null.
    PluginEvents* getEngineEvents() const;
    // The plug-in description of the hub's host plug-in, or null.
    Sunfold::PluginDescription* getPluginDescription() const;

    // Calls f(voice, active) for every voice of the module, active and free, and f(voice) for every
    // active voice (defined in engine/plugin/KrvVoice.h).
    template <class F>
    void forEachVoice(F&& f);
    template <class F>
    void forEachActiveVoice(F&& f);
    // Main thread: calls f(voice) for every voice prepareProcessingLevel made and no level change
    // has put in place yet (no block reaches them), and the level they are for (-1: none).
    template <class F>
    void forEachVoiceMadeAhead(F&& f);
    int getLevelMadeAhead() const { return nextVoices_ ? nextVoicesLevel_ : -1; }

protected:
    // Whether this class's own tick would change nothing: no deferred voice value, no feedback
    // module, no modulation link on the bypass or on an active voice. For a subclass whose tick
    // and voices' ticks are this class's (audio thread).
    bool baseTicksChangeNothing() noexcept;
    // The script context of the hub's host plug-in, or null (detached, no context).
    IScriptBinding* getScriptBinding() const;
    // True while the module is detached and attached again to the same hub: its script objects
    // (and those it hands out) stay valid through the detach.
    bool keepsScriptObjects() const { return keepScriptObject_; }
    // True while a level change detaches and attaches the module again: the modules it holds have
    // changed their level (and swapped their voices) already, and stay attached through it.
    bool isReattachingForLevel() const { return levelReattach_; }

private:
    void handleModuleParameterEvent(const void* sender, const Poco::Tuple<std::string, int, float>& change);
    void handleTempoEvent(const void* sender, const float& bpm);
    void handleModuleRemovedEvent(const void* sender, const std::string& uid);
    void subscribeTempo(bool on);
    void subscribeModuleRemoved(bool on);
    void startGlobalVoice();
    // The level change itself; the caller holds the instrument's lock.
    void changeProcessingLevel(int level);
    // Under the instrument's lock: the voices stop now (they let go of their notes' voices, their
    // owners, their feedback voices and every link), and the manager waits in retiredVoices_ until
    // this thread lets the lock go.
    void retireVoices();
    // The retired managers go once this thread lets the instrument's lock go (at once when it does
    // not hold it).
    void releaseRetiredVoices();
    // The feedback plug-in change itself; the caller holds the instrument's lock (or the module is
    // going away).
    void replaceCustomFeedbackPlugin(KrvPlugin* plugin);
    void loadSettings(const picojson::value& state);
    bool tempoSyncFlipped() const;
    void notifyScript(const char* method);
    // Cuts the module's script object off in the script context of the hub's host plug-in.
    void forgetScriptObject();
    // Every voice manager of the module goes: the active one, one made ahead, retired ones.
    void dropVoices() noexcept;
    // Runs f (a detach and attach); with sameHub the module stays with its instance, so its
    // script object is kept through the detach.
    template <class F>
    void reattach(bool sameHub, F&& f);

    std::uint8_t processingLevel_ = 0;
    bool tempoSynced_ = false;
    bool sealed_ = false;
    bool tempoSubscribed_ = false;
    bool removedSubscribed_ = false;
    // Set while read() runs the base read, so that loadState knows it is a full read.
    bool fullRead_ = false;
    // The module class's settings object (null: none), set and cleared by its OwnedSettings alone.
    Settings* settings_ = nullptr;
    // Set while the module is detached and attached again to the same hub (a level change): it
    // never left its instance, so scripts keep its object.
    bool keepScriptObject_ = false;
    // Set while a level change detaches and attaches the module again: the modules it holds (its
    // feedback plug-in, a group's modules) have changed their level already and stay attached.
    bool levelReattach_ = false;
    // The level prepareProcessingLevel is making voices for (-1: none, the module's own level).
    int makingLevel_ = -1;
    // Voices made ahead for nextVoicesLevel_, not reached by any block until a level change swaps
    // them in. Main thread.
    std::unique_ptr<Sunfold::IVoiceManager> nextVoices_;
    int nextVoicesLevel_ = -1;
    // Voices a level change took out under the instrument's lock, destroyed after it. Main thread.
    std::vector<std::unique_ptr<Sunfold::IVoiceManager>> retiredVoices_;
    KrvPlugin* parent_ = nullptr;
    KrvLayer* layer_ = nullptr;
    KrvInstrument* instrument_ = nullptr;
    KrvProject* project_ = nullptr;
    std::unique_ptr<KrvBypassModulationProcessor> bypassProcessor_;
    int currentPresetParameters_ = -1;
    // The feedback plug-in, owned. Swapped only on the main thread under the instrument's lock
    // (setCustomFeedbackPlugin); the main thread reads it freely, the audio thread only while it
    // renders the instrument under that lock (control ticks, voice start, render and bypass).
    KrvPlugin* customFeedbackPlugin_ = nullptr;
    std::unique_ptr<TempoSyncDivisionsManager> timeDivisions_;
    std::string stash_;
    // The state whose parameter array is being loaded (for the migration test).
    const picojson::value* loadingState_ = nullptr;
    // Parameter changes the voices have still to hear, one bit per index (indices beyond the words
    // set the overflow flag: every parameter is given again). Set by threads that may not walk the
    // voices while a block renders them; taken at the audio thread's next control tick.
    static constexpr int kDeferredWords = 4;
    std::atomic<std::uint64_t> deferredVoiceValues_[kDeferredWords] = {};
    std::atomic<bool> deferredOverflow_{false};
    std::atomic<bool> anyDeferred_{false};
    std::atomic<int> deferredTempoSync_{-1};
    static constexpr float kNoDeferredTempo = -1.0f;
    std::atomic<float> deferredTempo_{kNoDeferredTempo};
    // The tempo the voices last took at a block's start (takeBlockTempo; 0: none yet). Written on
    // the audio thread; in an offline render the main thread's tempo event leaves voices alone
    // that have it already.
    std::atomic<float> blockTempo_{0.0f};
    // Runs walk, a walk over the active voices, at once when no other thread renders the
    // instrument (taking its lock meanwhile); false, and nothing run, otherwise.
    template <class F>
    bool walkVoicesNow(F&& walk);
    void setVoiceValue(int index, float value);
    void deferVoiceValue(int index);
    void applyDeferredVoiceValues();
};

} // namespace Krv
