/*
 * Runs the common part of a module: its place on the event hub, its parameters, its voices and
 * processing level, an owned feedback plug-in, and its saved state. Voices belong to the rendering
 * thread, so a change made elsewhere either walks them under the instrument's lock or is left in
 * atomics that the next control tick collects. New voices for a level change are made before the
 * lock is taken, swapped in under it, and the old ones are freed once it is let go. The feedback
 * plug-in follows its parent in layer, instrument and level. Loading takes settings before
 * parameters and tells the voices last.
 */
#include "engine/plugin/KrvPlugin.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/factory/PluginFactory.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/KrvBypassModulationProcessor.h"
#include "engine/plugin/KrvVoice.h"
#include "engine/project/KrvProject.h"
#include "engine/script/ScriptHooks.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/modulation/ModulationSource.h"
#include "framework/queue/GlobalEventsQueue.h"

#include <Poco/Delegate.h>

#include <bit>
#include <utility>

namespace Krv {

namespace {

const std::string kCurrentPresetParameters = "currentPresetParameters";
const std::string kPluginSettings = "pluginSettings";
const std::string kCustomFeedbackPlugin = "customFeedbackPlugin";
const std::string kStash = "stash";
const std::string kIsSealed = "isSealed";
const std::string kProcessingLevel = "processingLevel";
const std::string kTimeDivManager = "timeDivManager";
const std::string kNcpp = "ncpp";
const std::string kJs = "js";
const std::string kOverrideSettings = "overrideSettings";

// The has... helpers let a missing key, a wrong type and a value that is no object all count as
// absent.
bool hasInt(const picojson::value& object, const std::string& key)
{
    return object.is<picojson::object>() && object.get(key).is<std::int32_t>();
}

bool hasText(const picojson::value& object, const std::string& key)
{
    return object.is<picojson::object>() && object.get(key).is<std::string>();
}

bool hasArray(const picojson::value& object, const std::string& key)
{
    return object.is<picojson::object>() && object.get(key).is<picojson::array>();
}

// Clears a flag when the scope ends, also by an exception.
class FlagScope {
public:
    // The flag ends at false, not at its earlier value, so two scopes on one flag must not be
    // nested.
    FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }

private:
    bool& flag_;
};

} // namespace

KrvPlugin::KrvPlugin(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : Sunfold::InternalSynth(registry, uid), bypassProcessor_(std::make_unique<KrvBypassModulationProcessor>(this))
{
}

// Takes the module out of everything that can still call it or point to it, then frees its parts
// in an order where nothing outlives what it uses.
KrvPlugin::~KrvPlugin()
{
    if (isAttached()) {
        if (PluginEvents* engine = getEngineEvents())
            engine->setModuleParameter -= Poco::delegate(this, &KrvPlugin::handleModuleParameterEvent);
        subscribeTempo(false);
        subscribeModuleRemoved(false);
        // Deleted without a detach: a script that kept the module must not reach it.
        forgetScriptObject();
    }
    // The voices go first, while everything they point to (the feedback plug-in's voices) lives.
    dropVoices();
    // The instrument may list this module as a bus and may hold work left through runUnlocked()
    // that captures this.
    if (instrument_) {
        instrument_->removeBus(this);
        instrument_->forgetUnlocked(this);
    }
    timeDivisions_.reset();
    bypassProcessor_.reset();
    // The feedback plug-in is deleted here, after the voices that use its voices. The variant
    // without the lock is called directly.
    replaceCustomFeedbackPlugin(nullptr);
}

void KrvPlugin::dropVoices() noexcept
{
    voiceManager_.reset();
    nextVoices_.reset();
    retiredVoices_.clear();
}

// ---------------------------------------------------------------------------------------------
// Attach and detach

void KrvPlugin::attachToEvents(Sunfold::LocalEvents* hub)
{
    // Attaching an attached module detaches it first. On the same hub the script object survives
    // the round trip.
    if (isAttached())
        reattach(hub == getEvents(), [this] { detachFromEvents(); });
    // Looked up before the base attaches, and null on a hub that is no PluginEvents; the control
    // period is then the default one.
    project_ = nullptr;
    if (auto* engine = dynamic_cast<PluginEvents*>(hub))
        project_ = engine->lookupProject();
    Sunfold::InternalSynth::attachToEvents(hub);
    // The feedback plug-in is attached with its parent, before the parent's voices ask it for theirs.
    if (customFeedbackPlugin_ && customFeedbackPlugin_->getEvents() != hub)
        customFeedbackPlugin_->attachToEvents(hub);
    // A global module has no notes to start it, so its one voice starts on attach. A feedback
    // plug-in starts none here, and a per-voice module waits for notes.
    if (!parent_ && processingLevel_ != PerVoice)
        startGlobalVoice();
    if (PluginEvents* engine = getEngineEvents())
        engine->setModuleParameter += Poco::delegate(this, &KrvPlugin::handleModuleParameterEvent);
    // Catches up on a tempo sync switched on while detached, when setParameter() leaves the
    // subscription out.
    if (tempoSynced_)
        subscribeTempo(true);
    if (customFeedbackPlugin_)
        subscribeModuleRemoved(true);
}

void KrvPlugin::detachFromEvents()
{
    if (isAttached()) {
        // Unsubscribing comes before the base detaches, while getEvents() still returns the hub.
        if (PluginEvents* engine = getEngineEvents())
            engine->setModuleParameter -= Poco::delegate(this, &KrvPlugin::handleModuleParameterEvent);
        subscribeTempo(false);
        subscribeModuleRemoved(false);
        if (!keepScriptObject_)
            forgetScriptObject();
    }
    stopAllVoices(false);
    detachView();
    Sunfold::InternalSynth::detachFromEvents();
    // During a level change the feedback plug-in stays attached: it has already gone through its
    // own change of level.
    if (customFeedbackPlugin_ && !levelReattach_)
        customFeedbackPlugin_->detachFromEvents();
}

// Runs f with the script object kept when the hub stays the same. An outer call that already keeps
// it is not undone by an inner one, and the earlier flag returns on both ways out, also when f
// throws.
template <class F>
void KrvPlugin::reattach(bool sameHub, F&& f)
{
    const bool keep = keepScriptObject_;
    keepScriptObject_ = keep || sameHub;
    try {
        f();
    } catch (...) {
        keepScriptObject_ = keep;
        throw;
    }
    keepScriptObject_ = keep;
}

IScriptBinding* KrvPlugin::getScriptBinding() const
{
    Sunfold::LocalEvents* hub = getEvents();
    if (!hub)
        return nullptr;
    // A host without script support fails the cast and gives null, which callers take as nothing
    // to do.
    auto* host = dynamic_cast<IScriptContextHost*>(hub->getHostPlugin());
    return host ? host->getScriptBinding() : nullptr;
}

void KrvPlugin::forgetScriptObject()
{
    if (IScriptBinding* script = getScriptBinding())
        script->invalidateObject(this);
}

// Returns false and changes nothing for an empty uid, the present one, or one the registry already
// has. The check and the change share one lock, so they act as one step for others who take it.
bool KrvPlugin::changeUid(const std::string& uid)
{
    if (uid.empty() || uid == uid_)
        return false;
    KrvInstrument::ScopedLock lock(instrument_);
    if (uidRegistry_ && uidRegistry_->contains(uid))
        return false;
    const std::string oldUid = uid_;
    // Told before anything changes, so handlers can still find the module under its old uid.
    if (instrument_)
        if (PluginEvents* engine = getEngineEvents())
            engine->moduleUidChanged.notify(this, PluginEvents::UidChange(oldUid, uid));
    if (uidRegistry_) {
        uidRegistry_->remove(oldUid, this);
        uidRegistry_->add(uid, this);
    }
    uid_ = uid;
    return true;
}

PluginEvents* KrvPlugin::getEngineEvents() const
{
    // Null both when detached and when the hub is of another kind; callers skip their work then.
    return dynamic_cast<PluginEvents*>(getEvents());
}

Sunfold::PluginDescription* KrvPlugin::getPluginDescription() const
{
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    return host ? host->getPluginDescription() : nullptr;
}

void KrvPlugin::subscribeTempo(bool on)
{
    Sunfold::LocalEvents* hub = getEvents();
    // The flag makes repeated calls harmless, so callers need not know the present state. Without
    // it a second subscription could deliver each tempo twice.
    if (!hub || on == tempoSubscribed_)
        return;
    if (on)
        hub->tempoChanged += Poco::delegate(this, &KrvPlugin::handleTempoEvent);
    else
        hub->tempoChanged -= Poco::delegate(this, &KrvPlugin::handleTempoEvent);
    tempoSubscribed_ = on;
}

void KrvPlugin::subscribeModuleRemoved(bool on)
{
    PluginEvents* engine = getEngineEvents();
    if (!engine || on == removedSubscribed_)
        return;
    // Mutex-free: the handler takes the instrument's lock, under which the subscription also goes.
    auto d = Sunfold::mainThreadPriorityDelegate(this, &KrvPlugin::handleModuleRemovedEvent,
                                                 PluginEvents::kRemovedPriorityModule);
    // The delegate is built in the same way for both directions, because Poco finds the one to
    // remove by comparing it.
    if (on)
        engine->moduleRemoved += d;
    else
        engine->moduleRemoved -= d;
    removedSubscribed_ = on;
}

void KrvPlugin::startGlobalVoice()
{
    // Names the base's noteOn explicitly, so an override in a subclass is passed over.
    Sunfold::InternalSynth::noteOn(0, 0, 127);
}

int KrvPlugin::getControlPeriod()
{
    return project_ ? project_->getControlPeriod() : kDefaultControlPeriod;
}

float KrvPlugin::getInverseControlPeriod()
{
    return project_ ? project_->getInverseControlPeriod() : 1.0f / static_cast<float>(kDefaultControlPeriod);
}

// ---------------------------------------------------------------------------------------------
// Hub handlers

void KrvPlugin::handleModuleParameterEvent(const void*, const Poco::Tuple<std::string, int, float>& change)
{
    // Every attached module hears each change on the hub; the uid picks the one it is meant for.
    if (change.get<0>() == getUid())
        setParameter(change.get<1>(), change.get<2>());
}

void KrvPlugin::handleTempoEvent(const void*, const float& bpm)
{
    if (!isTempoSynced())
        return;
    // The tempo arrives on the main thread; while a block renders the voices it waits for the
    // module's next control tick, as parameter changes do. In an offline render the blocks have
    // given it to the voices already (takeBlockTempo): a second time, at a moment that depends on
    // this thread, is what would make two bounces differ.
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    // The comparison is with the tempo the blocks last handed over, so a different one still goes
    // to the voices even in an offline render.
    const bool taken = host && host->isRenderingOffline() && blockTempo_.load(std::memory_order_acquire) == bpm;
    if (!taken && !walkVoicesNow([this, bpm] { forEachActiveVoice([bpm](KrvVoice* v) { v->tempoChanged(bpm); }); })) {
        // The value is stored first and the flag second, with release order: a tick that sees the
        // flag also sees the tempo.
        deferredTempo_.store(bpm, std::memory_order_relaxed);
        anyDeferred_.store(true, std::memory_order_release);
    }
    // The module's own reaction runs here at once, even when its voices have to wait.
    tempoChanged(bpm);
}

// Gives a block's tempo straight to the voices. The feedback plug-in gets it even when this module
// is not synced, since it decides by its own setting.
void KrvPlugin::takeBlockTempo(float bpm)
{
    if (isTempoSynced()) {
        forEachActiveVoice([bpm](KrvVoice* v) { v->tempoChanged(bpm); });
        // Published after the voices have it; handleTempoEvent() reads it with acquire order to
        // see whether they were served.
        blockTempo_.store(bpm, std::memory_order_release);
        if (instrument_ != nullptr && tempoNeedsMainThread())
            instrument_->awaitTempoEvent();
    }
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->takeBlockTempo(bpm);
}

bool KrvPlugin::linesLackRoom()
{
    // The base has nothing of its own to report and answers for the feedback plug-in alone.
    return customFeedbackPlugin_ != nullptr && customFeedbackPlugin_->linesLackRoom();
}

void KrvPlugin::handleModuleRemovedEvent(const void*, const std::string& uid)
{
    if (!customFeedbackPlugin_)
        return;
    // Removal of the feedback plug-in's uid drops and deletes it. Removal of this module's uid is
    // passed on as a removal of the feedback plug-in, which brings this handler back into the
    // first branch.
    if (uid == customFeedbackPlugin_->getUid()) {
        setCustomFeedbackPlugin(nullptr);
    } else if (uid == getUid()) {
        // A copy: this module's own handler deletes the feedback plug-in during the notification,
        // and the handlers after it still read the text.
        const std::string feedbackUid = customFeedbackPlugin_->getUid();
        if (PluginEvents* engine = getEngineEvents())
            engine->moduleRemoved.notify(this, feedbackUid);
    }
}

// ---------------------------------------------------------------------------------------------
// Parameters

namespace {

std::string bypassText(float value)
{
    return 1.0f - value != 0.0f ? "ON" : "OFF";
}

} // namespace

// The bypass parameter is on (the module sounds) from 0.5: its display names the module's state.
const ParameterRow KrvPlugin::kParameterRows[] = {
    {"Bypass", 1.0f, shownBy<bypassText>},
    {"Tempo sync", 0.0f, shownBy<&KrvPlugin::formatOnOff>},
    {"Unused", 0.0f},
};
// Fails the build when a common parameter is added without its row, or the other way round.
static_assert(std::size(KrvPlugin::kParameterRows) == KrvPlugin::kNumCommonParameters);

// The end of the lookup chain: subclasses try their own table first and pass other indices down to
// here, where an unknown one gives null.
const ParameterRow* KrvPlugin::parameterRow(int index) const
{
    return rowAt(kParameterRows, kBypass, index, nullptr);
}

std::string KrvPlugin::getParameterName(int index)
{
    const ParameterRow* row = parameterRow(index);
    return row ? row->name : std::string();
}

float KrvPlugin::getParameterDefault(int index)
{
    const ParameterRow* row = parameterRow(index);
    return row ? row->defaultValue : Sunfold::InternalSynth::getParameterDefault(index);
}

// Runs walk and returns true if the voices may be touched now. It returns false without waiting
// when the instrument is rendered elsewhere or its lock is taken, and the caller must then defer
// the change.
template <class F>
bool KrvPlugin::walkVoicesNow(F&& walk)
{
    KrvInstrument* instrument = instrument_;
    // Without an instrument there is no lock to take, so the walk runs directly.
    if (instrument == nullptr) {
        walk();
        return true;
    }
    if (instrument->isRenderedElsewhere() || !instrument->tryLock())
        return false;
    // Lets the lock go on leaving the function, also when walk throws.
    struct Unlock {
        KrvInstrument* instrument;
        ~Unlock() { instrument->unlock(); }
    } unlock{instrument};
    walk();
    return true;
}

// Stores the value through the base first, then applies the two common parameters that switch
// something. Bypass works the wrong way round for its name: 0.3 bypasses the module, 0.5 lets it
// sound.
void KrvPlugin::setParameter(int index, float value)
{
    Sunfold::InternalSynth::setParameter(index, value);
    if (index == kBypass) {
        setBypassed(value < 0.5f);
        return;
    }
    if (index != kTempoSync)
        return;
    const bool on = value >= 0.5f;
    // A value that stays on the same side of 0.5 does not disturb the voices.
    if (on == tempoSynced_)
        return;
    tempoSynced_ = on;
    if (!walkVoicesNow([this, on] { forEachActiveVoice([on](KrvVoice* v) { v->tempoSyncChanged(on); }); })) {
        // Holds 1 for on and 0 for off, with -1 for nothing waiting. A second change before the
        // tick overwrites the first.
        deferredTempoSync_.store(on ? 1 : 0, std::memory_order_relaxed);
        anyDeferred_.store(true, std::memory_order_release);
    }
    tempoSyncChanged();
    if (isAttached())
        subscribeTempo(on);
}

void KrvPlugin::didSetParameter(int index, float* value)
{
    // The active voices are the audio thread's: they are walked here only by a thread that may
    // hold the instrument's lock. While another thread renders the instrument, the change waits
    // for its next control tick, so that neither the walk races the block nor the block finds
    // the lock taken and renders nothing.
    const float v = *value;
    // The deferred case notes just the index; the value is read from the module when the tick
    // comes.
    if (!walkVoicesNow([this, index, v] { setVoiceValue(index, v); }))
        deferVoiceValue(index);
}

void KrvPlugin::setVoiceValue(int index, float value)
{
    // Under the voice's link lock, so that the value does not cross the audio thread's
    // applyModulations of the same voice.
    forEachActiveVoice([index, value](KrvVoice* voice) {
        std::lock_guard<std::recursive_mutex> lock(voice->getLinksLock());
        // A linked parameter is left alone, because its links work out the voice's value.
        if (!voice->hasActiveLink(index))
            voice->setModulatedValue(index, value);
    });
}

void KrvPlugin::deferVoiceValue(int index)
{
    // One bit for each parameter, 64 to a word: index 70 is bit 6 of word 1. An index beyond the
    // words sets the overflow flag, which makes the tick refresh every parameter.
    if (index >= 0 && index < kDeferredWords * 64)
        deferredVoiceValues_[index / 64].fetch_or(std::uint64_t{1} << (index % 64), std::memory_order_relaxed);
    else
        deferredOverflow_.store(true, std::memory_order_relaxed);
    // Raised after the bit, with release order, so a tick that takes the flag finds the bit set.
    anyDeferred_.store(true, std::memory_order_release);
}

// Hands the voices what other threads left for them: tempo sync first, then tempo, then parameter
// values. The exchanges take and clear in one step, so a change arriving meanwhile is either taken
// now or raises the flag again for the next tick.
void KrvPlugin::applyDeferredVoiceValues()
{
    // Read before the exchange: most ticks find nothing and leave the flag's line unwritten.
    if (!anyDeferred_.load(std::memory_order_relaxed) || !anyDeferred_.exchange(false, std::memory_order_acq_rel))
        return;
    const int sync = deferredTempoSync_.exchange(-1, std::memory_order_relaxed);
    if (sync >= 0)
        forEachActiveVoice([sync](KrvVoice* v) { v->tempoSyncChanged(sync != 0); });
    const float bpm = deferredTempo_.exchange(kNoDeferredTempo, std::memory_order_relaxed);
    if (bpm != kNoDeferredTempo)
        forEachActiveVoice([bpm](KrvVoice* v) { v->tempoChanged(bpm); });
    // Each voice is given the module's value as it is now, which is the newest change.
    if (deferredOverflow_.exchange(false, std::memory_order_relaxed)) {
        // The full refresh below covers each marked parameter, so the single marks are dropped
        // first. One set during the refresh survives for a later tick.
        for (int w = 0; w < kDeferredWords; ++w)
            deferredVoiceValues_[w].store(0, std::memory_order_relaxed);
        const int n = getNumParameters();
        for (int i = 0; i < n; ++i)
            setVoiceValue(i, getParameter(i));
        return;
    }
    for (int w = 0; w < kDeferredWords; ++w) {
        std::uint64_t bits = deferredVoiceValues_[w].exchange(0, std::memory_order_relaxed);
        while (bits != 0) {
            const int bit = std::countr_zero(bits);
            // Clears the lowest set bit, so the loop runs once per marked parameter: with bits 1
            // and 3 set it visits 1, then 3.
            bits &= bits - 1;
            const int index = w * 64 + bit;
            setVoiceValue(index, getParameter(index));
        }
    }
}

void KrvPlugin::parameterChanged(int, float)
{
    // The voices hear of changes through didSetParameter.
}

std::string KrvPlugin::getParameterDisplay(int index, float value)
{
    const ParameterRow* row = parameterRow(index);
    // A row without a display function, like an index without a row, leaves the text to the base.
    if (row && row->display)
        return row->display(*this, value);
    return Sunfold::InternalSynth::getParameterDisplay(index, value);
}

// The base calls this form without the state, so the state that loadState() is working on is taken
// from loadingState_. Outside a load an empty value stands in, which asks for no migration here.
void KrvPlugin::loadParameters(const picojson::array& values)
{
    static const picojson::value none;
    loadParameters(values, loadingState_ ? *loadingState_ : none);
}

void KrvPlugin::loadParameters(const picojson::array& values, const picojson::value& state)
{
    std::size_t loaded;
    if (needsParameterMigration(state)) {
        // Migration works on a copy, as the caller's array is const.
        picojson::array migrated(values);
        migrateParameters(migrated, state);
        Sunfold::InternalSynth::loadParameters(migrated);
        loaded = migrated.size();
    } else {
        Sunfold::InternalSynth::loadParameters(values);
        loaded = values.size();
    }
    const int n = getNumParameters();
    // Parameters beyond the end of the array get their defaults, so nothing of the earlier state
    // remains: with 9 values and 11 parameters, 9 and 10 are reset.
    for (int i = static_cast<int>(std::min<std::size_t>(loaded, static_cast<std::size_t>(std::max(0, n)))); i < n; ++i)
        setParameter(i, getParameterDefault(i));
}

bool KrvPlugin::needsParameterMigration(const picojson::value& state)
{
    // Without a saved count the layout is taken to be the present one.
    if (!hasInt(state, kNcpp))
        return false;
    const int saved = state.get(kNcpp).get<std::int32_t>();
    // Only layouts with fewer common parameters than this one can be moved into place, and only
    // when the saved array holds those common parameters.
    if (saved < 0 || saved >= kNumCommonParameters)
        return false;
    const picojson::value& parameters = state.get("parameters");
    if (parameters.is<picojson::array>() && static_cast<std::size_t>(saved) > parameters.get<picojson::array>().size())
        return false;
    return true;
}

void KrvPlugin::migrateParameters(picojson::array& parameters, const picojson::value& state)
{
    // The conditions are tested again because a subclass can ask for migration for its own reason
    // while the common parameters are already complete; then nothing is inserted here.
    const int saved = hasInt(state, kNcpp) ? state.get(kNcpp).get<std::int32_t>()
                                                          : kNumCommonParameters;
    if (saved < 0 || saved >= kNumCommonParameters || static_cast<std::size_t>(saved) > parameters.size())
        return;
    // With a saved count of 1, the array [b, x, y] becomes [b, -, -, x, y], and the module's own
    // values start at index 3 again.
    parameters.insert(parameters.begin() + saved, static_cast<std::size_t>(kNumCommonParameters - saved),
                      picojson::value("-"));
}

std::string KrvPlugin::getPresetParametersName(int)
{
    return std::string();
}

std::string KrvPlugin::getPresetParametersJson(int)
{
    return std::string();
}

void KrvPlugin::applyPresetParameters(int index)
{
    if (index >= 0 && index < getNumPresetParameters()) {
        const std::string text = getPresetParametersJson(index);
        picojson::value preset;
        // picojson::parse returns an error text, so an empty result means success.
        if (!text.empty() && picojson::parse(preset, text).empty()) {
            currentPresetParameters_ = index;
            const picojson::value& parameters = preset.get("parameters");
            if (parameters.is<picojson::array>()) {
                // The preset itself serves as the state, so its own saved counts decide whether
                // its array is migrated.
                loadParameters(parameters.get<picojson::array>(), preset);
                setProgramName(getPresetParametersName(index));
            }
        }
    }
    refreshView();
}

// ---------------------------------------------------------------------------------------------
// Voices and levels

void KrvPlugin::controlTick()
{
    // Changes left by other threads go in first, so that the tick's modulation already works with
    // them.
    applyDeferredVoiceValues();
    Sunfold::InternalSynth::controlTick();
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->controlTick();
    // After the voices' tick; links on Bypass can flip the module and its active voices here.
    if (bypassProcessor_->isModulationEnabled())
        bypassProcessor_->applyModulations();
}

// True when a base tick would have no effect: no change waiting, no feedback plug-in, no enabled
// links on Bypass, and no links in the active voices. When in doubt it answers false, as for a
// voice that is no KrvVoice.
bool KrvPlugin::baseTicksChangeNothing() noexcept
{
    if (anyDeferred_.load(std::memory_order_relaxed) || customFeedbackPlugin_ != nullptr ||
        (bypassProcessor_->isModulationEnabled() && bypassProcessor_->hasLinks()))
        return false;
    Sunfold::IVoiceManager* manager = getVoiceManager();
    // No voices to tick, or a bypassed module, makes the search for voice links needless.
    if (!manager || isBypassed())
        return true;
    const int n = manager->getActiveCount();
    for (int i = 0; i < n; ++i) {
        auto* voice = dynamic_cast<KrvVoice*>(manager->getActiveVoice(i));
        if (voice == nullptr || voice->hasLinks())
            return false;
    }
    return true;
}

void KrvPlugin::recreateVoiceManager()
{
    // A feedback plug-in's voices are tied to its parent's, so the parent sets its level again and
    // both are rebuilt together.
    if (parent_) {
        parent_->setProcessingLevel(parent_->processingLevel_);
        return;
    }
    // The module's own voices only: the feedback plug-in keeps its voices, as it keeps its level.
    KrvPlugin* feedback = std::exchange(customFeedbackPlugin_, nullptr);
    // With the feedback plug-in taken out, prepareProcessingLevel() does not descend into it. The
    // pointer is put back on both ways out, otherwise the plug-in would be lost.
    try {
        prepareProcessingLevel(processingLevel_);
    } catch (...) {
        customFeedbackPlugin_ = feedback;
        throw;
    }
    customFeedbackPlugin_ = feedback;
    KrvInstrument::ScopedLock lock(instrument_);
    retireVoices();
    // Voices may not have been made ahead, as when the module is detached or this thread already
    // held the lock; they are then made here.
    if (nextVoices_ && nextVoicesLevel_ == processingLevel_)
        voiceManager_ = std::move(nextVoices_);
    else
        voiceManager_.reset(createVoiceManager());
    // The new global voice has to be started, as the one that was sounding went with the old
    // manager.
    if (processingLevel_ != PerVoice)
        startGlobalVoice();
}

int KrvPlugin::voicesToMake() const
{
    // While voices are made ahead, makingLevel_ names the level to come and processingLevel_ still
    // the present one; -1 means none is being made.
    const int level = makingLevel_ >= 0 ? makingLevel_ : processingLevel_;
    return level == PerVoice ? kVoicesPerModule : 1;
}

void KrvPlugin::prepareProcessingLevel(int level)
{
    KrvInstrument* instrument = instrument_;
    // Under a lock this thread already holds, blocks would wait in any case, so making voices
    // ahead gains nothing.
    if (!isAttached() || (instrument != nullptr && instrument->isHeldByThisThread()))
        return;
    // Voices already waiting for this level are kept, so repeated calls cost little.
    if (!nextVoices_ || nextVoicesLevel_ != level) {
        // Nothing renders voices made ahead: they go at once.
        nextVoices_.reset();
        nextVoicesLevel_ = -1;
        makingLevel_ = level;
        try {
            nextVoices_.reset(createVoiceManager());
        } catch (...) {
            // Reset also on failure, or voicesToMake() would keep answering for a level that was
            // not reached.
            makingLevel_ = -1;
            throw;
        }
        makingLevel_ = -1;
        nextVoicesLevel_ = level;
    }
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->prepareProcessingLevel(level);
}

// Drops voices made for a change that does not take place, in the feedback plug-in too.
void KrvPlugin::forgetVoicesMadeAhead()
{
    // Nothing renders them.
    nextVoices_.reset();
    nextVoicesLevel_ = -1;
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->forgetVoicesMadeAhead();
}

// Takes the present voices out of use without freeing them under the lock. Callers hold the
// instrument's lock and put new voices in place afterwards; until then the module has no manager.
void KrvPlugin::retireVoices()
{
    if (Sunfold::IVoiceManager* manager = voiceManager_.get()) {
        // Nothing of the instrument may point into them once the lock is let go: the voices that
        // play stop now (their owners and feedback voices hear it), and modulator voices drop the
        // links they drive.
        manager->stopVoices(true);
        manager->forEachVoice([](Sunfold::IVoice* voice, bool) {
            if (auto* source = dynamic_cast<Sunfold::ModulationSource*>(voice))
                source->disconnectLinks();
        });
        retiredVoices_.push_back(std::move(voiceManager_));
    }
    // Voices made ahead for another level than the one put in place go with them.
    if (nextVoices_ && nextVoicesLevel_ != processingLevel_) {
        // Voices for the level now in force stay in nextVoices_, where the caller picks them up.
        retiredVoices_.push_back(std::move(nextVoices_));
        nextVoicesLevel_ = -1;
    }
    releaseRetiredVoices();
}

void KrvPlugin::releaseRetiredVoices()
{
    if (retiredVoices_.empty())
        return;
    // Freeing many voices takes time, so it is left until the instrument's lock is let go. The
    // work captures this, which is why the destructor and setInstrument() call forgetUnlocked().
    if (instrument_ != nullptr)
        instrument_->runUnlocked(this, [this] { retiredVoices_.clear(); });
    else
        retiredVoices_.clear();
}

// Answers from the plug-in's registered abilities. A module without them supports no level, and
// levels other than these two are refused.
bool KrvPlugin::supportsProcessingLevel(int level)
{
    const KrvPluginInfo* info = getPluginInfo();
    if (!info)
        return false;
    if (level == PerVoice)
        return info->has(KrvPluginInfo::kPerVoice);
    if (level == AfterVoices)
        return info->has(KrvPluginInfo::kGlobal);
    return false;
}

bool KrvPlugin::canBeGlobal()
{
    return supportsProcessingLevel(AfterVoices);
}

void KrvPlugin::setProcessingLevel(int level)
{
    // Made while blocks go on: under the lock, 96 voices' lines of seconds each held the
    // instrument (and so every block) for as long as making them took.
    prepareProcessingLevel(level);
    // Held for the swap, not for the making of voices, which is done by now.
    KrvInstrument::ScopedLock lock(instrument_);
    changeProcessingLevel(level);
}

// The part of a level change that runs under the lock: settle the feedback plug-in, retire the old
// voices, then detach and attach again so that the module starts as it would on its new level.
void KrvPlugin::changeProcessingLevel(int level)
{
    // The feedback plug-in follows the module's level, first, so that the module's new voices
    // find its new ones.
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->setProcessingLevel(level);
    processingLevel_ = static_cast<std::uint8_t>(level);
    // Runs before the voices are retired, while the walk can still reach them.
    forEachVoice([](KrvVoice* v, bool) { v->removeAllLinks(); });
    retireVoices();
    if (Sunfold::LocalEvents* hub = getEvents()) {
        const bool keep = levelReattach_;
        // Tells detachFromEvents() to leave the feedback plug-in attached. The earlier value is
        // put back afterwards, also when attaching throws.
        levelReattach_ = true;
        try {
            reattach(true, [this, hub] {
                detachFromEvents();
                // The voices made ahead for this level; without them attach makes them here.
                if (nextVoices_ && nextVoicesLevel_ == processingLevel_) {
                    // Between the two calls: detaching stops whatever voices there are, and
                    // attaching starts the global voice in the manager it finds.
                    voiceManager_ = std::move(nextVoices_);
                    nextVoicesLevel_ = -1;
                }
                attachToEvents(hub);
            });
        } catch (...) {
            levelReattach_ = keep;
            throw;
        }
        levelReattach_ = keep;
    }
}

// The guarded way to change level: it refuses levels the module does not support, ignores the
// present one, and tells the instrument afterwards.
void KrvPlugin::requestProcessingLevel(int level)
{
    if (!supportsProcessingLevel(level) || level == processingLevel_)
        return;
    setProcessingLevel(level);
    if (instrument_)
        instrument_->notifyModulesChanged();
}

void KrvPlugin::applySettingsToVoices()
{
    // Idle voices are included, so that a voice started later also has the new settings.
    forEachVoice([](KrvVoice* v, bool) { v->settingsChanged(); });
}

void KrvPlugin::refreshFeedbackVoices()
{
    forEachActiveVoice([](KrvVoice* v) {
        // Active voices with a positive fadeStep are skipped.
        if (!(v->fadeStep > 0.0f))
            v->acquireFeedbackVoice();
    });
}

Sunfold::ModulationTarget* KrvPlugin::getModulationProcessor(int group)
{
    // Bypass is the one target at module level, under group 0; other groups give null.
    return group == 0 ? bypassProcessor_.get() : nullptr;
}

void KrvPlugin::beginBusBlock(float**, float**, int, int) {}

// ---------------------------------------------------------------------------------------------
// Placement and the feedback plug-in

void KrvPlugin::setLayer(KrvLayer* layer)
{
    // A null layer clears the layer but leaves the instrument as it is.
    layer_ = layer;
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->setLayer(layer);
    if (layer)
        setInstrument(layer->getInstrument());
}

void KrvPlugin::setInstrument(KrvInstrument* instrument)
{
    const KrvPluginInfo* info = getPluginInfo();
    const bool bus = info && info->has(KrvPluginInfo::kBus);
    // A bus is listed by one instrument at a time, and once.
    if (bus && instrument_ && instrument_ != instrument)
        instrument_->removeBus(this);
    // Work the module left to the old instrument's lock must not outlive it there.
    if (instrument_ && instrument_ != instrument)
        instrument_->forgetUnlocked(this);
    instrument_ = instrument;
    // Passed on even when the instrument is the same, so the feedback plug-in cannot stay with
    // another one.
    if (customFeedbackPlugin_)
        customFeedbackPlugin_->setInstrument(instrument);
    if (bus && instrument) {
        // Removing before adding keeps the bus listed once when the same instrument is set again.
        instrument->removeBus(this);
        instrument->addBus(this);
    }
}

// Takes ownership of plugin and deletes the one it replaces; null just removes it. The lock keeps
// blocks from using the pointer meanwhile.
void KrvPlugin::setCustomFeedbackPlugin(KrvPlugin* plugin)
{
    KrvInstrument::ScopedLock lock(instrument_);
    replaceCustomFeedbackPlugin(plugin);
}

void KrvPlugin::replaceCustomFeedbackPlugin(KrvPlugin* plugin)
{
    KrvPlugin* old = customFeedbackPlugin_;
    // The same pointer must stop here, or the plug-in in use would be deleted at the end.
    if (plugin == old)
        return;
    if (plugin) {
        plugin->setLayer(layer_);
        plugin->setInstrument(instrument_);
        // Set before the plug-in is attached: with a parent it does not start a global voice of
        // its own.
        plugin->parent_ = this;
        plugin->setProcessingLevel(processingLevel_);
        if (Sunfold::LocalEvents* hub = getEvents())
            plugin->attachToEvents(hub);
    }
    if (isAttached()) {
        // The subscription depends on having a feedback plug-in at all, so replacing one by
        // another leaves it alone.
        if (!old && plugin)
            subscribeModuleRemoved(true);
        else if (old && !plugin)
            subscribeModuleRemoved(false);
    }
    // The pointer changes and the voices turn to the new plug-in before the old one is deleted.
    customFeedbackPlugin_ = plugin;
    refreshFeedbackVoices();
    if (old) {
        old->detachView();
        old->detachFromEvents();
        delete old;
    }
}

// ---------------------------------------------------------------------------------------------
// State

void KrvPlugin::saveState(picojson::value& state)
{
    Sunfold::InternalSynth::saveState(state);
    picojson::object& o = state.get<picojson::object>();
    // -1 means no preset; the key is then left out, and loadState() reads its absence as -1 again.
    if (currentPresetParameters_ != -1)
        o[kCurrentPresetParameters] = picojson::value(static_cast<std::int32_t>(currentPresetParameters_));
    if (settings_) {
        picojson::value settings(picojson::object_type);
        settings_->write(settings);
        o[kPluginSettings] = std::move(settings);
    }
    if (customFeedbackPlugin_) {
        picojson::value feedback(picojson::object_type);
        // Written in full with write(), not saveState(), because loadState() needs its path to
        // create it again.
        customFeedbackPlugin_->write(feedback);
        o[kCustomFeedbackPlugin] = std::move(feedback);
    }
    if (!stash_.empty())
        o[kStash] = picojson::value(stash_);
}

// Adds what belongs to the module as a whole rather than to its state: the seal, the level and its
// own tempo divisions.
void KrvPlugin::write(picojson::value& v)
{
    Sunfold::InternalSynth::write(v);
    picojson::object& o = v.get<picojson::object>();
    o[kIsSealed] = picojson::value(sealed_);
    o[kProcessingLevel] = picojson::value(static_cast<std::int32_t>(processingLevel_));
    if (timeDivisions_)
        o[kTimeDivManager] = picojson::value(timeDivisions_->getRateValues());
}

bool KrvPlugin::read(const picojson::value& v)
{
    bool result;
    {
        // While this is set, loadState() without a second argument counts as a full read and takes
        // Bypass from the state too.
        FlagScope full(fullRead_);
        result = Sunfold::InternalSynth::read(v);
    }
    if (!result)
        return false;
    // Dropped even when the new data brings none; getTimeDivisions() then falls back to the shared
    // defaults.
    timeDivisions_.reset();
    if (hasArray(v, kTimeDivManager)) {
        auto divisions = std::make_unique<TempoSyncDivisionsManager>();
        divisions->rebuildFromValues(v.get(kTimeDivManager).get<picojson::array>());
        timeDivisions_ = std::move(divisions);
    }
    const picojson::value& sealed = v.get(kIsSealed);
    setSealed(sealed.is<bool>() && sealed.get<bool>());
    // Used when no level is stored or the stored one is out of range: global where the module can
    // be, otherwise per voice.
    int level = canBeGlobal() ? AfterVoices : PerVoice;
    if (hasInt(v, kProcessingLevel)) {
        const int stored = v.get(kProcessingLevel).get<std::int32_t>();
        if (stored >= PerVoice && stored <= AfterLevel)
            level = stored;
    }
    // Last, since a level change rebuilds the voices and attaches again.
    if (level != processingLevel_)
        setProcessingLevel(level);
    return result;
}

bool KrvPlugin::loadState(const picojson::value& state)
{
    return loadState(state, fullRead_);
}

// Reads the settings with the plug-in description's overrides on top. Stored {a: 1, b: 2} with an
// override {b: 3} is read as {a: 1, b: 3}. With neither present the settings go back to their
// defaults. settings_ must not be null.
void KrvPlugin::loadSettings(const picojson::value& state)
{
    const picojson::value* overrideEntry = nullptr;
    if (Sunfold::PluginDescription* description = getPluginDescription()) {
        const picojson::value& overrides = description->getValue(kOverrideSettings);
        const KrvPluginInfo* info = getPluginInfo();
        if (info && overrides.is<picojson::object>() && overrides.contains(info->id))
            overrideEntry = &overrides.get(info->id);
    }
    const bool hasSettings = state.contains(kPluginSettings);
    const picojson::value& stored = state.get(kPluginSettings);
    if (overrideEntry && hasSettings) {
        picojson::value merged = stored;
        if (merged.is<picojson::object>() && overrideEntry->is<picojson::object>()) {
            for (const auto& member : overrideEntry->get<picojson::object>())
                merged.get<picojson::object>()[member.first] = member.second;
        } else {
            // Without two objects there are no members to merge, so the override replaces the
            // stored value whole.
            merged = *overrideEntry;
        }
        settings_->read(merged);
    } else if (overrideEntry) {
        settings_->read(*overrideEntry);
    } else if (hasSettings) {
        settings_->read(stored);
    } else {
        settings_->reset();
    }
}

bool KrvPlugin::loadState(const picojson::value& state, bool fullRead)
{
    if (!state.is<picojson::object>())
        return false;
    stash_ = hasText(state, kStash) ? state.get(kStash).get<std::string>() : std::string();

    // The old feedback plug-in goes even when the state names none, so nothing of the earlier
    // state lingers.
    setCustomFeedbackPlugin(nullptr);
    const picojson::value& feedback = state.get(kCustomFeedbackPlugin);
    if (hasText(feedback, "path")) {
        const std::string uid = hasText(feedback, "uid") ? feedback.get("uid").get<std::string>() : std::string();
        // Found by its uid on other threads once it is in place.
        Sunfold::InternalPluginRegistry::Build build(uidRegistry_);
        KrvPlugin* plugin =
            ModulePluginFactory<KrvEffect>::instance()->createPlugin(uidRegistry_, feedback.get("path").get<std::string>(), uid);
        if (plugin) {
            // Under the lock, as every change of the feedback plug-in: its voices are the block's.
            KrvInstrument::ScopedLock lock(instrument_);
            // Put in place before it is read, so it already has its layer, instrument and hub.
            // Both this call and the scope above take the instrument's lock, so the lock has to
            // allow nesting.
            setCustomFeedbackPlugin(plugin);
            plugin->read(feedback);
            // Reading can change the plug-in's level and so its voices, which means that this
            // module's voices have to fetch theirs again.
            refreshFeedbackVoices();
        }
    }

    // Remembered because the load below overwrites it; unless this is a full read it is put back
    // afterwards, so a state loaded into a module leaves its bypass alone.
    const float bypass = getParameter(kBypass);
    currentPresetParameters_ =
        hasInt(state, kCurrentPresetParameters) ? state.get(kCurrentPresetParameters).get<std::int32_t>() : -1;
    // Settings come before parameters because subclasses use them when storing values: the
    // oscillator rounds Pitch by its transposeRange.
    if (settings_)
        loadSettings(state);

    bool result;
    {
        // The earlier pointer is put back on both ways out, so a load inside another is possible
        // and no pointer to a finished state remains.
        const picojson::value* previous = loadingState_;
        loadingState_ = &state;
        try {
            result = Sunfold::InternalSynth::loadState(state);
        } catch (...) {
            loadingState_ = previous;
            throw;
        }
        loadingState_ = previous;
    }
    if (!fullRead)
        setParameter(kBypass, bypass);
    if (settings_)
        applySettingsToVoices();
    if (hasText(state, kJs)) {
        if (PluginEvents* engine = getEngineEvents()) {
            std::string code = state.get(kJs).get<std::string>();
            // Queued rather than run on the spot, so the script is not evaluated in the middle of
            // this load.
            Sunfold::GlobalEventsQueue::instance()->notify(engine->evaluateScript, this, code, true);
        }
    }
    // After parameters and settings, so the voices see the complete new state.
    forEachVoice([](KrvVoice* v, bool) { v->stateLoaded(); });
    return result;
}

// ---------------------------------------------------------------------------------------------
// Tempo sync

const TempoSyncDivisionsManager& KrvPlugin::getTimeDivisions() const
{
    if (timeDivisions_ && !timeDivisions_->empty())
        return *timeDivisions_;
    return *DefaultTempoSyncDivisionsManager::instance();
}

// Takes ownership; null returns the module to the shared default divisions.
void KrvPlugin::setTimeDivisions(TempoSyncDivisionsManager* divisions)
{
    timeDivisions_.reset(divisions);
}

bool KrvPlugin::tempoSyncFlipped() const
{
    Sunfold::PluginDescription* description = getPluginDescription();
    return description && description->getBool("flipTempoSyncTimes", false);
}

float KrvPlugin::getSyncedFrequency(float x)
{
    const TempoSyncDivision* division = getTimeDivisions().getDivision(x, tempoSyncFlipped());
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    if (!division || !host)
        return 0.0f;
    // Beats per second times the division's rate: at 120 bpm a rate of 0.5 gives 1 Hz. Without a
    // division or a host the result is 0, which callers must expect.
    return host->getTempo() * (1.0f / 60.0f) * division->rate;
}

float KrvPlugin::getSyncedTime(float x)
{
    const float beats = getTimeDivisions().getDivisionValue(x, tempoSyncFlipped());
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    // Beats turned into seconds: 0.5 beats at 120 bpm give 0.25 s. Without a host the result is 0.
    return host ? beats * 60.0f * host->getInverseTempo() : 0.0f;
}

std::string KrvPlugin::getSyncedDivisionName(float x)
{
    const TempoSyncDivision* division = getTimeDivisions().getDivision(x, tempoSyncFlipped());
    return division ? division->name : std::string();
}

} // namespace Krv
