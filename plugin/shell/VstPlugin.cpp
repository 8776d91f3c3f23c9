#include "plugin/shell/VstPlugin.h"

#include "framework/buffer/BlockSizeBuffers.h"
#include "framework/config/Configuration.h"
#include "framework/core/Executionner.h"
#include "framework/dsp/DenormalGuard.h"
#include "framework/meter/VuMeterProvider.h"
#include "framework/midi/MidiEventsGenerator.h"
#include "framework/module/InternalPlugin.h"
#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/NumberText.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/ModalLoop.h"
#include "framework/timer/MainTimer.h"
#include "gui/editor/VstEditor.h"
#include "plugin/description/JsonPluginDescription.h"
#include "plugin/description/ParametersDescription.h"
#include "plugin/shell/HalfBandDecimator.h"
#include "plugin/shell/MiniHostProtocol.h"
#include "plugin/shell/VstInstancesTracker.h"
#include "plugin/vst/HostText.h"

#include <Poco/Delegate.h>
#include <Poco/Exception.h>
#include <Poco/FileStream.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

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

int nonNegative(int value)
{
    return value > 0 ? value : 0;
}

} // namespace

const std::string& VstPlugin::dummyChunkText()
{
    static const std::string text = "{\"isDummy\":true, \"unused\":\"" + std::string(40, '-') + "\"}";
    return text;
}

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
    disabled_.store(true, std::memory_order_release);
    removeDrainEntry();
    // Runs what other threads posted toward this hub before it goes.
    drainGlobalEventsQueue();

    {
        std::lock_guard<std::mutex> lock(tailLock_);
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
    heldEvents_ = std::make_unique<VstMidiEvent[]>(kMaxBlockEvents);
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

bool VstPlugin::isLifecycleOrStateOpcode(VstInt32 opcode)
{
    switch (opcode) {
    case effOpen:
    case effClose:
    case effMainsChanged:
    case effSetSampleRate:
    case effSetBlockSize:
    case effGetChunk:
    case effSetChunk:
    case effEditOpen:
    case effEditClose:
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
    try {
        std::optional<MainThread::Lock> mainLock;
        if (opcode != effProcessEvents && (!MainThread::isAudioThread() || isLifecycleOrStateOpcode(opcode)))
            mainLock.emplace();
        // A pop-up menu waiting for input on another thread ends, and that thread leaves the
        // editor's views, before anything they stand on goes.
        if (opcode == effClose || opcode == effEditClose)
            ModalLoop::endAll();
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
        std::optional<MainThread::Lock> mainLock;
        if (!MainThread::isAudioThread())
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

void VstPlugin::allNotesOff()
{
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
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
    allNotesOff();
    if (VstEditor* vstEditor = getVstEditor())
        vstEditor->setInactive(true);
    removeDrainEntry();
}

void VstPlugin::refreshProcessLevel()
{
    offline_.store(getCurrentProcessLevel() == kVstProcessLevelOffline, std::memory_order_relaxed);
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
}

void VstPlugin::disable()
{
    disabled_.store(true, std::memory_order_release);
    removeDrainEntry();
    drainGlobalEventsQueue();
}

void VstPlugin::setSampleRate(float rate)
{
    if (rate == sampleRate)
        return;
    setInitialDelay(description_->getInitialDelay());
    releaseTailInstruments();
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    sampleRate = rate;
    hostRate_.store(rate, std::memory_order_relaxed);
    for (VuMeterProvider* meter : {outputMeter_.get(), inputMeter_.get()})
        if (meter != nullptr)
            meter->setSampleRate(rate);
    if (InternalPlugin* instrument = getActiveInstrument())
        instrument->allNotesOff(0);
    const float scaled = rate * getOversamplingFactor();
    hub_->sampleRateChanged.notify(this, scaled);
}

void VstPlugin::setBlockSize(VstInt32 size)
{
    if (size < 1)
        return;
    if (!madeBlockBuffers_) {
        std::lock_guard<std::recursive_mutex> lock(processingLock_);
        madeBlockBuffers_ = true;
        inputBuffers_ = std::make_unique<BlockSizeBuffers>(numInputs_, hub_);
        oversampledBuffers_ = std::make_unique<BlockSizeBuffers>(numOutputs_, hub_);
    }
    if (size == blockSize)
        return;
    releaseTailInstruments();
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    blockSize = size;
    hostBlockSize_.store(static_cast<std::uint32_t>(size), std::memory_order_relaxed);
    const Poco::UInt32 scaled = static_cast<Poco::UInt32>(size) * static_cast<Poco::UInt32>(
                                    oversamplingFactorInt_.load(std::memory_order_relaxed));
    hub_->blockSizeChanged.notify(this, scaled);
}

void VstPlugin::setOversampling(int exponent)
{
    exponent = std::clamp(exponent, 0, kMaxOversamplingExponent);
    if (!decimators_)
        exponent = 0;
    if (exponent == getOversamplingExponent())
        return;
    allNotesOff();
    releaseTailInstruments();
    bool wasDisabled = false;
    {
        // Waits for a running block; later blocks see the flag and stay silent.
        std::lock_guard<std::recursive_mutex> lock(processingLock_);
        wasDisabled = disabled_.exchange(true, std::memory_order_acq_rel);
    }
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
    disabled_.store(wasDisabled, std::memory_order_release);
}

// ---- Instruments --------------------------------------------------------------------------------

void VstPlugin::setActiveInstrument(InternalPlugin* instrument)
{
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    activeInstrument_.store(instrument, std::memory_order_release);
}

bool VstPlugin::addTailInstrument(InternalPlugin* instrument)
{
    if (instrument == nullptr)
        return false;
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    std::lock_guard<std::mutex> tail(tailLock_);
    if (numTailInstruments_ >= kMaxTailInstruments)
        return false;
    tailInstruments_[numTailInstruments_++] = instrument;
    return true;
}

bool VstPlugin::swapActiveInstrument(InternalPlugin* instrument)
{
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    std::lock_guard<std::mutex> tail(tailLock_);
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
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    holdingNotes_ = true;
}

void VstPlugin::endHoldingNotes()
{
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
    holdingNotes_ = false;
}

void VstPlugin::releaseTailInstruments()
{
    std::lock_guard<std::mutex> tail(tailLock_);
    for (int i = 0; i < numTailInstruments_; ++i) {
        instrumentPool_->giveBack(tailInstruments_[i]);
        tailInstruments_[i] = nullptr;
    }
    numTailInstruments_ = 0;
}

int VstPlugin::getNumTailInstruments()
{
    std::lock_guard<std::mutex> tail(tailLock_);
    return numTailInstruments_;
}

bool VstPlugin::adoptInstrument(InternalPlugin* instrument)
{
    if (instrument == nullptr || instrument->getNumOutputs() > kMaxInstrumentOutputs)
        return false;
    std::lock_guard<std::mutex> tail(tailLock_);
    return instrumentPool_->adopt(instrument);
}

InternalPlugin* VstPlugin::takeSpareInstrument()
{
    std::lock_guard<std::mutex> tail(tailLock_);
    return instrumentPool_->take();
}

int VstPlugin::getNumSpareInstruments()
{
    std::lock_guard<std::mutex> tail(tailLock_);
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
    std::lock_guard<std::recursive_mutex> lock(processingLock_);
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
    const float tempo = getTempo();
    hub_->tempoChanged.notify(this, tempo);
    return true;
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
        if (!tempoNotificationPending_.exchange(true, std::memory_order_acq_rel)) {
            if (!mainThreadQueue_.post(&tempoDelegate_, this, nullptr))
                tempoNotificationPending_.store(false, std::memory_order_release);
        }
    } else {
        GlobalEventsQueue::instance()->notify(hub_->tempoChanged, this, bpm);
    }
}

// ---- The audio block ----------------------------------------------------------------------------

VstInt32 VstPlugin::processEvents(VstEvents* events) noexcept
{
    if (events != nullptr && events->numEvents > 0)
        midiReceived_.store(true, std::memory_order_relaxed);
    if (aggregator_.getNumSources() > 0)
        hostEvents_.store(events, std::memory_order_release);
    return 0;
}

int VstPlugin::maxPieceFrames() const
{
    const int factor = oversamplingFactorInt_.load(std::memory_order_relaxed);
    int limit = tailBuffers_->getSize() / factor;
    if (oversampledBuffers_)
        limit = std::min(limit, oversampledBuffers_->getSize() / factor);
    if (inputBuffers_)
        limit = std::min(limit, inputBuffers_->getSize() / factor);
    return limit;
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    auto silence = [&] {
        // The events of a block that cannot render are kept for the next one that does.
        holdEvents(hostEvents_.exchange(nullptr, std::memory_order_acq_rel), false);
        if (outputs == nullptr || sampleFrames <= 0)
            return;
        for (int ch = 0; ch < numOutputs_; ++ch)
            if (outputs[ch] != nullptr)
                std::memset(outputs[ch], 0, sizeof(float) * static_cast<std::size_t>(sampleFrames));
    };
    if (isDisabled() || !(hostRate_.load(std::memory_order_relaxed) >= kMinimumSampleRate) || outputs == nullptr || sampleFrames <= 0) {
        silence();
        return;
    }
    std::unique_lock<std::recursive_mutex> lock(processingLock_);
    // A change of oversampling may have started while this block waited for the lock.
    if (isDisabled()) {
        lock.unlock();
        silence();
        return;
    }
    Dsp::DenormalGuard denormals;
    if (!MainThread::isMainThread())
        MainThread::markAudioThread();
    refreshProcessLevel();

    const int exponent = getOversamplingExponent();
    bool nullOutput = false;
    for (int ch = 0; ch < numOutputs_; ++ch)
        nullOutput = nullOutput || outputs[ch] == nullptr;
    bool inPlace = false;
    if (inputs != nullptr) {
        inPlace = inputs == outputs;
        for (int i = 0; i < numInputs_ && !inPlace; ++i)
            for (int o = 0; o < numOutputs_ && !inPlace; ++o)
                inPlace = inputs[i] != nullptr && inputs[i] == outputs[o];
    }
    const bool needsRenderBuffers = exponent > 0 || nullOutput;
    // The render reads its inputs from the copy buffers when they are also the outputs, or when it
    // runs at the oversampled rate.
    const bool copyInputs = inputs != nullptr && numInputs_ > 0 && (inPlace || exponent > 0);
    int maxPiece = maxPieceFrames();
    if ((needsRenderBuffers && !oversampledBuffers_) || (copyInputs && !inputBuffers_))
        maxPiece = 0;
    if (maxPiece <= 0) {
        lock.unlock();
        silence();
        return;
    }

    if (hostSendsTimeInfo_) {
        const VstTimeInfo* info = getTimeInfo(kVstTempoValid);
        if (info != nullptr && (info->flags & kVstTempoValid))
            setTempo(static_cast<float>(info->tempo));
    }
    audioThreadQueue_.runAll();
    beforeBlock();

    const int sources = aggregator_.getNumSources();
    if (internalGenerator_) {
        VstEvents* list = internalGenerator_->swapEvents();
        if (sources >= 2)
            aggregator_.getSource(1).set(list);
    }
    if (midiOutGenerator_) {
        VstEvents* list = midiOutGenerator_->swapEvents();
        if (list != nullptr && list->numEvents > 0)
            callHost(audioMasterProcessEvents, 0, 0, list);
        if (sources >= 3)
            aggregator_.getSource(2).set(list);
    }

    VstEvents* hostList = hostEvents_.exchange(nullptr, std::memory_order_acq_rel);
    // While an instrument swap is under way the note events also wait for the instrument that
    // plays on; the held events are handed over once it has taken over.
    if (holdingNotes_)
        holdEvents(hostList, true);
    for (int start = 0; start < sampleFrames;) {
        const int frames = std::min(maxPiece, sampleFrames - start);
        setHostEventsForPiece(hostList, start, frames, sampleFrames, start == 0 && !holdingNotes_);
        for (int ch = 0; ch < numInputs_; ++ch)
            pieceInputs_[static_cast<std::size_t>(ch)] =
                inputs != nullptr && inputs[ch] != nullptr ? inputs[ch] + start : nullptr;
        for (int ch = 0; ch < numOutputs_; ++ch)
            pieceOutputs_[static_cast<std::size_t>(ch)] = outputs[ch] != nullptr ? outputs[ch] + start : nullptr;
        renderPiece(inputs != nullptr ? pieceInputs_.data() : nullptr, pieceOutputs_.data(), frames, copyInputs,
                    needsRenderBuffers);
        if (start == 0) {
            // The generators' events were all at the start of the block.
            for (int s = 1; s < sources && s < 3; ++s)
                aggregator_.getSource(s).clear();
        }
        start += frames;
    }
    if (sources > 0)
        aggregator_.getSource(0).clear();
}

void VstPlugin::holdEvents(const VstEvents* list, bool notesOnly) noexcept
{
    if (list == nullptr || !heldEvents_)
        return;
    for (VstInt32 i = 0; i < list->numEvents; ++i) {
        const VstEvent* event = vstEventAt(list, i);
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const int status = static_cast<std::uint8_t>(midi->midiData[0]) & 0xF0;
        if (notesOnly && status != 0x80 && status != 0x90)
            continue;
        if (numHeldEvents_ == kMaxBlockEvents) {
            droppedHostEvents_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        VstMidiEvent& copy = heldEvents_[static_cast<std::size_t>(numHeldEvents_++)];
        std::memcpy(&copy, midi, sizeof copy);
        copy.deltaFrames = 0;
    }
}

void VstPlugin::setHostEventsForPiece(VstEvents* list, int pieceStart, int pieceFrames, int blockFrames, bool withHeld)
{
    if (aggregator_.getNumSources() < 1)
        return;
    MidiEventsSource& source = aggregator_.getSource(0);
    int count = 0;
    if (withHeld) {
        for (int i = 0; i < numHeldEvents_ && count < kMaxBlockEvents; ++i, ++count) {
            pieceEvents_[static_cast<std::size_t>(count)] = heldEvents_[static_cast<std::size_t>(i)];
            pieceEventPointers_[static_cast<std::size_t>(count)] =
                reinterpret_cast<VstEvent*>(&pieceEvents_[static_cast<std::size_t>(count)]);
        }
        numHeldEvents_ = 0;
    }
    if ((list == nullptr || list->numEvents <= 0) && count == 0) {
        source.clear();
        return;
    }
    const int factor = oversamplingFactorInt_.load(std::memory_order_relaxed);
    const int pieceEnd = pieceStart + pieceFrames;
    for (VstInt32 i = 0; list != nullptr && i < list->numEvents; ++i) {
        VstEvent* event = vstEventAt(list, i);
        if (event == nullptr || event->type != kVstMidiType)
            continue;
        // Offsets outside the block are taken as its first or last frame: every event plays once.
        const int offset = std::clamp(event->deltaFrames, 0, blockFrames - 1);
        if (offset < pieceStart || offset >= pieceEnd)
            continue;
        if (count == kMaxBlockEvents) {
            droppedHostEvents_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        VstMidiEvent& copy = pieceEvents_[static_cast<std::size_t>(count)];
        std::memcpy(&copy, event, sizeof copy);
        copy.deltaFrames = (offset - pieceStart) * factor;
        pieceEventPointers_[static_cast<std::size_t>(count)] = reinterpret_cast<VstEvent*>(&copy);
        ++count;
    }
    // The block driver takes a list in time order; hosts should give one, this keeps it so.
    VstEvent** pointers = pieceEventPointers_.get();
    for (int i = 1; i < count; ++i) {
        VstEvent* event = pointers[i];
        int j = i;
        for (; j > 0 && pointers[j - 1]->deltaFrames > event->deltaFrames; --j)
            pointers[j] = pointers[j - 1];
        pointers[j] = event;
    }
    source.set(pointers, count, false);
}

void VstPlugin::renderPiece(float** inputs, float** outputs, int frames, bool copyInputs, bool renderBuffers)
{
    feedInputVuMeter(inputs, frames);

    const int exponent = getOversamplingExponent();
    const int renderFrames = frames << exponent;
    float** renderInputs = inputs;
    if (copyInputs) {
        // At the oversampled rate each input sample is held for the factor's number of frames, so
        // the render finds as many input frames as it renders.
        const int factor = 1 << exponent;
        for (int ch = 0; ch < numInputs_; ++ch) {
            float* copy = inputBuffers_->getChannel(ch);
            const float* in = inputs[ch];
            if (in == nullptr)
                std::memset(copy, 0, sizeof(float) * static_cast<std::size_t>(renderFrames));
            else if (factor == 1)
                std::memcpy(copy, in, sizeof(float) * static_cast<std::size_t>(frames));
            else
                for (int i = 0; i < frames; ++i)
                    std::fill_n(copy + static_cast<std::ptrdiff_t>(i) * factor, factor, in[i]);
        }
        renderInputs = inputBuffers_->getBuffers();
    }

    float** render = renderBuffers ? oversampledBuffers_->getBuffers() : outputs;
    for (int ch = 0; ch < numOutputs_; ++ch)
        if (render[ch] != nullptr)
            std::memset(render[ch], 0, sizeof(float) * static_cast<std::size_t>(renderFrames));

    if (InternalPlugin* instrument = getActiveInstrument()) {
        if (float** channels = instrumentChannels(instrumentOutputs_, render, numOutputs_, renderFrames, *instrument))
            instrument->processWithEvents(&aggregator_, renderInputs, channels, renderFrames);
    }
    mixTails(renderInputs, render, renderFrames);

    if (renderBuffers) {
        for (int ch = 0; ch < numOutputs_; ++ch) {
            if (outputs[ch] == nullptr)
                continue;
            if (exponent > 0)
                HalfBandDecimator::decimate(decimators_.get() + static_cast<std::size_t>(ch * exponent) *
                                                                    HalfBandDecimator::kRecordSize,
                                            exponent, render[ch], outputs[ch], frames);
            else
                std::memcpy(outputs[ch], render[ch], sizeof(float) * static_cast<std::size_t>(frames));
        }
    }

    const float gain = outputLevel_ * (exponent > 0 ? kOversampledOutputGain : 1.0f);
    if (gain != 1.0f) {
        for (int ch = 0; ch < numOutputs_; ++ch) {
            if (float* out = outputs[ch]) {
                for (int i = 0; i < frames; ++i)
                    out[i] *= gain;
            }
        }
    }
    feedOutputVuMeter(outputs, frames);
}

void VstPlugin::mixTails(float** inputs, float** render, int frames)
{
    std::lock_guard<std::mutex> tail(tailLock_);
    if (numTailInstruments_ == 0)
        return;
    const int channels = tailBuffers_->getNumChannels();
    const int mixed = std::min(2, numOutputs_);
    for (int i = 0; i < numTailInstruments_;) {
        InternalPlugin* instrument = tailInstruments_[i];
        for (int ch = 0; ch < channels; ++ch)
            tailBuffers_->ensureClean(ch, frames);
        if (float** tail = instrumentChannels(tailOutputs_, tailBuffers_->getBuffers(), channels - 1, frames, *instrument))
            instrument->processAddingWithEvents(&aggregator_, inputs, tail, frames);
        tailBuffers_->clearCounts(channels);
        if (instrument->isIdle()) {
            // Its last render is dropped; the last entry moves here and is visited next.
            tailInstruments_[i] = tailInstruments_[--numTailInstruments_];
            tailInstruments_[numTailInstruments_] = nullptr;
            instrumentPool_->giveBack(instrument);
            continue;
        }
        for (int ch = 0; ch < mixed; ++ch) {
            float* out = render[ch];
            if (out == nullptr)
                continue;
            const float* scratch = tailBuffers_->getChannel(ch);
            for (int f = 0; f < frames; ++f)
                out[f] += scratch[f];
        }
        ++i;
    }
}

float** VstPlugin::instrumentChannels(std::vector<float*>& table, float** channels, int numChannels, int frames,
                                      InternalPlugin& instrument) noexcept
{
    const int outputs = instrument.getNumOutputs();
    if (outputs > static_cast<int>(table.size()))
        return nullptr;
    if (outputs <= numChannels)
        return channels;
    float* discard = tailBuffers_->getChannel(tailBuffers_->getNumChannels() - 1);
    std::memset(discard, 0, sizeof(float) * static_cast<std::size_t>(frames));
    for (int ch = 0; ch < outputs; ++ch)
        table[static_cast<std::size_t>(ch)] = ch < numChannels ? channels[ch] : discard;
    return table.data();
}

void VstPlugin::feedOutputVuMeter(float** channels, VstInt32 frames)
{
    if (outputMeter_ && channels != nullptr)
        outputMeter_->process(channels, 0, frames);
}

void VstPlugin::feedInputVuMeter(float** channels, VstInt32 frames)
{
    if (inputMeter_ && channels != nullptr)
        inputMeter_->process(channels, 0, frames);
}

VstInt32 VstPlugin::getNumMidiOutputChannels()
{
    return description_->hasMidiOut() ? 16 : 0;
}

bool VstPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= numInputs_ || properties == nullptr)
        return false;
    copyHostText(properties->label, description_->getInputPinName(index), sizeof properties->label);
    properties->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
    return true;
}

bool VstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index >= numOutputs_ || properties == nullptr)
        return false;
    copyHostText(properties->label, description_->getOutputPinName(index), sizeof properties->label);
    properties->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
    return true;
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

// ---- Parameters ---------------------------------------------------------------------------------

bool VstPlugin::isOwnSender(const void* sender) const
{
    return sender == static_cast<const VstPlugin*>(this) || sender == dynamic_cast<const void*>(this);
}

void VstPlugin::setHostParameter(VstInt32 index, float value)
{
    InternalPlugin* instrument = getActiveInstrument();
    if (instrument != nullptr && index >= 0 && index < instrument->getNumParameters())
        instrument->setParameter(index, value);
}

void VstPlugin::setParameter(VstInt32 index, float value)
{
    // What the host reads back is always a number in 0..1: a NaN changes nothing, and infinities
    // and values beyond the ends are taken as the ends.
    if (isDisabled() || getActiveInstrument() == nullptr || std::isnan(value))
        return;
    value = std::clamp(value, 0.0f, 1.0f);
    setHostParameter(index, value);
    const LocalEvents::ParameterChange change(index, value);
    if (MainThread::isMainThread()) {
        hub_->parameterChanged.notify(this, change);
    } else if (MainThread::isAudioThread()) {
        // The main thread reads the value current when it gets to the message.
        mainThreadQueue_.post(&parameterDelegate_, this, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
    } else {
        GlobalEventsQueue::instance()->notify(hub_->parameterChanged, this, change);
    }
}

float VstPlugin::getParameter(VstInt32 index)
{
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr ? instrument->getParameter(index) : 0.0f;
}

void VstPlugin::setParameterAutomated(VstInt32 index, float value)
{
    if (canParameterBeAutomated(index))
        AudioEffectX::setParameterAutomated(index, value);
    else
        setParameter(index, value);
}

void VstPlugin::onParameterChanged(const void* sender, const LocalEvents::ParameterChange& change)
{
    if (isDisabled() || isOwnSender(sender))
        return;
    const int index = change.get<0>();
    // Editor controls may carry numbers outside 0..1 (a drop-down's entry numbers): the engine and
    // the host only ever get a normalised value, and a NaN becomes 0.
    const float raw = change.get<1>();
    const float value = std::isnan(raw) ? 0.0f : std::clamp(raw, 0.0f, 1.0f);
    setHostParameter(index, value);
    if (audioMaster != nullptr && canParameterBeAutomated(index)) {
        VstEditor* vstEditor = getVstEditor();
        if (vstEditor != nullptr && vstEditor->isDeferringHostCalls())
            vstEditor->deferAutomate(index, value);
        else
            callHost(audioMasterAutomate, index, 0, nullptr, value);
    }
}

bool VstPlugin::beginEdit(VstInt32 index)
{
    if (isParameterIndex(index) && canParameterBeAutomated(index))
        return callHost(audioMasterBeginEdit, index) != 0;
    return true;
}

bool VstPlugin::endEdit(VstInt32 index)
{
    if (isParameterIndex(index) && canParameterBeAutomated(index))
        return callHost(audioMasterEndEdit, index) != 0;
    return true;
}

bool VstPlugin::canParameterBeAutomated(VstInt32 index)
{
    return parameters_->canBeAutomated(index);
}

void VstPlugin::getParameterName(VstInt32 index, char* text)
{
    parameters_->getParameterName(index, text, kHostParamTextSize - 1);
}

void VstPlugin::getParameterLabel(VstInt32 index, char* label)
{
    parameters_->getParameterLabel(index, label);
}

void VstPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    const float scaled = std::clamp(getParameter(index) * 100.0f, -1.0e6f, 1.0e6f);
    formatTextInto(text, kHostParamTextSize, "%03d", std::isnan(scaled) ? 0 : static_cast<int>(scaled));
}

bool VstPlugin::getParameterProperties(VstInt32 index, VstParameterProperties* properties)
{
    return parameters_->getParameterProperties(index, properties);
}

void VstPlugin::formatOnOff(float value, char* text)
{
    std::strcpy(text, value < 0.5f ? "OFF" : "ON");
}

void VstPlugin::formatBalance(float value, char* text)
{
    const double scaled = static_cast<double>(value) * 100.0;
    const int a = std::isfinite(scaled) ? static_cast<int>(std::clamp(scaled, -1.0e6, 1.0e6)) : 0;
    if (a == 0)
        std::strcpy(text, "L");
    else if (a == 50)
        std::strcpy(text, "C");
    else if (a == 100)
        std::strcpy(text, "R");
    else
        formatTextInto(text, 32, "%02d:%02d", 100 - a, a);
}

void VstPlugin::formatTime(float seconds, char* text)
{
    if (seconds < 1.0f)
        formatTextInto(text, 32, "%.2f ms", static_cast<double>(seconds) * 1000.0);
    else
        formatTextInto(text, 32, "%.2f s", static_cast<double>(seconds));
}

void VstPlugin::formatFrequency(float hz, char* text)
{
    if (hz < 1000.0f)
        formatTextInto(text, 32, "%.2f Hz", static_cast<double>(hz));
    else
        formatTextInto(text, 32, "%.2f KHz", static_cast<double>(hz) * 0.001);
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

// ---- The mini host ------------------------------------------------------------------------------

VstIntPtr VstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index == MiniHost::kWheelIndex) {
        if (value != MiniHost::kWheel || editor == nullptr || !editor->isOpen())
            return 0;
        return editor->onWheel(opt) ? 1 : 0;
    }
    if (index != MiniHost::kMiniHost)
        return 0;
    // The host's integers are written as 32-bit values whatever VstIntPtr is.
    auto* numbers = static_cast<std::int32_t*>(ptr);
    switch (value) {
    case MiniHost::kSetHandle:
        miniHostHandle_ = ptr;
        return 1;
    case MiniHost::kSetConfiguration:
        miniHostConfiguration_ = ptr;
        return 1;
    case MiniHost::kSetTempo:
        // The mini host expects 0 here, unlike the two pointers above.
        miniHostTempo_ = ptr;
        return 0;
    case MiniHost::kKeyboardQuery:
        if (numbers == nullptr)
            return 0;
        numbers[0] = answerKeyboardQuery() ? 1 : 0;
        return 1;
    case MiniHost::kSizeQuery:
        // Written inverted: the mini host reads 1 as "the host sizes the window".
        if (numbers == nullptr)
            return 0;
        numbers[0] = answerSizeQuery() ? 0 : 1;
        return 1;
    case MiniHost::kResize:
        if (numbers == nullptr)
            return 0;
        resize(numbers[0], numbers[1]);
        return 1;
    case MiniHost::kColorScheme:
        if (numbers == nullptr)
            return 0;
        return getColorScheme(numbers) ? 1 : 0;
    default:
        return 0;
    }
}

bool VstPlugin::getColorScheme(std::int32_t colours[3])
{
    const StyleColourReader reader = getStyleColourReader();
    const auto read = [reader](const char* key, std::uint32_t defaultValue) {
        std::uint32_t rgb = defaultValue;
        if (reader == nullptr || !reader(key, rgb))
            rgb = defaultValue;
        return static_cast<std::int32_t>(rgb & 0xFFFFFFu);
    };
    colours[0] = read("ColorScheme.Foreground1", 0xFFFFFF);
    colours[1] = read("ColorScheme.Foreground2", 0x7F7F7F);
    colours[2] = read("ColorScheme.Background", 0x000000);
    return true;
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

// ---- Chunks, programs and state files -----------------------------------------------------------

VstInt32 VstPlugin::getChunk(void** data, bool /*isPreset*/)
{
    if (data == nullptr)
        return 0;
    const MainThread::TimePoint now = MainThread::now();
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::microseconds>(now - lastChunkTime_).count() / 1000;
    // The AAX adapter asks twice in a row, for the size and for the data: both get one text.
    if (!aax_ || elapsedMs >= kAaxChunkReuseMs || chunkText_.empty()) {
        prepareStateSave();
        InternalPlugin* instrument = getActiveInstrument();
        std::string text = instrument != nullptr ? instrument->toString() : std::string();
        if (text.size() <= 2)
            text = dummyChunkText();
        chunkText_ = std::move(text);
    }
    lastChunkTime_ = now;
    *data = chunkText_.data();
    return static_cast<VstInt32>(chunkText_.size());
}

VstInt32 VstPlugin::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    if (isDisabled())
        return 0;
    std::string text;
    if (data != nullptr && byteSize > 0)
        text.assign(static_cast<const char*>(data), static_cast<std::size_t>(byteSize));
    if (MainThread::isMainThread()) {
        applyStateText(text);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(pendingChunkLock_);
        pendingChunkText_ = std::move(text);
    }
    const bool preset = isPreset;
    GlobalEventsQueue::instance()->notify(hub_->applyPendingChunk, this, preset);
    return 1;
}

void VstPlugin::applyPendingChunk(const void* /*sender*/, const bool& isPreset)
{
    std::string text;
    {
        std::lock_guard<std::mutex> lock(pendingChunkLock_);
        text.swap(pendingChunkText_);
    }
    if (text.empty())
        return;
    setChunk(text.data(), static_cast<VstInt32>(text.size()), isPreset);
}

bool VstPlugin::applyStateText(const std::string& text)
{
    if (text.size() <= 2 || text == dummyChunkText())
        return loadInitialPresetNow();
    InternalPlugin* instrument = getActiveInstrument();
    return instrument != nullptr && instrument->loadStateFromString(text);
}

bool VstPlugin::loadStateFile(const std::string& file)
{
    Poco::FileInputStream in(file, std::ios::in | std::ios::binary);
    std::string text;
    char piece[8192];
    while (in) {
        in.read(piece, sizeof piece);
        text.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    return applyStateText(text);
}

bool VstPlugin::saveStateFile(const std::string& file)
{
    prepareStateSave();
    InternalPlugin* instrument = getActiveInstrument();
    if (instrument == nullptr)
        return false;
    const std::string text = instrument->toString();
    Poco::FileOutputStream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out.good())
        throw Poco::WriteFileException(file);
    return true;
}

void VstPlugin::loadStateFromPath(const void* /*sender*/, const std::string& path)
{
    if (!isDisabled())
        loadStateFile(path);
}

void VstPlugin::saveStateToPath(const void* /*sender*/, const std::string& path)
{
    if (!isDisabled())
        saveStateFile(path);
}

void VstPlugin::setProgramName(char* name)
{
    if (InternalPlugin* instrument = getActiveInstrument())
        instrument->setProgramName(std::string(readHostText(name, kVstMaxProgNameLen)));
}

void VstPlugin::getProgramName(char* name)
{
    InternalPlugin* instrument = getActiveInstrument();
    copyHostText(name, instrument != nullptr ? instrument->getProgramName() : std::string(), kHostProgramNameSize);
}

bool VstPlugin::getProgramNameIndexed(VstInt32 /*category*/, VstInt32 index, char* text)
{
    if (index != 0)
        return false;
    getProgramName(text);
    return true;
}

} // namespace Sunfold
