#pragma once
// The engine plug-in: the VST 2 effect every host instance of an engine product is. It joins the
// framework's shell with the synth engine: it owns the project (the mounted product content and
// the host-parameter map), fills the shell's pool with eight instruments of which one is active,
// loads presets in place or into a spare instrument that replaces the sounding one while the old
// one fades out, bridges host parameters onto the project's map, and owns the instance's script
// context (its primary base, so both share one address).
//
// Threads. Construction, open, close, destruction, preset loading and the hub handlers run on the
// main thread (the thread holding the main lock: a host thread in the dispatcher, or the pump
// thread running a main-timer entry). The host is never called from the pump thread: a preset the
// initial-preset entry loads defers its display update to the next dispatcher call. The parameter
// calls come from any thread and read the project's cache; the audio thread only renders.
#include "engine/events/PluginEvents.h"
#include "engine/script/ScriptHooks.h"
#include "framework/events/Delegate.h"
#include "framework/thread/OfflineWait.h"
#include "gui/editor/FrontEndEngine.h"
#include "plugin/description/JsonParametersDescription.h"
#include "plugin/description/JsonPluginDescription.h"
#include "plugin/engine/UserChangeTracker.h"
#include "plugin/shell/VstPlugin.h"
#include "script/DukglueContextOwner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Sunfold {
class KeyboardStateManager;
template <class T>
class KeyboardStateMidiProcessor;
} // namespace Sunfold

namespace Krv {

class FileSystem;
class KrvEffect;
class KrvExpansion;
class KrvFrontEndPluginUI;
class KrvInstrument;
class KrvLayer;
class KrvMidiPlayer;
class KrvModulator;
class KrvOsc;
class KrvPlugin;
class KrvProject;

class EngineVst : public DukglueContextOwner, public Sunfold::VstPlugin, public IScriptContextHost, public FrontEndEngine {
public:
    // The product's data folder below the data root, and its archive.
    static constexpr const char* kVendorFolder = "Wrenfield";
    static constexpr const char* kProductFolder = "Plinkette 2";
    static constexpr const char* kArchiveName = "Plinkette 2.krvz";
    static constexpr const char* kBoxTitle = "Korvu Engine";
    static constexpr int kPoolSize = 8;
    static constexpr std::uint32_t kInitialPresetDelayMs = 1000;
    static constexpr std::uint32_t kEditorIdleMs = 50;
    // The uid prefix of the pooled instruments (numbered 0 to 7).
    static constexpr const char* kInstrumentUid = "EngineInstrument";

    // What a read of the product archive found: the entry read, or the archive missing, there but
    // not readable (its permissions), or read but damaged (not an archive, cut short, an entry
    // missing or not a description).
    enum class ArchiveFinding { read, missing, unreadable, damaged };
    struct ArchiveRead {
        ArchiveFinding finding = ArchiveFinding::missing;
        // Why it could not be opened, or which entry is damaged; "" when read or missing.
        std::string detail;
    };

    // The host-parameter description of "parameters.json" in the product archive; one per process.
    // Without the archive, the list built into the library.
    class Parameters : public Sunfold::JsonParametersDescription {
    public:
        Parameters();
        bool isFromArchive() const { return read_.finding == ArchiveFinding::read; }
        const ArchiveRead& archiveRead() const { return read_; }

    private:
        ArchiveRead read_;
    };

    // The plug-in description of "pluginDescription.json" in the product archive; one per process.
    // Without the archive, the description built into the library.
    class Description : public Sunfold::JsonPluginDescription {
    public:
        Description();
        bool isFromArchive() const { return read_.finding == ArchiveFinding::read; }
        const ArchiveRead& archiveRead() const { return read_; }

    private:
        ArchiveRead read_;
    };

    explicit EngineVst(audioMasterCallback audioMaster);
    ~EngineVst() override;

    // What makes the editor at construction (an EngineEditor unless replaced; null restores
    // that). Whatever it throws is swallowed: the plug-in then has no editor.
    using EditorMaker = void (*)(EngineVst& engine);
    static void setEditorMaker(EditorMaker maker);

    // The archive the descriptions and the project read: the data folder's, else the one beside
    // the plug-in library when only that exists.
    static std::string productArchivePath();
    // Whether both descriptions came from the product archive. When not, an instance shows the
    // host the product (from the built-in descriptions, with its editor) but opens no engine: it
    // plays silence and keeps the state it is given, byte for byte, for the host's next save.
    static bool productFilesRead();
    // Why an instance of this process plays nothing, for its open and each opening of its editor
    // (main thread): what is found of the archive at the call, looked at afresh (missing,
    // unreadable, damaged: the folders looked in, what to do), or, when the archive reads now,
    // that the host must reload the plug-in; and that the project is kept. "" when the files were
    // read.
    static std::string productFilesMessage();
    // The last path element without its extension ("Bank A/Init.krvp" gives "Init").
    static std::string presetBaseName(const std::string& path);

    // ---- Any thread: the timers and idle hooks of the scripts stop while a close waits ----
    void holdScheduledWork(bool hold) noexcept override
    {
        if (hold)
            stopScheduledWork();
        else
            resumeScheduledWork();
    }

    // ---- Main thread ----
    void open() override;
    void close() override;
    void resume() override;
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    // The engine's script set-up: the context owner's globals, the script classes, "window",
    // the "plugin" object, one global per host parameter (unless the first content brings
    // "scripts/params.js"), then every content's "scripts/" folder but those left out. A content
    // whose scripts run past the deadline or leave the heap full is left out from then on, in
    // every instance of the process, and the set-up starts once more on a fresh heap: what that
    // content's scripts kept would make every later script of the instance fail (and could
    // redefine the product's own functions). A content cut while a call of its scripts waited for
    // a server is not left out but set aside for this instance: what it waited for may answer at
    // the next open, which runs it again. Once more at most: a content whose scripts did not run
    // because the time was spent runs at the next set-up. The contents whose scripts did not run
    // are kept for reportScriptsNotRun.
    void initScript() override;
    // Closes the context, then deletes the file systems scripts made.
    void closeScript() override;

    // The instrument a preset is being loaded into, else the active one; null before open.
    KrvInstrument* getInstrument() const;
    KrvProject* getProject() const { return project_.get(); }
    // Loads a preset in place when the instrument is silent or no spare is free, else into a spare
    // that then replaces the sounding instrument.
    void loadPreset(const std::string& name, const KrvExpansion* content, bool fromStateStore);
    bool loadInitialPresetNow() override;
    // Under stateLock: the dummy text (or one of 2 characters or fewer) loads the initial preset;
    // anything else is read as the instrument's patch. A refused text (one that is not JSON or not
    // an instrument state, or whose reading threw: its memory refused) leaves the patch the
    // instrument has and is reported through the message sink once. An instrument that had none,
    // or played a sound the product put in place with no change of the user's (the initial preset
    // it loaded by itself), plays the initial preset instead, and the text stays what the host
    // saves, byte for byte, until the user changes the sound in the editor (a control, an edit, a
    // preset chosen there) or another state comes; what the host sets and what scripts change on
    // their own play, but keep the text. The message says so (kKeptStateRule).
    bool applyStateText(const std::string& text) override;
    // What a refused project's message says a save keeps.
    static constexpr const char* kKeptStateRule =
        "The initial preset plays in its place. Saving keeps the state as it was given until you change the "
        "sound in the editor (a control, an edit, a preset chosen there): saving then keeps what plays, and "
        "the state that was not restored is no longer kept. What the host sets (the values it restores, its "
        "automation) plays, and saving still keeps the state as it was given.";
    // The refused project's text (above) while the user has not changed the sound, else the
    // instrument's state.
    std::string stateTextToSave() override;
    // After a rebuild for a change of oversampling, rate or block size (one no preset hook asked
    // for): the hub's preset change, so that the scripts' "whenPresetChanged" take the modules
    // made again.
    void rebuildEnded() override;
    // Why a refused state text was refused by the instrument that read it, as the message names
    // it; "" when the instrument refused it for a reason of its own (which it reports itself).
    static std::string refusedStateReason(const std::string& text, const KrvInstrument& reader);
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    VstIntPtr openEditor(void* window) override;
    // The editor's hooks; under a mini host (canHostDo "isKrvHost") the editor also idles every
    // kEditorIdleMs from a main-timer entry while it is open.
    void editorOpened() override;
    void editorClosing() override;
    // The user's input in the editor: what changes meanwhile on this thread is the user's.
    void userInputBegins() override { userChanges_.inputBegins(); }
    void userInputEnds() override { userChanges_.inputEnds(); }
    void userInputResumes() override { userChanges_.inputResumes(); }
    // Whether the user changed the sound the product put in place (the initial preset it loaded by
    // itself, or one in a refused project's place).
    bool userChangedTheSound() const { return userChanges_.changed(); }
    // 'KRV?'/'krv0' copies the data folder with its NUL into the mini host's buffer of
    // MiniHost::kDataFolderBufferSize bytes and answers 'KRV!'; a path that does not fit, or no
    // buffer, answers 0 and writes nothing. Every other call goes to the shell.
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    // The product's folder below the data root, whatever the description holds.
    std::string getDataFolder() override;
    bool isEngineOpened() const { return engineOpened_; }
    bool isInitialPresetPending() const { return initialPresetPending_; }
    void setWantParametersNotifications(bool on) { wantParametersNotifications_.store(on, std::memory_order_relaxed); }
    bool getWantParametersNotifications() const { return wantParametersNotifications_.load(std::memory_order_relaxed); }

    // ---- Parameters: any thread (EngineVstParameters.cpp) ----
    // Host values are dropped until the instrument has read its first patch; those that come
    // while a preset is read into a spare instrument are taken.
    bool takesHostParameters() override;
    void setHostParameter(VstInt32 index, float value) override;
    void beforeBlock() noexcept override;
    // Offline, a block waits until the main thread has run the scripts' notices of the host's
    // changes made before it (plugin.whenParameterChanged), so that what a script answers (a
    // multisample switched) plays from that block, the same in every bounce.
    void awaitMainThreadAnswers() noexcept override;
    // A state saved right after a host change holds it, though no block has applied it yet.
    void prepareStateSave() override;
    float getParameter(VstInt32 index) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    bool canParameterBeAutomated(VstInt32 index) override;
    bool beginEdit(VstInt32 index) override;
    bool endEdit(VstInt32 index) override;
    // The map's value of the index read back from the active instrument, clamped to 0..1 and cached.
    float initParameterFromInstrument(VstInt32 index);
    // The script text a parameter change notifies, "plugin.whenParameterChanged(3,0.500000)".
    static std::string parameterChangedScript(VstInt32 index, float value);

    // ---- The editor's polls ----
    Sunfold::KeyboardState* getKeyboardState() override;
    float getModWheel() override;
    float getPitchBend() override;

    // ---- IScriptContextHost ----
    IScriptBinding* getScriptBinding() override;
    // Calls addressed to the hub's host plug-in (the shell's address) reach the "plugin" object.
    bool callMethod(void* nativeObject, const char* method, const char* argument) override;

    // ---- The script object "plugin" (main thread; EngineVstScript.cpp) ----
    // Members that need an instrument answer null, "" or 0 and change nothing without one.
    std::string getScriptProgramName();
    void setScriptProgramName(std::string name);
    // The host parameter's "n" of the project's map; "" outside it.
    std::string getScriptParameterName(std::int32_t index);
    void scriptSetParameter(std::int32_t index, float value) { setParameter(index, value); }
    float scriptGetParameter(std::int32_t index) { return getParameter(index); }
    void enableParameterAutomation(std::int32_t index, bool on);
    bool isParameterAutomationEnabled(std::int32_t index) { return canParameterBeAutomated(index); }
    void scriptSetParameterAutomated(std::int32_t index, float value);
    float scriptInitParameterFromInstrument(std::int32_t index) { return initParameterFromInstrument(index); }
    void loadUserPreset(std::string name);
    void loadQuickSlotPreset(std::string name);
    void saveQuickSlotPreset(std::string name);
    std::string getQuickSlotPresetName(std::string key);
    std::string getConfigurationProperty(std::string key, std::string fallback);
    void setConfigurationProperty(std::string key, std::string value);
    std::string getInstallDirectory();
    std::string getVersion() const { return "1.0.0.6380"; }
    KrvPlugin* getModule(std::string name);
    // Registry names in registry order: "*suffix" every name ending with the suffix and at least
    // as long as the pattern, otherwise the one equal name; an empty pattern gives none.
    std::vector<std::string> findModules(std::string pattern);
    KrvModulator* getModulator(std::string name);
    KrvOsc* getOscillator(std::string name);
    KrvEffect* getEffect(std::string name);
    KrvMidiPlayer* getMidiPlayer(std::string name);
    KrvLayer* getLayer(std::string name);
    void removeModule(std::string name);
    bool isTrellisor() const { return false; }
    void randomizePreset(std::string group, float amount);
    KrvOsc* addOscillator(std::string type, std::string name, std::string layer);
    KrvEffect* addEffect(std::string type, std::string name, std::string layer);
    KrvModulator* addModulator(std::string type, std::string name, std::string layer);
    KrvMidiPlayer* addMidiPlayer(std::string type, std::string name, std::string layer);
    KrvLayer* addLayer(std::string name);
    std::vector<std::string> getTags();
    void setTags(std::vector<std::string> tags);
    std::int32_t getNumExpansions();
    std::int32_t getNumUserInstruments();
    KrvExpansion* getExpansion(std::int32_t index);
    KrvExpansion* getExpansionById(std::string id);
    // The user instrument name at the index; false outside the list.
    bool getUserInstrument(std::int32_t index, std::string& name);
    void saveUserPreset(std::string name);
    void reloadUserInstruments();
    // File systems only inside the data folder (relative paths are joined to it) or on a path
    // the user handed over; owned by this engine until destroyFilesystem or closeScript.
    FileSystem* createFilesystem(std::string path);
    FileSystem* createZipFilesystem(std::string path);
    // Deletes only a file system made by createFilesystem or createZipFilesystem.
    void destroyFilesystem(FileSystem* fileSystem);
    void sendMidiCC(std::int32_t a, std::int32_t b, std::int32_t c);
    void sendNoteOn(std::int32_t a, std::int32_t b, std::int32_t c);
    // Calls into other instances nest at most this deep on one thread.
    static constexpr int kMaxInstanceCallNesting = 8;
    // Evaluates the code in every live instance: mode 1 this one first, mode 2 this one last,
    // any other mode the others only. The result texts in that order. A call nested deeper than
    // kMaxInstanceCallNesting raises a RangeError in its script; from then until the outermost
    // call returns, the calls evaluate nothing and answer "" for each instance, so a script that
    // calls itself through the instances ends with one message instead of trying every path.
    std::vector<std::string> runOnAllInstances(std::string code, std::int32_t mode);
    std::int32_t getScriptOversampling() { return getOversamplingExponent(); }
    void setScriptOversampling(std::int32_t exponent) { setOversampling(exponent); }
    std::int32_t getCrossInstancesVoices();
    std::int32_t getBendRangeDown();
    void setBendRangeDown(std::int32_t semitones);
    std::int32_t getBendRangeUp();
    void setBendRangeUp(std::int32_t semitones);
    // The text of an "http" or "file" URL ("file" below the user store, a regular file only); ""
    // otherwise and on any failure. Nothing runs it. Its waits for the server end at the deadline of
    // the entry it is called in (the script is then abandoned, its time-out naming the server), and
    // when a close stops that entry.
    std::string getRemoteFile(std::string url);
    std::string getStash();
    void setStash(std::string stash);
    // initScript's registrations and globals; run inside a protected call.
    void registerScriptMembers(duk_context* ctx);
    // The file systems scripts made and still own (tests).
    std::size_t scriptFileSystemCount() const { return scriptFileSystems_.size(); }

    Krv::PluginEvents* getEngineHub() const { return static_cast<PluginEvents*>(getEvents()); }
    PluginEvents* getScriptItemsHub() override { return getEngineHub(); }

    // ---- The scripted front end (main thread; EngineVstFrontEnd.cpp) ----
    // Without a project: null. Otherwise a new Krv::KrvFrontEndPluginUI: "window" is set to it
    // (with "hasJavascriptSupport" and a context), every content's "ui" folder gives the style
    // sheet its layers, images and fonts (once per content), the UI loads (scripts, "main();",
    // size, binding) and is added to the editor when one is given. When a content's UI scripts
    // run past the deadline or fill the script memory, that content's scripts are left out (set
    // aside for the instance when cut waiting for a server) and the UI is made again on a fresh
    // context (initScript), once per opening.
    VSTGUI::CView* createFrontEndUi(FrontEndEditor* editor, CustomPluginUiListener* listener) override;
    // Without the product's files, productFilesMessage() under kBoxTitle, at each opening, in
    // place of the one said at the open.
    bool getSilenceNotice(Sunfold::MessageBoxRequest& notice, std::string& replaces) override;
    void loadFrontEndStyles() override;
    AudioEffectX& getFrontEndEffect() override { return *this; }
    KrvProject* getFrontEndProject() override { return project_.get(); }
    PluginEvents* getFrontEndHub() override { return getEngineHub(); }
    DukglueContextOwner& getScriptOwner() override { return *this; }
    bool hasJavascriptSupport() override;
    bool leavesOutScriptsOf(const KrvExpansion* content) override;
    float getFrontEndParameterDefault(std::int32_t index) override;
    void refreshParameterCache() override;
    // The mini host's colour scheme, from the content's look: the "ui" style files are merged
    // first (once), as the front end does.
    bool getColorScheme(std::int32_t colours[3]) override;

protected:
    // The initial-preset entry: loads it once.
    bool delayedLoadInitialPreset(void*& argument);

private:
    // The instruments the pool holds: the engine's instrument with the keyboard state the editor
    // polls.
    using PooledInstrument = Sunfold::KeyboardStateMidiProcessor<KrvInstrument>;

    // The shell's active instrument as the pooled instrument it is (never the one a preset is
    // being loaded into; getInstrument answers that one first); null before open.
    PooledInstrument* activeEngineInstrument() const;

    // The process's description, read after its parameters: as two arguments of one call their
    // reads (and the messages of a missing file) would come in whatever order the compiler picks.
    static Description* descriptionAfterParameters();

    void openEngine();
    // Whether a spare instrument is free and the tail list has room for the one it replaces.
    bool canSwap();
    // Caller holds parameterLock_: reads into a spare instrument while the playing one plays on,
    // retired, and swaps the spare in; the notes played meanwhile reach the spare when it takes
    // over. The spare, or null with the playing instrument active again (and given the held notes)
    // when the read put no patch in place.
    KrvInstrument* readIntoSpare(KrvInstrument& playing, const std::function<bool(KrvInstrument&)>& read);
    // Undoes readIntoSpare's start: the spare back to the pool, the playing instrument active.
    void putBack(KrvInstrument& playing, KrvInstrument& spare);
    // An instrument that becomes active behaves as an effect (passes its input through while
    // silent) exactly when the description says the plug-in is no synth.
    void applyEffectMode(KrvInstrument& instrument);
    void subscribeHub();
    void unsubscribeHub();
    void removeInitialPresetEntry();
    // The project's initial preset, marked as such (loadingInitialPreset_).
    void loadInitialPresetOfProject();
    // The sound is the user's (a state read, a preset the user chose): a refused project's text
    // is no longer kept, and nothing the user changes is followed.
    void soundIsUsers();
    // Whether this thread handles the user's input in this instance's editor.
    bool isUsersInput() const;
    bool isPatchLoaded() const;
    // At open, when productFilesRead() is false: what is missing, and that the project is kept.
    void reportProductFilesMissing();
    // The editor (EditorMaker); none when making it throws.
    void makeEditor();
    void updateDisplayFromHostThread();
    bool editWithScript(const char* word, VstInt32 index);
    int mapParameterCount() const;
    // Caller holds parameterLock_ and the instrument's lock.
    void applyHostParameterLocked(KrvInstrument& instrument, VstInt32 index, float value);
    // Copies the map's cached values into the host-facing mirror (caller holds parameterLock_).
    void publishParameterValuesLocked();
    // Main thread: takes the locks and publishes the map's values (after a patch was read).
    void publishParameterValues();
    // Raises the script notice of a parameter change: at once on the main thread, else queued for
    // it (and counted until it has run, QueuedNotice).
    void notifyParameterChanged(VstInt32 index, float value);
    class QueuedNotice;
    // Whether every notice of a change made so far has run.
    bool noticesRun() const noexcept;
    // Main-timer entry: applies the changes left pending while no other thread renders the
    // instrument (else the blocks apply them) and sends the script notices of the audio thread's
    // changes.
    bool applyPendingParameters(void*& argument);
    // Leaves a change for the next block (or the main-timer entry); the host reads it at once.
    void storePendingParameter(VstInt32 index, float value);
    // Applies the pending changes; the caller holds parameterLock_ and the instrument's lock.
    void applyPendingParametersLocked(KrvInstrument& instrument);
    // A change of the host's, counted before it reaches the modules and once it has (any thread;
    // never waits). Null: the user's change, not counted.
    class HostChange {
    public:
        explicit HostChange(EngineVst* engine) noexcept;
        ~HostChange();
        HostChange(const HostChange&) = delete;
        HostChange& operator=(const HostChange&) = delete;

    private:
        EngineVst* engine_;
    };
    // Whether a change of host parameter index waits for a block.
    bool isPending(VstInt32 index) const;
    // The mini host's editor-idle entry: idles the editor while there is one.
    bool editorIdleEntry(void*& argument);
    void removeEditorIdleEntry();

    void onEvaluateScript(const void* sender, std::string& text);
    void onLoadPresetFromContent(const void* sender, const PluginEvents::ContentPreset& preset);
    void onLoadPresetByName(const void* sender, const std::string& name);
    void onLoadQuickSlotPreset(const void* sender, const std::string& name);
    void onPresetChanged(const void* sender, void*& argument);
    void onRandomizeParameters(const void* sender, const PluginEvents::NamedValue& request);
    void onPadLearned(const void* sender, const std::string& text);
    void randomizeParameters(const std::string& group, float amount);
    void setParameterGlobals(duk_context* ctx);
    // The native path a script's file-system path stands for (ScriptFileSystemPath::resolve with
    // the data folder and the contents' places); empty when refused.
    std::string scriptFileSystemPath(const std::string& path);
    FileSystem* adoptScriptFileSystem(std::unique_ptr<FileSystem> fileSystem);
    template <class T, class Rack>
    T* addLayerModule(Rack& (KrvLayer::*rack)(), const std::string& type, const std::string& name,
                      const std::string& layer);
    // Registers the module under a new name (its uid and instance name follow).
    void renameModule(KrvPlugin& module, const std::string& name);
    // One set-up of initScript on a fresh heap: the content whose scripts ran past the deadline
    // or left the heap full, else null; the contents after it whose scripts did not run go to
    // outOfTime. cutInWait tells whether it was cut while a call of its scripts waited for
    // something outside them (a server).
    const KrvExpansion* setUpScripts(std::vector<const KrvExpansion*>& outOfTime, bool& cutInWait);
    // Leaves a content's scripts out of every later set-up of the process; `script` is the file
    // that was abandoned.
    void leaveOutScriptsOf(const KrvExpansion& content, const std::string& script);
    // Whether the process leaves the content's scripts out (leaveOutScriptsOf, for this file).
    bool isLeftOut(const KrvExpansion& content) const;
    // A content whose scripts failed at a set-up: left out, or, when they were cut waiting for
    // something outside them, set aside for this instance only (the next open runs them again).
    void setScriptsAside(const KrvExpansion& content, bool cutInWait);
    // One message naming the contents whose scripts the last initScript did not run (at open).
    void reportScriptsNotRun();
    // A new front-end UI: "window" set to it, the contents' look loaded, then loaded.
    KrvFrontEndPluginUI* makeFrontEndUi(CustomPluginUiListener* listener);

    // ---- Main thread ----
    std::unique_ptr<KrvProject> project_;
    // The file systems scripts made; deleted at closeScript (after the context, so no script
    // object can reach them) or by destroyFilesystem.
    std::vector<std::unique_ptr<FileSystem>> scriptFileSystems_;
    // The contents whose scripts the last initScript did not run: left out (abandoned before),
    // or not reached in the time of the scripts at open.
    struct ScriptsNotRun {
        std::vector<const KrvExpansion*> leftOut;
        std::vector<const KrvExpansion*> outOfTime;
    } scriptsNotRun_;
    // The contents whose scripts were cut while a call waited for something outside them: set
    // aside for the rest of the instance, run again by the next open.
    std::vector<const KrvExpansion*> waitedOut_;
    // Orders a state restore against the editor's first opening (recursive: a restore may load the
    // initial preset, which takes it again through applyStateText).
    std::recursive_mutex stateLock_;
    bool engineOpened_ = false;
    // Without the product's files: what the open said of them (main thread).
    std::string saidAtOpen_;
    bool subscribed_ = false;
    bool initialPresetPending_ = false;
    // A state arrived from the host (applied or waiting for the main thread).
    bool stateReceived_ = false;
    // True while the initial-preset entry runs on the pump thread.
    bool inTimerEntry_ = false;
    // True while the scripts' "whenPresetChanged" runs: a preset change it makes (a preset it
    // loads) does not enter it again.
    bool inPresetHook_ = false;
    // A rebuild made the modules again since the hooks last heard of it (rebuildEnded tells them).
    bool rebuiltForHooks_ = false;
    // Set while the initial preset loads: it does not take the place of a refused project's text.
    bool loadingInitialPreset_ = false;
    // The last patch put in place is the initial preset the product loaded (changes since aside).
    bool playsInitialPreset_ = false;
    // The sound is the product's: the initial preset it loaded by itself (at resume, at the
    // editor's first opening, from its timer, or in a refused project's place), not changed by the
    // user since (userChanges_). A state that comes then is a project's load.
    bool productsSound_ = false;
    // A state text refused onto the product's sound: what the host saves while the user has not
    // changed the sound, until another state or a preset the user chose is loaded.
    std::string keptStateText_;
    // What the user changed of the product's sound.
    UserChangeTracker userChanges_{[this] { return playingStateText(); },
                                   [this] { return otherChangesBegun(); },
                                   [this] { return otherChangesEnded(); }};
    // The playing instrument's state; "" without one.
    std::string playingStateText() const;
    // The changes to the sound that are not the user's, begun and ended: the host's values set
    // and applied (hostChangesBegun_, hostChangesEnded_) and the main timer's passes.
    std::uint64_t otherChangesBegun() const;
    std::uint64_t otherChangesEnded() const;
    Sunfold::Delegate<EngineVst> initialPresetDelegate_;

    Sunfold::Delegate<EngineVst> pendingParametersDelegate_;
    bool pendingEntryAdded_ = false;
    // Armed (any thread, lock-free) whenever a change or a notice is left for the entry. An
    // offline block waits for the notices.
    std::shared_ptr<Sunfold::TimerTrigger> pendingTrigger_ = std::make_shared<Sunfold::TimerTrigger>(true);
    Sunfold::Delegate<EngineVst> editorIdleDelegate_;
    bool editorIdleEntryAdded_ = false;

    // ---- The parameter map (a main-thread object) is used under parameterLock_ and the active
    // instrument's lock, in that order (a patch read, which refreshes the map, holds it too). The
    // audio thread only try-locks both and otherwise leaves its change in the pending slots; while
    // another thread renders the instrument, other threads leave theirs there too rather than take
    // the instrument's lock from under the blocks. The next block applies the pending changes
    // when both locks are free, else the main-timer entry does once no block renders. The host
    // reads the lock-free mirror. A display text is formatted under parameterLock_ alone on the
    // main thread (the main lock keeps the modules), from the pending value when there is one.
    // Sized at open, before any audio runs. ----
    // Recursive: a patch read under it may set host parameters again on the main thread.
    std::recursive_mutex parameterLock_;
    int numMirrored_ = 0;
    std::unique_ptr<std::atomic<float>[]> hostValues_;
    std::unique_ptr<std::atomic<float>[]> pendingValues_;
    std::unique_ptr<std::atomic<bool>[]> pendingFlags_;
    std::atomic<bool> anyPending_{false};
    // The script notices of changes made on the audio thread, newest value per parameter: the
    // audio thread neither builds the text nor waits on the events queue; the main-timer entry
    // sends them.
    std::unique_ptr<std::atomic<float>[]> noticeValues_;
    std::unique_ptr<std::atomic<bool>[]> noticeFlags_;
    std::atomic<bool> anyNotice_{false};
    // What an offline block waits for: the notices of the audio thread's changes made, and those
    // the entry has sent (each of its passes sends all made before it looked); the notices another
    // host thread queued, and those run (or dropped with the queue).
    std::atomic<std::uint64_t> audioNotices_{0};
    std::atomic<std::uint64_t> audioNoticesSent_{0};
    std::atomic<std::uint64_t> queuedNotices_{0};
    std::atomic<std::uint64_t> queuedNoticesRun_{0};
    // Audio thread: the block's wait for them.
    Sunfold::OfflineWait noticeWait_;
    // Host values set or applied to the modules that were not the user's, counted before they
    // reach the modules (a reader that sees a change sees the count) and once they have.
    std::atomic<std::uint64_t> hostChangesBegun_{0};
    std::atomic<std::uint64_t> hostChangesEnded_{0};

    // ---- Any thread ----
    std::atomic<bool> wantParametersNotifications_{false};
    // Set by the main thread while a preset loads into a spare instrument; read by any thread.
    std::atomic<KrvInstrument*> loadingInstrument_{nullptr};
    // A display update the pump thread could not send; sent by the next host call.
    std::atomic<bool> displayUpdatePending_{false};
};

} // namespace Krv
