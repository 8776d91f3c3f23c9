#include "plugin/engine/EngineVst.h"

#include "engine/factory/PluginFactory.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/core/Executionner.h"
#include "framework/dsp/ProcessRandom.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/EngineEditor.h"
#include "modules/registry/ModuleList.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/vst/HostText.h"
#include "sampler/engine/RegisterSampler.h"
#include "sampler/fs/FileSystem.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/PriorityDelegate.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Krv {

namespace {

bool fileExists(const std::string& path)
{
    try {
        Poco::File file(path);
        return file.exists();
    } catch (...) {
        return false;
    }
}

// Reads one entry of the product archive into a description; the boxes name what is missing.
template <class TDescription>
void readDescription(TDescription& description, const char* entry, const char* missingWord)
{
    const std::string path = EngineVst::productArchivePath();
    if (!fileExists(path)) {
        Sunfold::messageBox(EngineVst::kBoxTitle, std::string(missingWord) + " " + path + " is missing");
        return;
    }
    std::unique_ptr<FileSystem> fs;
    try {
        fs = FileSystem::create(Poco::Path(path, Poco::Path::PATH_UNIX));
        if (!fs) {
            Poco::Path folder(path, Poco::Path::PATH_UNIX);
            folder.makeDirectory();
            fs = FileSystem::create(folder);
        }
    } catch (...) {
        fs.reset();
    }
    if (!fs) {
        Sunfold::messageBox(EngineVst::kBoxTitle, path + ": empty or missing");
        return;
    }
    const std::string text = fs->loadFile(entry);
    if (text.empty()) {
        Sunfold::messageBox(EngineVst::kBoxTitle, std::string(entry[0] == 'p' && entry[1] == 'a' ? "Parameters.json"
                                                                                              : entry) +
                                                      " in " + path + ": empty or missing");
        return;
    }
    description.fromString(text);
}

} // namespace

// ---- The descriptions ---------------------------------------------------------------------------

EngineVst::Parameters::Parameters()
{
    readDescription(*this, "parameters.json", "File");
}

EngineVst::Description::Description()
{
    readDescription(*this, "pluginDescription.json", "Folder");
}

EngineVst::Description* EngineVst::descriptionAfterParameters()
{
    Executionner<Parameters>::instance(false);
    return Executionner<Description>::instance(false);
}

std::string EngineVst::productArchivePath()
{
    return Sunfold::Platform::fileInFolderOrBesideLibrary(
        Sunfold::Platform::allUsersFolder() + kVendorFolder + "/" + kProductFolder + "/", kArchiveName);
}

std::string EngineVst::presetBaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// ---- Construction and lifecycle -----------------------------------------------------------------

namespace {

// Kept for the instance's lifetime (the shell deletes it); sets the has-editor flag.
void makeEngineEditor(EngineVst& engine)
{
    new EngineEditor(&engine);
}

std::atomic<EngineVst::EditorMaker> currentEditorMaker{&makeEngineEditor};

} // namespace


EngineVst::EngineVst(audioMasterCallback audioMaster)
    : DukglueContextOwner(),
      Sunfold::VstPlugin(audioMaster, new PluginEvents(nullptr), descriptionAfterParameters(),
                         Executionner<Parameters>::instance(false)),
      initialPresetDelegate_(this, &EngineVst::delayedLoadInitialPreset),
      pendingParametersDelegate_(this, &EngineVst::applyPendingParameters),
      editorIdleDelegate_(this, &EngineVst::editorIdleEntry)
{
    if (getPluginDescription()->getName().empty())
        return;
    PluginFactory::instance();
    registerModuleClasses();
    registerSamplerClasses();
    subscribeHub();
    try {
        currentEditorMaker.load()(*this);
    } catch (...) {
        // No editor: the host gets the effect without one (and without the has-editor flag).
        setEditor(nullptr);
    }
}


void EngineVst::setEditorMaker(EditorMaker maker)
{
    currentEditorMaker.store(maker ? maker : &makeEngineEditor);
}

void EngineVst::applyEffectMode(KrvInstrument& instrument)
{
    const Sunfold::PluginDescription* description = getPluginDescription();
    instrument.setPassInputThrough(description && !description->isSynth());
}

EngineVst::~EngineVst()
{
    // A host may end the plug-in with its editor open: the front end goes while the engine it
    // shows is whole (the editor object itself is deleted later, with the effect).
    if (Sunfold::VstEditor* editor = getVstEditor())
        editor->close();
    removeEditorIdleEntry();
    removeInitialPresetEntry();
    if (pendingEntryAdded_)
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
            timer->removeEntry(pendingParametersDelegate_);
    if (getInstrument() != nullptr) {
        KrvInstrument* active = activeEngineInstrument();
        if (active != nullptr)
            active->setActive(false);
        releaseTailInstruments();
        // Every instrument comes from the pool: the active one goes back to it, so that all of
        // them leave the events (and give back their sample heads) while the project is whole.
        Sunfold::InternalPlugin* instrument = getActiveInstrument();
        setActiveInstrument(nullptr);
        const auto lock = lockTailList();
        InstrumentPool& pool = getInstrumentPool();
        if (instrument != nullptr)
            pool.giveBack(instrument);
        for (int i = 0; i < pool.getFreeCount(); ++i)
            pool.at(i)->detachFromEvents();
    }
    unsubscribeHub();
    project_.reset();
}

void EngineVst::subscribeHub()
{
    PluginEvents* hub = getEngineHub();
    hub->evaluateScript += Poco::delegate(this, &EngineVst::onEvaluateScript);
    hub->loadPresetFromContent += Poco::priorityDelegate(this, &EngineVst::onLoadPresetFromContent, 0);
    hub->loadUserPreset += Poco::priorityDelegate(this, &EngineVst::onLoadPresetByName, 0);
    hub->loadQuickSlotPreset += Poco::delegate(this, &EngineVst::onLoadQuickSlotPreset);
    hub->presetChanged += Poco::delegate(this, &EngineVst::onPresetChanged);
    hub->namedValue += Poco::delegate(this, &EngineVst::onRandomizeParameters);
    hub->padLearned += Poco::delegate(this, &EngineVst::onPadLearned);
    subscribed_ = true;
}

void EngineVst::unsubscribeHub()
{
    if (!subscribed_)
        return;
    PluginEvents* hub = getEngineHub();
    hub->evaluateScript -= Poco::delegate(this, &EngineVst::onEvaluateScript);
    hub->loadPresetFromContent -= Poco::priorityDelegate(this, &EngineVst::onLoadPresetFromContent, 0);
    hub->loadUserPreset -= Poco::priorityDelegate(this, &EngineVst::onLoadPresetByName, 0);
    hub->loadQuickSlotPreset -= Poco::delegate(this, &EngineVst::onLoadQuickSlotPreset);
    hub->presetChanged -= Poco::delegate(this, &EngineVst::onPresetChanged);
    hub->namedValue -= Poco::delegate(this, &EngineVst::onRandomizeParameters);
    hub->padLearned -= Poco::delegate(this, &EngineVst::onPadLearned);
    subscribed_ = false;
}

void EngineVst::openEngine()
{
    const double hostRate = updateSampleRate();
    const VstInt32 hostBlock = updateBlockSize();
    // Cleared first, so that both always count as changes and raise the hub's events.
    sampleRate = 0.0f;
    blockSize = 0;
    setSampleRate(static_cast<float>(hostRate));
    setBlockSize(hostBlock);

    project_ = std::make_unique<KrvProject>(getEngineHub());
    project_->loadProductContent();
    numMirrored_ = project_->getParameters().getNumParameters();
    hostValues_ = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(numMirrored_));
    pendingValues_ = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(numMirrored_));
    pendingFlags_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(numMirrored_));
    noticeValues_ = std::make_unique<std::atomic<float>[]>(static_cast<std::size_t>(numMirrored_));
    noticeFlags_ = std::make_unique<std::atomic<bool>[]>(static_cast<std::size_t>(numMirrored_));
    for (int i = 0; i < numMirrored_; ++i) {
        hostValues_[i].store(project_->getParameters().getCachedValue(i), std::memory_order_relaxed);
        pendingFlags_[i].store(false, std::memory_order_relaxed);
        noticeFlags_[i].store(false, std::memory_order_relaxed);
    }
    engineOpened_ = true;
    alertTitle = getPluginDescription()->getName();

    // Made with uids, so that filling the pool never waits for the uid clock.
    for (int i = 0; i < kPoolSize; ++i) {
        auto* instrument = new PooledInstrument(std::string(kInstrumentUid) + std::to_string(i));
        if (!adoptInstrument(instrument)) {
            delete instrument;
            break;
        }
    }
    {
        const auto lock = lockTailList();
        InstrumentPool& pool = getInstrumentPool();
        for (int i = 0; i < pool.getFreeCount(); ++i)
            pool.at(i)->attachToEvents(getEvents());
    }
    if (Sunfold::InternalPlugin* first = takeSpareInstrument()) {
        setActiveInstrument(first);
        auto* instrument = static_cast<KrvInstrument*>(static_cast<PooledInstrument*>(first));
        instrument->setActive(true);
        applyEffectMode(*instrument);
    }
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance()) {
        timer->addEntry(initialPresetDelegate_, kInitialPresetDelayMs, std::string());
        initialPresetPending_ = true;
        timer->addEntry(pendingParametersDelegate_, 1, std::string(), pendingTrigger_);
        pendingEntryAdded_ = true;
    }
}

void EngineVst::open()
{
    if (getPluginDescription()->getName().empty())
        return;
    openEngine();
    initScript();
    reportScriptsNotRun();
}

void EngineVst::close()
{
    closeScript();
    unsubscribeHub();
}

void EngineVst::resume()
{
    VstPlugin::resume();
    // An offline render starts right after the resume: without this the first second would play
    // before the initial preset's timer fired.
    if (engineOpened_ && !isPatchLoaded() && !stateReceived_)
        loadInitialPresetNow();
}

VstIntPtr EngineVst::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (displayUpdatePending_.exchange(false, std::memory_order_acq_rel))
        updateDisplay();
    return VstPlugin::dispatcher(opcode, index, value, ptr, opt);
}

bool EngineVst::delayedLoadInitialPreset(void*& /*argument*/)
{
    initialPresetPending_ = false;
    if (project_) {
        inTimerEntry_ = true;
        try {
            project_->loadInitialPreset();
        } catch (...) {
            inTimerEntry_ = false;
            return false;
        }
        inTimerEntry_ = false;
    }
    return false;
}

void EngineVst::removeInitialPresetEntry()
{
    if (!initialPresetPending_)
        return;
    initialPresetPending_ = false;
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->removeEntry(initialPresetDelegate_);
}

KrvInstrument* EngineVst::getInstrument() const
{
    if (KrvInstrument* loading = loadingInstrument_.load(std::memory_order_acquire))
        return loading;
    return activeEngineInstrument();
}

EngineVst::PooledInstrument* EngineVst::activeEngineInstrument() const
{
    return dynamic_cast<PooledInstrument*>(getActiveInstrument());
}

bool EngineVst::isPatchLoaded() const
{
    KrvInstrument* instrument = getInstrument();
    return instrument != nullptr && instrument->isPatchRead();
}

IScriptBinding* EngineVst::getScriptBinding()
{
    return getContext() != nullptr ? static_cast<IScriptBinding*>(this) : nullptr;
}

void EngineVst::updateDisplayFromHostThread()
{
    // The pump thread holds the main lock; a host thread waiting in its own lock for ours would
    // deadlock if we called it from there.
    if (inTimerEntry_)
        displayUpdatePending_.store(true, std::memory_order_release);
    else
        updateDisplay();
}

// ---- Presets and state --------------------------------------------------------------------------

void EngineVst::loadPreset(const std::string& name, const KrvExpansion* content, bool fromStateStore)
{
    KrvInstrument* q = getInstrument();
    if (q == nullptr)
        return;
    PluginEvents* hub = getEngineHub();
    hub->presetChanged.disable();
    KrvInstrument* target = q;
    std::string refusal;
    // The patch reader refreshes the parameter map: no host parameter may walk it meanwhile.
    std::unique_lock<std::recursive_mutex> parameters(parameterLock_);
    try {
        if (q->isIdle() || !canSwap()) {
            const std::uint32_t readsBefore = q->getPatchReads();
            if (!q->loadPreset(name, content, fromStateStore) && q->getPatchReads() == readsBefore) {
                target = nullptr;
                refusal = q->getPresetRefusal();
            }
        } else {
            // Null when the preset put no patch in place: the playing instrument keeps its name.
            target = readIntoSpare(*q, [&](KrvInstrument& spare) {
                const bool read = spare.loadPreset(name, content, fromStateStore);
                refusal = spare.getPresetRefusal();
                return read;
            });
        }
    } catch (...) {
        hub->presetChanged.enable();
        throw;
    }
    // A refused preset changes nothing, the program name included, and says why.
    if (target != nullptr)
        target->setProgramName(presetBaseName(name));
    else if (!refusal.empty())
        Sunfold::messageBox("Error", "The preset " + name + " was not loaded: " + refusal + ".");
    publishParameterValuesLocked();
    parameters.unlock();
    hub->presetChanged.enable();
    void* argument = nullptr;
    hub->presetChanged.notify(getActiveInstrument(), argument);
    updateDisplayFromHostThread();
}

bool EngineVst::canSwap()
{
    return getNumSpareInstruments() > 0 && getNumTailInstruments() < kMaxTailInstruments;
}

KrvInstrument* EngineVst::readIntoSpare(KrvInstrument& playing, const std::function<bool(KrvInstrument&)>& read)
{
    auto* spare = dynamic_cast<PooledInstrument*>(takeSpareInstrument());
    if (spare == nullptr)
        return nullptr;
    const std::uint32_t readsBefore = spare->getPatchReads();
    // The playing instrument plays on, retired: it ends its notes but starts none, and the notes
    // played meanwhile wait for the instrument that takes over.
    beginHoldingNotes();
    playing.setActive(false);
    loadingInstrument_.store(spare, std::memory_order_release);
    spare->setActive(true);
    applyEffectMode(*spare);
    bool swapped = false;
    try {
        // A read that reports a fault after putting a patch in place still gives a playable one.
        const bool accepted = read(*spare);
        swapped = (accepted || spare->getPatchReads() != readsBefore) && swapActiveInstrument(spare);
    } catch (...) {
        swapped = false;
        putBack(playing, *spare);
        throw;
    }
    if (!swapped) {
        putBack(playing, *spare);
        return nullptr;
    }
    loadingInstrument_.store(nullptr, std::memory_order_release);
    return spare;
}

void EngineVst::putBack(KrvInstrument& playing, KrvInstrument& spare)
{
    loadingInstrument_.store(nullptr, std::memory_order_release);
    spare.setActive(false);
    playing.setActive(true);
    endHoldingNotes();
    const auto lock = lockTailList();
    getInstrumentPool().giveBack(static_cast<PooledInstrument*>(&spare));
}

bool EngineVst::loadInitialPresetNow()
{
    removeInitialPresetEntry();
    if (project_)
        project_->loadInitialPreset();
    return true;
}

std::string EngineVst::refusedStateReason(const std::string& text, const KrvInstrument& reader)
{
    picojson::value v;
    if (!picojson::parse(v, text).empty())
        return "it is not JSON";
    // Empty when the instrument refused it for a reason of its own, which it has shown.
    return reader.getReadRefusal();
}

bool EngineVst::applyStateText(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (text.size() <= 2 || text == dummyChunkText())
        return loadInitialPresetNow();
    // The state text is the instrument's patch, read by the instrument's patch reader (the
    // module base's state reader would restore only its own parameters and names).
    KrvInstrument* instrument = getInstrument();
    bool read = false;
    std::string reason;
    {
        std::lock_guard<std::recursive_mutex> parameters(parameterLock_);
        if (instrument != nullptr && instrument->isRenderedElsewhere() && canSwap()) {
            // A restore while blocks run (a host's undo, preset change or A/B compare with the
            // transport running): read in place it would hold the instrument's lock for the whole
            // read and every block meanwhile would be silent.
            read = readIntoSpare(*instrument, [&](KrvInstrument& spare) {
                       const bool taken = spare.fromString(text);
                       if (!taken)
                           reason = refusedStateReason(text, spare);
                       return taken;
                   }) != nullptr;
            instrument = getInstrument();
        } else if (instrument != nullptr) {
            read = instrument->fromString(text);
            if (!read)
                reason = refusedStateReason(text, *instrument);
        }
        publishParameterValuesLocked();
    }
    if (read || instrument == nullptr)
        return read;
    if (!reason.empty())
        Sunfold::messageBox(getPluginDescription()->getName(), "The saved state was not restored: " + reason + ".");
    // A refusal keeps the patch the instrument has; one without a patch would play nothing and
    // hand the host an empty state to save over the user's.
    if (!instrument->isPatchRead())
        loadInitialPresetNow();
    return false;
}

VstInt32 EngineVst::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    removeInitialPresetEntry();
    stateReceived_ = true;
    return VstPlugin::setChunk(data, byteSize, isPreset);
}

VstIntPtr EngineVst::openEditor(void* window)
{
    if (isAax()) {
        Sunfold::GlobalEventsQueue::instance()->suspend();
        Sunfold::GlobalEventsQueue::instance()->resume();
    }
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    KrvInstrument* instrument = getInstrument();
    if (instrument != nullptr && !instrument->isPatchRead())
        loadInitialPresetNow();
    return VstPlugin::openEditor(window);
}

void EngineVst::editorOpened()
{
    VstPlugin::editorOpened();
    char question[] = "isKrvHost";
    if (editorIdleEntryAdded_ || canHostDo(question) == 0)
        return;
    Sunfold::MainTimer::instance()->addEntry(editorIdleDelegate_, kEditorIdleMs, std::string());
    editorIdleEntryAdded_ = true;
}

void EngineVst::editorClosing()
{
    VstPlugin::editorClosing();
    removeEditorIdleEntry();
}

void EngineVst::removeEditorIdleEntry()
{
    if (!editorIdleEntryAdded_)
        return;
    editorIdleEntryAdded_ = false;
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
        timer->removeEntry(editorIdleDelegate_);
}

bool EngineVst::editorIdleEntry(void*& /*argument*/)
{
    Sunfold::VstEditor* vstEditor = getVstEditor();
    if (vstEditor == nullptr) {
        editorIdleEntryAdded_ = false;
        return false;
    }
    // A main-timer entry may run on the pump thread: its host calls wait for the host.
    vstEditor->timerIdle();
    return true;
}

VstIntPtr EngineVst::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index != MiniHost::kQuery || value != MiniHost::kDataFolder)
        return VstPlugin::vendorSpecific(index, value, ptr, opt);
    if (ptr == nullptr)
        return 0;
    const std::string folder = getDataFolderPath(std::string());
    // The host's buffer has a fixed size: a longer path is not cut short into a wrong folder.
    if (folder.size() >= MiniHost::kDataFolderBufferSize)
        return 0;
    std::memcpy(ptr, folder.c_str(), folder.size() + 1);
    return MiniHost::kHandled;
}

std::string EngineVst::getDataFolder()
{
    return Sunfold::Platform::allUsersFolder() + kVendorFolder + "/" + kProductFolder + "/";
}

void EngineVst::onLoadPresetFromContent(const void* /*sender*/, const PluginEvents::ContentPreset& preset)
{
    loadPreset(preset.get<1>(), preset.get<0>(), false);
}

void EngineVst::onLoadPresetByName(const void* /*sender*/, const std::string& name)
{
    loadPreset(name, nullptr, false);
}

void EngineVst::onLoadQuickSlotPreset(const void* /*sender*/, const std::string& name)
{
    loadPreset(name, nullptr, true);
}

void EngineVst::onPresetChanged(const void* /*sender*/, void*& argument)
{
    // A rebuild for a rate, size or oversampling change reads the same patch again; and a hook
    // that loads a preset would otherwise run again inside itself, as deep as the host's stack.
    if (argument == PluginEvents::rebuildNotice() || inPresetHook_)
        return;
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return;
    KrvInstrument::ScopedLock lock(instrument);
    inPresetHook_ = true;
    struct Ended {
        bool& running;
        ~Ended() { running = false; }
    } ended{inPresetHook_};
    callScriptMethod("whenPresetChanged");
}

// ---- Parameters ---------------------------------------------------------------------------------

int EngineVst::mapParameterCount() const
{
    return project_ ? project_->getParameters().getNumParameters() : 0;
}

bool EngineVst::takesHostParameters()
{
    // The playing instrument, not one a preset is being read into: a change that comes during the
    // read waits in the pending slots (the read holds the parameter lock) and reaches the
    // instrument that takes over, and the scripts, once the read is done.
    KrvInstrument* instrument = activeEngineInstrument();
    return instrument != nullptr && instrument->isPatchRead();
}

std::string EngineVst::parameterChangedScript(VstInt32 index, float value)
{
    char text[96];
    std::snprintf(text, sizeof text, "plugin.whenParameterChanged(%d,%f)", static_cast<int>(index),
                  static_cast<double>(value));
    return text;
}

void EngineVst::setHostParameter(VstInt32 index, float value)
{
    KrvInstrument* instrument = activeEngineInstrument();
    if (!engineOpened_ || instrument == nullptr || index < 0 || index >= numMirrored_)
        return;
    const bool audio = Sunfold::MainThread::isAudioThread();
    if (audio) {
        // Never waits: with either lock busy the main thread applies the change shortly.
        std::unique_lock<std::recursive_mutex> lock(parameterLock_, std::try_to_lock);
        if (lock.owns_lock() && instrument->tryLock()) {
            applyHostParameterLocked(*instrument, index, value);
            instrument->unlock();
        } else {
            storePendingParameter(index, value);
        }
    } else if (instrument->isRenderedElsewhere()) {
        // Holding the instrument's lock here would make the block that comes meanwhile find it
        // taken and play nothing: the next block applies the change.
        storePendingParameter(index, value);
    } else if (!Sunfold::MainThread::isMainThread()) {
        // A host thread while the plug-in is resumed (a render thread before its first block) never
        // waits for what the main thread holds (a preset load): with either lock busy the change
        // waits for the next block or the main thread's next pass.
        std::unique_lock<std::recursive_mutex> lock(parameterLock_, std::try_to_lock);
        if (lock.owns_lock() && instrument->tryLock()) {
            pendingFlags_[index].store(false, std::memory_order_relaxed);
            applyHostParameterLocked(*instrument, index, value);
            instrument->unlock();
        } else {
            storePendingParameter(index, value);
        }
    } else {
        std::lock_guard<std::recursive_mutex> lock(parameterLock_);
        KrvInstrument::ScopedLock instrumentLock(instrument);
        // An older change still pending would otherwise replace this one later.
        pendingFlags_[index].store(false, std::memory_order_relaxed);
        applyHostParameterLocked(*instrument, index, value);
    }
    if (!wantParametersNotifications_.load(std::memory_order_relaxed))
        return;
    if (audio) {
        // The main-timer entry sends it within a millisecond; a newer change of the same
        // parameter before then replaces the value.
        noticeValues_[index].store(value, std::memory_order_relaxed);
        noticeFlags_[index].store(true, std::memory_order_release);
        anyNotice_.store(true, std::memory_order_release);
        pendingTrigger_->arm();
        return;
    }
    notifyParameterChanged(index, value);
}

void EngineVst::notifyParameterChanged(VstInt32 index, float value)
{
    std::string script = parameterChangedScript(index, value);
    Sunfold::GlobalEventsQueue::instance()->notify(getEngineHub()->evaluateScript, this, script);
}

void EngineVst::applyHostParameterLocked(KrvInstrument& instrument, VstInt32 index, float value)
{
    project_->getParameters().setParameter(*instrument.getPluginsRegistry(), index, value);
    publishParameterValuesLocked();
}

void EngineVst::publishParameterValuesLocked()
{
    if (!project_ || !hostValues_)
        return;
    KrvProject::Parameters& map = project_->getParameters();
    for (int i = 0; i < numMirrored_; ++i) {
        // A change still pending is newer than the map, and its own mirror value is already
        // there. A change stores its value, its flag, then its mirror value: the mirror is
        // replaced only while no flag is seen and it still holds what was read before the flag,
        // so the host never reads an older value, not even for a moment.
        float seen = hostValues_[i].load(std::memory_order_seq_cst);
        if (!pendingFlags_[i].load(std::memory_order_seq_cst))
            hostValues_[i].compare_exchange_strong(seen, map.getCachedValue(i), std::memory_order_seq_cst);
    }
}

void EngineVst::publishParameterValues()
{
    if (!project_)
        return;
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    publishParameterValuesLocked();
}

void EngineVst::storePendingParameter(VstInt32 index, float value)
{
    pendingValues_[index].store(value, std::memory_order_seq_cst);
    pendingFlags_[index].store(true, std::memory_order_seq_cst);
    anyPending_.store(true, std::memory_order_release);
    hostValues_[index].store(value, std::memory_order_seq_cst);
    pendingTrigger_->arm();
}

void EngineVst::applyPendingParametersLocked(KrvInstrument& instrument)
{
    for (int i = 0; i < numMirrored_; ++i)
        if (pendingFlags_[i].exchange(false, std::memory_order_acq_rel))
            project_->getParameters().setParameter(*instrument.getPluginsRegistry(), i,
                                                   pendingValues_[i].load(std::memory_order_relaxed));
    publishParameterValuesLocked();
}

void EngineVst::beforeBlock() noexcept
{
    if (!anyPending_.load(std::memory_order_acquire))
        return;
    KrvInstrument* instrument = activeEngineInstrument();
    if (instrument == nullptr || !project_)
        return;
    // With either lock busy the changes wait for a later block: the block itself still plays.
    std::unique_lock<std::recursive_mutex> lock(parameterLock_, std::try_to_lock);
    if (!lock.owns_lock() || !instrument->tryLock())
        return;
    anyPending_.store(false, std::memory_order_relaxed);
    try {
        applyPendingParametersLocked(*instrument);
    } catch (...) {
        // A module's setter that throws loses that change; the block goes on.
        countKeptException();
    }
    instrument->unlock();
}

bool EngineVst::isPending(VstInt32 index) const
{
    return index >= 0 && index < numMirrored_ && pendingFlags_[index].load(std::memory_order_acquire);
}

void EngineVst::prepareStateSave()
{
    if (!anyPending_.load(std::memory_order_acquire))
        return;
    KrvInstrument* instrument = activeEngineInstrument();
    if (instrument == nullptr || !project_)
        return;
    // Pending changes live until the next block, so this lock is rarely taken from under one.
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    KrvInstrument::ScopedLock instrumentLock(instrument);
    anyPending_.store(false, std::memory_order_relaxed);
    applyPendingParametersLocked(*instrument);
}

bool EngineVst::applyPendingParameters(void*& /*argument*/)
{
    if (anyNotice_.exchange(false, std::memory_order_acq_rel))
        for (int i = 0; i < numMirrored_; ++i)
            if (noticeFlags_[i].exchange(false, std::memory_order_acq_rel))
                notifyParameterChanged(i, noticeValues_[i].load(std::memory_order_relaxed));
    if (!anyPending_.load(std::memory_order_acquire))
        return true;
    KrvInstrument* instrument = activeEngineInstrument();
    if (instrument == nullptr || !project_)
        return true;
    // While blocks render, they apply the changes themselves; should they stop first, the entry
    // looks again a millisecond later.
    if (instrument->isRenderedElsewhere()) {
        pendingTrigger_->arm();
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    KrvInstrument::ScopedLock instrumentLock(instrument);
    anyPending_.store(false, std::memory_order_relaxed);
    applyPendingParametersLocked(*instrument);
    return true;
}

float EngineVst::getParameter(VstInt32 index)
{
    if (!engineOpened_ || index < 0 || index >= numMirrored_)
        return 0.0f;
    return hostValues_[index].load(std::memory_order_relaxed);
}

void EngineVst::getParameterDisplay(VstInt32 index, char* text)
{
    if (text == nullptr)
        return;
    text[0] = '\0';
    KrvInstrument* instrument = activeEngineInstrument();
    if (!project_ || instrument == nullptr || index < 0 || index >= mapParameterCount())
        return;
    // One path whether or not blocks run: the text of the newest value set, a change still waiting
    // for a block included, formatted by the modules from that value rather than from what their
    // blocks hold. The parameter lock keeps the map still and the blocks from applying changes
    // meanwhile (they only try it, and a busy lock postpones their changes, never their sound); on
    // the main thread the main lock keeps the modules alive, so a host polling texts while blocks
    // render never takes the instrument's lock from under them. Another thread takes it too.
    const bool audio = Sunfold::MainThread::isAudioThread();
    const bool main = !audio && Sunfold::MainThread::isMainThread();
    std::unique_lock<std::recursive_mutex> lock(parameterLock_, std::defer_lock);
    if (audio) {
        if (!lock.try_lock())
            return;
    } else {
        lock.lock();
    }
    if (audio) {
        if (!instrument->tryLock())
            return;
    } else if (!main) {
        instrument->lock();
    }
    std::string display;
    try {
        KrvProject::Parameters& map = project_->getParameters();
        Sunfold::InternalPluginRegistry& registry = *instrument->getPluginsRegistry();
        display = isPending(index)
                      ? map.getParameterDisplay(registry, index, pendingValues_[index].load(std::memory_order_acquire))
                      : map.getParameterDisplay(registry, index);
    } catch (...) {
        countKeptException();
    }
    if (!main)
        instrument->unlock();
    const std::size_t length = std::min(display.size(), static_cast<std::size_t>(kHostParamTextSize - 1));
    std::memcpy(text, display.data(), length);
    text[length] = '\0';
}

bool EngineVst::canParameterBeAutomated(VstInt32 index)
{
    if (!project_ || index < 0 || index >= getParametersDescription()->getParameterCount())
        return false;
    return getParametersDescription()->canBeAutomated(index);
}

bool EngineVst::editWithScript(const char* word, VstInt32 index)
{
    if (index < 0 || index >= mapParameterCount())
        return false;
    // The script context belongs to the main thread; from another thread only the host hears.
    if (engineOpened_ && Sunfold::MainThread::isMainThread())
        evaluate(std::string(word) + "(" + std::to_string(index) + ")");
    return true;
}

bool EngineVst::beginEdit(VstInt32 index)
{
    if (!editWithScript("beginEdit", index))
        return true;
    return VstPlugin::beginEdit(index);
}

bool EngineVst::endEdit(VstInt32 index)
{
    if (!editWithScript("endEdit", index))
        return true;
    return VstPlugin::endEdit(index);
}

float EngineVst::initParameterFromInstrument(VstInt32 index)
{
    KrvInstrument* instrument = activeEngineInstrument();
    if (!project_ || instrument == nullptr || index < 0 || index >= mapParameterCount())
        return 0.0f;
    KrvProject::Parameters& map = project_->getParameters();
    std::lock_guard<std::recursive_mutex> lock(parameterLock_);
    KrvInstrument::ScopedLock instrumentLock(instrument);
    const float value = std::clamp(map.getParameter(*instrument->getPluginsRegistry(), index), 0.0f, 1.0f);
    // The map's setter caches the value; the instrument already holds it.
    map.setParameter(*instrument->getPluginsRegistry(), index, value);
    publishParameterValuesLocked();
    return value;
}

Sunfold::KeyboardState* EngineVst::getKeyboardState()
{
    PooledInstrument* pooled = activeEngineInstrument();
    return pooled ? &pooled->getKeyboardState() : nullptr;
}

float EngineVst::getModWheel()
{
    PooledInstrument* pooled = activeEngineInstrument();
    return pooled ? pooled->getModWheel() : 0.0f;
}

float EngineVst::getPitchBend()
{
    PooledInstrument* pooled = activeEngineInstrument();
    return pooled ? pooled->getPitchBend() : 0.5f;
}

// ---- Hub handlers -------------------------------------------------------------------------------

void EngineVst::onEvaluateScript(const void* /*sender*/, std::string& text)
{
    // Code a package's script sent (to this instance or from another) is named after that script
    // in the messages of its failure.
    if (const ScriptOriginPtr& origin = runningOrigin()) {
        const std::string label = "code sent by " + origin->describe();
        text = evaluate(text.data(), text.size(), label.c_str());
        return;
    }
    // The product's call of a package's function (the host parameter notice) is that package's
    // work: charged to it, and its failure names the function and the package.
    text = evaluateCall(text);
}

void EngineVst::onRandomizeParameters(const void* /*sender*/, const PluginEvents::NamedValue& request)
{
    randomizeParameters(request.get<0>(), request.get<1>());
}

void EngineVst::randomizeParameters(const std::string& group, float amount)
{
    if (!project_)
        return;
    KrvProject::Parameters& map = project_->getParameters();
    for (int i = 0; i < map.getNumParameters(); ++i) {
        const KrvProject::Parameters::ParameterDefinition* definition = map.getDefinition(i);
        if (definition == nullptr || definition->randomGroup.empty())
            continue;
        if (group != "*" && group != definition->randomGroup)
            continue;
        const float v = getParameter(i);
        const float noise = Sunfold::Dsp::ProcessRandom::nextBipolar();
        VstParameterProperties properties{};
        float next;
        if (getParameterProperties(i, &properties) && (properties.flags & kVstParameterIsSwitch) != 0) {
            next = noise < 0.5f ? 0.0f : 1.0f;
        } else if (getParameterProperties(i, &properties) && (properties.flags & kVstParameterUsesFloatStep) != 0 &&
                   properties.stepFloat > 0.0f) {
            const float s = properties.stepFloat;
            // Kept within the host's range: the truncation towards zero could give -s.
            next = std::clamp(std::trunc(noise / s + 0.5f) * s, 0.0f, 1.0f);
        } else {
            next = std::min(1.0f, std::max(0.0f, v + noise * amount));
        }
        setParameter(i, next);
    }
}

void EngineVst::onPadLearned(const void* /*sender*/, const std::string& text)
{
    callScriptMethod("whenPadLearned", text.c_str());
}

} // namespace Krv
