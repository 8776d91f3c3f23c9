// The instrument: its racks, locks and work run outside them, its events and activation, its
// parameters, rate and block size, and the modules scripts add and remove. Its block and the MIDI
// it plays are in KrvInstrumentRender.cpp, its patch in KrvInstrumentPatch.cpp, its text commands
// in KrvInstrumentCommands.cpp.
#include "engine/instrument/KrvInstrument.h"

#include "engine/events/PluginEvents.h"
#include "engine/plugin/BalanceText.h"
#include "engine/project/KrvProject.h"
#include "engine/tempo/TempoSyncDivisionsManager.h"
#include "framework/dsp/Dsp.h"
#include "framework/events/MainThreadDelegate.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/module/TimeStampUid.h"
#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"

#include <Poco/Delegate.h>
#include <Poco/PriorityDelegate.h>
#include <Poco/Runnable.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>

namespace Krv {

namespace {

int transposeSteps(float value)
{
    return static_cast<int>(value * 24.0f + 0.5f) - 12;
}

std::string transposeText(float value)
{
    return std::to_string(transposeSteps(value));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Layer stack

KrvLayer* KrvInstrument::LayerStack::createModule(const std::string&, const std::string& uid)
{
    auto* layer = new KrvLayer(instrument_->getPluginsRegistry(), uid);
    // Attached (its voices made) before it knows its instrument, whose lock it would take for
    // that: no block reaches it until the stack holds it.
    try {
        if (Sunfold::LocalEvents* hub = instrument_->getEvents())
            layer->attachToEvents(hub);
    } catch (...) {
        // Its voices' memory refused: it goes with what it made.
        layer->detachFromEvents();
        delete layer;
        throw;
    }
    layer->setInstrument(instrument_);
    return layer;
}

// ---------------------------------------------------------------------------------------------
// Construction

KrvInstrument::KrvInstrument(const std::string& uid)
    : Sunfold::InternalPlugin(&pluginsRegistry_, uid), layers_(this), effects_(&pluginsRegistry_, nullptr),
      modulators_(&pluginsRegistry_, nullptr), midiPlayers_(&pluginsRegistry_, nullptr), scratch_(2),
      keptEvents_(std::make_unique<Sunfold::BoundedMidiEvents>(kMaxKeptEvents))
{
    scratch_.resize(KrvPlugin::kDefaultControlPeriod);
    // Asking for work after the lock does not allocate under it (a few at a time at most).
    unlockedWork_.reserve(16);
    handedWork_->owner = this;
}

KrvInstrument::~KrvInstrument()
{
    // What other threads handed over runs while its modules are there; a pass asked for it
    // finds the instrument gone.
    takeHandedWork();
    {
        std::lock_guard<std::mutex> handed(handedWork_->lock);
        handedWork_->owner = nullptr;
    }
    ScopedLock lock(this);
    subscribe(false);
    clearRacks();
    // Its voices leave the process-wide count with it.
    updateCrossInstanceVoices(0);
}

void KrvInstrument::clearRacks()
{
    ScopedLock lock(this);
    soloLayer_.store(nullptr, std::memory_order_relaxed);
    soloCount_.store(0, std::memory_order_relaxed);
    modulators_.clear(true, 0);
    layers_.clear(true, 0);
    effects_.clear(true, 0);
    midiPlayers_.clear(true, 0);
}

void KrvInstrument::unlock() noexcept
{
    bool work = false;
    if (--holdDepth_ == 0) {
        holder_.store(std::thread::id(), std::memory_order_relaxed);
        // Only a thread that asked for work finds the flag set: it clears it before it lets go.
        work = std::exchange(unlockedWorkAsked_, false);
    }
    lock_.unlock();
    if (work)
        runUnlockedWork();
}

namespace {

// The main thread's pass over what other threads handed to an instrument.
class TakeHandedWork : public Poco::Runnable {
public:
    using Take = std::function<void()>;
    explicit TakeHandedWork(Take take) : take_(std::move(take)) {}
    void run() override { take_(); }

private:
    Take take_;
};

} // namespace

void KrvInstrument::runUnlocked(const void* owner, std::function<void()> work)
{
    if (!Sunfold::MainThread::isMainThread()) {
        // The list below is the main thread's: another thread (a host thread applying a host
        // value) hands the work over instead, and the main thread runs it at its next pass.
        bool ask = false;
        {
            std::lock_guard<std::mutex> handed(handedWork_->lock);
            handedWork_->work.push_back({owner, std::move(work)});
            ask = !std::exchange(handedWork_->asked, true);
        }
        if (ask) {
            std::weak_ptr<HandedWork> handed = handedWork_;
            Sunfold::GlobalEventsQueue::instance()->push(new TakeHandedWork([handed] {
                const std::shared_ptr<HandedWork> list = handed.lock();
                if (list == nullptr)
                    return;
                KrvInstrument* instrument = nullptr;
                {
                    std::lock_guard<std::mutex> lock(list->lock);
                    instrument = list->owner;
                    if (instrument == nullptr)
                        list->asked = false;
                }
                // The instrument goes on the main thread too, so it is there while this runs.
                if (instrument != nullptr)
                    instrument->takeHandedWork();
            }));
        }
        return;
    }
    if (!isHeldByThisThread()) {
        try {
            work();
        } catch (...) {
        }
        return;
    }
    unlockedWork_.push_back({owner, std::move(work)});
    unlockedWorkAsked_ = true;
}

void KrvInstrument::forgetUnlocked(const void* owner)
{
    std::erase_if(unlockedWork_, [owner](const UnlockedWork& w) { return w.owner == owner; });
    std::lock_guard<std::mutex> handed(handedWork_->lock);
    std::erase_if(handedWork_->work, [owner](const UnlockedWork& w) { return w.owner == owner; });
}

void KrvInstrument::takeHandedWork()
{
    {
        std::lock_guard<std::mutex> handed(handedWork_->lock);
        handedWork_->asked = false;
        for (UnlockedWork& w : handedWork_->work)
            unlockedWork_.push_back(std::move(w));
        handedWork_->work.clear();
    }
    if (unlockedWork_.empty())
        return;
    // As if this thread had asked for it: after its outermost unlock, or now.
    if (isHeldByThisThread())
        unlockedWorkAsked_ = true;
    else
        runUnlockedWork();
}

void KrvInstrument::releaseUnlocked(KrvPlugin* module)
{
    if (module == nullptr)
        return;
    // A module made under the same uid meanwhile keeps its own entry (entries go by identity).
    if (Sunfold::InternalPluginRegistry* registry = module->getUidRegistry())
        registry->remove(module->getUid(), module);
    runUnlocked(module, [module] {
        // Out of the instrument first (a bus leaves its list under a short lock), so that nothing
        // of the destruction takes the instrument's lock.
        module->setLayer(nullptr);
        module->setInstrument(nullptr);
        module->detachView();
        module->detachFromEvents();
        module->release();
    });
}

void KrvInstrument::runUnlockedWork() noexcept
{
    // One at a time from the list: work may ask for more, or forget what follows it.
    while (!unlockedWork_.empty()) {
        std::function<void()> work = std::move(unlockedWork_.front().work);
        unlockedWork_.erase(unlockedWork_.begin());
        try {
            work();
        } catch (...) {
        }
    }
}

void KrvInstrument::addBus(KrvPlugin* bus)
{
    ScopedLock lock(this);
    buses_.push_back(bus);
}

void KrvInstrument::removeBus(KrvPlugin* bus)
{
    ScopedLock lock(this);
    buses_.erase(std::remove(buses_.begin(), buses_.end(), bus), buses_.end());
}

PluginEvents* KrvInstrument::getEngineEvents() const
{
    return dynamic_cast<PluginEvents*>(getEvents());
}

void KrvInstrument::notifyModulesChanged(bool deferred)
{
    PluginEvents* engine = getEngineEvents();
    if (!engine)
        return;
    KrvInstrument* self = this;
    Sunfold::GlobalEventsQueue::instance()->notify(engine->modulesChanged, this, self, deferred);
}

// ---------------------------------------------------------------------------------------------
// Attach, detach, activation

void KrvInstrument::attachToEvents(Sunfold::LocalEvents* hub)
{
    ScopedLock lock(this);
    // Made here, on the main thread, before any voice or block can ask for it first.
    DefaultTempoSyncDivisionsManager::instance();
    project_ = nullptr;
    if (auto* engine = dynamic_cast<PluginEvents*>(hub))
        project_ = engine->lookupProject();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    const Sunfold::PluginDescription* description = host ? host->getPluginDescription() : nullptr;
    auto setting = [description](const char* key) { return description ? description->getBool(key, true) : true; };
    exclusiveLayerSolo_ = setting("exclusiveLayerSolo");
    dontProcessModsOnBypassedLayers_ = setting("dontProcessModsOnBypassedLayers");
    dontProcessModsOnIdleLayers_ = setting("dontProcessModsOnIdleLayers");
    dontRenderBypassedLayers_ = setting("dontRenderBypassedLayers");
    dontRenderIdleLayers_ = setting("dontRenderIdleLayers");
    // A second attach detaches first: an active instrument keeps its handlers.
    const bool resubscribe = subscribed_;
    Sunfold::InternalPlugin::attachToEvents(hub);
    if (resubscribe)
        subscribe(true);
    layers_.attachAll(hub);
    effects_.attachAll(hub);
    modulators_.attachAll(hub);
    midiPlayers_.attachAll(hub);
    setupSmoothers();
}

void KrvInstrument::detachFromEvents()
{
    ScopedLock lock(this);
    subscribe(false);
    Sunfold::InternalPlugin::detachFromEvents();
    modulators_.detachAll();
    layers_.detachAll();
    effects_.detachAll();
    midiPlayers_.detachAll();
}

void KrvInstrument::setupSmoothers()
{
    const float rate = getSampleRate();
    const float a = rate > 0.0f ? static_cast<float>(std::exp(-2.0 * std::numbers::pi / (double(rate) * kGainTime)))
                                : 0.0f;
    for (Smoother* s : {&left_, &right_}) {
        s->a = a;
        s->b = 1.0f - a;
    }
    left_.target = level_.load(std::memory_order_relaxed) * panLeft_.load(std::memory_order_relaxed);
    right_.target = level_.load(std::memory_order_relaxed) * panRight_.load(std::memory_order_relaxed);
    left_.jump();
    right_.jump();
}

bool KrvInstrument::isIdle()
{
    if (active_.load(std::memory_order_relaxed))
        return idle_.load(std::memory_order_relaxed);
    return retireFade_.load(std::memory_order_relaxed) == 0 && fadeRemaining_.load(std::memory_order_relaxed) == 0;
}

void KrvInstrument::setActive(bool on)
{
    PluginEvents* engine = getEngineEvents();
    if (!isAttached())
        return;
    // Without the instrument's lock: the instrument retired or put back may be playing, and a
    // block that found the lock taken would play nothing. The retire fade is handed to the next
    // block, which starts it under its own lock.
    if (on) {
        retireFade_.store(0, std::memory_order_relaxed);
        subscribe(true);
    } else {
        Sunfold::IHostPlugin* host = getEvents()->getHostPlugin();
        const std::int32_t n = retireFadeFrames(host ? host->getSampleRate() : getSampleRate());
        retireFade_.store(n + 1, std::memory_order_relaxed);
        fadeRemaining_.store(n, std::memory_order_relaxed);
        subscribe(false);
    }
    if (on && engine) {
        KrvInstrument* self = this;
        engine->instrumentActivated.notify(this, self);
    }
    // Released after the fade's length: a block that sees the instrument retired sees its fade.
    active_.store(on, std::memory_order_release);
}

std::int32_t KrvInstrument::retireFadeFrames(float hostRate)
{
    // A host may hand over a rate that is none (NaN, infinite, 0): the fade then takes the rate
    // every plug-in starts at, and a huge one is held to what the fade's counter can count.
    constexpr float kStartRate = 44100.0f;
    constexpr float kMostFrames = 2.0e9f;
    const float rate = std::isfinite(hostRate) && hostRate > 0.0f ? hostRate : kStartRate;
    const float frames = rate * kRetireFadeSeconds * 1000.0f * 0.001f;
    return static_cast<std::int32_t>(std::min(frames, kMostFrames));
}

void KrvInstrument::startRetireFade() noexcept
{
    if (retireFade_.load(std::memory_order_relaxed) == 0)
        return;
    const std::int32_t asked = retireFade_.exchange(0, std::memory_order_acquire);
    if (asked == 0)
        return;
    const std::int32_t n = asked - 1;
    fade_.length = n;
    fade_.current = 1.0f;
    fade_.remaining = n;
    fade_.target = 0.0f;
    fade_.step = n != 0 ? (fade_.target - fade_.current) / static_cast<float>(n) : 0.0f;
}

void KrvInstrument::subscribe(bool on)
{
    PluginEvents* engine = getEngineEvents();
    if (!engine || on == subscribed_)
        return;
    auto removed =
        Sunfold::mainThreadPriorityDelegate(this, &KrvInstrument::onModuleRemoved, PluginEvents::kRemovedPriorityInstrument);
    if (on) {
        engine->activeInstrumentLookup += Poco::delegate(this, &KrvInstrument::provideSelf);
        engine->moduleRemoved += removed;
        engine->layerSoloChanged += Sunfold::mainThreadDelegate(this, &KrvInstrument::onLayerSolo);
        engine->saveQuickSlotPreset += Poco::delegate(this, &KrvInstrument::onStoreStateEntry);
        engine->patchFormatUpgrade += Poco::delegate(this, &KrvInstrument::onPatchFormatUpgrade);
    } else {
        engine->activeInstrumentLookup -= Poco::delegate(this, &KrvInstrument::provideSelf);
        engine->moduleRemoved -= removed;
        engine->layerSoloChanged -= Sunfold::mainThreadDelegate(this, &KrvInstrument::onLayerSolo);
        engine->saveQuickSlotPreset -= Poco::delegate(this, &KrvInstrument::onStoreStateEntry);
        engine->patchFormatUpgrade -= Poco::delegate(this, &KrvInstrument::onPatchFormatUpgrade);
    }
    subscribed_ = on;
}

void KrvInstrument::provideSelf(const void*, KrvInstrument*& answer)
{
    answer = this;
}

void KrvInstrument::onModuleRemoved(const void*, const std::string& uid)
{
    removeModule(uid);
}

void KrvInstrument::onStoreStateEntry(const void*, const std::string& name)
{
    storeStateEntry(name);
}

void KrvInstrument::onPatchFormatUpgrade(const void*, const int&) {}

bool KrvInstrument::isLayerSoloed(KrvLayer* layer) const
{
    return layer->getParameter(KrvLayer::kSolo) >= 0.5f;
}

void KrvInstrument::onLayerSolo(const void*, const PluginEvents::LayerSolo& solo)
{
    // Main thread, like every change of the layer stack, so the stack cannot change meanwhile; the
    // render reads the solo state through atomics.
    KrvLayer* layer = solo.get<0>();
    const bool on = solo.get<1>();
    // A posted announcement may arrive after its layer left the instrument.
    bool member = false;
    layers_.forEach([&member, layer](KrvLayer* l) { member = member || l == layer; });
    if (!member)
        return;
    int count = soloCount_.load(std::memory_order_relaxed);
    if (exclusiveLayerSolo_) {
        KrvLayer* current = soloLayer_.load(std::memory_order_relaxed);
        if (current && current != layer) {
            // The plain store: un-soloing the other layer announces nothing of its own.
            current->Sunfold::InternalPlugin::setParameter(KrvLayer::kSolo, 0.0f);
            --count;
        }
        soloLayer_.store(on ? layer : nullptr, std::memory_order_relaxed);
    }
    count += on ? 1 : -1;
    soloCount_.store(std::max(0, count), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Parameters

// Parameters 3 to 6 are unused; "Level" shows as the plain number.
const ParameterRow KrvInstrument::kParameterRows[] = {
    {"Level", 0.5f},
    {"Pan", 0.5f, shownBy<formatBalance>},
    {"Transpose", 0.5f, shownBy<transposeText>},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 1.0f},
};
static_assert(std::size(KrvInstrument::kParameterRows) == KrvInstrument::kNumParameters);

const ParameterRow* KrvInstrument::parameterRow(int index)
{
    return rowAt(kParameterRows, kLevel, index, nullptr);
}

std::string KrvInstrument::getParameterName(int index)
{
    const ParameterRow* row = parameterRow(index);
    return row ? row->name : std::string();
}

float KrvInstrument::getParameterDefault(int index)
{
    const ParameterRow* row = parameterRow(index);
    return row ? row->defaultValue : Sunfold::InternalPlugin::getParameterDefault(index);
}

void KrvInstrument::setParameter(int index, float value)
{
    Sunfold::InternalPlugin::setParameter(index, value);
    requestRefresh();
}

void KrvInstrument::parameterChanged(int index, float value)
{
    switch (index) {
    case kLevel:
        level_.store(value, std::memory_order_relaxed);
        break;
    case kPan: {
        const float k = 1.0f / Sunfold::Dsp::fastSin5(0.5f);
        panLeft_.store(Sunfold::Dsp::fastSin5(1.0f - value) * k, std::memory_order_relaxed);
        panRight_.store(Sunfold::Dsp::fastSin5(value) * k, std::memory_order_relaxed);
        break;
    }
    case kTranspose:
        transpose_.store(static_cast<float>(transposeSteps(value)), std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

std::string KrvInstrument::getParameterDisplay(int index, float value)
{
    const ParameterRow* row = parameterRow(index);
    if (row && row->display)
        return row->display(*this, value);
    return Sunfold::InternalPlugin::getParameterDisplay(index, value);
}

int KrvInstrument::getControlPeriod()
{
    return project_ ? project_->getControlPeriod() : KrvPlugin::kDefaultControlPeriod;
}

float KrvInstrument::getInverseControlPeriod()
{
    return project_ ? project_->getInverseControlPeriod() : 1.0f / static_cast<float>(KrvPlugin::kDefaultControlPeriod);
}

void KrvInstrument::setSampleRate(float)
{
    rebuildFromPatch();
}

void KrvInstrument::setBlockSize(unsigned blockSize)
{
    {
        ScopedLock lock(this);
        scratch_.resize(static_cast<int>(std::min<unsigned>(blockSize, Sunfold::IBlockSizeBuffers::kMaxFrames)));
    }
    rebuildFromPatch();
}

unsigned KrvInstrument::moduleBlockSize() const
{
    // As a module's attach takes it.
    if (Sunfold::IHostPlugin* host = hostPlugin())
        return static_cast<unsigned>(float(host->getBlockSize()) * host->getOversamplingFactor());
    return getBlockSize();
}

std::size_t KrvInstrument::rateBoundBytes(float moduleRate)
{
    std::size_t total = 0;
    pluginsRegistry_.forEach([&](const std::string&, Sunfold::InternalPlugin* module) {
        if (module == nullptr || module == this)
            return;
        const std::size_t bytes = module->rateBoundBytes(moduleRate);
        total = bytes > SIZE_MAX - total ? SIZE_MAX : total + bytes;
    });
    return total;
}

void KrvInstrument::rebuildFromPatch()
{
    // Every module is rebuilt for the new rate or size by writing the patch and reading it back.
    if (!isAttached() || !patchRead_)
        return;
    if (!asidePatch_ && builtRate_ == getSampleRate() && builtBlockSize_ == moduleBlockSize())
        return;
    // Refused at this rate and size already, by the other event of this change: the failure was
    // handed over once, and trying again would touch as much memory again for nothing.
    if (asidePatch_ && refusedRate_ == getSampleRate() && refusedBlockSize_ == moduleBlockSize())
        return;
    // A spare's modules would take the memory of the new rate for nothing (a clavinet's strings
    // at 16 times the rate are over 100 MB): the patch it reads next is made at the rate it has.
    // The instrument being read to replace the playing one is active, and the one it replaces is
    // still rendered: both are rebuilt.
    Sunfold::IHostPlugin* host = hostPlugin();
    if (!isActive() && host != nullptr && !host->rendersInstrument(*this)) {
        dropPatch();
        return;
    }
    picojson::value patch(picojson::object_type);
    writePatch(patch);
    asidePatch_.reset();
    const bool outer = !std::exchange(rebuilding_, true);
    try {
        read(patch);
    } catch (...) {
        if (outer)
            rebuilding_ = false;
        setPatchAside(std::move(patch));
        refusedRate_ = getSampleRate();
        refusedBlockSize_ = moduleBlockSize();
        if (host != nullptr && host->keepRebuildFailure(std::current_exception()))
            return;
        throw;
    }
    if (outer)
        rebuilding_ = false;
}

// ---------------------------------------------------------------------------------------------
// Module management

template <class Rack>
typename Rack::ModuleType* KrvInstrument::addModule(Rack& rack, const std::string& typeId, const std::string& uid)
{
    typename Rack::ModuleType* module = nullptr;
    {
        // Made, with its voices and their lines, before the lock: no block reaches the module until
        // the rack holds it, and no other thread finds it by its uid until it is in place.
        Sunfold::InternalPluginRegistry::Build build(&pluginsRegistry_);
        module = rack.createModule(typeId, uid.empty() ? makeUniqueUid() : uid);
        if (!module)
            return nullptr;
        // The rack made it at level 1 when it can run there; the level is forced as the instrument
        // runs its modules (a change makes its voices again).
        if (module->getProcessingLevel() != AfterVoices)
            module->setProcessingLevel(AfterVoices);
        module->setLayer(nullptr);
        module->setInstanceName(module->getPluginName());
        ScopedLock lock(this);
        module->setInstrument(this);
        rack.add(module);
    }
    notifyModulesChanged(false);
    return module;
}

KrvEffect* KrvInstrument::addEffect(const std::string& typeId, const std::string& uid)
{
    return addModule(effects_, typeId, uid);
}

KrvModulator* KrvInstrument::addModulator(const std::string& typeId, const std::string& uid)
{
    return addModule(modulators_, typeId, uid);
}

KrvMidiPlayer* KrvInstrument::addMidiPlayer(const std::string& typeId, const std::string& uid)
{
    return addModule(midiPlayers_, typeId, uid);
}

std::string KrvInstrument::makeUniqueUid()
{
    const std::string stamp = Sunfold::timeStampNow();
    if (!pluginsRegistry_.contains(stamp))
        return stamp;
    for (int n = 2;; ++n) {
        std::string uid = stamp + "_" + std::to_string(n);
        if (!pluginsRegistry_.contains(uid))
            return uid;
    }
}

void KrvInstrument::removeModule(const std::string& uid)
{
    {
        ScopedLock lock(this);
        if (KrvLayer* layer = layers_.takeOutByUid(uid)) {
            if (isLayerSoloed(layer))
                soloCount_.store(std::max(0, soloCount_.load(std::memory_order_relaxed) - 1),
                                 std::memory_order_relaxed);
            if (soloLayer_.load(std::memory_order_relaxed) == layer)
                soloLayer_.store(nullptr, std::memory_order_relaxed);
            // The layer's modules are announced gone while nothing renders, and go before the
            // layer itself once the lock is let go.
            layer->clearRacks(true);
            releaseUnlocked(layer);
        } else if (KrvPlugin* module = effects_.takeOutByUid(uid)) {
            releaseUnlocked(module);
        } else if (KrvPlugin* modulator = modulators_.takeOutByUid(uid)) {
            releaseUnlocked(modulator);
        } else if (KrvPlugin* player = midiPlayers_.takeOutByUid(uid)) {
            releaseUnlocked(player);
        } else {
            return;
        }
    }
    notifyModulesChanged(false);
}

bool KrvInstrument::copyModuleStates(const std::vector<std::string>& uids, KrvInstrument& other)
{
    ScopedLock lock(this);
    for (const std::string& uid : uids) {
        Sunfold::InternalPlugin* target = pluginsRegistry_.find(uid);
        Sunfold::InternalPlugin* source = other.pluginsRegistry_.find(uid);
        if (!target || !source)
            continue;
        picojson::value state(picojson::object_type);
        source->write(state);
        target->read(state);
    }
    return true;
}

namespace {

// "_<digits>_...": the length of the "_<digits>_" head, else 0.
std::size_t remapHead(const std::string& text)
{
    if (text.size() < 3 || text[0] != '_')
        return 0;
    std::size_t i = 1;
    if (text[i] == '-' || text[i] == '+')
        ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits || i >= text.size() || text[i] != '_')
        return 0;
    return i + 1;
}

void remapUids(picojson::value& value, const std::string& prefix)
{
    if (value.is<picojson::array>()) {
        for (picojson::value& element : value.get<picojson::array>())
            remapUids(element, prefix);
        return;
    }
    if (!value.is<picojson::object>())
        return;
    for (auto& [key, member] : value.get<picojson::object>()) {
        if (key != "uid" && key != "mainEnv") {
            remapUids(member, prefix);
            continue;
        }
        if (!member.is<std::string>())
            continue;
        std::string& text = member.get<std::string>();
        if (text.empty() || text[0] != '_') {
            text = prefix + text;
        } else if (const std::size_t head = remapHead(text)) {
            text = prefix + text.substr(head);
        }
        // Any other text starting with "_" (including "_" and a number without a second "_")
        // stays as it is.
    }
}

} // namespace

void KrvInstrument::makeUidsUnique(picojson::value& state)
{
    ++uidCounter_;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "_%ld_", static_cast<long>(uidCounter_));
    remapUids(state, prefix);
}

} // namespace Krv
