#include "sampler/engine/SamplerEngine.h"

#include "engine/events/PluginEvents.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/plugin/ModuleMessages.h"
#include "engine/project/KrvProject.h"
#include "engine/script/ScriptHooks.h"
#include "framework/core/Immortal.h"
#include "framework/dsp/Dsp.h"
#include "framework/events/LocalEvents.h"
#include "framework/host/IHostPlugin.h"
#include "framework/platform/MessageBox.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "framework/voice/IVoiceManager.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/engine/RawSampleProvider.h"
#include "sampler/engine/SamplerModuleVoice.h"
#include "sampler/engine/SamplerVoice.h"
#include "sampler/engine/SamplerVoicePool.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/sample/SampleMetaDataRegistry.h"
#include "sampler/stream/RawDataSourcePool.h"
#include "sampler/stream/SamplePreloader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

namespace Krv::Sampler {

namespace {

const std::string kMultisample = "multisample";
const std::string kMultisampleState = "multisampleState";
const std::string kPlayAtBaseKey = "playAtBaseKey";
const std::string kSingleKeyOverride = "singleKeyOverride";
// The caption of the messages about content, as the packages' own.
const char* const kContentCaption = "Korvu Engine";

// The sampler modules alive in the process, each under a number of its own that is never used
// again, and the relay through which their auditions reach the audio thread: a queued call names
// its module by that number, so a module deleted before the call runs is not found. The relay
// holds its lock while a call plays (a try-lock of the instrument and one note-on), and the main
// thread holds it only to add, remove or look up a module. Never destroyed: a queued call that
// runs late still finds it; it holds no memory once the last module is gone, so a host that
// unloads the library leaves nothing of it behind.
class LiveEngines {
public:
    static LiveEngines& instance()
    {
        static Sunfold::Immortal<LiveEngines> live;
        return live.get();
    }

    uint64_t add(Engine* engine)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engines_.push_back({nextSerial_, engine});
        return nextSerial_++;
    }

    void remove(uint64_t serial)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engines_.erase(std::remove_if(engines_.begin(), engines_.end(), [&](const Entry& e) { return e.serial == serial; }),
                       engines_.end());
        if (engines_.empty())
            std::vector<Entry>().swap(engines_);
    }

    // Main thread.
    Engine* ownerOf(const Region* region)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : engines_)
            if (e.engine->indexOf(region))
                return e.engine;
        return nullptr;
    }

    // The call to queue for a module's audition of that value.
    Poco::AbstractDelegate<void*>* relay() { return &relay_; }
    static void* argument(uint64_t serial, uint32_t value)
    {
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>((serial << 16) | (value & 0xFFFFu)));
    }

private:
    struct Entry {
        uint64_t serial;
        Engine* engine;
    };

    // Audio thread (or wherever the queue runs the call).
    bool play(void*& argument)
    {
        const auto packed = static_cast<uint64_t>(reinterpret_cast<std::uintptr_t>(argument));
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Entry& e : engines_) {
            if (e.serial == packed >> 16) {
                e.engine->auditionNote(static_cast<uint32_t>(packed & 0xFFFFu));
                break;
            }
        }
        return true;
    }

    std::mutex mutex_;
    std::vector<Entry> engines_;
    uint64_t nextSerial_ = 1;
    Sunfold::Delegate<LiveEngines> relay_{this, &LiveEngines::play};
};

} // namespace

const KrvPluginInfo& Engine::info()
{
    return *findModuleDescriptor(kKey);
}

Engine::Engine(Sunfold::InternalPluginRegistry* registry, const std::string& uid)
    : KrvOsc(registry, uid), collectDelegate_(this, &Engine::onCollectTimer), turnDelegate_(this, &Engine::onTurnTimer)
{
    ensureStreamingResources();
    publish();
    // Last: a constructor that throws leaves no entry behind.
    liveSerial_ = LiveEngines::instance().add(this);
}

Engine::~Engine()
{
    // No queued audition reaches the module from here on, and no script its regions; a voice
    // stopped from here on ends no note of the layer.
    LiveEngines::instance().remove(liveSerial_);
    openAudition_ = 0;
    if (isAttached())
        forgetRegionObjects();
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true)) {
        if (collectScheduled_)
            timer->removeEntry(collectDelegate_);
        if (turnTimerAdded_)
            timer->removeEntry(turnDelegate_);
    }
    // The voices give their players back first; a player whose refill is still pending is given
    // back by the streaming worker, so wait (main thread, briefly) for its use of a snapshot to go.
    voiceManager_.reset();
    releaseHeads();
    if (current_) {
        current_->users.fetch_sub(1, std::memory_order_acq_rel);
        current_ = nullptr;
    }
    if (RegionSnapshot* p = published_.exchange(nullptr)) {
        p->users.fetch_sub(1, std::memory_order_acq_rel);
        retired_.push_back({p, true});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (Retired& r : retired_)
        r.drained = true;
    while (collectRetired() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Anything still in use after that belongs to a player the worker never gave back; leaving it
    // is safer than freeing storage a player may still write.
    retired_.clear();
}

const ParameterRow Engine::kParameterRows[] = {
    {"Reverse", 0.0f, shownBy<&Engine::formatOnOff>},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
    {"Unused", 0.0f},
};
static_assert(std::size(Engine::kParameterRows) == Engine::kNumParameters - Engine::kReverse);

const ParameterRow* Engine::parameterRow(int index) const
{
    return rowAt(kParameterRows, kReverse, index, KrvOsc::parameterRow(index));
}

Sunfold::IVoiceManager* Engine::createVoiceManager()
{
    const int voices = voicesToMake();
    return new Sunfold::VoiceManager<Voice>(this, 2, voices);
}

bool Engine::processReplacing(float** inputs, float** outputs, int offset, int frames)
{
    return processAdding(inputs, outputs, offset, frames);
}

void Engine::setParameter(int index, float value)
{
    KrvOsc::setParameter(index, value);
    // Off the main thread only a host parameter's change sets Reverse (a block applies it), and a
    // Reverse driven by a host parameter keeps both heads all along.
    if (index == kReverse && Sunfold::MainThread::isMainThread())
        updateTurnedHeads();
}

void Engine::handleMessage(const char* message, void* argument)
{
    KrvOsc::handleMessage(message, argument);
    if (message == kFinalizeLoadState)
        updateTurnedHeads();
}

const Sunfold::IHostPlugin* Engine::offlineHost() const noexcept
{
    Sunfold::LocalEvents* hub = getEvents();
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    return host && host->isRenderingOffline() ? host : nullptr;
}

void Engine::attachToEvents(Sunfold::LocalEvents* hub)
{
    KrvOsc::attachToEvents(hub);
    // The project is known now: heads, descriptions and packages can be resolved.
    preloadHeads();
    publish();
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(); timer && !turnTimerAdded_) {
        timer->addEntry(turnDelegate_, kTurnIntervalMs, "Sampler turned heads");
        turnTimerAdded_ = true;
    }
}

void Engine::detachFromEvents()
{
    if (isAttached()) {
        // Leaving its instance: its scripts lose the regions with the module (a move within the
        // same instance keeps both).
        if (!keepsScriptObjects())
            forgetRegionObjects();
        releaseHeads();
    }
    if (turnTimerAdded_) {
        if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance())
            timer->removeEntry(turnDelegate_);
        turnTimerAdded_ = false;
    }
    KrvOsc::detachFromEvents();
    // A snapshot without heads plays nothing.
    publish();
    collectRetired();
}

void Engine::preloadHeads()
{
    KrvProject* project = getProject();
    if (!project)
        return;
    multiSample.preloadAll(*project);
    turnedHeads_ = mayPlayTurned();
    if (turnedHeads_)
        for (Region& r : multiSample.regions)
            SamplePreloader::instance().preloadRegion(*project, r, !r.reverse);
}

void Engine::releaseHeads()
{
    KrvProject* project = getProject();
    if (!project)
        return;
    if (multiSample.preloaded && turnedHeads_)
        for (const Region& r : multiSample.regions)
            SamplePreloader::instance().releaseRegion(*project, r, !r.reverse);
    turnedHeads_ = false;
    multiSample.releaseAll(*project);
}

void Engine::holdRegionHeads(KrvProject& project, Region& region)
{
    SamplePreloader::instance().preloadRegion(project, region);
    if (turnedHeads_)
        SamplePreloader::instance().preloadRegion(project, region, !region.reverse);
}

void Engine::dropRegionHeads(KrvProject& project, const Region& region)
{
    SamplePreloader::instance().releaseRegion(project, region);
    if (turnedHeads_)
        SamplePreloader::instance().releaseRegion(project, region, !region.reverse);
}

bool Engine::mayPlayTurned()
{
    if (getParameter(kReverse) != 0.0f)
        return true;
    // A host parameter that drives Reverse can turn the next note with no look of the main
    // thread in between: the block that applies the change starts the note.
    if (KrvProject* project = getProject()) {
        const KrvProject::Parameters& map = project->getParameters();
        for (int i = 0; i < map.getNumParameters(); ++i)
            for (const KrvProject::Parameters::ParameterTarget& t : map.getDefinition(i)->targets)
                if (t.link < 0 && t.index == kReverse && t.module == getUid())
                    return true;
    }
    auto* hub = dynamic_cast<PluginEvents*>(getEvents());
    if (!hub)
        return false;
    PluginEvents::LinkCollection request(getUid(), kReverse, std::vector<Sunfold::ModulationLinkModel>());
    hub->collectLinks.notify(this, request);
    return !request.get<2>().empty();
}

void Engine::updateTurnedHeads()
{
    KrvProject* project = getProject();
    if (!isAttached() || !project || !multiSample.preloaded)
        return;
    const bool wanted = mayPlayTurned();
    if (wanted == turnedHeads_)
        return;
    SamplePreloader& preloader = SamplePreloader::instance();
    for (Region& r : multiSample.regions) {
        if (wanted)
            preloader.preloadRegion(*project, r, !r.reverse);
        else
            preloader.releaseRegion(*project, r, !r.reverse);
    }
    turnedHeads_ = wanted;
    publish();
}

bool Engine::onTurnTimer(void*&)
{
    updateTurnedHeads();
    return true;
}

// ---------------------------------------------------------------------------------------------
// State

void Engine::saveState(picojson::value& state)
{
    KrvOsc::saveState(state);
    picojson::object& o = state.get<picojson::object>();
    o[kMultisample] = picojson::value(getMultiSampleReference());
    // A name that did not load is saved alone: the regions that play meanwhile are not its own.
    bool modified = embedded_ && !unresolved_;
    for (const Region& r : multiSample.regions)
        modified = modified || (r.modified && !unresolved_);
    if (modified) {
        picojson::value embedded(picojson::object_type);
        multiSample.write(embedded);
        o[kMultisampleState] = embedded;
    }
    o[kPlayAtBaseKey] = picojson::value(playAtBaseKey_);
    o[kSingleKeyOverride] = picojson::value(static_cast<std::int32_t>(singleKeyOverride.value));
}

bool Engine::loadState(const picojson::value& state, bool fullRead)
{
    // A state read may replace the regions: their script objects go in any case.
    forgetRegionObjects();
    const bool result = KrvOsc::loadState(state, fullRead);
    if (!state.is<picojson::object>())
        return result;
    const picojson::value& baseKey = state.get(kPlayAtBaseKey);
    playAtBaseKey_ = baseKey.is<bool>() && baseKey.get<bool>();
    const picojson::value& override = state.get(kSingleKeyOverride);
    singleKeyOverride.value = override.is<std::int32_t>() ? override.get<std::int32_t>() : -1;
    const picojson::value& name = state.get(kMultisample);
    if (state.contains(kMultisampleState)) {
        if (readMultiSample(state.get(kMultisampleState))) {
            embedded_ = true;
            // Saved again under the name the state gives it, which names its package; the
            // regions' own "name" may not.
            if (name.is<std::string>() && !name.get<std::string>().empty())
                reference_ = name.get<std::string>();
            tellPackageMissing();
        }
    } else if (name.is<std::string>() && !name.get<std::string>().empty()) {
        // A multisample that is not there (its package not installed or damaged, or without it)
        // plays nothing new, but the state's name is kept and saved: the project plays it again
        // once the package is there.
        const std::string& reference = name.get<std::string>();
        const KrvExpansion* content = nullptr;
        bool damaged = false;
        if (!loadReference(reference, content, damaged)) {
            reference_ = reference;
            unresolved_ = true;
            // A damaged file was named by its package already.
            if (!damaged)
                tellMissing(reference, content);
        }
    }
    updateTurnedHeads();
    publish();
    return result;
}

// ---------------------------------------------------------------------------------------------
// Main thread: the multisample

namespace {

// The package id a content path names ("<xxxx>/..."), or "" for the first package's paths.
std::string packageIdOf(const std::string& path)
{
    return path.size() > 1 && path[0] == '<' ? path.substr(1, 4) : std::string();
}

} // namespace

bool Engine::loadMultiSample(const KrvExpansion* content, const std::string& name, bool* damaged)
{
    // Loaded into a copy: a missing or unreadable file keeps the regions and their heads.
    MultiSample loaded = multiSample;
    loaded.preloaded = false;
    if (!loaded.load(content, name, damaged)) {
        multiSample.name = loaded.name; // a file whose regions fail to read still names it
        return false;
    }
    forgetRegionObjects();
    releaseHeads();
    multiSample = std::move(loaded);
    embedded_ = false;
    reference_ = name;
    unresolved_ = false;
    ++serial_;
    SampleMetaDataRegistry::instance().reportMissingAgain();
    preloadHeads();
    publish();
    return true;
}

bool Engine::readMultiSample(const picojson::value& value)
{
    MultiSample read;
    read.name = multiSample.name;
    if (!read.read(value)) {
        multiSample.name = read.name; // a read that fails at its regions keeps the new name
        return false;
    }
    forgetRegionObjects();
    releaseHeads();
    multiSample = std::move(read);
    reference_.clear();
    unresolved_ = false;
    ++serial_;
    SampleMetaDataRegistry::instance().reportMissingAgain();
    preloadHeads();
    publish();
    return true;
}

bool Engine::loadMultiSampleByName(const std::string& name)
{
    const KrvExpansion* content = nullptr;
    bool damaged = false;
    if (loadReference(name, content, damaged))
        return true;
    // A script's name that does not load changes nothing, but the user hears it once per name (a
    // damaged file from its package), as a state's.
    if (!damaged)
        tellMissing(name, content, packageIdOf(name), false);
    return false;
}

bool Engine::loadReference(const std::string& reference, const KrvExpansion*& content, bool& damaged)
{
    KrvProject* project = getProject();
    if (!project)
        return false;
    std::string path = reference;
    content = project->getContentForPath(path);
    if (!content || !loadMultiSample(content, path, &damaged))
        return false;
    // Saved as it was named: the file's own "name" may not find it again (a package's multisample
    // "Kit" would be looked for in the product's content).
    reference_ = reference;
    return true;
}

const std::string& Engine::getMultiSampleReference() const
{
    return reference_.empty() ? multiSample.name : reference_;
}

void Engine::tellPackageMissing()
{
    KrvProject* project = getProject();
    if (!project)
        return;
    // Regions read whole from a state play silent where their package is not there: the user
    // hears nothing, so is told which package the project needs.
    std::vector<std::string> ids{packageIdOf(getMultiSampleReference())};
    for (const Region& r : multiSample.regions)
        ids.push_back(packageIdOf(r.samplePath));
    for (const std::string& id : ids) {
        if (!id.empty() && project->findContent(id) == nullptr) {
            tellMissing(getMultiSampleReference(), nullptr, id, true);
            return;
        }
    }
}

void Engine::tellMissing(const std::string& reference, const KrvExpansion* content)
{
    tellMissing(reference, content, packageIdOf(reference), true);
}

void Engine::tellMissing(const std::string& reference, const KrvExpansion* content, const std::string& packageId,
                         bool kept)
{
    KrvProject* project = getProject();
    if (!project || !project->firstNotice("multisample " + reference))
        return;
    std::string why;
    if (!content) {
        why = !packageId.empty()
                  ? "no content package " + packageId + " is loaded (it is not installed, or it is damaged)"
                  : "no content package is loaded";
    } else {
        std::string inPackage = reference;
        project->getContentForPath(inPackage);
        const auto file = MultiSample::filePath(inPackage);
        why = file ? "the content package " + content->getPath() + " holds no " + *file
                   : "its name leads out of its content package";
    }
    Sunfold::messageBox(kContentCaption,
                        "The multisample " + reference + " is missing: " + why +
                            (kept ? ". The project keeps the name, and plays the multisample once its package holds it."
                                  : ". The sampler plays on what it played."),
                        true);
}

void Engine::regionsEdited()
{
    if (!unresolved_)
        return;
    unresolved_ = false;
    reference_.clear();
}

const Region* Engine::getRegion(std::size_t index) const
{
    return index < multiSample.regions.size() ? &multiSample.regions[index] : nullptr;
}

Region* Engine::getRegion(std::size_t index)
{
    return index < multiSample.regions.size() ? &multiSample.regions[index] : nullptr;
}

std::optional<std::size_t> Engine::indexOf(const Region* region) const
{
    const std::vector<Region>& regions = multiSample.regions;
    if (!region || regions.empty())
        return std::nullopt;
    const std::less<const Region*> before;
    if (before(region, regions.data()) || !before(region, regions.data() + regions.size()))
        return std::nullopt;
    return static_cast<std::size_t>(region - regions.data());
}

Engine* Engine::ownerOf(const Region* region)
{
    return LiveEngines::instance().ownerOf(region);
}

void Engine::forgetRegionObjects()
{
    IScriptBinding* script = getScriptBinding();
    if (!script)
        return;
    for (Region& r : multiSample.regions)
        script->invalidateObject(&r);
}

bool Engine::getRegionBounds(std::size_t index, uint32_t& start, uint32_t& end) const
{
    const Region* r = getRegion(index);
    const SampleMetaData* d = r ? getSampleMetaData(r->samplePath) : nullptr;
    if (!d)
        return false;
    r->getSampleBounds(*d, start, end);
    return true;
}

const SampleMetaData* Engine::getSampleMetaData(const std::string& samplePath) const
{
    KrvProject* project = getProject();
    if (!project)
        return nullptr;
    std::string path = samplePath;
    const KrvExpansion* content = project->getContentForPath(path);
    if (!content)
        return nullptr;
    Region probe;
    probe.samplePath = path;
    const auto descriptionPath = probe.getSampleDescriptionPath();
    if (!descriptionPath)
        return nullptr;
    // The registry answers a missing description with its shared default: none here.
    const SampleMetaData* d = SampleMetaDataRegistry::instance().get(content, *descriptionPath);
    return d == &SampleMetaDataRegistry::instance().missing() ? nullptr : d;
}

Region& Engine::addRegion(const Region& region)
{
    // The list may move: scripts lose the regions they hold.
    forgetRegionObjects();
    regionsEdited();
    multiSample.regions.push_back(region);
    multiSample.updateNoteOffRegions();
    KrvProject* project = getProject();
    if (project && multiSample.preloaded)
        holdRegionHeads(*project, multiSample.regions.back());
    publish();
    return multiSample.regions.back();
}

template <class Edit>
void Engine::editRegion(std::size_t index, Edit&& edit)
{
    Region& r = multiSample.regions[index];
    KrvProject* project = getProject();
    const bool preloaded = project && multiSample.preloaded;
    // The head is keyed by the region's sample and start: released as it was, read as it is.
    if (preloaded)
        dropRegionHeads(*project, r);
    edit(r);
    r.modified = true;
    regionsEdited();
    if (preloaded)
        holdRegionHeads(*project, r);
    publish();
}

bool Engine::setRegionSamplePath(std::size_t index, const std::string& path)
{
    if (index >= multiSample.regions.size())
        return false;
    // A path that would leave its package is refused ("" is a region without a sample).
    if (!path.empty()) {
        std::string inPackage = path;
        if (KrvProject* project = getProject())
            project->getContentForPath(inPackage);
        if (!ContentPath::normalize(inPackage))
            return false;
    }
    editRegion(index, [&](Region& r) { r.samplePath = path; });
    return true;
}

void Engine::setRegionReverse(std::size_t index, bool reverse)
{
    if (index < multiSample.regions.size())
        editRegion(index, [&](Region& r) { r.reverse = reverse; });
}

bool Engine::audition(std::size_t index)
{
    const Region* region = getRegion(index);
    const SampleMetaData* d = region ? getSampleMetaData(region->samplePath) : nullptr;
    if (!d || d->rootKey > 127)
        return false;
    editRegion(index, [](Region& r) {
        r.loopIndex = -1;
        r.transpose = 0;
        r.fineTune = 0;
        r.sampleStart = 0;
        r.sampleEnd = 0;
    });
    const uint32_t value = d->rootKey * 256u;
    if (Sunfold::LocalEvents* hub = getEvents())
        hub->runOnAudioThread(LiveEngines::instance().relay(), this, LiveEngines::argument(liveSerial_, value));
    return true;
}

void Engine::setRegionBounds(std::size_t index, bool end, int32_t frame)
{
    if (index >= multiSample.regions.size())
        return;
    Region& r = multiSample.regions[index];
    KrvProject* project = getProject();
    const bool preloaded = project && multiSample.preloaded;
    if (preloaded)
        dropRegionHeads(*project, r);
    const SampleMetaData* d = getSampleMetaData(r.samplePath);
    if (d && d->sliced) {
        const int32_t slice = d->snapToNearestSlice(frame);
        (end ? r.sliceEnd : r.sliceStart) = slice;
    } else {
        (end ? r.sampleEnd : r.sampleStart) = frame;
    }
    r.modified = true;
    regionsEdited();
    if (preloaded)
        holdRegionHeads(*project, r);
    publish();
}

void Engine::setPlayAtBaseKey(bool on)
{
    playAtBaseKey_ = on;
    publish();
}

void Engine::setSingleKeyOverride(int32_t key)
{
    singleKeyOverride.value = key;
    publish();
}

uint32_t Engine::getPlayPosition(std::size_t region) const
{
    const RegionSnapshot* s = published_.load(std::memory_order_acquire);
    if (!s || region >= s->regionCount())
        return 0;
    return s->region(static_cast<uint32_t>(region)).playPosition.load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Main thread: snapshots

void Engine::sayCannotOpen(const std::string& samplePath)
{
    // Once per sample and load: the regions are published again at every edit and attach.
    if (cannotOpenSerial_ != serial_) {
        cannotOpenSerial_ = serial_;
        cannotOpenSaid_.clear();
    }
    if (cannotOpenSaid_.insert(samplePath).second)
        std::fprintf(
            stderr, "*** SamplerPlugin Engine::triggerRegion - can't open sample file: %s\n", samplePath.c_str());
}

void Engine::resolveRegions(RegionSnapshot& snapshot)
{
    KrvProject* project = getProject();
    for (uint32_t i = 0; i < snapshot.regionCount(); ++i) {
        SnapshotRegion& s = snapshot.region(i);
        if (!project || s.region.samplePath.empty())
            continue;
        std::string path = s.region.samplePath;
        const KrvExpansion* content = project->getContentForPath(path);
        Region probe;
        probe.samplePath = path;
        const auto descriptionPath = probe.getSampleDescriptionPath();
        if (!content || !descriptionPath) {
            sayCannotOpen(s.region.samplePath);
            continue;
        }
        const SampleMetaData* d = SampleMetaDataRegistry::instance().get(content, *descriptionPath);
        if (!d || d == &SampleMetaDataRegistry::instance().missing()) {
            sayCannotOpen(s.region.samplePath);
            continue;
        }
        s.metaData = d;
        s.content = content;
        s.head = SamplePreloader::instance().findHead(*project, s.region);
        if (turnedHeads_)
            s.turnedHead = SamplePreloader::instance().findHead(*project, s.region, !s.region.reverse);
    }
}

void Engine::publish()
{
    auto* snapshot = new RegionSnapshot(multiSample, singleKeyOverride.value, playAtBaseKey_, serial_);
    if (isAttached())
        resolveRegions(*snapshot);
    // The module's own use, dropped when the snapshot is retired.
    snapshot->users.store(1, std::memory_order_relaxed);
    hasNoteOffRegions_.store(snapshot->hasNoteOffRegions, std::memory_order_relaxed);
    retired_.reserve(retired_.size() + 1);
    RegionSnapshot* previous = published_.exchange(snapshot, std::memory_order_seq_cst);
    if (previous) {
        previous->users.fetch_sub(1, std::memory_order_acq_rel);
        const bool drained = adoptionsInProgress_.load(std::memory_order_seq_cst) == 0;
        retired_.push_back({previous, drained});
    }
    if (collectRetired() != 0)
        scheduleCollect();
}

void Engine::scheduleCollect()
{
    if (collectScheduled_)
        return;
    if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance()) {
        collectScheduled_ = true;
        timer->addEntry(collectDelegate_, kCollectIntervalMs, "Sampler retired snapshots");
    }
}

std::size_t Engine::collectRetired()
{
    const bool idle = adoptionsInProgress_.load(std::memory_order_seq_cst) == 0;
    auto keep = retired_.begin();
    for (auto it = retired_.begin(); it != retired_.end(); ++it) {
        if (idle)
            it->drained = true;
        if (it->drained && it->snapshot->users.load(std::memory_order_acquire) == 0) {
            delete it->snapshot; // heads released here, on the main thread
            continue;
        }
        *keep++ = *it;
    }
    retired_.erase(keep, retired_.end());
    return retired_.size();
}

bool Engine::onCollectTimer(void*&)
{
    const bool more = collectRetired() != 0;
    collectScheduled_ = more;
    return more;
}

// ---------------------------------------------------------------------------------------------
// Audio thread

RegionSnapshot* Engine::currentSnapshot() noexcept
{
    RegionSnapshot* published = published_.load(std::memory_order_acquire);
    if (published == current_)
        return current_;
    adoptionsInProgress_.fetch_add(1, std::memory_order_seq_cst);
    published = published_.load(std::memory_order_seq_cst);
    if (published)
        published->users.fetch_add(1, std::memory_order_acq_rel);
    adoptionsInProgress_.fetch_sub(1, std::memory_order_seq_cst);
    if (published && current_ && published->serial == current_->serial) {
        published->carryTrackerFrom(*current_);
    } else if (published) {
        published->tracker().clear();
        pingPongForward = true;
    }
    if (current_)
        current_->users.fetch_sub(1, std::memory_order_acq_rel);
    current_ = published;
    return current_;
}

void Engine::auditionNote(uint32_t value) noexcept
{
    const auto key = static_cast<std::uint8_t>((value >> 8) & 0xFFu);
    KrvInstrument* instrument = getInstrument();
    if (key > 127 || !isAttached())
        return;
    // The layer is played as the instrument's block plays it: only while no structural change
    // holds the instrument.
    if (instrument && !instrument->tryLock()) {
        skippedAuditions_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (KrvLayer* layer = getLayer()) {
        try {
            endOpenAudition(*layer);
            if (++lastAudition_ == 0)
                ++lastAudition_;
            openAudition_ = lastAudition_;
            auditionKey_ = key;
            startingAudition_ = openAudition_;
            layer->startAudition(key, 127);
            // No voice of the module plays it (none free, the module bypassed): it ends at once.
            if (takeStartingAudition() != 0)
                endOpenAudition(*layer);
        } catch (...) {
            startingAudition_ = 0;
            skippedAuditions_.fetch_add(1, std::memory_order_relaxed);
        }
        layer->setProducingSound(true);
    }
    if (instrument)
        instrument->unlock();
}

void Engine::endOpenAudition(KrvLayer& layer)
{
    if (openAudition_ == 0)
        return;
    openAudition_ = 0;
    layer.endAudition(auditionKey_);
}

void Engine::auditionEnded(std::uint32_t audition) noexcept
{
    if (audition == 0 || audition != openAudition_)
        return;
    openAudition_ = 0;
    // From inside the layer's walk over its voices: the end follows the piece.
    if (KrvLayer* layer = getLayer())
        layer->endAuditionAfterPiece(auditionKey_);
}

// ---------------------------------------------------------------------------------------------
// Display

Sunfold::SampleProvider* Engine::getWaveformProvider(int, int, int)
{
    KrvProject* project = getProject();
    if (!project || multiSample.regions.empty())
        return nullptr;
    // The first region's sample, found as a note finds it: "<ID>/..." in that package, any other
    // path in the product's content. A package that is not installed shows nothing.
    std::string path = multiSample.regions.front().samplePath;
    const KrvExpansion* content = project->getContentForPath(path);
    Region probe;
    probe.samplePath = path;
    const auto descriptionPath = probe.getSampleDescriptionPath();
    if (!content || !descriptionPath)
        return nullptr;
    auto* provider = new RawSampleProvider();
    provider->load(content, *descriptionPath);
    return provider;
}

std::string Engine::getWaveformName(int)
{
    if (multiSample.regions.empty())
        return {};
    const std::string& path = multiSample.regions.front().samplePath;
    const std::size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

} // namespace Krv::Sampler

namespace Krv::Sampler {

void Engine::ensureStreamingResources()
{
    // The player pool makes the source pool first, which makes the worker first.
    SamplerVoicePool::instance();
}

double Engine::rootFrequency(const SampleMetaData& d, const Region& r)
{
    const double key = static_cast<double>(d.rootKey) + d.tuning / 100.0 + r.transpose + r.fineTune / 100.0;
    return 440.0 * std::exp2((key - 69.0) / 12.0);
}

void Engine::regionGains(const SampleMetaData& d, const Region& r, float crossfade, float& left, float& right)
{
    // A normalised sample without a positive peak plays unnormalised (its gain would be infinite).
    float g;
    if (d.normalize && d.peak > 0.0f)
        g = crossfade / d.peak * std::pow(10.0f, static_cast<float>(r.gain) / 20.0f);
    else
        g = std::pow(10.0f, static_cast<float>(d.level + r.gain) / 20.0f) * crossfade;
    const float p = static_cast<float>(r.pan) / 100.0f;
    left = std::max(0.0f, Sunfold::Dsp::fastSin5(1.0f - p) * g);
    right = std::max(0.0f, Sunfold::Dsp::fastSin5(p) * g);
}

void Engine::selectRegions(Voice& voice, int32_t kind) noexcept
{
    int32_t velocity = voice.velocity;
    if (kind == 0) {
        // An audition's note leaves the player's velocity of the key to the player's release.
        if (voice.channel != KrvLayer::kAuditionChannel)
            setLastVelocity(voice.note, voice.velocity);
    } else if (!voice.startedByNoteOn()) {
        velocity = lastVelocity(voice.note);
    }
    const ChosenRegion* chosen = nullptr;
    const uint32_t n = chooseRegions(voice.note, velocity, kind, chosen);
    RegionSnapshot* s = current_;
    const int firstNew = voice.playerCount();
    for (uint32_t i = 0; i < n; ++i)
        triggerRegion(voice, *s, chosen[i].region, chosen[i].gain);
    for (int p = firstNew; p < voice.playerCount(); ++p)
        startPlayer(voice, *voice.player(p), firstNew);
}

void Engine::startPlayer(Voice& voice, SamplerVoice& player, int firstNew) noexcept
{
    if (const int32_t group = player.chokeGroup(); group != 0) {
        // The players already sounding in the group fade out; those this note adds now do not
        // choke each other.
        Sunfold::IVoiceManager* manager = getVoiceManager();
        const int active = manager ? manager->getActiveCount() : 0;
        for (int i = 0; i < active; ++i) {
            auto* other = static_cast<Voice*>(manager->getActiveVoice(i));
            const int limit = other == &voice ? firstNew : other->playerCount();
            for (int k = 0; k < limit; ++k)
                if (other->player(k)->chokeGroup() == group)
                    other->player(k)->choke();
        }
    }
    const RegionSnapshot* s = current_;
    double frequency = player.rootFrequency();
    if (!s || !s->playAtBaseKey)
        frequency = 440.0 * std::exp2((static_cast<double>(voice.getKeyTrackValue(voice.note)) - 69.0) / 12.0);
    float inverseTempo = 1.0f / 120.0f;
    if (Sunfold::LocalEvents* hub = getEvents())
        if (Sunfold::IHostPlugin* host = hub->getHostPlugin())
            if (const float r = host->getInverseTempo(); r > 0.0f)
                inverseTempo = r;
    player.start(static_cast<int32_t>(getSampleRate()), frequency, voice.pitchRatio, voice.glideRatio(),
                 voice.layerPitchRatio(), voice.pitchShiftRatio, inverseTempo);
}

uint32_t Engine::chooseRegions(int32_t key, int32_t velocity, int32_t kind, const ChosenRegion*& chosen) noexcept
{
    RegionSnapshot* s = currentSnapshot();
    chosen = nullptr;
    if (!s)
        return 0;
    const int32_t override = s->singleKeyOverride;
    if (override >= 0 && override <= 127)
        key = override;
    ChosenRegion* out = s->chosenScratch();
    chosen = out;
    return s->select(key, velocity, kind, pingPongForward, out);
}

bool Engine::triggerRegion(Voice& voice, RegionSnapshot& snapshot, uint32_t index, float crossfade) noexcept
{
    SnapshotRegion& r = snapshot.region(index);
    SamplerVoicePool* players = SamplerVoicePool::existing();
    RawDataSourcePool* sources = RawDataSourcePool::existing();
    // A region whose sample is missing has no head; a full note or empty pools skip it too.
    if (!r.metaData || !r.head || voice.playerCount() >= Voice::kMaxPlayers || !players || !sources) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // In real time a region beyond the pools is skipped. Offline it waits for a player or source
    // the worker hands back, or for the main thread's top-up, so that a bounce plays every region,
    // the same every time.
    const Sunfold::IHostPlugin* host = offlineHost();
    const auto mayWait = [host] { return host->blockMayWait(); };
    SamplerVoice* player = host ? players->take(playerWait_, mayWait) : players->take();
    if (!player) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    RawDataSource* source = host ? sources->take(sourceWait_, mayWait) : sources->take();
    if (!source) {
        players->giveBack(player);
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    source->assign(r.content, r.metaData);
    const bool turned = voice.getModulatedValue(kReverse) > 0.5f;
    SamplePreloader::setUpSource(*source, *r.metaData, r.region, r.region.reverse != turned);
    float left = 0.0f;
    float right = 0.0f;
    regionGains(*r.metaData, r.region, crossfade, left, right);
    const SamplePreloader::Head& head = turned ? r.turnedHead : r.head;
    player->assign(&snapshot, index, source, head.get(), rootFrequency(*r.metaData, r.region), left, right,
                   r.region.chokeGroup);
    voice.addPlayer(player);
    return true;
}

} // namespace Krv::Sampler
