#pragma once
// The framework's VST 2 plug-in: an AudioEffectX configured from a plug-in description and a
// host-parameter description. It renders each audio block through one active engine object (the
// active instrument) plus the instruments still fading out after a swap (the tail), oversamples
// with half-band decimation, sends MIDI to the host, routes parameter changes to the main thread
// whatever thread the host used, and hands the instrument's state to the host as a chunk.
//
// Threads. The main thread is whichever thread holds the process-wide main lock
// (Sunfold::MainThread). The host's dispatcher calls take it (see dispatchShell); a thread that
// has run processReplacing is marked as an audio thread and takes it only for the lifecycle and
// state opcodes. A thread that is neither, automating while the plug-in is resumed, goes without
// it for that call. The processing lock is held for the whole audio block and by
// every change of rate, block size, oversampling or active instrument, each only briefly: the
// rebuild of the patch such a change makes runs with the lock let go and the blocks standing aside
// (silent in real time); the tail lock guards the tail list and the instrument pool and is only
// ever taken inside the processing lock or alone. A close waits for every block inside
// processReplacing, each counted from its first statement.
//
// Offline waits. In real time a block never waits for another thread's work. While the host
// renders offline it has no deadline, so a block waits for the main thread's work instead of
// rendering silence: for a rebuild of the patch (an oversampling change, the host's new rate or
// block size), for an instrument whose lock the main thread holds, and for the tempo event of a
// tempo that needs the main thread's work. Each wait is bounded (Sunfold::OfflineWait), and none
// waits while the plug-in closes. A host that answers neither real time nor offline to the
// process level renders offline when its blocks' pace shows a render clearly faster than real
// time (Sunfold::RenderPace); its waits then go on only while the render is ahead of real time,
// and those for the main thread's work only while it is further ahead than a host that plays live
// renders ahead of its device. The pace leaves out the time in which any instance of the process
// waited offline (Sunfold::OfflineWait::waitedNanos): a host's next call of every instance comes
// that much later.
// The main thread takes locks in both orders (a block holds the processing lock and then an instrument's; a script hook
// run under an instrument's lock may set the oversampling, which takes the processing lock), so
// every main-thread path that takes the processing or the tail lock does it through lockProcessing
// or lockTailList, which count it while it waits: a waiting block gives up at once while one does
// (and, as in real time, skips the instrument and keeps its events), and the next block lets it
// have the lock before taking it again.
//
// Two rings per instance: toward the main thread (filled by the audio thread, drained by a main
// timer entry while resumed; never waits, drops and counts when full) and toward the audio thread
// (drained at the start of every block; when it stays full, the call runs under the processing
// lock between blocks).
//
// One class in five files, each named after its concern: VstPlugin.cpp (construction, the AEffect
// functions, lifecycle, instruments, rings, MIDI to the host, identity, data folder and editor),
// VstPluginAudio.cpp (the block), VstPluginParameters.cpp, VstPluginState.cpp (chunks, programs,
// state files) and VstPluginMiniHost.cpp.
#include "framework/buffer/IBlockSizeBuffers.h"
#include "framework/events/Delegate.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IEditedShell.h"
#include "framework/host/RenderPace.h"
#include "framework/midi/BoundedMidiEvents.h"
#include "framework/midi/MidiEventsAggregator.h"
#include "framework/midi/MidiKeepRule.h"
#include "framework/pool/LockFreePtrPool.h"
#include "framework/queue/SimpleAsyncRunnableQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/thread/OfflineWait.h"
#include "framework/timer/TimerTrigger.h"
#include "plugin/shell/MiniHostAwareFx.h"
#include "plugin/vst/AudioEffectX.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VuMeterProvider;

namespace Sunfold {

class BlockSizeBuffers;
class Configuration;
class InternalPlugin;
class KeyboardState;
class MidiEventsGenerator;
class ParametersDescription;
class PluginDescription;
class VstEditor;

class VstPlugin : public AudioEffectX, public MiniHostAwareFx, public IEditedShell {
public:
    using InstrumentPool = LockFreePtrPool<InternalPlugin, std::mutex>;

    static constexpr int kMaxTailInstruments = 8;
    static constexpr int kInstrumentPoolCapacity = 8;
    // Oversampling exponents from 0 to this (the room of the decimator records).
    static constexpr int kMaxOversamplingExponent = 4;
    // The longest block size the buffers are made for (65536 frames): a larger one a host sets is
    // taken as this, and its blocks render in pieces of it.
    static constexpr VstInt32 kMaxBlockSize = IBlockSizeBuffers::kMaxFrames >> kMaxOversamplingExponent;
    // The most outputs an instrument may have. The host's channels get the first outputs; the rest
    // render into a scratch channel that is thrown away, so an instrument never writes past the host.
    static constexpr int kMaxInstrumentOutputs = 16;
    // Host events one piece of a block can carry. Beyond that the keep rule chooses, so what is
    // dropped (and counted) is never what ends a note (framework/midi/MidiKeepRule.h).
    static constexpr int kMaxBlockEvents = 4096;
    static constexpr float kMeterWindowMs = 50.0f;
    static constexpr float kMinimumSampleRate = 44100.0f;
    static constexpr float kOversampledOutputGain = 0.8f;
    // The host vendor string of the AAX adapter.
    static constexpr const char* kAaxVendorString = "VST2AAX";
    // Under the AAX adapter, chunk requests closer than this reuse the last chunk text.
    static constexpr std::int64_t kAaxChunkReuseMs = 10;
    // How often a close looks whether the blocks inside processReplacing have left.
    static constexpr std::chrono::microseconds kCloseWaitStep{100};

    // The hub is owned from now on (deleted by the destructor); a hub made without a host plug-in
    // gets this one. The descriptions are borrowed and must outlive the plug-in.
    VstPlugin(audioMasterCallback audioMaster, LocalEvents* hub, PluginDescription* description,
              ParametersDescription* parameters);
    ~VstPlugin() override;

    // ---- Audio thread: the block and the host's events for it ----
    // Counted from its first statement until it leaves (a close waits for every block inside);
    // lets no exception out (a block that throws is counted and silent).
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;
    VstInt32 processEvents(VstEvents* events) noexcept override;

    // ---- AudioEffect / AudioEffectX: main thread (dispatchShell holds the main lock), except the
    // parameter calls, which come from any thread ----
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void suspend() override;
    void resume() override;
    void setSampleRate(float sampleRate) override;
    void setBlockSize(VstInt32 blockSize) override;

    VstInt32 getNumMidiInputChannels() override { return 16; }
    VstInt32 getNumMidiOutputChannels() override;
    bool getInputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;

    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void setParameterAutomated(VstInt32 index, float value) override;
    void getParameterLabel(VstInt32 index, char* label) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;

    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset = false) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;

    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstPlugCategory getPlugCategory() override;
    VstInt32 getGetTailSize() override;
    VstInt32 canDo(char* text) override;
    // The mini host's calls: 'M1n1' sub-codes and the wheel ('stCA'/'Whee', to the open editor's
    // onWheel); anything else answers 0. Null pointers answer 0 and nothing is touched.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // ---- MiniHostAwareFx: main thread ----
    bool answerKeyboardQuery() override { return true; }
    bool answerSizeQuery() override { return false; }
    void resize(std::int32_t /*width*/, std::int32_t /*height*/) override {}
    // The style sheet's "ColorScheme.Foreground1" (white), "ColorScheme.Foreground2" (grey 127)
    // and "ColorScheme.Background" (black), read through the style colour reader; the defaults
    // without one (IEditedShell::setStyleColourReader). Always true.
    bool getColorScheme(std::int32_t colours[3]) override;

    // The mini host's pointers ('M1n1' 'sHDL', 'sCFG', 'sTMP'): stored, never read. Main thread.
    void* getMiniHostHandle() const { return miniHostHandle_; }
    void* getMiniHostConfiguration() const { return miniHostConfiguration_; }
    void* getMiniHostTempo() const { return miniHostTempo_; }

    // ---- Operations of the shell, overridable by the engine plug-in ----
    // The plug-in's data folder, ending in "/".
    virtual std::string getDataFolder();
    virtual VuMeterProvider* getOutputVuMeter() { return outputMeter_.get(); }
    virtual VuMeterProvider* getInputVuMeter() { return inputMeter_.get(); }
    virtual void feedOutputVuMeter(float** channels, VstInt32 frames);
    virtual void feedInputVuMeter(float** channels, VstInt32 frames);
    // Whether host values reach the engine yet; setParameter drops them while the answer is no.
    // Any thread.
    virtual bool takesHostParameters() { return true; }
    // Gives the value to the active instrument when the index is one of its parameters.
    virtual void setHostParameter(VstInt32 index, float value);
    // Audio thread, at the start of each block under the processing lock, before any instrument
    // renders: work that was left for the blocks. Never waits.
    virtual void beforeBlock() noexcept {}
    // Audio thread, at the start of each block before the processing lock: work of the main
    // thread the block is to hear first (the scripts' answers to host parameters). It waits only
    // as an offline block may (blockMayWait, framework/thread/OfflineWait.h); in real time never.
    virtual void awaitMainThreadAnswers() noexcept {}
    // Stops audio, parameters and chunks for good (effClose, before the destructor): waits for
    // every block inside processReplacing to leave (blocks that find the plug-in closing leave at
    // once, offline waits give up).
    virtual void disable();
    virtual bool loadInitialPresetNow() { return false; }
    // Reads the file and applies it as a state text; POCO exceptions for unreadable files.
    virtual bool loadStateFile(const std::string& file);
    // The dummy text or a text of 2 characters or fewer loads the initial preset; anything else
    // is read by the active instrument (false without one).
    virtual bool applyStateText(const std::string& text);
    // Writes the active instrument's state; false without one; POCO exceptions for I/O errors.
    virtual bool saveStateFile(const std::string& file);
    virtual void editorOpened();
    virtual void editorClosing();
    // Any thread, before the main lock: effClose and effEditClose hold the plug-in's scheduled
    // work (its scripts' timers and idle hooks) before they wait for that lock, and effEditClose
    // lets it go again when it is done, so that a close never waits behind that work.
    virtual void holdScheduledWork(bool hold) noexcept { (void)hold; }
    virtual VstIntPtr openEditor(void* window);
    // Called before the state is read for a chunk or a state file.
    virtual void prepareStateSave() {}
    virtual void onParameterChanged(const void* sender, const LocalEvents::ParameterChange& change);
    // Main thread: tells the host of a value (audioMasterAutomate) when it may automate the
    // parameter; during an editor tick on the pump thread, or a pass that serves a waiting block
    // while the host idles, at the next host call.
    void automateHost(VstInt32 index, float value);
    virtual void loadStateFromPath(const void* sender, const std::string& path);
    virtual void saveStateToPath(const void* sender, const std::string& path);
    virtual void onDataFolderQuery(const void* sender, std::string& text);
    virtual int getDefaultMidiChannel() { return 0; }

    // ---- IHostPlugin: any thread ----
    // The host's rate and block size as last set (effSetSampleRate, effSetBlockSize). The VST 2
    // base's getters answer the same, so a caller through an AudioEffect sees what the modules see.
    float getSampleRate() const override { return hostRate_.load(std::memory_order_relaxed); }
    std::uint32_t getBlockSize() const override { return hostBlockSize_.load(std::memory_order_relaxed); }
    float getSampleRate() override { return hostRate_.load(std::memory_order_relaxed); }
    VstInt32 getBlockSize() override { return static_cast<VstInt32>(hostBlockSize_.load(std::memory_order_relaxed)); }
    float getOversamplingFactor() const override { return oversamplingFactor_.load(std::memory_order_relaxed); }
    float getTempo() const override { return tempo_.load(std::memory_order_relaxed); }
    float getInverseTempo() const override { return inverseTempo_.load(std::memory_order_relaxed); }
    // The host's process level as asked at resume, at effStartProcess and at the start of every
    // block, before it may wait (a host may start an export without a suspend, or play right
    // after one); where the host answers neither real time nor offline, the blocks' pace
    // (Sunfold::RenderPace).
    bool isRenderingOffline() const override { return pace_.offline(); }
    // Audio thread: offline, while the host lets an offline wait go on (always when it says it
    // renders offline; judged by the pace, while the render is ahead of real time) and the plug-in
    // is not closing.
    bool offlineWaitMayGoOn() const noexcept override;
    // Audio thread: while a wait for the main thread's work may go on (always when the host says
    // it renders offline; judged by the pace, while the render is ahead of real time by more than
    // a host that plays live renders ahead: RenderPace::mayWaitForMainThreadAt), on a thread that
    // is not the main thread, while the plug-in is not closing, no main-thread path waits for the
    // processing or the tail lock and the ring toward the audio thread has room.
    bool blockMayWait() const noexcept override;
    // Audio thread: waits, while blockMayWait(), until the main thread has raised the tempo event
    // of the tempo this block gave (posted by setTempo).
    bool waitForTempoEvent() noexcept override;
    VstInt32 startProcess() override;
    PluginDescription* getPluginDescription() const override { return description_; }
    Configuration* getConfiguration() const override { return configuration_; }
    VuMeterProvider* getOutputVuMeter() const override { return const_cast<VstPlugin*>(this)->getOutputVuMeter(); }
    VuMeterProvider* getInputVuMeter() const override { return const_cast<VstPlugin*>(this)->getInputVuMeter(); }
    float currentModWheel() const override { return const_cast<VstPlugin*>(this)->getModWheel(); }
    float currentPitchBend() const override { return const_cast<VstPlugin*>(this)->getPitchBend(); }
    // The active instrument and the tail instruments.
    bool rendersInstrument(const InternalPlugin& instrument) override;
    AudioThreadRunnableQueue* getAudioThreadQueue() override { return &audioThreadQueue_; }
    MainThreadRunnableQueue* getMainThreadQueue() override { return &mainThreadQueue_; }
    // A module's block driver kept an exception: counted with the shell's own.
    void countKeptException() noexcept override { AudioEffect::countKeptException(); }
    // The main-thread timer entry reports it.
    void keptExceptionCounted() noexcept override { drainTrigger_->arm(); }

    // ---- IEditedShell: what the editor polls (main thread; takeMidiReceived any thread). The
    // engine plug-in answers the keyboard and the wheels of its active instrument. ----
    KeyboardState* getKeyboardState() override { return nullptr; }
    float getModWheel() override { return 0.0f; }
    float getPitchBend() override { return 0.5f; }
    bool takeMidiReceived() override { return midiReceived_.exchange(false, std::memory_order_relaxed); }

    // ---- Shell operations ----
    // getDataFolder() with the relative path appended when it is not empty.
    std::string getDataFolderPath(const std::string& relative) override;
    // Main thread: 2 to this power times the host rate; 0 to kMaxOversamplingExponent (clamped).
    // Once made it is the chosen oversampling (see playHostChange). A switch whose memory the
    // patch cannot have (what it needs at the new rate, patchBytesAt, is more than it holds now and
    // the memory the process could still have together) is not made: the blocks play on, and a
    // message names the oversampling and the memory. Otherwise the blocks stay silent (offline they
    // wait) while the hub's rate and size events rebuild the instruments at the new rate. When that
    // fails (its memory refused: std::bad_alloc; or another exception) the switch goes back: the
    // old rate stays, its patch is read again there, and a message names the oversampling and why
    // (the memory). A switch asked for while one runs (by something its rebuild calls) is made once
    // that one has ended, never inside it; one asked for during that second switch is not made, and
    // a message says so. rebuildEnded follows.
    void setOversampling(int exponent);
    // The oversampling a script or the user last switched to (setOversampling, once made), which
    // the one in force may be below after a host's change stepped it down. Main thread.
    int getChosenOversamplingExponent() const noexcept { return chosenExponent_; }
    int getOversamplingExponent() const noexcept { return oversamplingExponent_.load(std::memory_order_relaxed); }
    // Stores the tempo and raises the hub's tempo event when it changed: at once on the main thread,
    // through the ring toward the main thread from an audio thread, through the global events
    // queue from any other thread.
    void setTempo(float bpm) override;
    // Returns every tail instrument to the instrument pool.
    void releaseTailInstruments();
    // One switch of setOversampling, with the blocks disabled meanwhile; false when it was refused
    // before anything was rebuilt (the patch cannot have its memory).
    bool switchOversampling(int exponent);
    // The factor stored and the decimators cleared, then the hub's rate and size events raised.
    void applyOversampling(int exponent);
    // Which oversamplings the patch could have the memory of at a host rate, told before anything
    // is rebuilt: what it needs there (patchBytesAt) is no more than what the instruments hold now
    // (patchBytesHeld: given back as they are rebuilt, or as the spares let their patches go), or the
    // process could still have the rest (MemoryHeadroom, after the memory kept for reuse is let go
    // of).
    struct Fits {
        bool at[kMaxOversamplingExponent + 1] = {};
    };
    Fits fitsAt(float hostRate);
    // Main thread, the host's new rate or block size stored: the patch is rebuilt for it (raise
    // raises the hub's event at the oversampling in force). The oversampling it plays at is the
    // chosen one where the chosen one played at this rate and block size before (a host's change
    // back after a step down), else the one in force; and, when the patch cannot have that one's
    // memory (fits, told before the change), or its rebuild fails, stepDownAfterRefusal.
    // change: "new rate of 96000 Hz".
    void playHostChange(const Fits& fits, const std::string& change, const std::function<void()>& raise);
    // Main thread: the host's change cannot be refused, so the oversampling steps down from
    // `asked`, whose rebuild failed or whose memory the patch cannot have (failure: what it threw,
    // or std::bad_alloc for memory it was not given), straight to the highest below it whose
    // memory the patch can have (fits), the host's rate last, until the patch is made at the new
    // rate; a message names the change, why (the memory), the oversampling now in force and the
    // host's rate and block size at which the chosen one comes back. When not even the host's rate
    // takes it, the instrument is silent with its patch kept (the state the host saves holds it;
    // the next rate, size or state reads it again), and the message says so.
    void stepDownAfterRefusal(std::exception_ptr failure, int asked, const Fits& fits, const std::string& change);
    // Main thread: the memory the patch the active instrument plays would hold in proportion to a
    // module rate (InternalPlugin::rateBoundBytes).
    virtual std::size_t patchBytesAt(float moduleRate);
    // Main thread: what every instrument (the active one, and the spares a rebuild makes let go of
    // the patches they still hold) holds in proportion to the module rate in force.
    std::size_t patchBytesHeld();
    // Main thread: runs raise (which raises the hub's rate or size event) and answers the first
    // failure of a rebuild it met, null when there was none: what a handler threw, else what an
    // instrument handed over (keepRebuildFailure) while every other handler still had the event.
    std::exception_ptr raiseRebuild(const std::function<void()>& raise);
    bool keepRebuildFailure(std::exception_ptr failure) override;
    // Main thread, once a change of oversampling, or the host's change of rate or block size, has
    // ended with everything it rebuilt (not after one made inside another): the engine tells the
    // scripts of the modules made again. Nothing here.
    virtual void rebuildEnded() {}
    // The text the host saves (effGetChunk): the active instrument's state, "" without one.
    virtual std::string stateTextToSave();
    // The hub's pending-chunk event (main thread): applies the state text setChunk received off
    // the main thread, unless the plug-in is disabled meanwhile.
    void applyPendingChunk(const void* sender, const bool& isPreset);

    // The active instrument (borrowed; none until the engine sets one).
    InternalPlugin* getActiveInstrument() const noexcept { return activeInstrument_.load(std::memory_order_acquire); }
    // Makes the instrument active under the processing lock.
    void setActiveInstrument(InternalPlugin* instrument);
    // Appends a replaced instrument to the tail list under the processing and tail locks; false
    // when the list is full. A tail instrument that reports idle goes back to the pool.
    bool addTailInstrument(InternalPlugin* instrument);
    // Under the processing lock, then the tail lock: makes the instrument active and moves the
    // previous one (if any) to the tail list; notes held meanwhile (below) go to the next block.
    // False, and nothing changed, when the list is full.
    bool swapActiveInstrument(InternalPlugin* instrument);
    // Main thread, while an instrument is read to replace the playing one: from the start until the
    // end (or the swap), the note events the blocks get are also held, in order, for the instrument
    // that plays on (the playing one, retired, starts no note meanwhile). At the end they reach the
    // instruments at the start of the next block.
    void beginHoldingNotes();
    void endHoldingNotes();
    int getNumTailInstruments();
    // The pool of spare instruments (owned); use it under the tail lock, or through these. An
    // instrument with more than kMaxInstrumentOutputs outputs is refused.
    bool adoptInstrument(InternalPlugin* instrument);
    InternalPlugin* takeSpareInstrument();
    int getNumSpareInstruments();
    InstrumentPool& getInstrumentPool() { return *instrumentPool_; }
    // At the close (main thread, no block running): no instrument is active, none in the tail,
    // and every instrument of the pool is deleted. What an instrument plays may still be read from
    // the content the derived class owns (a sampler's streams, which the worker thread reads): it
    // calls this before that content goes. Nothing may use the pool afterwards.
    void deleteInstruments();
    // Any thread but a block's: the processing lock and the tail lock. While the caller waits for
    // one it is counted, so that an offline block waiting on the main thread gives up at once
    // (see the note on offline waits at the top).
    std::unique_lock<std::recursive_mutex> lockProcessing();
    std::unique_lock<std::mutex> lockTailList();

    LocalEvents* getEvents() const override { return hub_; }
    ParametersDescription* getParametersDescription() const { return parameters_; }
    VstEditor* getVstEditor() const;
    bool isDisabled() const noexcept { return disabled_.load(std::memory_order_acquire); }
    // While the main thread makes the patch again (an oversampling switch, or the host's change of
    // rate or block size), any thread: values applied to the instrument meanwhile may be read over.
    bool isRebuildingPatch() const noexcept
    {
        return rebuilding_.load(std::memory_order_seq_cst) || rebuildingForHost_.load(std::memory_order_seq_cst);
    }
    // Between resume and suspend (effMainsChanged), any thread.
    bool isResumed() const noexcept { return resumed_.load(std::memory_order_acquire); }
    bool isAax() const { return aax_; }
    bool hostSendsTimeInfo() const { return hostSendsTimeInfo_; }
    MidiEventsGenerator* getInternalGenerator() const { return internalGenerator_.get(); }
    MidiEventsGenerator* getMidiOutGenerator() const { return midiOutGenerator_.get(); }
    MidiEventsAggregator& getAggregator() { return aggregator_; }
    // Host events dropped since construction: beyond kMaxBlockEvents in one piece of a block, or
    // beyond what the held store keeps (the keep rule chose them).
    std::uint64_t getDroppedHostEventCount() const noexcept { return droppedHostEvents_.load(std::memory_order_relaxed); }

    // The chunk of a plug-in without state: exactly 69 characters.
    static const std::string& dummyChunkText();

    // Display texts of parameter values (text holds at least 32 bytes).
    static void formatOnOff(float value, char* text);
    static void formatBalance(float value, char* text);
    static void formatTime(float seconds, char* text);
    static void formatFrequency(float hz, char* text);

    // The functions the shell stores in its AEffect record.
    // The dispatcher: takes the main lock for every opcode but effProcessEvents (an audio thread
    // only for the lifecycle and state opcodes), holds it across effClose and the deletion that
    // follows, pumps the main timer on the host's idle calls and lets no exception out.
    static VstIntPtr dispatchShell(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt);
    // The parameter gate: only automatable parameters reach setParameter. An unmarked thread
    // holds the main lock while it sets, unless the plug-in is resumed and the thread is not the
    // main thread: then it goes without, as the audio thread does.
    static void setParameterShell(AEffect* effect, VstInt32 index, float value);
    // The opcodes an audio thread still takes the main lock for, and runs as the main thread: the
    // lifecycle, the state and the editor's calls, which are never real-time calls (a host that
    // renders and drives its editor on one thread makes them on its main thread).
    static bool isMainThreadOpcode(VstInt32 opcode);

private:
    // A count of the description's, 0 for a negative one (the shell's files share it).
    static int nonNegative(int value) { return value > 0 ? value : 0; }

    void construct();
    void subscribe();
    void unsubscribe();
    void openConfiguration();
    void setUpAudioSide();
    void takeInitialTempo();
    void allNotesOff();
    void addDrainEntry();
    void removeDrainEntry();
    void drainGlobalEventsQueue();
    void runOnAudioThreadNow(const SimpleAsyncRunnableQueueMessage& message);

    bool drainMainThreadQueue(void*& argument);
    bool notifyParameter(void*& argument);
    bool notifyTempo(void*& argument);
    // The tempo event carried every tempo counted up to changes (any thread; never goes back).
    void markTempoRaised(std::uint64_t changes) noexcept;

    // One piece of a host block (at most the block size), with the pointers already offset.
    // copyInputs: the render reads the input copy buffers (processing in place, or oversampling).
    // renderBuffers: render into the oversampled buffers (oversampling, or a host output missing).
    void renderPiece(float** inputs, float** outputs, int frames, bool copyInputs, bool renderBuffers);
    // The block inside processReplacing, which counts it and catches what it throws.
    void renderBlock(float** inputs, float** outputs, VstInt32 sampleFrames);
    // Zeros for the host's outputs, touching nothing else of the plug-in.
    void silenceOutputs(float** outputs, VstInt32 sampleFrames) const noexcept;
    bool isClosing() const noexcept { return closing_.load(std::memory_order_seq_cst); }
    bool isRebuildingForHost() const noexcept { return rebuildingForHost_.load(std::memory_order_acquire); }
    // The host's MIDI events one piece of a block takes: entries [first, last) of `events` at a
    // block offset from start up to end (in a block whose events are in order, all of them).
    struct PieceEvents {
        VstEvent* const* events;
        int first;
        int last;
        int start;
        int end;
        int blockFrames;
        // f(event, its offset in the piece) in the order of the entries, or newest first.
        template <class F>
        void forEach(bool newestFirst, F&& f) const;
    };
    // Audio thread, at the start of a block: the host's events, walked once across its pieces when
    // the block is cut into pieces (see blockEvents_).
    void prepareBlockEvents(VstEvents* list, int blockFrames, bool inPieces) noexcept;
    // The piece's host events, after the held ones when `withHeld` (which empties the store).
    void setHostEventsForPiece(int pieceStart, int pieceFrames, int blockFrames, bool withHeld);
    // The same when they are more than kMaxBlockEvents: the keep rule chooses. Answers how many.
    int choosePieceEvents(const PieceEvents& piece, bool withHeld);
    // Copies the list's MIDI events (only its note events when `notesOnly`) into the held store,
    // at offset 0.
    void holdEvents(const VstEvents* list, bool notesOnly) noexcept;
    // Audio thread: the channels an instrument renders into, given the numChannels it may write:
    // those channels themselves when it has no more outputs, else the table filled with them and
    // then the cleared discard channel; null for an instrument with more outputs than the table.
    float** instrumentChannels(std::vector<float*>& table, float** channels, int numChannels, int frames,
                               InternalPlugin& instrument) noexcept;
    void mixTails(float** inputs, float** render, int frames);
    int maxPieceFrames() const;
    // Audio thread, the plug-in disabled or rebuilding for the host: offline, waits for a rebuild of
    // the patch to end; true when the blocks may render again.
    bool awaitRebuild() noexcept;
    // Audio thread, before the processing lock: offline, lets a main-thread path that waits for
    // the processing or the tail lock have it first.
    void giveWayToTheMainThread() noexcept;
    // Audio thread: whether a wait for the main thread's work may go on now (blockMayWait but for
    // what the block itself holds).
    bool mainThreadWaitMayGoOn() const noexcept;
    // Holds a lock that a main-thread path waits for, counting the wait.
    template <class Mutex>
    std::unique_lock<Mutex> lockCountingTheWait(Mutex& mutex);
    // Counts a change that rebuilds the patch for its scope (main thread).
    struct RebuildScope {
        explicit RebuildScope(VstPlugin& plugin) : plugin(plugin) { ++plugin.rebuildsRunning_; }
        ~RebuildScope() { --plugin.rebuildsRunning_; }
        RebuildScope(const RebuildScope&) = delete;
        RebuildScope& operator=(const RebuildScope&) = delete;
        VstPlugin& plugin;
    };
    // Main thread, after a RebuildScope: rebuildEnded unless another change is still running.
    void endRebuild();

    void onPlayNote(const void* sender, const LocalEvents::MidiBytes& note);
    void onSendController(const void* sender, const LocalEvents::MidiBytes& controller);
    void onSendPitchBend(const void* sender, const float& value);
    void sendChannelMessage(std::uint8_t status, const LocalEvents::MidiBytes& bytes);
    bool isOwnSender(const void* sender) const;

    // ---- Set while the shell is built (main thread); read by every thread afterwards. The objects
    // behind the pointers say which thread may use them. ----
    LocalEvents* hub_;
    ParametersDescription* parameters_;
    PluginDescription* description_;
    Configuration* configuration_ = nullptr;
    bool aax_ = false;
    bool hostSendsTimeInfo_ = false;
    // Host-facing channel counts (the AEffect's).
    int numInputs_ = 0;
    int numOutputs_ = 0;
    float inputLevel_ = 1.0f;
    float outputLevel_ = 1.0f;
    // Any thread sends into them; the audio thread swaps and plays their lists.
    std::unique_ptr<MidiEventsGenerator> midiOutGenerator_;
    std::unique_ptr<MidiEventsGenerator> internalGenerator_;
    std::unique_ptr<VuMeterProvider> outputMeter_;
    std::unique_ptr<VuMeterProvider> inputMeter_;

    // ---- Locks (see the threads note at the top) ----
    std::recursive_mutex processingLock_;
    std::mutex tailLock_;

    // ---- Audio thread only (under processingLock_). Made at construction or in setBlockSize under
    // the lock; setOversampling clears the decimator state while disabled_ keeps the blocks silent ----
    MidiEventsAggregator aggregator_;
    std::unique_ptr<BlockSizeBuffers> tailBuffers_;
    std::unique_ptr<BlockSizeBuffers> inputBuffers_;
    std::unique_ptr<BlockSizeBuffers> oversampledBuffers_;
    std::unique_ptr<float[]> decimators_;
    // The block's offline waits (see the note at the top).
    OfflineWait rebuildWait_;
    OfflineWait tempoWait_;
    OfflineWait lockWait_;
    // Per-piece copies of the host's events (offsets rebased to the piece and scaled to the
    // oversampled rate).
    std::unique_ptr<VstMidiEvent[]> pieceEvents_;
    std::unique_ptr<VstEvent*[]> pieceEventPointers_;
    // Room to put a host list out of order into frame order (kMaxBlockEvents pointers).
    std::unique_ptr<VstEvent*[]> pieceEventOrder_;
    // The host's events of the block being rendered, which its pieces take in turn: the list's own
    // entries when its MIDI events come in frame order, else those events put in frame order in
    // blockEventOrder_ (kMaxBlockEvents pointers); a longer list out of order, or the list of a
    // block of one piece, is looked through by every piece (blockEventsInOrder_ false).
    // blockEventNext_: the first entry no piece took.
    VstEvent* const* blockEvents_ = nullptr;
    int blockEventCount_ = 0;
    int blockEventNext_ = 0;
    bool blockEventsInOrder_ = true;
    std::unique_ptr<VstEvent*[]> blockEventOrder_;
    // Chooses a piece's events when more come than it carries.
    MidiKeepRule pieceRule_;
    // Events kept for the first piece of the next block that renders, at its start: what a block
    // that could not render was given, and the notes held during an instrument swap. At most
    // kMaxBlockEvents; when more come the keep rule makes room (what it drops is counted as
    // dropped host events). The early silent returns of a block use it without the lock: only
    // blocks touch it, one at a time.
    std::unique_ptr<BoundedMidiEvents> heldEvents_;
    bool holdingNotes_ = false;
    // Channel pointers of the current piece.
    std::vector<float*> pieceInputs_;
    std::vector<float*> pieceOutputs_;
    // The channel tables the instruments render into: the piece's (or the tail buffers') channels,
    // then the discard channel (the tail buffers' last) up to kMaxInstrumentOutputs entries.
    std::vector<float*> instrumentOutputs_;
    std::vector<float*> tailOutputs_;

    // ---- Under tailLock_ ----
    InternalPlugin* tailInstruments_[kMaxTailInstruments] = {};
    int numTailInstruments_ = 0;
    // Made at construction; the spare instruments in it are used under the lock.
    std::unique_ptr<InstrumentPool> instrumentPool_;

    // ---- Any thread: atomics ----
    std::atomic<float> oversamplingFactor_{1.0f};
    std::atomic<int> oversamplingFactorInt_{1};
    std::atomic<int> oversamplingExponent_{0};
    std::atomic<InternalPlugin*> activeInstrument_{nullptr};
    std::atomic<bool> disabled_{false};
    std::atomic<bool> resumed_{false};
    // Set by effClose before it waits for the blocks inside processReplacing (counted here) to
    // leave: a block that sees it leaves at once.
    std::atomic<bool> closing_{false};
    std::atomic<int> blocksInside_{0};
    // Set by setOversampling while it rebuilds the patch with the blocks disabled.
    std::atomic<bool> rebuilding_{false};
    // Set by setSampleRate and setBlockSize while the hub's event rebuilds the patch: the blocks
    // stand aside (parameters and chunks still go on).
    std::atomic<bool> rebuildingForHost_{false};
    // Main-thread paths waiting for the processing or the tail lock (lockProcessing, lockTailList).
    std::atomic<int> lockWaiters_{0};
    std::atomic<float> tempo_{0.0f};
    std::atomic<float> inverseTempo_{0.0f};
    // Whether the host renders offline: what it says, or the pace of its blocks.
    RenderPace pace_;
    // What a process level says (audioMasterGetCurrentProcessLevel): real time (2), offline (4),
    // anything else nothing.
    static RenderPace::HostSays processLevelSays(VstInt32 level) noexcept;
    // Main thread (resume, effStartProcess): asks the host for its process level; the blocks'
    // pace is judged anew.
    void refreshProcessLevel();
    // Audio thread, at the start of a block: asks the host for its process level and judges the
    // block (its frames, its start, this instance's time in offline waits so far).
    void judgeBlock(VstInt32 sampleFrames) noexcept;
    // Mirrors of the host's rate and block size.
    std::atomic<float> hostRate_{0.0f};
    std::atomic<std::uint32_t> hostBlockSize_{0};
    std::atomic<bool> tempoNotificationPending_{false};
    // Tempos the audio thread stored, counted; and the count as it was when the main thread last
    // began raising the tempo event (so that event carried every tempo counted up to it).
    std::atomic<std::uint64_t> tempoChanges_{0};
    std::atomic<std::uint64_t> tempoChangesRaised_{0};
    // The host's events of the next block: stored by processEvents, taken by the block.
    std::atomic<VstEvents*> hostEvents_{nullptr};
    // Set by processEvents for a list that is not empty; taken by the editor's idle.
    std::atomic<bool> midiReceived_{false};
    std::atomic<std::uint64_t> droppedHostEvents_{0};

    // ---- Any thread: the two rings (each drained by one thread) and the delegates they call ----
    MainThreadRunnableQueue mainThreadQueue_;
    AudioThreadRunnableQueue audioThreadQueue_;
    Delegate<VstPlugin> parameterDelegate_;
    Delegate<VstPlugin> tempoDelegate_;
    Delegate<VstPlugin> drainDelegate_;
    // Armed by every post toward the main thread and every kept exception: the drain entry runs
    // only then. An offline block may wait for what it drains (the tempo, a delay's room).
    std::shared_ptr<TimerTrigger> drainTrigger_ = std::make_shared<TimerTrigger>(true);

    // ---- A chunk a host thread hands over to the main thread (under pendingChunkLock_) ----
    std::mutex pendingChunkLock_;
    std::string pendingChunkText_;

    // ---- Main thread only ----
    // What a pass that serves a waiting block asked of the host while the host idles, made at its
    // next call (at most kMaxDeferredHostCalls: a runaway script cannot grow it without end).
    struct DeferredHostCall {
        VstInt32 opcode;
        VstInt32 index;
        float value;
    };
    static constexpr std::size_t kMaxDeferredHostCalls = 4096;
    std::vector<DeferredHostCall> deferredHostCalls_;
    // Whether the call is to wait for the host's next call (kept when it is).
    bool deferHostCall(VstInt32 opcode, VstInt32 index, float value);
    void flushDeferredHostCalls();
    MainThread::TimePoint lastChunkTime_;
    std::string chunkText_;
    bool subscribed_ = false;
    bool madeBlockBuffers_ = false;
    bool drainEntryAdded_ = false;
    // Set while setOversampling switches; a switch asked for meanwhile waits in nextOversampling_
    // (-1: none).
    bool switchingOversampling_ = false;
    int nextOversampling_ = -1;
    // The chosen oversampling (getChosenOversamplingExponent), and the host's rates and block sizes
    // at which it played since it was chosen (the latest last, at most kMaxPlayedSettings): a host's change
    // back to one of them brings it back after a step down, where no other is tried.
    struct HostSetting {
        float rate;
        VstInt32 blockSize;
        bool operator==(const HostSetting&) const = default;
    };
    static constexpr std::size_t kMaxPlayedSettings = 16;
    int chosenExponent_ = 0;
    std::vector<HostSetting> chosenPlayedAt_;
    HostSetting hostSetting() const { return {sampleRate, blockSize}; }
    // The chosen oversampling plays at the host's setting now: remembered.
    void notePlayed();
    // A new choice forgets where the old one played.
    void choose(int exponent);
    // " 8 times the host's rate comes back when the host returns to 48000 Hz with blocks of 512
    // frames.", or "" when it played nowhere yet.
    std::string comesBackText() const;
    // Changes that rebuild the patch running now (RebuildScope).
    int rebuildsRunning_ = 0;
    // Set while raiseRebuild raises an event; the first failure an instrument hands over meanwhile.
    bool keepingRebuildFailures_ = false;
    std::exception_ptr keptRebuildFailure_;
    void* miniHostHandle_ = nullptr;
    void* miniHostConfiguration_ = nullptr;
    void* miniHostTempo_ = nullptr;
};

} // namespace Sunfold
