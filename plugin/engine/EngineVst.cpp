// The engine plug-in's core: the product's descriptions, construction and the hub's subscriptions,
// open (the project, the pool of instruments, the main-timer entries) and close, the editor's
// hooks and the mini host's query. Main thread. The host parameters are in EngineVstParameters.cpp,
// the state and presets in EngineVstState.cpp.
#include "plugin/engine/EngineVst.h"

#include "engine/factory/PluginFactory.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/core/Executionner.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/EngineEditor.h"
#include "modules/registry/ModuleList.h"
#include "plugin/engine/BuiltInDescriptions.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "sampler/engine/RegisterSampler.h"
#include "sampler/fs/FileSystem.h"

#include <Poco/Delegate.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/PriorityDelegate.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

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
// False when the archive gave no description.
template <class TDescription>
bool readDescription(TDescription& description, const char* entry, const char* missingWord)
{
    const std::string path = EngineVst::productArchivePath();
    if (!fileExists(path)) {
        Sunfold::messageBox(EngineVst::kBoxTitle, std::string(missingWord) + " " + path + " is missing");
        return false;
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
        return false;
    }
    const std::string text = fs->loadFile(entry);
    if (text.empty()) {
        Sunfold::messageBox(EngineVst::kBoxTitle, std::string(entry[0] == 'p' && entry[1] == 'a' ? "Parameters.json"
                                                                                              : entry) +
                                                      " in " + path + ": empty or missing");
        return false;
    }
    return description.fromString(text);
}

} // namespace

// ---- The descriptions ---------------------------------------------------------------------------

// Without the archive, the product's own lists as the library was built with them: the host sees
// the product it saved its project with, not an effect of no name that its next save would keep.
EngineVst::Parameters::Parameters()
{
    fromArchive_ = readDescription(*this, "parameters.json", "File");
    if (!fromArchive_)
        fromString(BuiltIn::parametersText());
}

EngineVst::Description::Description()
{
    fromArchive_ = readDescription(*this, "pluginDescription.json", "Folder");
    if (!fromArchive_)
        fromString(BuiltIn::pluginDescriptionText());
}

EngineVst::Description* EngineVst::descriptionAfterParameters()
{
    Executionner<Parameters>::instance(false);
    return Executionner<Description>::instance(false);
}

bool EngineVst::productFilesRead()
{
    const Parameters* parameters = Executionner<Parameters>::instance(true);
    const Description* description = Executionner<Description>::instance(true);
    return parameters != nullptr && description != nullptr && parameters->isFromArchive() &&
           description->isFromArchive();
}

std::string EngineVst::productArchivePath()
{
    return Sunfold::Platform::fileInFolderOrBesideLibrary(
        Sunfold::Platform::allUsersFolder() + kVendorFolder + "/" + kProductFolder + "/", kArchiveName);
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
    setMessageOwner(static_cast<AudioEffect*>(this));
    if (getPluginDescription()->getName().empty() || !productFilesRead())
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
    if (!productFilesRead()) {
        reportProductFilesMissing();
        return;
    }
    openEngine();
    initScript();
    reportScriptsNotRun();
}

void EngineVst::reportProductFilesMissing()
{
    const std::string folder = getDataFolder();
    const std::string library = Sunfold::Platform::ownLibraryFolder();
    Sunfold::messageBox(kBoxTitle,
                        getPluginDescription()->getName() + " cannot play: its files are missing (\"" + kArchiveName +
                            "\" is neither in " + folder + " nor beside the plug-in" +
                            (library.empty() ? std::string() : " in " + library) +
                            "). The project is kept: saving keeps the state it was opened with, and it plays "
                            "as before once the files are back.",
                        true);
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

// ---- The editor and the mini host ---------------------------------------------------------------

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

// ---- The editor's polls -------------------------------------------------------------------------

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

void EngineVst::onPadLearned(const void* /*sender*/, const std::string& text)
{
    callScriptMethod("whenPadLearned", text.c_str());
}

} // namespace Krv
