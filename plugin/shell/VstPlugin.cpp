#include "plugin/shell/VstPlugin.h"

#include "framework/buffer/BlockSizeBuffers.h"
#include "framework/config/Configuration.h"
#include "framework/core/Executionner.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/module/InternalPlugin.h"
#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "framework/pool/MemoryHeadroom.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/VstEditor.h"
#include "plugin/description/JsonPluginDescription.h"
#include "plugin/description/ParametersDescription.h"
#include "plugin/shell/HalfBandDecimator.h"
#include "plugin/shell/VstInstancesTracker.h"
#include "plugin/vst/HostText.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace Sunfold {
namespace {

// Every shell of the process, named or not; the last one to go tears the process down.
int liveShells = 0; // changed under the main lock

VstPlugin* shellOf(AEffect* effect)
{
    if (effect == nullptr || effect->object == nullptr)
        return nullptr;
    return static_cast<VstPlugin*>(static_cast<AudioEffect*>(effect->object));
}

// "the host's rate", "2 times the host's rate"...
std::string oversamplingText(int exponent)
{
    return exponent == 0 ? std::string("the host's rate") : formatText("%d times the host's rate", 1 << exponent);
}

// Why an instrument could not be made at a rate, from what its making threw.
std::string whyNotMade(std::exception_ptr thrown, float rate)
{
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return formatText("there is not enough memory for the instrument at %.0f Hz", static_cast<double>(rate));
    } catch (const std::exception& e) {
        return formatText("the instrument could not be made at %.0f Hz (%s)", static_cast<double>(rate), e.what());
    } catch (...) {
        return formatText("the instrument could not be made at %.0f Hz", static_cast<double>(rate));
    }
}

int nonNegative(int value)
{
    return value > 0 ? value : 0;
}

// Whether memory the patch needs could be had: what it holds now goes as it is rebuilt, and the
// rest must be memory the process could still have, once what is kept for reuse is let go of.
bool canHave(std::size_t need, std::size_t held)
{
    if (need <= held || MemoryHeadroom::couldHave(need - held))
        return true;
    MemoryHeadroom::releaseKept();
    return MemoryHeadroom::couldHave(need - held);
}

std::exception_ptr memoryRefused()
{
    return std::make_exception_ptr(std::bad_alloc());
}

// Clears a flag when the scope ends, also by an exception.
struct ClearedAtEnd {
    std::atomic<bool>& flag;
    ~ClearedAtEnd() { flag.store(false, std::memory_order_release); }
};

} // namespace

// ---- Construction and destruction ---------------------------------------------------------------

VstPlugin::VstPlugin(audioMasterCallback audioMaster, LocalEvents* hub, PluginDescription* description,
                     ParametersDescription* parameters)
    : AudioEffectX(audioMaster, description->getNumPrograms(), parameters->getParameterCount()),
      hub_(hub),
      parameters_(parameters),
      description_(description),
      parameterDelegate_(this, &VstPlugin::notifyParameter),
      tempoDelegate_(this, &VstPlugin::notifyTempo),
      drainDelegate_(this, &VstPlugin::drainMainThreadQueue)
{
    mainThreadQueue_.setDrainTrigger(drainTrigger_);
    MainThread::Lock mainLock;
    MainThread::addPumpUser();
    ++liveShells;
    try {
        construct();
    } catch (...) {
        unsubscribe();
        if (VstInstancesTracker* tracker = VstInstancesTracker::instance(true))
            tracker->remove(this);
        removeDrainEntry();
        // What follows the hub goes before the hub.
        tailBuffers_.reset();
        outputMeter_.reset();
        inputMeter_.reset();
        --liveShells;
        MainThread::removePumpUser();
        delete hub_;
        throw;
    }
}

void VstPlugin::construct()
{
    instrumentPool_ = std::make_unique<InstrumentPool>(kInstrumentPoolCapacity);
    if (hub_->getHostPlugin() == nullptr)
        hub_->setHostPlugin(this);
    hostRate_.store(sampleRate, std::memory_order_relaxed);
    hostBlockSize_.store(static_cast<std::uint32_t>(nonNegative(blockSize)), std::memory_order_relaxed);
    numInputs_ = cEffect.numInputs;
    numOutputs_ = cEffect.numOutputs;

    // The tail mix works on two channels; the tail instruments render every output. One more
    // channel takes the outputs of an instrument beyond the host's, and is thrown away.
    const int tailChannels = std::max({2, nonNegative(description_->getNumOutputs()), numOutputs_});
    tailBuffers_ = std::make_unique<BlockSizeBuffers>(tailChannels + 1, hub_);
    instrumentOutputs_.assign(static_cast<std::size_t>(std::max(kMaxInstrumentOutputs, numOutputs_)), nullptr);
    tailOutputs_.assign(static_cast<std::size_t>(std::max(kMaxInstrumentOutputs, tailChannels)), nullptr);
    if (description_->hasOutputVu())
        outputMeter_ = std::make_unique<VuMeterProvider>(nonNegative(description_->getNumOutputs()), kMeterWindowMs);
    if (description_->hasInputVu())
        inputMeter_ = std::make_unique<VuMeterProvider>(nonNegative(description_->getNumInputs()), kMeterWindowMs);

    lastChunkTime_ = MainThread::now();
    audioThreadQueue_.setFullHook([this](const SimpleAsyncRunnableQueueMessage& m) { runOnAudioThreadNow(m); });

    cEffect.dispatcher = &dispatchShell;
    cEffect.setParameter = &setParameterShell;

    char vendor[kHostVendorStringSize] = {};
    aax_ = getHostVendorString(vendor) && std::strcmp(vendor, kAaxVendorString) == 0;

    if (description_->getName().empty()) {
        // The meters count the description's channels; those the host does not have read as absent.
        pieceInputs_.resize(static_cast<std::size_t>(std::max(numInputs_, nonNegative(description_->getNumInputs()))));
        pieceOutputs_.resize(
            static_cast<std::size_t>(std::max(numOutputs_, nonNegative(description_->getNumOutputs()))));
        return;
    }

    const int outputs = nonNegative(description_->getNumOutputs());
    const std::size_t records = static_cast<std::size_t>(outputs) * kMaxOversamplingExponent;
    decimators_ = std::make_unique<float[]>(std::max<std::size_t>(records, 1) * HalfBandDecimator::kRecordSize);
    for (std::size_t r = 0; r < records; ++r)
        HalfBandDecimator::initRecord(decimators_.get() + r * HalfBandDecimator::kRecordSize);
    setOversampling(description_->getNumDecimators());

    openConfiguration();
    VstInstancesTracker::instance()->add(this);
    setUpAudioSide();

    sampleRate = 0.0f;
    hostRate_.store(0.0f, std::memory_order_relaxed);
    setSampleRate(44100.0f);
    takeInitialTempo();
    suspend();
    subscribe();
}

VstPlugin::~VstPlugin()
{
    MainThread::Lock mainLock;
    closing_.store(true, std::memory_order_seq_cst);
    disabled_.store(true, std::memory_order_release);
    removeDrainEntry();
    // Runs what other threads posted toward this hub before it goes.
    drainGlobalEventsQueue();

    {
        const auto tail = lockTailList();
        numTailInstruments_ = 0;
    }
    activeInstrument_.store(nullptr, std::memory_order_release);
    instrumentPool_.reset();
    tailBuffers_.reset();
    delete editor;
    editor = nullptr;
    internalGenerator_.reset();
    midiOutGenerator_.reset();
    outputMeter_.reset();
    inputMeter_.reset();
    inputBuffers_.reset();
    oversampledBuffers_.reset();
    decimators_.reset();

    if (VstInstancesTracker* tracker = VstInstancesTracker::instance(true))
        tracker->remove(this);
    --liveShells;
    // The last shell stops and joins the pump thread, then tears the process-wide services down.
    MainThread::removePumpUser();
    if (liveShells == 0)
        destroyExecutionners(nullptr);

    unsubscribe();
    delete hub_;
}

void VstPlugin::openConfiguration()
{
    std::string folder;
    try {
        folder = getDataFolderPath(std::string());
        configuration_ = Configuration::openInFolder(folder);
    } catch (const Poco::Exception&) {
        configuration_ = nullptr;
    }
    if (configuration_ == nullptr)
        messageBox("Korvu Engine", formatText("Unable to load configuration in %s!", folder.c_str()));
}

void VstPlugin::setUpAudioSide()
{
    setUniqueID(uniqueIdFromDescription(*description_));
    setNumInputs(nonNegative(description_->getNumInputs()));
    setNumOutputs(nonNegative(description_->getNumOutputs()));
    isSynth(description_->isSynth());
    noTail(description_->getTailSize() <= 1);
    canProcessReplacing(true);
    programsAreChunks(true);
    numInputs_ = cEffect.numInputs;
    numOutputs_ = cEffect.numOutputs;
    pieceInputs_.resize(static_cast<std::size_t>(numInputs_));
    pieceOutputs_.resize(static_cast<std::size_t>(numOutputs_));

    aggregator_.addSource();
    pieceEvents_ = std::make_unique<VstMidiEvent[]>(kMaxBlockEvents);
    pieceEventPointers_ = std::make_unique<VstEvent*[]>(kMaxBlockEvents);
    pieceEventOrder_ = std::make_unique<VstEvent*[]>(kMaxBlockEvents);
    blockEventOrder_ = std::make_unique<VstEvent*[]>(kMaxBlockEvents);
    heldEvents_ = std::make_unique<BoundedMidiEvents>(kMaxBlockEvents);
    if (description_->hasMidiOut()) {
        aggregator_.addSource();
        aggregator_.addSource();
        internalGenerator_ = std::make_unique<MidiEventsGenerator>();
        midiOutGenerator_ = std::make_unique<MidiEventsGenerator>();
    }
}

void VstPlugin::takeInitialTempo()
{
    char canDoText[] = "sendVstTimeInfo";
    hostSendsTimeInfo_ = canHostDo(canDoText) == 1;
    float tempo = 120.0f;
    if (hostSendsTimeInfo_) {
        const VstTimeInfo* info = getTimeInfo(kVstTempoValid);
        if (info != nullptr && (info->flags & kVstTempoValid) && info->tempo >= 20.0 && info->tempo < 1000.0)
            tempo = static_cast<float>(info->tempo);
    }
    tempo_.store(tempo - 1.0f, std::memory_order_relaxed);
    setTempo(tempo);
}

void VstPlugin::subscribe()
{
    hub_->applyPendingChunk += Poco::delegate(this, &VstPlugin::applyPendingChunk);
    hub_->parameterChanged += Poco::delegate(this, &VstPlugin::onParameterChanged);
    hub_->loadStateFromFile += Poco::delegate(this, &VstPlugin::loadStateFromPath);
    hub_->saveStateToFile += Poco::delegate(this, &VstPlugin::saveStateToPath);
    hub_->dataFolderRequest += Poco::delegate(this, &VstPlugin::onDataFolderQuery);
    hub_->playNote += Poco::delegate(this, &VstPlugin::onPlayNote);
    hub_->sendController += Poco::delegate(this, &VstPlugin::onSendController);
    hub_->sendPitchBend += Poco::delegate(this, &VstPlugin::onSendPitchBend);
    subscribed_ = true;
}

void VstPlugin::unsubscribe()
{
    if (!subscribed_)
        return;
    subscribed_ = false;
    hub_->applyPendingChunk -= Poco::delegate(this, &VstPlugin::applyPendingChunk);
    hub_->parameterChanged -= Poco::delegate(this, &VstPlugin::onParameterChanged);
    hub_->loadStateFromFile -= Poco::delegate(this, &VstPlugin::loadStateFromPath);
    hub_->saveStateToFile -= Poco::delegate(this, &VstPlugin::saveStateToPath);
    hub_->dataFolderRequest -= Poco::delegate(this, &VstPlugin::onDataFolderQuery);
    hub_->playNote -= Poco::delegate(this, &VstPlugin::onPlayNote);
    hub_->sendController -= Poco::delegate(this, &VstPlugin::onSendController);
    hub_->sendPitchBend -= Poco::delegate(this, &VstPlugin::onSendPitchBend);
}

// ---- The AEffect functions ----------------------------------------------------------------------

bool VstPlugin::isMainThreadOpcode(VstInt32 opcode)
{
    switch (opcode) {
    // Lifecycle and state.
    case effOpen:
    case effClose:
    case effMainsChanged:
    case effSetSampleRate:
    case effSetBlockSize:
    case effGetChunk:
    case effSetChunk:
    // The editor: its calls walk the views, which the pump thread's ticks walk under the main lock.
    case effEditGetRect:
    case effEditOpen:
    case effEditClose:
    case effEditIdle:
    case effEditKeyDown:
    case effEditKeyUp:
        return true;
    default:
        return false;
    }
}

VstIntPtr VstPlugin::dispatchShell(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                                   float opt)
{
    VstPlugin* shell = shellOf(effect);
    if (shell == nullptr)
        return 0;
    // A close holds the scripts' timers and idle hooks before it waits for the main lock: the
    // one running stops, and no other starts while the close waits and runs. After effClose the
    // shell is gone; effEditClose lets them go again.
    const bool closing = opcode == effClose || opcode == effEditClose;
    struct ScheduledWorkHold {
        VstPlugin* shell;
        ~ScheduledWorkHold()
        {
            if (shell != nullptr)
                shell->holdScheduledWork(false);
        }
    } hold{closing && opcode == effEditClose ? shell : nullptr};
    if (closing)
        shell->holdScheduledWork(true);
    try {
        std::optional<MainThread::Lock> mainLock;
        if (opcode != effProcessEvents && (!MainThread::isAudioThread() || isMainThreadOpcode(opcode)))
            mainLock.emplace();
        const MainThread::HostThreadCall hostThreadCall(isMainThreadOpcode(opcode));
        // A pop-up menu of this instance's editor waiting for input on another thread ends, and
        // that thread leaves the editor's views, before anything they stand on goes; other
        // instances' menus stay open.
        if (opcode == effClose || opcode == effEditClose) {
            if (AEffEditor* editor = shell->getEditor())
                editor->endModalLoops();
        }
        // Deletes the shell after effClose, still under the main lock.
        const VstIntPtr result = AudioEffect::dispatchEffectClass(effect, opcode, index, value, ptr, opt);
        if (opcode == effEditIdle || opcode == effIdle)
            MainThread::hostIdle();
        return result;
    } catch (...) {
        // After effClose the shell is gone: nothing left to count on.
        if (opcode != effClose)
            shell->countKeptException();
        return 0;
    }
}

void VstPlugin::setParameterShell(AEffect* effect, VstInt32 index, float value)
{
    VstPlugin* shell = shellOf(effect);
    if (shell == nullptr || index < 0 || index >= effect->numParams)
        return;
    try {
        // An unmarked thread that is not the main thread while the plug-in is resumed is a host
        // thread that automates while blocks may run (a render thread before its first block, the
        // host's own automation): like the audio thread it goes without the main lock, and the
        // engine never waits for what the main thread holds. Suspended, the call holds the main
        // lock, so that a chunk saved right after holds the change.
        std::optional<MainThread::Lock> mainLock;
        const bool hostThreadWhileResumed = shell->isResumed() && !MainThread::isMainThread();
        if (!MainThread::isAudioThread() && !hostThreadWhileResumed)
            mainLock.emplace();
        if (shell->canParameterBeAutomated(index))
            shell->setParameter(index, value);
    } catch (...) {
        shell->countKeptException();
    }
}

VstIntPtr VstPlugin::dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // The host calls an editor tick on the pump thread could not make are made on the host's
    // thread, at its next call.
    if (opcode != effProcessEvents && opcode != effClose && MainThread::isMainThread())
        if (VstEditor* vstEditor = getVstEditor())
            vstEditor->flushDeferredHostCalls();
    switch (opcode) {
    case effClose:
        disable();
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    case effEditOpen: {
        const VstIntPtr opened = openEditor(ptr);
        editorOpened();
        return opened;
    }
    case effEditClose:
        editorClosing();
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    default:
        return AudioEffectX::dispatcher(opcode, index, value, ptr, opt);
    }
}

// ---- Lifecycle ----------------------------------------------------------------------------------

template <class Mutex>
std::unique_lock<Mutex> VstPlugin::lockCountingTheWait(Mutex& mutex)
{
    std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
    if (lock.owns_lock())
        return lock;
    // An offline block waiting for the main thread's work while it holds this lock gives up its
    // wait while this is counted.
    lockWaiters_.fetch_add(1, std::memory_order_acq_rel);
    try {
        lock.lock();
    } catch (...) {
        lockWaiters_.fetch_sub(1, std::memory_order_acq_rel);
        throw;
    }
    lockWaiters_.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
}

std::unique_lock<std::recursive_mutex> VstPlugin::lockProcessing()
{
    return lockCountingTheWait(processingLock_);
}

std::unique_lock<std::mutex> VstPlugin::lockTailList()
{
    return lockCountingTheWait(tailLock_);
}

void VstPlugin::allNotesOff()
{
    const auto lock = lockProcessing();
    if (InternalPlugin* instrument = getActiveInstrument())
        instrument->allNotesOff(0);
}

void VstPlugin::addDrainEntry()
{
    MainTimer* timer = MainTimer::instance();
    timer->removeEntry(drainDelegate_);
    timer->addEntry(drainDelegate_, 0, std::string(), drainTrigger_);
    drainTrigger_->arm();
}

void VstPlugin::removeDrainEntry()
{
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(drainDelegate_);
}

void VstPlugin::drainGlobalEventsQueue()
{
    if (GlobalEventsQueue* queue = GlobalEventsQueue::instance(true)) {
        queue->suspend();
        queue->resume();
    }
}

void VstPlugin::suspend()
{
    resumed_.store(false, std::memory_order_release);
    allNotesOff();
    if (VstEditor* vstEditor = getVstEditor())
        vstEditor->setInactive(true);
    removeDrainEntry();
}

RenderPace::HostSays VstPlugin::processLevelSays(VstInt32 level) noexcept
{
    // Hosts that never implemented the question answer 0 (Ardour's, during an export too): their
    // export is told by its pace.
    if (level == kVstProcessLevelRealtime)
        return RenderPace::HostSays::realTime;
    if (level == kVstProcessLevelOffline)
        return RenderPace::HostSays::offline;
    return RenderPace::HostSays::nothing;
}

void VstPlugin::refreshProcessLevel()
{
    pace_.restart(processLevelSays(getCurrentProcessLevel()));
}

VstInt32 VstPlugin::startProcess()
{
    refreshProcessLevel();
    return AudioEffectX::startProcess();
}

void VstPlugin::resume()
{
    refreshProcessLevel();
    wantEvents(1);
    AudioEffectX::resume();
    if (VstEditor* vstEditor = getVstEditor())
        vstEditor->setInactive(false);
    addDrainEntry();
    resumed_.store(true, std::memory_order_release);
}

void VstPlugin::disable()
{
    // A host may close while blocks are still inside processReplacing (its last one, one the host
    // holds in a call of its own such as the process-level query, one waiting offline): each ends,
    // or sees the close and leaves at once, before anything of the plug-in goes. The lock is not
    // held meanwhile, so a block that has it ends its work; one that comes later renders silence.
    closing_.store(true, std::memory_order_seq_cst);
    while (blocksInside_.load(std::memory_order_seq_cst) != 0)
        std::this_thread::sleep_for(kCloseWaitStep);
    resumed_.store(false, std::memory_order_release);
    {
        const auto lock = lockProcessing();
        disabled_.store(true, std::memory_order_release);
    }
    removeDrainEntry();
    drainGlobalEventsQueue();
}

void VstPlugin::setSampleRate(float rate)
{
    if (rate == sampleRate)
        return;
    setInitialDelay(description_->getInitialDelay());
    releaseTailInstruments();
    // Told while the patch still holds its memory at the old rate.
    const Fits fits = fitsAt(rate);
    {
        const auto lock = lockProcessing();
        sampleRate = rate;
        hostRate_.store(rate, std::memory_order_relaxed);
        for (VuMeterProvider* meter : {outputMeter_.get(), inputMeter_.get()})
            if (meter != nullptr)
                meter->setSampleRate(rate);
        if (InternalPlugin* instrument = getActiveInstrument())
            instrument->allNotesOff(0);
        rebuildingForHost_.store(true, std::memory_order_release);
    }
    {
        // The hub's event rebuilds the patch for the new rate (a host may change it while resumed,
        // and the rebuild takes hundreds of milliseconds): the lock is let go, and a block that
        // comes meanwhile stands aside, silent in real time, waiting for the rebuild offline.
        const RebuildScope scope(*this);
        const ClearedAtEnd rebuilt{rebuildingForHost_};
        playHostChange(fits, formatText("new rate of %.0f Hz", static_cast<double>(rate)), [&] {
            hub_->sampleRateChanged.notify(this, rate * getOversamplingFactor());
        });
    }
    endRebuild();
}

void VstPlugin::setBlockSize(VstInt32 size)
{
    if (size < 1)
        return;
    // Longer host blocks render in pieces; the buffers take no more.
    size = std::min(size, kMaxBlockSize);
    if (!madeBlockBuffers_) {
        const auto lock = lockProcessing();
        madeBlockBuffers_ = true;
        inputBuffers_ = std::make_unique<BlockSizeBuffers>(numInputs_, hub_);
        oversampledBuffers_ = std::make_unique<BlockSizeBuffers>(numOutputs_, hub_);
    }
    if (size == blockSize)
        return;
    releaseTailInstruments();
    const Fits fits = fitsAt(sampleRate);
    {
        const auto lock = lockProcessing();
        blockSize = size;
        hostBlockSize_.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
        rebuildingForHost_.store(true, std::memory_order_release);
    }
    {
        // As for the rate: the buffers and the patch are rebuilt for the new size while the blocks
        // stand aside.
        const RebuildScope scope(*this);
        const ClearedAtEnd rebuilt{rebuildingForHost_};
        playHostChange(fits, formatText("new block size of %d frames", static_cast<int>(size)), [&] {
            const Poco::UInt32 scaled =
                static_cast<Poco::UInt32>(size) *
                static_cast<Poco::UInt32>(oversamplingFactorInt_.load(std::memory_order_relaxed));
            hub_->blockSizeChanged.notify(this, scaled);
        });
    }
    endRebuild();
}

std::size_t VstPlugin::patchBytesAt(float moduleRate)
{
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr ? instrument->rateBoundBytes(moduleRate) : 0;
}

std::size_t VstPlugin::patchBytesHeld()
{
    // The pool's instruments live as long as the shell: their addresses are taken under the lock,
    // their modules walked outside it.
    std::vector<InternalPlugin*> instruments;
    {
        const auto tail = lockTailList();
        for (int i = 0; i < instrumentPool_->getSize(); ++i)
            instruments.push_back(instrumentPool_->at(i));
    }
    InternalPlugin* active = getActiveInstrument();
    if (active != nullptr && std::find(instruments.begin(), instruments.end(), active) == instruments.end())
        instruments.push_back(active);
    const float rate = sampleRate * getOversamplingFactor();
    std::size_t total = 0;
    for (InternalPlugin* instrument : instruments) {
        const std::size_t bytes = instrument->rateBoundBytes(rate);
        total = bytes > SIZE_MAX - total ? SIZE_MAX : total + bytes;
    }
    return total;
}

VstPlugin::Fits VstPlugin::fitsAt(float hostRate)
{
    const std::size_t held = patchBytesHeld();
    Fits fits;
    for (int exponent = 0; exponent <= kMaxOversamplingExponent; ++exponent)
        fits.at[exponent] = canHave(patchBytesAt(hostRate * static_cast<float>(1 << exponent)), held);
    return fits;
}

void VstPlugin::notePlayed()
{
    if (getOversamplingExponent() != chosenExponent_)
        return;
    const HostSetting now = hostSetting();
    std::erase(chosenPlayedAt_, now);
    chosenPlayedAt_.push_back(now);
    if (chosenPlayedAt_.size() > kMaxPlayedSettings)
        chosenPlayedAt_.erase(chosenPlayedAt_.begin());
}

std::string VstPlugin::comesBackText() const
{
    // The latest setting it played at, other than the one that just refused it.
    const HostSetting now = hostSetting();
    for (auto at = chosenPlayedAt_.rbegin(); at != chosenPlayedAt_.rend(); ++at)
        if (!(*at == now))
            return formatText(" %d times the host's rate comes back when the host returns to %.0f Hz with blocks "
                              "of %d frames.",
                              1 << chosenExponent_,
                              static_cast<double>(at->rate),
                              static_cast<int>(at->blockSize));
    return std::string();
}

void VstPlugin::playHostChange(const Fits& fits, const std::string& change, const std::function<void()>& raise)
{
    // After a step down, the chosen oversampling comes back at a rate and block size where it
    // played; elsewhere the one in force stays, and the chosen one is not tried.
    const int inForce = getOversamplingExponent();
    const bool back = inForce != chosenExponent_ &&
                      std::find(chosenPlayedAt_.begin(), chosenPlayedAt_.end(), hostSetting()) != chosenPlayedAt_.end();
    const int asked = back ? chosenExponent_ : inForce;
    // At the host's rate there is nothing to step down to: it is tried whatever it needs.
    if (!fits.at[asked] && asked > 0) {
        stepDownAfterRefusal(memoryRefused(), asked, fits, change);
        return;
    }
    const std::exception_ptr failure = back ? raiseRebuild([&] { applyOversampling(asked); }) : raiseRebuild(raise);
    if (failure) {
        stepDownAfterRefusal(failure, asked, fits, change);
        return;
    }
    notePlayed();
}

void VstPlugin::stepDownAfterRefusal(std::exception_ptr failure, int asked, const Fits& fits, const std::string& change)
{
    // The host's change cannot be refused: what the plug-in controls gives way. The oversampling
    // goes straight to the highest below whose memory the patch can have (the instrument let go of
    // what a refused rebuild made), the host's rate last whatever it needs.
    std::string text = "The host's " + change + " could not be played at " + oversamplingText(asked) + ": " +
                       whyNotMade(failure, sampleRate * static_cast<float>(1 << asked)) + ".";
    std::vector<int> steps;
    for (int exponent = asked - 1; exponent >= 0; --exponent)
        if (fits.at[exponent])
            steps.push_back(exponent);
    if (asked > 0 && (steps.empty() || steps.back() != 0))
        steps.push_back(0);
    for (const int exponent : steps) {
        const std::exception_ptr again = raiseRebuild([&] { applyOversampling(exponent); });
        if (!again) {
            messageBox("Error", text + " It plays on at " + oversamplingText(exponent) + "." + comesBackText());
            return;
        }
        failure = again;
    }
    if (asked > 0)
        text += " Nor at the host's rate (" + whyNotMade(failure, sampleRate) + ").";
    messageBox("Error",
               text + " It is silent until the host's next change of rate or block size, or until a preset "
                      "or a state is loaded; the state the host saves keeps its patch.");
}

std::exception_ptr VstPlugin::raiseRebuild(const std::function<void()>& raise)
{
    // Failures the instruments hand over while every handler has the event (see
    // keepRebuildFailure); what a handler throws ends the event there.
    const bool outer = !std::exchange(keepingRebuildFailures_, true);
    std::exception_ptr failure;
    try {
        raise();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!outer)
        return failure;
    keepingRebuildFailures_ = false;
    std::exception_ptr kept = std::exchange(keptRebuildFailure_, nullptr);
    return failure ? failure : kept;
}

bool VstPlugin::keepRebuildFailure(std::exception_ptr failure)
{
    if (!keepingRebuildFailures_)
        return false;
    if (!keptRebuildFailure_)
        keptRebuildFailure_ = std::move(failure);
    return true;
}

void VstPlugin::endRebuild()
{
    if (rebuildsRunning_ == 0)
        rebuildEnded();
}

void VstPlugin::setOversampling(int exponent)
{
    exponent = std::clamp(exponent, 0, kMaxOversamplingExponent);
    if (!decimators_)
        exponent = 0;
    // Asked for by something a switch's rebuild runs: made once the switch has ended.
    if (switchingOversampling_) {
        nextOversampling_ = exponent;
        return;
    }
    // A script's or the user's choice, once made, is the chosen one: a host's change that steps the
    // oversampling down does not change it, nor does a switch that was refused.
    if (exponent == getOversamplingExponent()) {
        choose(exponent);
        notePlayed();
        return;
    }
    const int before = getOversamplingExponent();
    bool rebuilt = false;
    {
        const RebuildScope scope(*this);
        switchingOversampling_ = true;
        struct Ended {
            VstPlugin& plugin;
            ~Ended()
            {
                plugin.switchingOversampling_ = false;
                plugin.nextOversampling_ = -1;
            }
        } ended{*this};
        rebuilt = switchOversampling(exponent);
        const int next = std::exchange(nextOversampling_, -1);
        if (next >= 0 && next != getOversamplingExponent())
            rebuilt = switchOversampling(next) || rebuilt;
        const int refused = std::exchange(nextOversampling_, -1);
        if (refused >= 0 && refused != getOversamplingExponent())
            messageBox("Error",
                       "The oversampling was not changed to " + oversamplingText(refused) +
                           ": it was asked for while another change of the oversampling was being made.");
    }
    if (getOversamplingExponent() != before)
        choose(getOversamplingExponent());
    notePlayed();
    if (rebuilt)
        endRebuild();
}

void VstPlugin::choose(int exponent)
{
    if (exponent == chosenExponent_)
        return;
    chosenExponent_ = exponent;
    chosenPlayedAt_.clear();
}

bool VstPlugin::switchOversampling(int exponent)
{
    const int previous = getOversamplingExponent();
    const float rate = sampleRate * static_cast<float>(1 << exponent);
    // Refused before anything is rebuilt: the blocks play on, untouched.
    if (!canHave(patchBytesAt(rate), patchBytesHeld())) {
        messageBox("Error",
                   "The oversampling was not changed to " + oversamplingText(exponent) + ": " +
                       whyNotMade(memoryRefused(), rate) + ". It plays on at " + oversamplingText(previous) + ".");
        return false;
    }
    allNotesOff();
    releaseTailInstruments();
    bool wasDisabled = false;
    {
        // Waits for a running block; later blocks see the flag and stay silent (offline they wait
        // for the rebuild instead).
        const auto lock = lockProcessing();
        rebuilding_.store(true, std::memory_order_release);
        wasDisabled = disabled_.exchange(true, std::memory_order_acq_rel);
    }
    // Whatever the rebuild throws, the blocks play again afterwards.
    struct Enabled {
        VstPlugin& plugin;
        bool wasDisabled;
        ~Enabled()
        {
            plugin.disabled_.store(wasDisabled, std::memory_order_release);
            plugin.rebuilding_.store(false, std::memory_order_release);
        }
    } enabled{*this, wasDisabled};
    const std::exception_ptr failure = raiseRebuild([&] { applyOversampling(exponent); });
    if (!failure)
        return true;
    std::string text =
        "The oversampling was not changed to " + oversamplingText(exponent) + ": " + whyNotMade(failure, rate) + ".";
    // What the new rate made is gone already (the instrument lets it go as its read fails), so the
    // old rate's memory is there again.
    const std::exception_ptr again = raiseRebuild([&] { applyOversampling(previous); });
    if (!again)
        text += " It plays on at " + oversamplingText(previous) + ".";
    else
        text += " Nor could it be made again at " + oversamplingText(previous) + " (" +
                whyNotMade(again, sampleRate * static_cast<float>(1 << previous)) +
                "): it is silent until a preset or a state is loaded.";
    messageBox("Error", text);
    return true;
}

void VstPlugin::applyOversampling(int exponent)
{
    const int factor = 1 << exponent;
    oversamplingExponent_.store(exponent, std::memory_order_relaxed);
    oversamplingFactorInt_.store(factor, std::memory_order_relaxed);
    oversamplingFactor_.store(static_cast<float>(factor), std::memory_order_relaxed);
    const std::size_t records = static_cast<std::size_t>(nonNegative(description_->getNumOutputs())) *
                                kMaxOversamplingExponent;
    for (std::size_t r = 0; r < records; ++r)
        HalfBandDecimator::clearState(decimators_.get() + r * HalfBandDecimator::kRecordSize);
    const float rate = sampleRate * static_cast<float>(factor);
    hub_->sampleRateChanged.notify(this, rate);
    const Poco::UInt32 size = static_cast<Poco::UInt32>(nonNegative(blockSize)) * static_cast<Poco::UInt32>(factor);
    hub_->blockSizeChanged.notify(this, size);
}

// ---- Instruments --------------------------------------------------------------------------------

void VstPlugin::setActiveInstrument(InternalPlugin* instrument)
{
    const auto lock = lockProcessing();
    activeInstrument_.store(instrument, std::memory_order_release);
}

bool VstPlugin::addTailInstrument(InternalPlugin* instrument)
{
    if (instrument == nullptr)
        return false;
    const auto lock = lockProcessing();
    const auto tail = lockTailList();
    if (numTailInstruments_ >= kMaxTailInstruments)
        return false;
    tailInstruments_[numTailInstruments_++] = instrument;
    return true;
}

bool VstPlugin::swapActiveInstrument(InternalPlugin* instrument)
{
    const auto lock = lockProcessing();
    const auto tail = lockTailList();
    InternalPlugin* previous = getActiveInstrument();
    if (previous != nullptr && previous != instrument) {
        if (numTailInstruments_ >= kMaxTailInstruments)
            return false;
        tailInstruments_[numTailInstruments_++] = previous;
    }
    activeInstrument_.store(instrument, std::memory_order_release);
    // In the same hold of the lock: no block sees the new instrument while notes are still held.
    holdingNotes_ = false;
    return true;
}

void VstPlugin::beginHoldingNotes()
{
    const auto lock = lockProcessing();
    holdingNotes_ = true;
}

void VstPlugin::endHoldingNotes()
{
    const auto lock = lockProcessing();
    holdingNotes_ = false;
}

void VstPlugin::releaseTailInstruments()
{
    const auto tail = lockTailList();
    for (int i = 0; i < numTailInstruments_; ++i) {
        instrumentPool_->giveBack(tailInstruments_[i]);
        tailInstruments_[i] = nullptr;
    }
    numTailInstruments_ = 0;
}

bool VstPlugin::rendersInstrument(const InternalPlugin& instrument)
{
    if (getActiveInstrument() == &instrument)
        return true;
    const auto tail = lockTailList();
    return std::find(tailInstruments_, tailInstruments_ + numTailInstruments_, &instrument) !=
           tailInstruments_ + numTailInstruments_;
}

int VstPlugin::getNumTailInstruments()
{
    const auto tail = lockTailList();
    return numTailInstruments_;
}

bool VstPlugin::adoptInstrument(InternalPlugin* instrument)
{
    if (instrument == nullptr || instrument->getNumOutputs() > kMaxInstrumentOutputs)
        return false;
    const auto tail = lockTailList();
    return instrumentPool_->adopt(instrument);
}

InternalPlugin* VstPlugin::takeSpareInstrument()
{
    const auto tail = lockTailList();
    return instrumentPool_->take();
}

int VstPlugin::getNumSpareInstruments()
{
    const auto tail = lockTailList();
    return instrumentPool_->getFreeCount();
}

// ---- Queues and notifications -------------------------------------------------------------------

bool VstPlugin::drainMainThreadQueue(void*& /*argument*/)
{
    // A main-thread timer entry: the place where exceptions kept on other threads are reported
    // even to a host that sends no idle calls.
    try {
        mainThreadQueue_.runAll();
    } catch (...) {
        countKeptException();
    }
    reportKeptExceptions();
    return true;
}

void VstPlugin::runOnAudioThreadNow(const SimpleAsyncRunnableQueueMessage& message)
{
    // No block runs while the processing lock is held: the calls still queued run first, in order,
    // then this one.
    const auto lock = lockProcessing();
    audioThreadQueue_.runAll();
    if (message.delegate == nullptr)
        return;
    try {
        void* argument = message.argument;
        message.delegate->notify(message.sender, argument);
    } catch (...) {
        countKeptException();
    }
}

bool VstPlugin::notifyParameter(void*& argument)
{
    if (isDisabled())
        return true;
    const auto index = static_cast<int>(reinterpret_cast<std::intptr_t>(argument));
    const LocalEvents::ParameterChange change(index, getParameter(index));
    hub_->parameterChanged.notify(this, change);
    return true;
}

bool VstPlugin::notifyTempo(void*& /*argument*/)
{
    tempoNotificationPending_.store(false, std::memory_order_release);
    // Read after the flag is cleared and before the tempo: a tempo counted later posts again.
    const std::uint64_t changes = tempoChanges_.load(std::memory_order_acquire);
    const float tempo = getTempo();
    // Raised however the handlers end, so that no block waits for it in vain.
    struct Raised {
        VstPlugin& shell;
        std::uint64_t changes;
        ~Raised() { shell.markTempoRaised(changes); }
    } raised{*this, changes};
    hub_->tempoChanged.notify(this, tempo);
    return true;
}

void VstPlugin::markTempoRaised(std::uint64_t changes) noexcept
{
    std::uint64_t seen = tempoChangesRaised_.load(std::memory_order_acquire);
    while (seen < changes && !tempoChangesRaised_.compare_exchange_weak(
                                 seen, changes, std::memory_order_acq_rel, std::memory_order_acquire)) {}
}

bool VstPlugin::waitForTempoEvent() noexcept
{
    const std::uint64_t changes = tempoChanges_.load(std::memory_order_acquire);
    return tempoWait_.until([&] { return tempoChangesRaised_.load(std::memory_order_acquire) >= changes; },
                            [this] { return blockMayWait(); });
}

void VstPlugin::setTempo(float bpm)
{
    if (bpm == getTempo())
        return;
    tempo_.store(bpm, std::memory_order_relaxed);
    inverseTempo_.store(bpm != 0.0f ? 1.0f / bpm : 0.0f, std::memory_order_relaxed);
    if (MainThread::isMainThread()) {
        hub_->tempoChanged.notify(this, bpm);
    } else if (MainThread::isAudioThread()) {
        // One notification in flight at a time; it raises the tempo current when it runs.
        const std::uint64_t changes = tempoChanges_.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (!tempoNotificationPending_.exchange(true, std::memory_order_acq_rel)) {
            if (!mainThreadQueue_.post(&tempoDelegate_, this, nullptr)) {
                tempoNotificationPending_.store(false, std::memory_order_release);
                // No event will come for it: an offline block does not wait for one.
                markTempoRaised(changes);
            }
        }
    } else {
        GlobalEventsQueue::instance()->notify(hub_->tempoChanged, this, bpm);
    }
}

// ---- MIDI to the host ---------------------------------------------------------------------------

void VstPlugin::sendChannelMessage(std::uint8_t status, const LocalEvents::MidiBytes& bytes)
{
    if (!midiOutGenerator_)
        return;
    int channel = bytes.get<2>();
    if (channel == 255)
        channel = getDefaultMidiChannel();
    // Any other channel would turn the status byte into another kind of message.
    if (channel < 0 || channel > 15)
        return;
    midiOutGenerator_->sendMidiEvent(static_cast<std::uint8_t>(status | channel), bytes.get<0>(), bytes.get<1>(), 0,
                                     0);
}

void VstPlugin::onPlayNote(const void* /*sender*/, const LocalEvents::MidiBytes& note)
{
    sendChannelMessage(0x90, note);
}

void VstPlugin::onSendController(const void* /*sender*/, const LocalEvents::MidiBytes& controller)
{
    sendChannelMessage(0xB0, controller);
}

void VstPlugin::onSendPitchBend(const void* /*sender*/, const float& value)
{
    if (!midiOutGenerator_)
        return;
    int bend = 0;
    if (value > 0.0f)
        bend = value >= 1.0f ? 16383 : std::min(16383, static_cast<int>(value * 16384.0f));
    midiOutGenerator_->sendMidiEvent(0xE0, static_cast<std::uint8_t>(bend & 0x7F),
                                     static_cast<std::uint8_t>(bend >> 7), 0, 0);
}

// ---- Identity -----------------------------------------------------------------------------------

bool VstPlugin::getEffectName(char* name)
{
    copyHostText(name, description_->getName(), kHostEffectNameSize);
    return true;
}

bool VstPlugin::getVendorString(char* text)
{
    copyHostText(text, description_->getVendorName(), kHostVendorStringSize);
    return true;
}

bool VstPlugin::getProductString(char* text)
{
    copyHostText(text, description_->getProductName(), kHostProductStringSize);
    return true;
}

VstInt32 VstPlugin::getVendorVersion()
{
    return description_->getVendorVersion();
}

VstPlugCategory VstPlugin::getPlugCategory()
{
    return static_cast<VstPlugCategory>(description_->getPluginCategory());
}

VstInt32 VstPlugin::getGetTailSize()
{
    return description_->getTailSize();
}

VstInt32 VstPlugin::canDo(char* text)
{
    if (text == nullptr)
        return 0;
    const std::string_view asked = readHostText(text, 256);
    for (const std::string& entry : description_->getCanDoList())
        if (entry == asked)
            return 1;
    return 0;
}

// ---- Data folder and editor ---------------------------------------------------------------------

std::string VstPlugin::getDataFolder()
{
    if (auto* json = dynamic_cast<JsonPluginDescription*>(description_))
        return json->getDataFolder();
    return Platform::allUsersFolder();
}

std::string VstPlugin::getDataFolderPath(const std::string& relative)
{
    std::string folder = getDataFolder();
    if (!relative.empty()) {
        if (!folder.empty() && folder.back() != '/')
            folder += '/';
        folder += relative;
    }
    return folder;
}

void VstPlugin::onDataFolderQuery(const void* /*sender*/, std::string& text)
{
    text = getDataFolderPath(std::string());
}

VstEditor* VstPlugin::getVstEditor() const
{
    return dynamic_cast<VstEditor*>(editor);
}

VstIntPtr VstPlugin::openEditor(void* window)
{
    return editor != nullptr && editor->open(window) ? 1 : 0;
}

void VstPlugin::editorOpened()
{
    if (VstEditor* vstEditor = getVstEditor())
        vstEditor->opened();
}

void VstPlugin::editorClosing()
{
    if (VstEditor* vstEditor = getVstEditor())
        vstEditor->closing();
}

} // namespace Sunfold
