// The engine plug-in's host parameters: values from any thread onto the project's parameter map
// (applied at once, or left pending for the next block or the main-timer entry), the lock-free
// mirror the host reads back, display texts, the edits and notices the scripts hear of, and the
// hub's randomiser. Any thread, but the randomiser and initParameterFromInstrument (main thread:
// the hub and the scripts).
#include "plugin/engine/EngineVst.h"

#include "engine/instrument/KrvInstrument.h"
#include "engine/project/KrvProject.h"
#include "framework/dsp/ProcessRandom.h"
#include "framework/midi/KeyboardStateMidiProcessor.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "plugin/vst/HostText.h"

#include <Poco/Runnable.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Krv {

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
    std::snprintf(
        text, sizeof text, "plugin.whenParameterChanged(%d,%f)", static_cast<int>(index), static_cast<double>(value));
    return text;
}

void EngineVst::setHostParameter(VstInt32 index, float value)
{
    KrvInstrument* instrument = activeEngineInstrument();
    if (!engineOpened_ || instrument == nullptr || index < 0 || index >= numMirrored_)
        return;
    const bool audio = Sunfold::MainThread::isAudioThread();
    // A control the user turns in the editor changes the sound the product put in place; a value
    // the host sets does not, and is counted before it reaches the modules.
    const bool byUser = !audio && isUsersInput();
    const float before = byUser ? hostValues_[index].load(std::memory_order_relaxed) : 0.0f;
    const HostChange counted(byUser ? nullptr : this);
    if (isRebuildingPatch()) {
        // The rebuild writes the patch and reads it back: a value set on the modules in between
        // would be read over. It waits for the rebuilt instrument (the blocks are standing aside).
        storePendingParameter(index, value);
    } else if (audio) {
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
    // A rebuild that began while the value was applied may have written the patch before it.
    if (isRebuildingPatch() && !isPending(index))
        storePendingParameter(index, value);
    if (byUser)
        userChanges_.userSetValue(index, before, value);
    if (!wantParametersNotifications_.load(std::memory_order_relaxed))
        return;
    if (audio) {
        // The main-timer entry sends it within a millisecond; a newer change of the same
        // parameter before then replaces the value. Counted after the flags, which the entry reads
        // once it has seen the count.
        noticeValues_[index].store(value, std::memory_order_relaxed);
        noticeFlags_[index].store(true, std::memory_order_release);
        anyNotice_.store(true, std::memory_order_release);
        audioNotices_.fetch_add(1, std::memory_order_acq_rel);
        pendingTrigger_->arm();
        return;
    }
    notifyParameterChanged(index, value);
}

// A notice queued for the main thread, counted as run once it has run, or once the queue drops it
// unrun (a queue torn down), so that no block waits for it in vain. The queue is drained as the
// plug-in is disabled (VstPlugin::disable), so no notice outlives its plug-in.
class EngineVst::QueuedNotice : public Poco::Runnable {
public:
    QueuedNotice(EngineVst& engine, std::string script) : engine_(engine), script_(std::move(script)) {}
    ~QueuedNotice() override { engine_.queuedNoticesRun_.fetch_add(1, std::memory_order_acq_rel); }
    QueuedNotice(const QueuedNotice&) = delete;
    QueuedNotice& operator=(const QueuedNotice&) = delete;

    void run() override { engine_.getEngineHub()->evaluateScript.notify(&engine_, script_); }

private:
    EngineVst& engine_;
    std::string script_;
};

void EngineVst::notifyParameterChanged(VstInt32 index, float value)
{
    std::string script = parameterChangedScript(index, value);
    Sunfold::GlobalEventsQueue* queue = Sunfold::GlobalEventsQueue::instance();
    if (Sunfold::MainThread::isMainThread()) {
        queue->notify(getEngineHub()->evaluateScript, this, script);
        return;
    }
    auto notice = std::make_unique<QueuedNotice>(*this, std::move(script));
    queuedNotices_.fetch_add(1, std::memory_order_acq_rel);
    queue->push(notice.release());
}

bool EngineVst::noticesRun() const noexcept
{
    return audioNoticesSent_.load(std::memory_order_acquire) >= audioNotices_.load(std::memory_order_acquire) &&
           queuedNoticesRun_.load(std::memory_order_acquire) >= queuedNotices_.load(std::memory_order_acquire);
}

void EngineVst::awaitMainThreadAnswers() noexcept
{
    if (noticesRun())
        return;
    // In real time blockMayWait() answers false at once: the block plays on, and the answer
    // reaches a later one.
    noticeWait_.until([this] { return noticesRun(); }, [this] { return blockMayWait(); });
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

EngineVst::HostChange::HostChange(EngineVst* engine) noexcept : engine_(engine)
{
    if (engine_ == nullptr)
        return;
    engine_->hostChangesBegun_.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
}

EngineVst::HostChange::~HostChange()
{
    if (engine_ != nullptr)
        engine_->hostChangesEnded_.fetch_add(1, std::memory_order_release);
}

void EngineVst::applyPendingParametersLocked(KrvInstrument& instrument)
{
    // The pending values may be the user's too: a comparison of the user's they cross is then
    // left undecided, never taken for theirs.
    const HostChange counted(this);
    for (int i = 0; i < numMirrored_; ++i)
        if (pendingFlags_[i].exchange(false, std::memory_order_acq_rel))
            project_->getParameters().setParameter(
                *instrument.getPluginsRegistry(), i, pendingValues_[i].load(std::memory_order_relaxed));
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
    // Every notice counted before this look has its flag seen below (or sent by an earlier pass).
    const std::uint64_t notices = audioNotices_.load(std::memory_order_acquire);
    if (anyNotice_.exchange(false, std::memory_order_acq_rel)) {
        // Counted sent however the hooks end, so that no block waits for them in vain.
        struct Sent {
            std::atomic<std::uint64_t>& sent;
            std::uint64_t notices;
            ~Sent()
            {
                if (sent.load(std::memory_order_relaxed) < notices)
                    sent.store(notices, std::memory_order_release);
            }
        } sent{audioNoticesSent_, notices};
        for (int i = 0; i < numMirrored_; ++i)
            if (noticeFlags_[i].exchange(false, std::memory_order_acq_rel))
                notifyParameterChanged(i, noticeValues_[i].load(std::memory_order_relaxed));
    } else if (audioNoticesSent_.load(std::memory_order_relaxed) < notices) {
        audioNoticesSent_.store(notices, std::memory_order_release);
    }
    if (!anyPending_.load(std::memory_order_acquire))
        return true;
    KrvInstrument* instrument = activeEngineInstrument();
    if (instrument == nullptr || !project_)
        return true;
    // While blocks render, they apply the changes themselves; should they stop first, the entry
    // looks again a millisecond later. A rebuild of the patch takes them once it has ended.
    if (instrument->isRenderedElsewhere() || isRebuildingPatch()) {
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
    // An instance without the product's files answers as the product would, so that a host keeps
    // the project's automation with it.
    if ((!project_ && productFilesRead()) || index < 0 || index >= getParametersDescription()->getParameterCount())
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

} // namespace Krv
