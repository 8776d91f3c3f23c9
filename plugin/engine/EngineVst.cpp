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

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// Reads one entry of the product archive at the path into a description, and what was found.
// Without a box: also what a later look at the archive finds.
template <class TDescription>
EngineVst::ArchiveRead readArchiveEntry(TDescription& description, const std::string& path, const char* entry,
                                        bool boxes)
{
    using Finding = EngineVst::ArchiveFinding;
    if (!fileExists(path)) {
        return {Finding::missing, std::string()};
    }
    const auto entryUnread = [&] {
        if (boxes)
            Sunfold::messageBox(EngineVst::kBoxTitle,
                                std::string(entry[0] == 'p' && entry[1] == 'a' ? "Parameters.json" : entry) + " in " +
                                    path + ": empty or missing");
    };
    // A folder of that name is read as the archive's folder; a pipe, a socket or a device is
    // never opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
        entryUnread();
        return {Finding::unreadable, "it is not a regular file"};
    }
    if (::access(path.c_str(), R_OK) != 0) {
        const int error = errno;
        entryUnread();
        return {Finding::unreadable, std::strerror(error)};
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
        if (boxes)
            Sunfold::messageBox(EngineVst::kBoxTitle, path + ": empty or missing");
        return {Finding::damaged, "it is not an archive"};
    }
    const std::string text = fs->loadFile(entry);
    if (text.empty()) {
        entryUnread();
        return {Finding::damaged, std::string("its \"") + entry + "\" cannot be read"};
    }
    if (!description.fromString(text))
        return {Finding::damaged, std::string("its \"") + entry + "\" is not a description"};
    return {Finding::read, std::string()};
}

// Reads one entry of the product archive into a description; the boxes name what is missing.
template <class TDescription>
EngineVst::ArchiveRead readDescription(TDescription& description, const char* entry, const char* missingWord)
{
    const std::string path = EngineVst::productArchivePath();
    EngineVst::ArchiveRead read = readArchiveEntry(description, path, entry, true);
    if (read.finding == EngineVst::ArchiveFinding::missing)
        Sunfold::messageBox(EngineVst::kBoxTitle, std::string(missingWord) + " " + path + " is missing");
    return read;
}

} // namespace

// ---- The descriptions ---------------------------------------------------------------------------

// Without the archive, the product's own lists as the library was built with them: the host sees
// the product it saved its project with, not an effect of no name that its next save would keep.
EngineVst::Parameters::Parameters()
{
    read_ = readDescription(*this, "parameters.json", "File");
    if (!isFromArchive())
        fromString(BuiltIn::parametersText());
}

EngineVst::Description::Description()
{
    read_ = readDescription(*this, "pluginDescription.json", "Folder");
    if (!isFromArchive())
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

std::string EngineVst::productFilesMessage()
{
    const Parameters* parameters = Executionner<Parameters>::instance(true);
    const Description* description = Executionner<Description>::instance(true);
    if (parameters == nullptr || description == nullptr || productFilesRead())
        return std::string();
    const ArchiveRead& read = !parameters->isFromArchive() ? parameters->archiveRead() : description->archiveRead();
    const std::string name = description->getName();
    const std::string path = productArchivePath();
    const std::string dataFolder = Sunfold::Platform::allUsersFolder() + kVendorFolder + "/" + kProductFolder + "/";
    const std::string archive = std::string("\"") + kArchiveName + "\"";
    std::string places = dataFolder + " (the data folder)";
    const std::vector<std::string> libraries = Sunfold::Platform::libraryFolders();
    for (std::size_t i = 0; i < libraries.size(); ++i)
        places += ", " + libraries[i] + (i == 0 ? " (beside the plug-in)" : " (beside the link the host loaded it by)");
    const std::string reload = "reload the plug-in (reopen the project, or restart the host)";
    const std::string kept = " The project is kept: saving keeps the state it was opened with, and it plays as "
                             "before once the files are back.";
    // What is there now, looked at afresh at each call (the open, each opening of the editor): an
    // archive replaced while instances of the process live is said as it is now. One that reads
    // now still plays nothing here: the descriptions it was read for stay until the last instance
    // goes, and only then does a new instance read the files.
    Sunfold::JsonParametersDescription parametersNow;
    Sunfold::JsonPluginDescription descriptionNow;
    ArchiveRead now = readArchiveEntry(parametersNow, path, "parameters.json", false);
    if (now.finding == ArchiveFinding::read)
        now = readArchiveEntry(descriptionNow, path, "pluginDescription.json", false);
    if (now.finding == ArchiveFinding::read)
        return name + " cannot play: its files " +
               (read.finding == ArchiveFinding::missing
                    ? "were not there when the host loaded it; " + path + " is there now"
                    : "could not be read when the host loaded it; " + path + " reads now") +
               ", but the host must reload the plug-in to read it: reopen the project (every " + name +
               " of the host goes, and the next one reads the files), or restart the host." + kept;
    std::string said;
    switch (now.finding) {
    case ArchiveFinding::missing:
        said = name + " cannot play: its files are missing: " + archive + " is in none of the folders where it is " +
               "looked for: " + places + ". Put " + archive + " beside the plug-in's library or in the data folder, " +
               "then " + reload + ".";
        break;
    case ArchiveFinding::unreadable:
        said = name + " cannot play: its files cannot be read: " + path + " is there but cannot be opened (" +
               now.detail + "). Make it readable, or put a readable copy beside the plug-in's library or in the " +
               "data folder " + dataFolder + ", then " + reload + ".";
        break;
    case ArchiveFinding::damaged:
        said = name + " cannot play: its files are damaged: " + path + " is there, but " + now.detail + ". Put the " +
               archive + " that came with the plug-in in its place, beside the plug-in's library or in the data " +
               "folder " + dataFolder + ", then " + reload + ".";
        break;
    case ArchiveFinding::read:
        break;
    }
    return said + kept;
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
    if (getPluginDescription()->getName().empty())
        return;
    // Without the product's files the instance still has the product's editor: it says why it
    // is silent.
    if (!productFilesRead()) {
        makeEditor();
        return;
    }
    PluginFactory::instance();
    registerModuleClasses();
    registerSamplerClasses();
    subscribeHub();
    makeEditor();
}

void EngineVst::makeEditor()
{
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
    // The instruments go while the project is whole: the streaming worker may still be reading a
    // sampler's samples through the project's packages for players not yet given back, and each
    // sampler waits for its players before it goes.
    deleteInstruments();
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
    saidAtOpen_ = productFilesMessage();
    Sunfold::messageBox(kBoxTitle, saidAtOpen_, true);
}

bool EngineVst::getSilenceNotice(Sunfold::MessageBoxRequest& notice, std::string& replaces)
{
    if (productFilesRead() || getPluginDescription()->getName().empty())
        return false;
    notice.caption = kBoxTitle;
    notice.text = productFilesMessage();
    notice.warning = true;
    replaces = saidAtOpen_;
    return !notice.text.empty();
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
