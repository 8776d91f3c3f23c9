#pragma once
// The sound-producing unit of a plug-in instance: it owns the layers, an instrument-level effect
// rack with its buses, an instrument-level modulator rack and MIDI-player rack, the uid registry of
// every module it contains, its own Level, Pan and Transpose, and the gain stage that smooths level
// and pan and fades the instrument out when it is retired.
//
// The engine plug-in keeps a pool of them (each wrapped in a KeyboardStateMidiProcessor); one is
// active, a retired one plays out until isIdle and goes back to the pool.
//
// The lock: every structural change (patch reading, module creation, removal and deletion, a
// layer's rack changes, bus list changes, processing-level changes, voice managers and feedback
// plug-ins replaced, panel presets, attach and detach) holds it on the main thread; the
// audio thread holds it around a whole block. In real time the block only try-locks it and skips
// when it is busy. While the host renders offline (no deadline) the block waits for it instead, a
// bounded time and only while the host lets it wait (Sunfold::IHostPlugin::blockMayWait: never
// while the main thread waits for something the block holds), and skips only past that; it may
// also give the lock up between two pieces of a block while the main thread grows delay lines a
// moved time needs (awaitRoom). It always comes before any rack lock. It is recursive, so a change made while a patch is being read
// under it takes it again.

#include "engine/events/PluginEvents.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/ParameterRow.h"
#include "engine/rack/EffectsStack.h"
#include "engine/rack/KrvMidiPlayersStack.h"
#include "engine/rack/ModulatorsStack.h"
#include "framework/buffer/IBlockSizeBuffers.h"
#include "framework/display/ISampleDataProviderInterface.h"
#include "framework/dsp/OnePoleSmoothers.h"
#include "framework/midi/BoundedMidiEvents.h"
#include "framework/midi/HeldNotes.h"
#include "framework/module/InternalPlugin.h"
#include "framework/rack/InternalPluginRack.h"
#include "framework/thread/OfflineWait.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Sunfold {
class IHostPlugin;
class PluginDescription;
} // namespace Sunfold

namespace Krv {

class KrvExpansion;
class KrvPlugin;
class KrvProject;
class PluginEvents;

// Owns the uid registry of every module of an instrument (and of the instrument itself). A base in
// front of the instrument's InternalPlugin base, so the registry exists before the instrument
// registers in it and outlives every module.
class PluginsRegistryHolder {
public:
    virtual ~PluginsRegistryHolder() = default;
    // The instrument's text commands; "" for a command it does not know.
    virtual std::string executeCommand(const std::string& command, const std::vector<std::string>& args)
    {
        (void)command;
        (void)args;
        return std::string();
    }
    // Whether a patch made from that template version can be read.
    virtual bool isTemplateVersionCompatible(const std::string& version)
    {
        (void)version;
        return true;
    }

    Sunfold::InternalPluginRegistry* getPluginsRegistry() { return &pluginsRegistry_; }

protected:
    // Main thread only.
    Sunfold::InternalPluginRegistry pluginsRegistry_;
};

class KrvInstrument : public PluginsRegistryHolder,
                      public Sunfold::InternalPlugin,
                      public Sunfold::ISampleDataProviderInterface {
public:
    static constexpr int kLevel = 0;
    static constexpr int kPan = 1;
    static constexpr int kTranspose = 2;
    static constexpr int kNumParameters = 7;
    // The smoothing time of the output gains, seconds.
    static constexpr float kGainTime = 0.02f;
    // The retire fade, seconds of rendered frames.
    static constexpr float kRetireFadeSeconds = 1.0f;
    // The retire fade's length in frames at a host's rate: one second of frames, for a rate that
    // is none (NaN, infinite, 0 or below) at the rate plug-ins start at (44100).
    static std::int32_t retireFadeFrames(float hostRate);

    // Holds an instrument's lock for a scope; a null instrument holds nothing.
    class ScopedLock {
    public:
        explicit ScopedLock(KrvInstrument* instrument) : instrument_(instrument)
        {
            if (instrument_)
                instrument_->lock();
        }
        ~ScopedLock()
        {
            if (instrument_)
                instrument_->unlock();
        }
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        KrvInstrument* instrument_;
    };

    // The layers, each made with the instrument's registry, told its instrument and attached when the
    // instrument is.
    class LayerStack : public Sunfold::InternalPluginRack<KrvLayer> {
    public:
        explicit LayerStack(KrvInstrument* instrument) : instrument_(instrument) {}
        // The type id is not consulted.
        KrvLayer* createModule(const std::string& id, const std::string& uid) override;

    private:
        KrvInstrument* instrument_;
    };

    // A one-pole smoother of an output gain that lands exactly on its target.
    using Smoother = Sunfold::Dsp::GainSmoother;

    // A linear ramp of the retire fade.
    struct FadeRamp {
        float target = 1.0f;
        float step = 0.0f;
        float current = 1.0f;
        std::int32_t remaining = 0;
        std::int32_t length = 64;
    };

    explicit KrvInstrument(const std::string& uid);
    ~KrvInstrument() override;

    // Main thread. A default recursive mutex fails to lock only when misused (never initialised,
    // or held 2^32 times over), so lock() throws nothing here; tryLock and unlock cannot throw.
    void lock()
    {
        lock_.lock();
        enterHold();
    }
    // The outermost unlock of a thread that asked for work after the lock (runUnlocked) runs that
    // work once the lock is free.
    void unlock() noexcept;
    // The audio side: true when the lock was free and is now held.
    bool tryLock() noexcept
    {
        if (!lock_.try_lock())
            return false;
        enterHold();
        return true;
    }
    // Any thread: whether the calling thread holds the lock.
    bool isHeldByThisThread() const noexcept
    {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Work that must not run under the lock, asked for while this thread may hold it (delay lines
    // to grow for settings an edit made under the lock). On the main thread it runs right after
    // this thread's outermost unlock, in the order asked, or at once when this thread does not hold
    // the lock. On any other thread (not the audio thread: it allocates) it is handed to the main
    // thread, which runs it at its next pass as if it had asked for it there. owner names the work
    // for forgetUnlocked (a module going away before it ran). What the work throws is dropped.
    void runUnlocked(const void* owner, std::function<void()> work);
    // Main thread: drops the owner's work that has not run yet (handed over by another thread too).
    void forgetUnlocked(const void* owner);
    // Main thread: a module taken out of the instrument (its racks, a layer's racks, a layer) that
    // no block reaches any more goes after the lock: its uid leaves the registry now, and it is
    // detached and released once this thread lets the lock go (at once when it does not hold it),
    // so that the lock never covers a module's destruction.
    void releaseUnlocked(KrvPlugin* module);
    // Audio thread: the lock for a block: try-locked, and while the host renders offline waited
    // for as the host lets it (see the note at the top); true when it is held.
    bool lockForBlock() noexcept;
    // Audio thread, from a module's takeBlockTempo: the block's tempo needs the main thread's work
    // before the voices play it (KrvPlugin::tempoNeedsMainThread).
    void awaitTempoEvent() noexcept { tempoAwaited_ = true; }
    // Any thread, no allocation: a module asked the main thread for room its lines lack (a delay
    // time moved past it on the audio thread: a host's value, a modulator). While the host renders
    // offline, the block waits for that room before the next piece it renders, as for a tempo
    // (KrvPlugin::linesLackRoom): the voices then play the time from the tick that set it.
    void awaitRoom() noexcept { roomAwaited_.store(true, std::memory_order_relaxed); }
    // True while another thread renders the instrument's blocks: it began one within the last
    // kRenderingWindowMs. Parameter changes made meanwhile on other threads leave the lock to the
    // blocks and reach the voices from the audio thread.
    bool isRenderedElsewhere() const noexcept;
    static constexpr int kRenderingWindowMs = 500;
    // Blocks that rendered nothing for want of the lock (held by another thread, and offline not
    // had within the wait). Such a block keeps
    // the events it was given (up to kMaxKeptEvents) for the next block that renders, which plays
    // them at its start. When more come, the keep rule makes room: what ends a note and the last
    // value of each controller, pitch bend and pressure stay (framework/midi/MidiKeepRule.h).
    std::uint32_t getSkippedBlocks() const { return skippedBlocks_.load(std::memory_order_relaxed); }
    // Room for a note-off of every channel and key (2048: a host's panic sends them all in one
    // list), which the keep rule never repeats, with the pedals, channel-mode messages and values.
    static constexpr int kMaxKeptEvents = 4096;
    // Events of skipped blocks the keep rule dropped.
    std::uint64_t getDroppedEvents() const { return keptEvents_->dropped(); }
    // Counts the patches read (main thread): a change tells that a read put a patch in place.
    std::uint32_t getPatchReads() const { return patchReads_.load(std::memory_order_acquire); }

    // The instrument's buses (modules whose descriptor flags have the bus bit), not owned. Changes
    // hold the lock; the audio thread reads the list only inside its try-lock.
    void addBus(KrvPlugin* bus);
    // Removes every occurrence of the module.
    void removeBus(KrvPlugin* bus);
    const std::vector<KrvPlugin*>& getBuses() const { return buses_; }

    // Raises the engine hub's modules-changed event with this instrument: at once on the main thread
    // unless deferred, otherwise posted to the main thread. Nothing without a hub.
    virtual void notifyModulesChanged(bool deferred = false);
    // The engine hub the instrument is attached to, or null.
    PluginEvents* getEngineEvents() const;

    // --- Sunfold::InternalPlugin ---
    bool isIdle() override;
    void attachToEvents(Sunfold::LocalEvents* hub) override;
    void detachFromEvents() override;
    // The "path" of an instrument's patch.
    static constexpr const char* kPatchKey = "@KrvInstrument";
    std::string getPluginKey() override { return kPatchKey; }
    std::string getPluginName() override { return ".KrvInstrument"; }
    int getNumInputs() override { return 0; }
    int getNumOutputs() override { return 2; }
    int getControlPeriod() override;
    float getInverseControlPeriod() override;
    int getNumParameters() override { return kNumParameters; }
    // The name, default and display of a parameter come from its row (as a module's do); an index
    // outside the table is named "" and has the framework's default and display.
    std::string getParameterName(int index) override;
    float getParameterDefault(int index) override;
    bool isParameterBipolar(int index) override { return index == kPan || index == kTranspose; }
    void setParameter(int index, float value) override;
    void parameterChanged(int index, float value) override;
    std::string getParameterDisplay(int index, float value) override;
    static const ParameterRow kParameterRows[];
    // The row of the index in kParameterRows; null outside it.
    static const ParameterRow* parameterRow(int index);
    void setSampleRate(float sampleRate) override;
    void setBlockSize(unsigned blockSize) override;
    // The sum of its modules' (0 while its patch is set aside). Main thread.
    std::size_t rateBoundBytes(float moduleRate) override;
    bool savesParameters() override { return true; }
    bool savesParametersWithUid() override { return false; }
    // Audio thread: takes the lock for the block (lockForBlock) and runs the accumulating block
    // driver; a lock it does not get skips the block, leaves the outputs untouched and keeps its
    // events for the next block. Offline, a tempo that needs the main thread's work first (room
    // for it) gives the lock up until the main thread has raised its tempo event.
    void processAddingWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                                 int frames) noexcept override;
    void processWithEvents(Sunfold::IMidiEventsSource* events, float** inputs, float** outputs,
                           int frames) noexcept override;
    // The instrument is only driven through the accumulating driver.
    bool processReplacing(float** inputs, float** outputs, int offset, int frames) override;
    bool processAdding(float** inputs, float** outputs, int offset, int frames) override;
    void controlTick() override;
    // With no modulator, MIDI player, layer or bus, the voice count and idle flag already stored,
    // a tick is its effects' ticks. A failed effect rack lock answers false (counted like a kept
    // exception).
    bool controlTicksChangeNothing() noexcept override;

    // --- MIDI sink (audio thread) ---
    // The intake: drops what a retired instrument must not start, offers the event to the players.
    void processMidiMessage(const std::uint8_t* bytes) override;
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void allNotesOff(std::uint8_t channel) override;

    // --- Sunfold::ISampleDataProviderInterface: the output level history of the plug-in ---
    int getNumWaveforms() override { return 2; }
    // A provider of `points` pairs of output peaks; null for points below 1. Without an output meter
    // the provider keeps its zeros.
    Sunfold::SampleProvider* getWaveformProvider(int waveform, int points, int cycles) override;
    std::string getWaveformName(int index) override;

    // --- patches and presets (main thread; KrvInstrumentPatch.cpp) ---
    // The patch with the loading-flag events around it.
    void write(picojson::value& v) override;
    // Nothing before the first patch read.
    void writePatch(picojson::value& v);
    // Replaces everything the instrument holds; false (and nothing changed) for a value that is no
    // patch, an incompatible template, or an instrument that is not attached. Why a value was
    // refused is left in getReadRefusal(). What the reading throws half-way (its memory refused:
    // std::bad_alloc; or anything else) is a refusal too: what it made goes, and the patch the
    // instrument had is read back (the scripts hear of it as of a preset change: its modules are
    // new), or, when that fails as well, kept aside for the state the host saves and read again at
    // the next rate, block size or state. An instrument that had none is left without one.
    bool read(const picojson::value& v) override;
    // Why a read that threw this put no patch in place, in words for the user ("there is not enough
    // memory for it").
    static std::string whyNotRead(std::exception_ptr failure);
    // Why the last read refused its value, in words for the user ("it is not an instrument
    // state", "its \"uid\" is not a text", a referred preset's reason); empty after a value that was
    // taken, and after a refusal the reader has shown itself (an incompatible template version) or
    // that no value caused (an instrument not attached).
    const std::string& getReadRefusal() const { return readRefusal_; }
    bool isTemplateVersionCompatible(const std::string& version) override;
    // A preset of a content ("presets/" + name), of the user store (content null) or of a quick
    // slot. Names reach a file system only through the content path rule; a preset that is already
    // being read (a reference cycle) or a chain of references deeper than kMaxPresetReferences
    // gives false, and so does a file larger than kMaxPresetBytes, which is not read. A preset
    // that puts no patch in place changes nothing (its path and kind included) and leaves the
    // reason in getPresetRefusal().
    bool loadPreset(const std::string& name, const KrvExpansion* content, bool fromQuickSlot);
    // Why a value is no patch the instrument reads ("it is not an instrument state", "it has no
    // \"uid\""); empty for a patch or a reference to a preset.
    static std::string refusalOf(const picojson::value& v);
    // Why the last loadPreset put no patch in place, in words for the user ("it is not JSON");
    // empty after a preset that was taken, and after a refusal the reader has shown itself (an
    // incompatible template version).
    const std::string& getPresetRefusal() const { return presetRefusal_; }
    // The quick slot of that name in the shared configuration; a name the settings file cannot hold
    // as a key is refused.
    bool storeStateEntry(const std::string& name);
    // Writes the patch as the user preset of the program name. A patch above kMaxPresetBytes is
    // not written: the user is told, and nothing changes.
    void saveUserPreset();
    // The largest preset file the instrument writes and reads, in bytes: a saved preset always
    // loads back, and a preset file above it (a huge file in the presets folder) is refused
    // before it is read. Host states of 20 MB are known; this leaves them room to grow.
    static constexpr std::size_t kMaxPresetBytes = std::size_t(64) << 20;
    // The program name without the characters a file name must not hold.
    static std::string cleanPresetName(const std::string& name);
    // A quick-slot name the settings file can hold as a key.
    static bool isQuickSlotName(const std::string& name);
    static constexpr int kMaxPresetReferences = 8;

    // --- text commands (KrvInstrumentCommands.cpp) ---
    std::string executeCommand(const std::string& command, const std::vector<std::string>& args) override;

    const std::string& getStash() const { return stash_; }
    void setStash(const std::string& stash) { stash_ = stash; }
    const std::string& getComments() const { return comments_; }
    void setComments(const std::string& comments) { comments_ = comments; }
    const std::string& getTemplateVersion() const { return templateVersion_; }
    void setTemplateVersion(const std::string& version) { templateVersion_ = version; }
    const std::string& getPresetPath() const { return presetPath_; }
    bool isUserPreset() const { return userPreset_; }

    // --- own operations ---
    // Main thread. Nothing before attach. Off arms the retire fade (one second of frames).
    void setActive(bool on);
    // Audio thread: the instrument's own sink, then the layers (by the solo rules), the effects and
    // the modulators. A module that throws loses the rest of that event; the exception is counted
    // with the host.
    void dispatchMidiEvent(const std::uint8_t* bytes) noexcept;
    // Audio thread: one piece without MIDI events. Answers whether the piece's outputs are all
    // +0.0 (known from the effect that ran last). An exception from a module ends the piece where
    // it was thrown and is counted with the host; the block goes on.
    bool renderSubBlock(float** inputs, float** outputs, int offset, int frames) noexcept;
    // Main thread: a new module of the instrument's own racks, at processing level 1, with that uid
    // (a fresh one when empty; the caller makes sure a uid given is free); null for a type id no
    // factory knows. The module is made, with its voices, before the lock is taken: the lock only
    // puts it into the rack, so blocks go on while it is built.
    KrvEffect* addEffect(const std::string& typeId, const std::string& uid = std::string());
    KrvModulator* addModulator(const std::string& typeId, const std::string& uid = std::string());
    KrvMidiPlayer* addMidiPlayer(const std::string& typeId, const std::string& uid = std::string());
    // Main thread, under the lock: the states of the modules of those uids are copied from the other
    // instrument (uids missing on either side are skipped).
    bool copyModuleStates(const std::vector<std::string>& uids, KrvInstrument& other);
    // Main thread: gives every "uid" and "mainEnv" text of a state about to be imported a new prefix
    // "_<n>_", so that the imported modules do not clash with those in use.
    void makeUidsUnique(picojson::value& state);
    // Main thread: a uid not yet in the registry: the time-stamp text, with "_2", "_3"... appended
    // while that text is taken. Never waits.
    std::string makeUniqueUid();
    // Main thread (the hub's module-removed handler): removes a layer or a module of the instrument's
    // racks by uid; nothing for an unknown uid. The lock covers taking it out (and the removal of
    // a layer's modules announced); what was removed is destroyed after it (releaseUnlocked).
    void removeModule(const std::string& uid);

    void setTags(const std::vector<std::string>& tags) { tags_ = tags; }
    const std::vector<std::string>& getTags() const { return tags_; }
    void setPitchBendRangeUp(int semitones) { pitchBendRangeUp_.store(semitones, std::memory_order_relaxed); }
    void setPitchBendRangeDown(int semitones) { pitchBendRangeDown_.store(semitones, std::memory_order_relaxed); }
    int getPitchBendRangeUp() const { return pitchBendRangeUp_.load(std::memory_order_relaxed); }
    int getPitchBendRangeDown() const { return pitchBendRangeDown_.load(std::memory_order_relaxed); }
    void setPassInputThrough(bool on) { passInputThrough_.store(on, std::memory_order_relaxed); }

    bool isActive() const { return active_.load(std::memory_order_relaxed); }
    bool isPatchRead() const { return patchRead_.load(std::memory_order_acquire); }
    float getTranspose() const { return transpose_.load(std::memory_order_relaxed); }
    float getLevel() const { return level_.load(std::memory_order_relaxed); }
    float getPanGainLeft() const { return panLeft_.load(std::memory_order_relaxed); }
    float getPanGainRight() const { return panRight_.load(std::memory_order_relaxed); }
    KrvLayer* getSoloLayer() const { return soloLayer_.load(std::memory_order_relaxed); }
    int getSoloCount() const { return soloCount_.load(std::memory_order_relaxed); }
    int getHeldNotes() const { return heldNotes_.count(); }
    int getNoteOnCount() const { return noteOnCount_.load(std::memory_order_relaxed); }
    bool isAlwaysPlayingLayerTicked() const { return alwaysPlaying_.load(std::memory_order_relaxed); }
    KrvProject* getProject() const { return project_; }
    // Exceptions the instrument's block kept from the host (each also counted with the host,
    // which reports them on its main thread).
    std::uint32_t getDroppedExceptions() const { return droppedExceptions_.load(std::memory_order_relaxed); }
    // The frames left of the retire fade, and its length.
    // A fade asked for and not yet started by a block counts whole.
    int getFadeRemaining() const
    {
        const std::int32_t asked = retireFade_.load(std::memory_order_relaxed);
        return asked != 0 ? asked - 1 : fade_.remaining;
    }
    int getFadeLength() const
    {
        const std::int32_t asked = retireFade_.load(std::memory_order_relaxed);
        return asked != 0 ? asked - 1 : fade_.length;
    }
    const Smoother& getLeftSmoother() const { return left_; }
    const Smoother& getRightSmoother() const { return right_; }

    LayerStack& getLayers() { return layers_; }
    EffectsStack& getEffects() { return effects_; }
    ModulatorsStack& getModulators() { return modulators_; }
    KrvMidiPlayersStack& getMidiPlayers() { return midiPlayers_; }

    // The voices sounding in all instruments of the process, as the last control ticks left it.
    static std::int32_t getCrossInstanceVoices();

    // Instrument settings, read from the plug-in description at every attach.
    bool exclusiveLayerSolo() const { return exclusiveLayerSolo_; }
    bool dontRenderIdleLayers() const { return dontRenderIdleLayers_; }
    bool dontRenderBypassedLayers() const { return dontRenderBypassedLayers_; }

protected:
    // Hub handlers, subscribed while active.
    void provideSelf(const void* sender, KrvInstrument*& answer);
    void onModuleRemoved(const void* sender, const std::string& uid);
    void onLayerSolo(const void* sender, const PluginEvents::LayerSolo& solo);
    void onStoreStateEntry(const void* sender, const std::string& name);
    void onPatchFormatUpgrade(const void* sender, const int& version);

private:
    // Audio thread: copies a skipped block's events into the kept ones.
    void keepEvents(Sunfold::IMidiEventsSource* events) noexcept;
    // Audio thread, under the lock, before the block renders: when the host renders offline and
    // its tempo is not the one of this instrument's last block, every module takes it now
    // (KrvPlugin::takeBlockTempo), so that a bounce sounds the same every time.
    void takeBlockTempo();
    // Audio thread, after takeBlockTempo asked for it: gives the lock up while the main thread
    // raises the tempo event (as the host lets the block wait); true when the lock is held again.
    bool letMainThreadTakeTempo() noexcept;
    // Audio thread, under the lock, between two pieces of a block (a tick or an event may have
    // set a time the lines lack the room for): after awaitRoom, while the host lets the block
    // wait, gives the lock up until no module's lines lack room (the main thread made it, or
    // refused it), within the offline wait's bound. In real time nothing waits: the voices hold
    // their times at the room until the main thread has made it. False when the lock did not come
    // back: the rest of the block is given up (giveUpBlock).
    bool letMainThreadMakeRoom() noexcept;
    // Audio thread, under the lock: whether some module's lines lack the room asked for (not when
    // a rack's lock fails: counted, and the block goes on as in real time).
    bool linesLackRoom() noexcept;
    // Audio thread, the lock lost mid-block: what the block driver still calls does nothing (the
    // events it still brings are kept for the next block) and the block ends without an unlock.
    void keepEvent(const std::uint8_t* bytes) noexcept;
    // Main thread: the work other threads handed over (runUnlocked) joins this thread's and runs
    // once the lock is free.
    void takeHandedWork();
    // The host of the hub the instrument is attached to, or null.
    Sunfold::IHostPlugin* hostPlugin() const noexcept;
    // Main thread, under the lock: every module of the four racks goes (modulators, layers, effects,
    // MIDI players).
    void clearRacks();
    // The steps of a patch's reading (main thread, under the lock; KrvInstrumentPatch.cpp): the
    // racks and the registry emptied, the modules read, then finished once every module exists.
    void clearForPatch();
    void readModules(const picojson::value& v);
    // read's work once the value is known to be a patch the instrument takes: lets what it throws
    // out (read and rebuildFromPatch handle it).
    bool readPatch(const picojson::value& v, const std::string& templateVersion);
    // Main thread, after a read that threw: what it made goes, and the patch the instrument had is
    // read back (none: the instrument is left without one).
    void restorePatch(std::optional<picojson::value> previous);
    // Older patches kept the effect buses in a list of their own: each becomes an "@FxBus" effect.
    void readLegacyBuses(const picojson::array& entries);
    void finishModules();
    void readPitchBendRanges(const picojson::value& v, const Sunfold::PluginDescription* description);
    void upgradePatchFormat(const picojson::value& v, const Sunfold::PluginDescription* description,
                            PluginEvents* engine);
    void readTagsAndComments(const picojson::value& v);
    // A preset's text read as a patch: the reader's answer. refusal is set, with the reason (empty
    // when the reader has shown it), when the text put no patch in place.
    bool readPresetText(const std::string& text, std::optional<std::string>& refusal);
    // Main thread: writes the patch and reads it back (rate and block-size changes), once a patch
    // was read and while attached, unless its modules have the module rate and block size already
    // (an oversampling change raises both events; the modules rebuilt at the first have what the
    // second brings). A spare the host does not render lets its patch go instead (dropPatch). The
    // read raises the preset-changed event with PluginEvents::rebuildNotice() (the engine tells the
    // scripts once the whole change has ended). A read that fails (its memory refused:
    // std::bad_alloc) lets what it made go at once and keeps the patch (setPatchAside): the next
    // rate or size event reads it again (a refused oversampling change goes back to the old rate;
    // a refused rate or size of the host steps the oversampling down), and a state saved
    // meanwhile is that patch. The failure goes to the host when it takes it
    // (IHostPlugin::keepRebuildFailure), so that every other handler still has the event; else it
    // is thrown on.
    void rebuildFromPatch();
    // Main thread: what a refused rebuild made goes, under the lock; the patch is kept for the next.
    void setPatchAside(picojson::value patch);
    // Main thread: the racks and the registry emptied, and no patch read (a spare instrument reads
    // one before it plays again).
    void dropPatch();
    // The block size a module attached now takes: the host's times its oversampling factor.
    unsigned moduleBlockSize() const;
    void subscribe(bool on);
    void setupSmoothers();
    // zeroed: the outputs hold +0.0 in every frame of the piece.
    void applyGainStage(float** outputs, int offset, int frames, bool zeroed) noexcept;
    // Starts the retire fade setActive(false) asked for (the block's side, under the lock).
    void startRetireFade() noexcept;
    // The steps of renderSubBlock and dispatchMidiEvent, which catch what these let out.
    bool renderPiece(float** inputs, float** outputs, int offset, int frames);
    void dispatchToModules(const std::uint8_t* bytes);
    // Counts an exception the block kept from the host, here and with the host.
    void countDroppedException() noexcept;
    // Audio thread: one layer rendered into the scratch pair and added to the outputs; a layer
    // that throws adds nothing to that piece (counted).
    void renderLayer(KrvLayer* layer, float** inputs, float** outputs, int offset, int frames, bool alwaysMix) noexcept;
    void updateCrossInstanceVoices(int notes) noexcept;
    bool isLayerSoloed(KrvLayer* layer) const;
    template <class Rack>
    typename Rack::ModuleType* addModule(Rack& rack, const std::string& typeId, const std::string& uid);
    // The holder's bookkeeping, under the lock.
    void enterHold() noexcept
    {
        if (holdDepth_++ == 0)
            holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    // Main thread, the lock let go: the work asked for meanwhile.
    void runUnlockedWork() noexcept;

    // ---- Any thread ----
    std::recursive_mutex lock_;
    // The thread holding the lock (none: a default id) and how many times over; written by the
    // holder under the lock.
    std::atomic<std::thread::id> holder_{};
    int holdDepth_ = 0;
    // Set by the holder that asked for work after the lock, cleared by it before it lets go.
    bool unlockedWorkAsked_ = false;

    // ---- Main thread only ----
    struct UnlockedWork {
        const void* owner;
        std::function<void()> work;
    };
    std::vector<UnlockedWork> unlockedWork_;

    // ---- Any thread but the audio thread, under its own lock ----
    // Work other threads handed to the main thread. The main thread's pass that takes it holds the
    // list too (the instrument may be gone by then: owner is cleared as it goes).
    struct HandedWork {
        std::mutex lock;
        std::vector<UnlockedWork> work;
        KrvInstrument* owner = nullptr;
        // A pass is asked for and has not taken the list yet.
        bool asked = false;
    };
    const std::shared_ptr<HandedWork> handedWork_ = std::make_shared<HandedWork>();

    // ---- Main thread; read by the audio thread only inside its try-lock ----
    std::vector<KrvPlugin*> buses_;
    bool dontProcessModsOnBypassedLayers_ = true;
    bool dontProcessModsOnIdleLayers_ = true;
    bool dontRenderBypassedLayers_ = true;
    bool dontRenderIdleLayers_ = true;
    bool exclusiveLayerSolo_ = true;
    LayerStack layers_;
    EffectsStack effects_;
    ModulatorsStack modulators_;
    KrvMidiPlayersStack midiPlayers_;
    Sunfold::IBlockSizeBuffers scratch_;
    KrvProject* project_ = nullptr;
    FadeRamp fade_;
    bool subscribed_ = false;

    // ---- Any thread: atomics (parameters may come from host automation on the audio thread) ----
    std::atomic<KrvLayer*> soloLayer_{nullptr};
    std::atomic<int> soloCount_{0};
    std::atomic<float> level_{0.5f};
    std::atomic<float> panLeft_{1.0f};
    std::atomic<float> panRight_{1.0f};
    std::atomic<float> transpose_{0.0f};
    std::atomic<bool> active_{false};
    std::atomic<bool> passInputThrough_{false};
    std::atomic<bool> idle_{true};
    std::atomic<bool> alwaysPlaying_{false};
    std::atomic<int> pitchBendRangeUp_{3};
    std::atomic<int> pitchBendRangeDown_{3};
    std::atomic<std::int32_t> noteOnCount_{0};
    // The frames left of the retire fade, published for isIdle.
    std::atomic<std::int32_t> fadeRemaining_{0};
    // The length of the retire fade the next block starts, plus one (0: none asked for).
    std::atomic<std::int32_t> retireFade_{0};
    // Exceptions dropped by the block driver (none may reach the host).
    std::atomic<std::uint32_t> droppedExceptions_{0};
    std::atomic<std::uint32_t> skippedBlocks_{0};
    std::atomic<std::uint32_t> patchReads_{0};
    // A module asked the main thread for room (awaitRoom); taken by the next piece of a block.
    std::atomic<bool> roomAwaited_{false};
    // The thread of the last block and when it began (steady clock, nanoseconds).
    std::atomic<std::thread::id> blockThread_{};
    std::atomic<std::int64_t> blockStartNanos_{0};

    // ---- Audio thread only ----
    // The events of skipped blocks, for the next block that renders (made at construction).
    const std::unique_ptr<Sunfold::BoundedMidiEvents> keptEvents_;
    // The notes the instrument's own MIDI sink holds (the main thread clears them under the lock
    // for a patch read); their count is read on any thread.
    Sunfold::HeldNotes heldNotes_;
    // The host tempo the modules took at the start of the last block rendered offline (0: none).
    float blockTempo_ = 0.0f;
    // Set by a module while the block's tempo is taken (awaitTempoEvent).
    bool tempoAwaited_ = false;
    // The lock went to the main thread mid-block and did not come back (letMainThreadMakeRoom).
    bool blockGivenUp_ = false;
    // The block's offline wait for the room modules asked for.
    Sunfold::OfflineWait roomWait_;
    // The block's offline wait for the lock.
    Sunfold::OfflineWait lockWait_;
    Smoother left_;
    Smoother right_;
    std::int32_t lastNoteCount_ = 0;

    // ---- Main thread only ----
    // Written on the main thread by the patch reader; the host's parameter calls read it on any thread.
    std::atomic<bool> patchRead_{false};
    // The presets being read through references, outermost first (content path + "|" + name).
    std::vector<std::string> presetsBeingRead_;
    std::int32_t uidCounter_ = 0;
    std::string presetPath_;
    bool userPreset_ = false;
    std::string presetRefusal_;
    std::string readRefusal_;
    std::vector<std::string> tags_;
    std::string comments_;
    std::string stash_;
    std::string templateVersion_;
    // The module rate and block size the modules of the last patch read were made at.
    float builtRate_ = 0.0f;
    unsigned builtBlockSize_ = 0;
    // Those of the last rebuild refused, while its patch is set aside: the other event of the same
    // change (an oversampling change raises the rate's and the size's) does not try it again.
    float refusedRate_ = 0.0f;
    unsigned refusedBlockSize_ = 0;
    // Set while rebuildFromPatch reads the patch.
    bool rebuilding_ = false;
    // Set while restorePatch reads back the patch a refused read replaced.
    bool restoring_ = false;
    // The patch of a rebuild whose memory was refused: the instrument holds no module until the
    // next rate or size event reads it again.
    std::optional<picojson::value> asidePatch_;
};

} // namespace Krv
