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
#include "engine/script/ScriptHooks.h"
#include "framework/events/Delegate.h"
#include "engine/events/PluginEvents.h"
#include "plugin/description/JsonParametersDescription.h"
#include "plugin/description/JsonPluginDescription.h"
#include "plugin/shell/VstPlugin.h"
#include "script/DukglueContextOwner.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Sunfold {
class KeyboardStateManager;
} // namespace Sunfold

namespace Krv {

class KrvExpansion;
class KrvInstrument;
class KrvProject;

class EngineVst : public DukglueContextOwner, public Sunfold::VstPlugin, public IScriptContextHost {
public:
    // The product's data folder below the data root, and its archive.
    static constexpr const char* kVendorFolder = "Wrenfield";
    static constexpr const char* kProductFolder = "Plinkette 2";
    static constexpr const char* kArchiveName = "Plinkette 2.krvz";
    static constexpr const char* kBoxTitle = "Korvu Engine";
    static constexpr int kPoolSize = 8;
    static constexpr std::uint32_t kInitialPresetDelayMs = 1000;
    // The uid prefix of the pooled instruments (numbered 0 to 7).
    static constexpr const char* kInstrumentUid = "EngineInstrument";

    // The host-parameter description of "parameters.json" in the product archive; one per process.
    class Parameters : public Sunfold::JsonParametersDescription {
    public:
        Parameters();
    };

    // The plug-in description of "pluginDescription.json" in the product archive; one per process.
    class Description : public Sunfold::JsonPluginDescription {
    public:
        Description();
    };

    explicit EngineVst(audioMasterCallback audioMaster);
    ~EngineVst() override;

    // The archive the descriptions and the project read: the data folder's, else the one beside
    // the plug-in library when only that exists.
    static std::string productArchivePath();
    // The last path element without its extension ("Bank A/Init.krvp" gives "Init").
    static std::string presetBaseName(const std::string& path);

    // ---- Main thread ----
    void open() override;
    void close() override;
    void resume() override;
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;
    void closeScript() override;

    // The instrument a preset is being loaded into, else the active one; null before open.
    KrvInstrument* getInstrument() const;
    KrvProject* getProject() const { return project_.get(); }
    // Loads a preset in place when the instrument is silent or no spare is free, else into a spare
    // that then replaces the sounding instrument.
    void loadPreset(const std::string& name, const KrvExpansion* content, bool fromStateStore);
    bool loadInitialPresetNow() override;
    // Under stateLock: the dummy text (or one of 2 characters or fewer) loads the initial preset;
    // anything else is read as the instrument's patch.
    bool applyStateText(const std::string& text) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset = false) override;
    VstIntPtr openEditor(void* window) override;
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

    // ---- Parameters: any thread ----
    void setParameter(VstInt32 index, float value) override;
    void setHostParameter(VstInt32 index, float value) override;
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

    Krv::PluginEvents* getEngineHub() const { return static_cast<PluginEvents*>(getEvents()); }

protected:
    // The initial-preset entry: loads it once.
    bool delayedLoadInitialPreset(void*& argument);

private:
    void openEngine();
    void subscribeHub();
    void unsubscribeHub();
    void removeInitialPresetEntry();
    bool isPatchLoaded() const;
    void updateDisplayFromHostThread();
    bool editWithScript(const char* word, VstInt32 index);
    int mapParameterCount() const;
    // Caller holds parameterLock_ and the instrument's lock.
    void applyHostParameterLocked(KrvInstrument& instrument, VstInt32 index, float value);
    // Copies the map's cached values into the host-facing mirror (caller holds parameterLock_).
    void publishParameterValuesLocked();
    // Main thread: takes the locks and publishes the map's values (after a patch was read).
    void publishParameterValues();
    // Main thread: raises the script notice of a parameter change.
    void notifyParameterChanged(VstInt32 index, float value);
    // Main-timer entry: applies the changes the audio thread could not apply itself and sends
    // the script notices of its changes.
    bool applyPendingParameters(void*& argument);

    void onEvaluateScript(const void* sender, std::string& text);
    void onLoadPresetFromContent(const void* sender, const PluginEvents::ContentPreset& preset);
    void onLoadPresetByName(const void* sender, const std::string& name);
    void onLoadQuickSlotPreset(const void* sender, const std::string& name);
    void onPresetChanged(const void* sender, void*& argument);
    void onRandomizeParameters(const void* sender, const PluginEvents::NamedValue& request);
    void onPadLearned(const void* sender, const std::string& text);
    void randomizeParameters(const std::string& group, float amount);

    // ---- Main thread ----
    std::unique_ptr<KrvProject> project_;
    // Orders a state restore against the editor's first opening (recursive: a restore may load the
    // initial preset, which takes it again through applyStateText).
    std::recursive_mutex stateLock_;
    bool engineOpened_ = false;
    bool subscribed_ = false;
    bool initialPresetPending_ = false;
    // A state arrived from the host (applied or waiting for the main thread).
    bool stateReceived_ = false;
    // True while the initial-preset entry runs on the pump thread.
    bool inTimerEntry_ = false;
    Sunfold::Delegate<EngineVst> initialPresetDelegate_;

    Sunfold::Delegate<EngineVst> pendingParametersDelegate_;
    bool pendingEntryAdded_ = false;

    // ---- The parameter map (a main-thread object) is used under parameterLock_ and the active
    // instrument's lock, in that order (a patch read, which refreshes the map, holds it too); the audio thread only try-locks both and otherwise leaves its change in
    // the pending slots for the main thread. The host reads the lock-free mirror. Sized at open,
    // before any audio runs. ----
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

    // ---- Any thread ----
    std::atomic<bool> wantParametersNotifications_{false};
    // Set by the main thread while a preset loads into a spare instrument; read by any thread.
    std::atomic<KrvInstrument*> loadingInstrument_{nullptr};
    // A display update the pump thread could not send; sent by the next host call.
    std::atomic<bool> displayUpdatePending_{false};
};

} // namespace Krv
