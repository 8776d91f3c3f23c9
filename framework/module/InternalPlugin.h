#pragma once
// The base of every object that processes audio or control data (modules, layers, the instrument):
// a uid in its owner's registry, a connection to the instance's event hub, indexed parameters, a
// MIDI sink, the block driver and a JSON state.
//
// The block driver renders one host block in pieces: it delivers each MIDI event at its frame
// offset and cuts the block at control ticks, whose countdown runs on across blocks, so that no
// render call spans an event or a tick (a module whose ticks would change nothing is rendered on
// through them). It allocates nothing, takes no lock and lets no exception out of the block.
//
// Threads: the driver, processMidiMessage and controlTick run on the audio thread; attach, detach,
// state and the hub's handlers on the main thread. Parameter values are atomics, so the audio
// thread reads what the main thread stores without a lock (the vector is sized once, at the first
// attach).

#include "framework/json/Serializable.h"
#include "framework/midi/MidiEventsProcessor.h"
#include "framework/midi/MidiEventsSource.h"
#include "framework/module/UidRegistry.h"
#include "framework/timer/ThrottledRefresh.h"
#include "framework/ui/IViewListener.h"

#include <Poco/Types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Sunfold {

class InternalPlugin;
class LocalEvents;

// The uid registry of the modules of one instrument. The main thread adds and removes modules,
// some of them while blocks render (a module is built, and so registered, before the instrument's
// lock is taken to link it in: the edit holds a Build meanwhile, so that other threads find the
// module only once it is in place); the audio thread looks modules up (a host parameter's
// targets), and its lookups never wait (framework/module/UidRegistry.h).
using InternalPluginRegistry = UidRegistry<InternalPlugin>;

// An object with a uid text, registered in a borrowed registry that outlives it.
template <typename T>
class ObjectWithUID {
public:
    using RegistryType = UidRegistry<T>;

    ObjectWithUID(RegistryType* registry, std::string uid) : uid_(std::move(uid)), uidRegistry_(registry) {}
    virtual ~ObjectWithUID() = default;

    const std::string& getUid() const { return uid_; }
    RegistryType* getUidRegistry() const { return uidRegistry_; }

protected:
    std::string uid_;
    RegistryType* uidRegistry_;
};

// Where pooled objects go back on release (the instrument pool).
class IInternalPluginPool {
public:
    virtual ~IInternalPluginPool() = default;
    virtual void returnToPool(InternalPlugin* plugin) = 0;
};

class InternalPlugin : public ObjectWithUID<InternalPlugin>,
                       public VSTGUI::IViewListener,
                       public ThrottledRefresh,
                       public MidiEventsProcessor,
                       public Serializable {
public:
    static constexpr int32_t kInitialCountdown = 65535;
    static constexpr uint32_t kViewRefreshMs = 102;

    // An empty uid gets a new time-stamp uid. The object registers itself under its uid unless the
    // key is taken (then the other entry stays and this object is not registered).
    InternalPlugin(InternalPluginRegistry* registry, const std::string& uid);
    ~InternalPlugin() override;

    InternalPlugin(const InternalPlugin&) = delete;
    InternalPlugin& operator=(const InternalPlugin&) = delete;

    // ---- Audio thread: the block drivers and what they call ----
    // The block drivers, replacing and accumulating: they let no exception out.
    virtual void processWithEvents(IMidiEventsSource* events, float** inputs, float** outputs, int frames) noexcept;
    virtual void processAddingWithEvents(IMidiEventsSource* events, float** inputs, float** outputs,
                                         int frames) noexcept;
    // Render frames offset .. offset + frames - 1; false when nothing sounds.
    virtual bool processReplacing(float** inputs, float** outputs, int offset, int frames) = 0;
    virtual bool processAdding(float** inputs, float** outputs, int offset, int frames) = 0;
    virtual void controlTick() {}
    // True when every control tick from now until the next MIDI event would change nothing, the
    // render of the frames between them included: the driver then runs a piece on through its
    // ticks and only counts them, so each tick that does run comes at the frame it would have.
    virtual bool controlTicksChangeNothing() noexcept { return false; }
    // Asked between blocks of a tail instrument (under the shell's tail lock).
    virtual bool isIdle() { return false; }
    // The control countdown: frames left until the next tick.
    int32_t getControlCountdown() const noexcept { return controlCountdown_; }

    // ---- Any thread: the class's fixed facts, the parameter values and the rates ----
    // The type id, saved under "path".
    virtual std::string getPluginKey() = 0;
    virtual int getNumInputs() = 0;
    virtual int getNumOutputs() = 0;
    virtual std::string getPluginName() = 0;
    virtual std::string getDisplayName() { return getPluginName(); }
    // Frames between control ticks; 0 = no ticks.
    virtual int getControlPeriod() { return 0; }
    virtual float getInverseControlPeriod();
    virtual int getNumParameters() = 0;
    virtual std::string getParameterName(int index) = 0;
    virtual float getParameterDefault(int index) { return isParameterBipolar(index) ? 0.5f : 0.0f; }
    virtual bool isParameterBipolar(int index)
    {
        (void)index;
        return false;
    }
    // value x 100 (bipolar: (2 x value - 1) x 100), truncated, as "%d".
    virtual std::string getParameterDisplay(int index, float value);
    // The stored value; 0 outside the parameter vector.
    virtual float getParameter(int index);
    // Ignored outside the parameter vector. Otherwise, on the caller's thread (any thread: the
    // host's parameter calls, the editor, a state read, the audio thread applying a change left for
    // it), three hooks run in this order: willSetParameter before the value is stored,
    // didSetParameter after, then parameterChanged; an editor view is then refreshed.
    virtual void setParameter(int index, float value);
    // May change the value before it is stored.
    virtual void willSetParameter(int index, float* value)
    {
        (void)index;
        (void)value;
    }
    // The value is stored. Engine modules hand it to their sounding voices here (each voice keeps
    // its modulated copy, so a voice whose link drives the parameter keeps the link's value); when
    // the voices cannot be walked at once (another thread renders the instrument or holds its
    // lock), they take it at the module's next control tick instead.
    virtual void didSetParameter(int index, float* value)
    {
        (void)index;
        (void)value;
    }
    // The module's own reaction to the stored value. The framework's synth base passes it on to
    // every voice; engine modules do not (their voices heard it through didSetParameter).
    virtual void parameterChanged(int index, float value) = 0;
    virtual bool setBypassed(bool bypassed);
    bool isBypassed() const noexcept { return bypassed_.load(std::memory_order_relaxed); }
    // The module rate: the host's rate times its oversampling factor when attached to a hub with a
    // host plug-in, else the rate last taken.
    float getSampleRate() const;
    unsigned getBlockSize() const noexcept { return blockSize_.load(std::memory_order_relaxed); }

    // ---- Main thread: life cycle, the hub, state and the editor view ----
    // An integer notification passed down from containers.
    virtual void notify(int code) { (void)code; }
    // Back to the owner pool (after letting the editor view go), or deleted without one.
    virtual void release();
    virtual IInternalPluginPool* getOwnerPool() { return nullptr; }
    virtual void attachToEvents(LocalEvents* hub);
    virtual void detachFromEvents();
    LocalEvents* getEvents() const { return events_; }
    bool isAttached() const { return events_ != nullptr; }
    // A named message; messages are shared constant texts compared by address.
    virtual void handleMessage(const char* message, void* argument)
    {
        (void)message;
        (void)argument;
    }
    virtual void setSampleRate(float sampleRate) = 0;
    virtual void setBlockSize(unsigned blockSize) = 0;
    // The memory the object would hold in proportion to a module rate (delay lines, strings) once
    // its patch is read at that rate: what it reserves, in bytes (its bookkeeping left out, so the
    // figure errs low); 0 where it holds none worth counting. The shell asks before a rebuild
    // whether an oversampling can have that much. An instrument answers for its modules.
    virtual std::size_t rateBoundBytes(float moduleRate)
    {
        (void)moduleRate;
        return 0;
    }
    // Handlers of the hub's block-size and sample-rate events.
    virtual void blockSizeChanged(const unsigned& blockSize);
    virtual void sampleRateChanged(const float& sampleRate);
    virtual void setProgramName(const std::string& name);
    virtual std::string getProgramName() { return programName_; }
    const std::string& getInstanceName() const { return instanceName_; }
    void setInstanceName(const std::string& name) { instanceName_ = name; }

    // Parses the text and loads it; false for an empty text or one that does not parse.
    virtual bool loadStateFromString(const std::string& text);
    virtual bool loadState(const picojson::value& state);
    virtual void saveState(picojson::value& state);
    virtual bool savesParameters() { return true; }
    virtual bool savesParametersWithUid() { return false; }
    // Numbers (reals and integers alike) set parameter i, held to 0..1 (NaN sets its default); "-"
    // sets its default; anything else is skipped.
    virtual void loadParameters(const picojson::array& values);
    void saveParameters(picojson::object& state);
    // Serializable: the state plus "uid"; read takes the uid of the state (re-registering).
    void write(picojson::value& v) override;
    bool read(const picojson::value& v) override;

    // Stops listening to the editor view, takes it out of its parent and forgets it.
    virtual void detachView();
    VSTGUI::CView* getEditorView() const { return editorView_; }
    // The editor hands the module its view (and registers the module as its listener).
    void setEditorView(VSTGUI::CView* view) { editorView_ = view; }
    // IViewListener
    void viewWillDelete(VSTGUI::CView* view) override;
    // The throttled refresh of the editor view.
    virtual void refreshView() {}
    // ThrottledRefresh
    void refresh() override { refreshView(); }

protected:
    // Any thread, the audio thread included: counts one exception this module kept from its
    // caller with the host of its hub (nothing while detached or without a host). Lock-free.
    void countKeptException() const noexcept;

private:
    template <bool Adding>
    void drive(IMidiEventsSource* events, float** inputs, float** outputs, int frames);
    void onBlockSizeEvent(const void* sender, const Poco::UInt32& size);
    void onSampleRateEvent(const void* sender, const float& rate);
    void detachOwnSubscriptions();

    // ---- Audio thread only (set at attach, before the first block) ----
    int32_t controlCountdown_ = kInitialCountdown;
    int32_t controlPeriod_ = 0;

    // ---- Any thread: atomics. The parameter vector is sized once, at the first attach (main
    // thread); its values are atomics ----
    std::unique_ptr<std::atomic<float>[]> parameters_;
    int numParameters_ = 0;
    std::atomic<float> sampleRate_{0.0f};
    std::atomic<unsigned> blockSize_{0};
    std::atomic<bool> bypassed_{false};

    // ---- Main thread only ----
    VSTGUI::CView* editorView_ = nullptr;
    LocalEvents* events_ = nullptr;
    std::string instanceName_;
    std::string programName_ = "Default";
};

} // namespace Sunfold
