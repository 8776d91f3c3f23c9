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
    // The process's count of offline waits is made here, not at a first block.
    (void)OfflineWait::waitedNanos();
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
    // Measuring from the first block at the rate a host that never sets one plays at.
    for (VuMeterProvider* meter : {outputMeter_.get(), inputMeter_.get()})
        if (meter != nullptr)
            meter->setSampleRate(sampleRate);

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

    deleteInstruments();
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
    // What the call says is this instance's: its editor, closed, shows it when it next opens.
    const ScopedMessageOwner messages(static_cast<AudioEffect*>(shell));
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
    // The host calls an editor tick on the pump thread could not make, or a pass that served a
    // waiting block while the host idled, are made on the host's thread, at its next call.
    if (opcode != effProcessEvents && opcode != effClose && MainThread::isMainThread()) {
        flushDeferredHostCalls();
        if (VstEditor* vstEditor = getVstEditor())
            vstEditor->flushDeferredHostCalls();
    }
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

void VstPlugin::deleteInstruments()
{
    {
        const auto tail = lockTailList();
        numTailInstruments_ = 0;
    }
    activeInstrument_.store(nullptr, std::memory_order_release);
    instrumentPool_.reset();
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
