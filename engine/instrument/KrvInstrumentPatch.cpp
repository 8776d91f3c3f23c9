// The patch writer and reader of the instrument, preset loading by name, quick slots and user
// presets. Everything here runs on the main thread.
//
// The patch (a ".krvp" preset, a chunk, a quick slot) is one JSON object:
// - The instrument: "path": "@KrvInstrument", "uid" (a text; without it the patch is refused),
//   "parameters" [Level, Pan, Transpose, four unused], "templateVersion", "patchFormatVersion",
//   "pitchBendRangeUp"/"pitchBendRangeDown" (or one "pitchBendRange"), "stash", "tags",
//   "comments", then its modules: "mods" and "midiPlayers" (arrays), "fxs" and "layers". A patch
//   of only "internalPresetPath" ("<expansion id>/name.krvp") loads that preset instead.
// - "fxs", of the instrument, a layer, an FX group or a bus, is written {"a": [...]}; a bare array
//   of effect states reads the same. "oscs", "mods", "midiPlayers" and "layers" are bare arrays.
// - A layer: "path": "@KrvLayer", "uid", "parameters", "oscs", "fxs", "mods", "midiPlayers",
//   "mainEnv" (the uid of its envelope), "pluginSettings" ("polyphony", "levelDezipperTimeMs", ...).
// - A module: "path" (its type id, the descriptor table's key), "uid", "parameters",
//   "processingLevel" (0 per voice, 1 after the layer's voices, 2 after the layer's level),
//   "pluginSettings" (its settings, when it has any), "instanceName", "bypassed" (true bypasses it).
// - "parameters" are normalised (0..1; held there) in index order: 0 "Bypass" (1 is on, the module
//   sounds; below 0.5 it is bypassed), 1 "Tempo sync", 2 unused; then the kind's own (an effect's
//   3 "Dry/Wet", 4 unused; a layer's 3 Level, 4 Pan, ...), then the module's table from there (an
//   effect's from 5). "-" is the parameter's default; other values that are not numbers, and
//   values not given, leave the parameter as the module was made.
#include "engine/instrument/KrvInstrument.h"

#include "engine/events/PluginEvents.h"
#include "engine/plugin/ModuleMessages.h"
#include "engine/project/KrvProject.h"
#include "framework/config/Configuration.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/platform/MessageBox.h"
#include "framework/pool/MemoryHeadroom.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/PhysicalFileSystem.h"

#include <algorithm>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>

namespace Krv {

namespace {

// Raises the base hub's loading flag with true now and with false when it goes.
class LoadingFlag {
public:
    LoadingFlag(Sunfold::LocalEvents* hub, const void* sender) : hub_(hub), sender_(sender)
    {
        if (hub_)
            hub_->patchLoading.notify(sender_, true);
    }
    ~LoadingFlag()
    {
        if (hub_)
            hub_->patchLoading.notify(sender_, false);
    }
    LoadingFlag(const LoadingFlag&) = delete;
    LoadingFlag& operator=(const LoadingFlag&) = delete;

private:
    Sunfold::LocalEvents* hub_;
    const void* sender_;
};

// Keeps the layer-announcement and modules-changed events quiet for a scope: listeners hear one
// announcement after a whole patch, not one per module.
class QuietModuleEvents {
public:
    explicit QuietModuleEvents(PluginEvents* engine) : engine_(engine)
    {
        if (engine_) {
            engine_->layerAnnounced.disable();
            engine_->modulesChanged.disable();
        }
    }
    ~QuietModuleEvents() { enable(); }
    void enable()
    {
        if (engine_) {
            engine_->layerAnnounced.enable();
            engine_->modulesChanged.enable();
        }
        engine_ = nullptr;
    }
    QuietModuleEvents(const QuietModuleEvents&) = delete;
    QuietModuleEvents& operator=(const QuietModuleEvents&) = delete;

private:
    PluginEvents* engine_;
};

// Whether the file name's extension (after its last ".") is `extension`, compared exactly.
bool hasExtension(const std::string& path, const std::string& extension)
{
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           path.compare(dot + 1, std::string::npos, extension) == 0;
}

const picojson::value& member(const picojson::value& v, const char* key)
{
    return v.get(key);
}

std::string textOr(const picojson::value& v, const std::string& fallback)
{
    return v.is<std::string>() ? v.get<std::string>() : fallback;
}

} // namespace

std::string KrvInstrument::cleanPresetName(const std::string& name)
{
    std::string clean;
    clean.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '\0':
            break;
        default:
            clean += c;
        }
    }
    return clean;
}

bool KrvInstrument::isQuickSlotName(const std::string& name)
{
    return !name.empty() && name.find_first_of("\r\n=:") == std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Writer

void KrvInstrument::write(picojson::value& v)
{
    LoadingFlag flag(getEvents(), this);
    writePatch(v);
}

void KrvInstrument::writePatch(picojson::value& v)
{
    if (!patchRead_)
        return;
    if (asidePatch_) {
        v = *asidePatch_;
        return;
    }
    Sunfold::InternalPlugin::write(v);
    picojson::object& o = v.get<picojson::object>();
    const Sunfold::PluginDescription* description = nullptr;
    if (Sunfold::LocalEvents* hub = getEvents())
        if (Sunfold::IHostPlugin* host = hub->getHostPlugin())
            description = host->getPluginDescription();
    o["pluginVersion"] = picojson::value(description ? description->getVendorVersion() : 1);
    o["patchFormatVersion"] = picojson::value(description ? description->getPatchFormatVersion() : 1);
    o["pitchBendRangeUp"] = picojson::value(getPitchBendRangeUp());
    o["pitchBendRangeDown"] = picojson::value(getPitchBendRangeDown());
    o["stash"] = picojson::value(stash_);
    picojson::value layers;
    layers_.write(layers);
    o["layers"] = std::move(layers);
    picojson::value effects;
    effects_.write(effects);
    o["fxs"] = std::move(effects);
    picojson::value modulators;
    modulators_.write(modulators);
    o["mods"] = std::move(modulators);
    picojson::value players;
    midiPlayers_.write(players);
    o["midiPlayers"] = std::move(players);
    picojson::array tags;
    for (const std::string& tag : tags_)
        tags.emplace_back(tag);
    o["tags"] = picojson::value(std::move(tags));
    if (!comments_.empty())
        o["comments"] = picojson::value(comments_);
    o["templateVersion"] = picojson::value(templateVersion_);
}

// ---------------------------------------------------------------------------------------------
// Reader

bool KrvInstrument::isTemplateVersionCompatible(const std::string& version)
{
    Sunfold::IHostPlugin* host = getEvents() ? getEvents()->getHostPlugin() : nullptr;
    const Sunfold::PluginDescription* description = host ? host->getPluginDescription() : nullptr;
    if (!description)
        return true;
    const picojson::value& list = description->getValue("compatibleTemplateVersions");
    if (!list.is<picojson::array>())
        return true;
    for (const picojson::value& element : list.get<picojson::array>())
        if (element.is<std::string>() && element.get<std::string>() == version)
            return true;
    return false;
}

std::string KrvInstrument::whyNotRead(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return "there is not enough memory for it";
    } catch (const std::exception& e) {
        return std::string("it could not be read (") + e.what() + ")";
    } catch (...) {
        return "it could not be read";
    }
}

bool KrvInstrument::read(const picojson::value& v)
{
    readRefusal_.clear();
    if (v.contains("internalPresetPath")) {
        std::string path = textOr(member(v, "internalPresetPath"), "");
        if (path.empty()) {
            readRefusal_ = "it refers to no preset";
            return false;
        }
        KrvExpansion* content = project_ ? project_->getContentForPath(path) : nullptr;
        if (content == nullptr) {
            readRefusal_ = "the package of the preset it refers to is not installed";
            return false;
        }
        if (loadPreset(path, content, false))
            return true;
        readRefusal_ = presetRefusal_;
        return false;
    }
    // Everything is checked before anything changes: a refused value leaves the patch as it was.
    readRefusal_ = refusalOf(v);
    if (!readRefusal_.empty())
        return false;
    // Module parameters and the racks' hub exist only once the instrument is attached.
    if (!isAttached())
        return false;
    Sunfold::LocalEvents* hub = getEvents();
    LoadingFlag flag(hub, this);
    const std::string templateVersion = textOr(member(v, "templateVersion"), "0");
    if (!isTemplateVersionCompatible(templateVersion)) {
        Sunfold::messageBox("Error", "This preset is not compatible with this plugin version", true);
        return false;
    }
    // A rebuild keeps its own patch when its read fails (rebuildFromPatch).
    if (rebuilding_)
        return readPatch(v, templateVersion);
    // What a read throws half-way (its memory refused: std::bad_alloc, as a state of long delay
    // lines meets where memory is short; or anything else) is a refusal: the old patch goes before
    // the new one is made, so it is written first, to be read back.
    std::optional<picojson::value> previous;
    if (patchRead_) {
        previous.emplace(picojson::object_type);
        writePatch(*previous);
    }
    try {
        return readPatch(v, templateVersion);
    } catch (...) {
        readRefusal_ = whyNotRead(std::current_exception());
    }
    restorePatch(std::move(previous));
    return false;
}

bool KrvInstrument::readPatch(const picojson::value& v, const std::string& templateVersion)
{
    templateVersion_ = templateVersion;
    Sunfold::LocalEvents* hub = getEvents();
    PluginEvents* engine = getEngineEvents();
    QuietModuleEvents quiet(engine);
    // A rebuild reads the same patch again: the scripts hear of it once the rebuild has ended.
    void* notice = rebuilding_ ? PluginEvents::rebuildNotice() : nullptr;
    if (engine)
        engine->presetChanged.notify(this, notice);
    Sunfold::IHostPlugin* host = hub ? hub->getHostPlugin() : nullptr;
    const Sunfold::PluginDescription* description = host ? host->getPluginDescription() : nullptr;
    bool result;
    {
        ScopedLock lock(this);
        clearForPatch();
        stash_ = textOr(member(v, "stash"), "");
        readModules(v);
        result = Sunfold::InternalPlugin::read(v);
        finishModules();
        readPitchBendRanges(v, description);
        upgradePatchFormat(v, description, engine);
        if (project_)
            project_->getParameters().refreshValues(pluginsRegistry_);
        readTagsAndComments(v);

        quiet.enable();
        notifyModulesChanged(false);
        setupSmoothers();
        builtRate_ = getSampleRate();
        builtBlockSize_ = moduleBlockSize();
        asidePatch_.reset();
        patchRead_.store(true, std::memory_order_release);
        // A patch read back after a refusal is no new patch in place.
        if (!restoring_)
            patchReads_.fetch_add(1, std::memory_order_acq_rel);
    }
    if (engine) {
        notice = rebuilding_ ? PluginEvents::rebuildNotice() : nullptr;
        engine->presetChanged.notify(this, notice);
    }
    return result;
}

void KrvInstrument::restorePatch(std::optional<picojson::value> previous)
{
    if (!previous) {
        dropPatch();
        notifyModulesChanged(false);
        return;
    }
    // What the refused read made goes first: the memory it took is there again for the old patch.
    // Its modules are made anew, so the scripts hear of it as of a preset change (the objects they
    // held of the old ones are cut).
    setPatchAside(*previous);
    const std::string templateVersion = textOr(member(*previous, "templateVersion"), "0");
    restoring_ = true;
    std::string why;
    try {
        readPatch(*previous, templateVersion);
        restoring_ = false;
        return;
    } catch (...) {
        restoring_ = false;
        why = whyNotRead(std::current_exception());
    }
    // Kept for the state the host saves, and read again at the next rate, block size or state.
    setPatchAside(std::move(*previous));
    readRefusal_ += "; nor could the patch it had be made again (" + why +
                    "): it is silent until the next change of rate or block size, or until a state or preset "
                    "is loaded";
}

void KrvInstrument::dropPatch()
{
    QuietModuleEvents quiet(getEngineEvents());
    ScopedLock lock(this);
    clearForPatch();
    asidePatch_.reset();
    patchRead_.store(false, std::memory_order_release);
}

void KrvInstrument::setPatchAside(picojson::value patch)
{
    {
        QuietModuleEvents quiet(getEngineEvents());
        ScopedLock lock(this);
        clearForPatch();
        // The next rate or size event reads it, whatever rate the modules were made at.
        builtRate_ = 0.0f;
        refusedRate_ = 0.0f;
        refusedBlockSize_ = 0;
        asidePatch_ = std::move(patch);
    }
    // What the refused read made is gone; memory kept for reuse (the clavinet's free string
    // storage of the rate refused) goes too, for the patch read next.
    Sunfold::MemoryHeadroom::releaseKept();
    notifyModulesChanged(false);
}

void KrvInstrument::clearForPatch()
{
    heldNotes_.clear();
    noteOnCount_.store(0, std::memory_order_relaxed);
    idle_.store(false, std::memory_order_relaxed);
    soloLayer_.store(nullptr, std::memory_order_relaxed);
    soloCount_.store(0, std::memory_order_relaxed);
    layers_.clear(true, 0);
    effects_.clear(true, 0);
    modulators_.clear(true, 0);
    midiPlayers_.clear(true, 0);
    buses_.clear();
    std::vector<std::string> stale;
    pluginsRegistry_.forEach([&stale](const std::string& uid, Sunfold::InternalPlugin*) { stale.push_back(uid); });
    for (const std::string& uid : stale)
        pluginsRegistry_.remove(uid);
    uid_ = "Instrument";
    pluginsRegistry_.add(uid_, this);
}

void KrvInstrument::readModules(const picojson::value& v)
{
    const picojson::value& mods = member(v, "mods");
    if (mods.is<picojson::array>()) {
        modulators_.read(mods);
        modulators_.forEach([this](KrvModulator* m) { m->setInstrument(this); });
    }
    const picojson::value& players = member(v, "midiPlayers");
    if (players.is<picojson::array>()) {
        midiPlayers_.read(players);
        midiPlayers_.forEach([this](KrvMidiPlayer* p) { p->setInstrument(this); });
    }
    if (v.contains("fxs")) {
        effects_.read(member(v, "fxs"));
        effects_.forEach([this](KrvEffect* e) {
            e->setOwnerRack(&effects_);
            e->setInstrument(this);
        });
    }
    const picojson::value& legacyBuses = member(v, "fxBuses");
    if (legacyBuses.is<picojson::array>())
        readLegacyBuses(legacyBuses.get<picojson::array>());
    const picojson::value& layers = member(v, "layers");
    if (layers.is<picojson::array>()) {
        layers_.read(layers);
        layers_.forEach([this](KrvLayer* l) { l->setInstrument(this); });
    }
}

void KrvInstrument::readLegacyBuses(const picojson::array& entries)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string name = "Bus" + std::to_string(i + 1);
        KrvEffect* bus = effects_.createModule("@FxBus", name);
        if (!bus)
            continue;
        bus->setInstanceName(bus->getPluginName());
        effects_.insertFront(bus);
        bus->setOwnerRack(&effects_);
        bus->setInstrument(this);
        // The bus's own reading of a legacy entry: its effects under its name.
        picojson::object state;
        state["uid"] = picojson::value(name);
        state["fxs"] = entries[i];
        state["mods"] = picojson::value(picojson::array());
        state["instanceName"] = picojson::value(name);
        bus->read(picojson::value(std::move(state)));
    }
}

void KrvInstrument::finishModules()
{
    // Copied: a module may change the registry while it finishes.
    std::map<std::string, Sunfold::InternalPlugin*> modules;
    pluginsRegistry_.forEach(
        [&modules](const std::string& uid, Sunfold::InternalPlugin* m) { modules.emplace(uid, m); });
    for (auto& [uid, module] : modules)
        if (module != this)
            module->handleMessage(kFinalizeLoadState, nullptr);
}

void KrvInstrument::readPitchBendRanges(const picojson::value& v, const Sunfold::PluginDescription* description)
{
    const picojson::value& range = member(v, "pitchBendRange");
    const picojson::value& up = member(v, "pitchBendRangeUp");
    const picojson::value& down = member(v, "pitchBendRangeDown");
    const int descriptionUp = description ? description->getPitchBendRangeUp() : getPitchBendRangeUp();
    const int descriptionDown = description ? description->getPitchBendRangeDown() : getPitchBendRangeDown();
    setPitchBendRangeUp(up.is<std::int32_t>()      ? up.get<std::int32_t>()
                        : range.is<std::int32_t>() ? range.get<std::int32_t>()
                                                   : descriptionUp);
    setPitchBendRangeDown(down.is<std::int32_t>()    ? down.get<std::int32_t>()
                          : range.is<std::int32_t>() ? range.get<std::int32_t>()
                                                     : descriptionDown);
}

// One event per version step above the patch's own; a version below 1 reads as 1, and a patch
// newer than this build takes none.
void KrvInstrument::upgradePatchFormat(const picojson::value& v, const Sunfold::PluginDescription* description,
                                       PluginEvents* engine)
{
    const int target = description ? description->getPatchFormatVersion() : 1;
    const picojson::value& format = member(v, "patchFormatVersion");
    const int from = std::max(1, format.is<std::int32_t>() ? format.get<std::int32_t>() : 1);
    if (engine)
        for (int version = from; version < target;)
            engine->patchFormatUpgrade.notify(this, ++version);
}

void KrvInstrument::readTagsAndComments(const picojson::value& v)
{
    tags_.clear();
    const picojson::value& tags = member(v, "tags");
    if (tags.is<picojson::array>())
        for (const picojson::value& tag : tags.get<picojson::array>())
            if (tag.is<std::string>())
                tags_.push_back(tag.get<std::string>());
    comments_ = textOr(member(v, "comments"), "");
}

// ---------------------------------------------------------------------------------------------
// Presets

std::string KrvInstrument::refusalOf(const picojson::value& v)
{
    if (!v.is<picojson::object>())
        return "it is not an instrument state";
    if (v.contains("internalPresetPath"))
        return std::string();
    const picojson::value& path = member(v, "path");
    if (!path.is<std::string>() || path.get<std::string>() != kPatchKey)
        return "it is not an instrument state";
    if (!v.contains("uid"))
        return "it has no \"uid\"";
    if (!member(v, "uid").is<std::string>())
        return "its \"uid\" is not a text";
    return std::string();
}

bool KrvInstrument::loadPreset(const std::string& name, const KrvExpansion* content, bool fromQuickSlot)
{
    // What the load sets first is put back when the preset puts no patch in place.
    const std::string oldPath = presetPath_;
    const bool oldUserPreset = userPreset_;
    presetRefusal_.clear();
    auto refuse = [&](std::string reason) {
        presetPath_ = oldPath;
        userPreset_ = oldUserPreset;
        presetRefusal_ = std::move(reason);
        return false;
    };
    userPreset_ = content == nullptr;
    std::string text;
    if (fromQuickSlot) {
        Sunfold::IHostPlugin* host = getEvents() ? getEvents()->getHostPlugin() : nullptr;
        Sunfold::Configuration* configuration = host ? host->getConfiguration() : nullptr;
        if (!configuration || !isQuickSlotName(name))
            return refuse(std::string());
        text = configuration->getString(name + ".state", "");
        presetPath_ = cleanPresetName(getProgramName()) + ".krvp";
        if (text.empty())
            return refuse("nothing is stored in it");
        std::optional<std::string> refusal;
        const bool result = readPresetText(text, refusal);
        return refusal ? refuse(std::move(*refusal)) : result;
    }
    // The name comes from chunks, scripts and configuration: it may only name a file below the
    // presets folder.
    const std::optional<std::string> normal = ContentPath::normalize(name);
    if (!normal || normal->empty())
        return refuse("its name leaves the presets folder");
    FileSystem* fileSystem = content ? content->getFileSystem() : (project_ ? project_->getUserStore() : nullptr);
    if (!fileSystem)
        return refuse(std::string());
    const std::string key = (content ? content->getPath() : std::string()) + "|" + *normal;
    if (std::find(presetsBeingRead_.begin(), presetsBeingRead_.end(), key) != presetsBeingRead_.end() ||
        presetsBeingRead_.size() >= static_cast<std::size_t>(kMaxPresetReferences))
        return refuse("its references to other presets go round in a circle or too deep");
    // A preset is never larger than what saveUserPreset writes: a larger file is not read at all.
    std::string damage;
    switch (fileSystem->loadFileUpTo("presets/" + *normal, kMaxPresetBytes, text, &damage)) {
    case FileSystem::BoundedRead::missing: {
        // Where it was looked for: the user folder's presets (a folder) or a package's.
        const std::string where = fileSystem->where();
        std::string reason = "it was not found";
        if (!where.empty())
            reason += where.back() == '/' ? " in " + where + "presets/" : " in presets/ of " + where;
        // A user preset is saved as "<name>.krvp", and loaded by that file name.
        if (!hasExtension(*normal, "krvp"))
            reason += " (a preset's file name ends in \".krvp\")";
        return refuse(std::move(reason));
    }
    case FileSystem::BoundedRead::damaged:
        return refuse("it cannot be read (" + damage + ")");
    case FileSystem::BoundedRead::tooLarge:
        return refuse("it is larger than " + std::to_string(kMaxPresetBytes >> 20) + " MB");
    case FileSystem::BoundedRead::read:
        break;
    }
    presetPath_ = name;
    if (text.empty())
        return refuse("it is empty");
    presetsBeingRead_.push_back(key);
    bool result = false;
    std::optional<std::string> refusal;
    try {
        result = readPresetText(text, refusal);
    } catch (...) {
        presetsBeingRead_.pop_back();
        throw;
    }
    presetsBeingRead_.pop_back();
    return refusal ? refuse(std::move(*refusal)) : result;
}

bool KrvInstrument::readPresetText(const std::string& text, std::optional<std::string>& refusal)
{
    picojson::value v;
    if (!picojson::parse(v, text).empty()) {
        refusal = "it is not JSON";
        return false;
    }
    const std::uint32_t readsBefore = getPatchReads();
    if (read(v))
        return true;
    // A read that reports a fault after putting a patch in place still gave the instrument one.
    if (getPatchReads() != readsBefore)
        return false;
    // Empty where the reader has shown its own (an incompatible template version).
    refusal = readRefusal_;
    return false;
}

bool KrvInstrument::storeStateEntry(const std::string& name)
{
    Sunfold::IHostPlugin* host = getEvents() ? getEvents()->getHostPlugin() : nullptr;
    Sunfold::Configuration* configuration = host ? host->getConfiguration() : nullptr;
    if (!configuration || !isQuickSlotName(name))
        return false;
    layers_.notifyAll(2);
    configuration->set(name, getProgramName());
    configuration->set(name + ".state", toString());
    return true;
}

void KrvInstrument::saveUserPreset()
{
    layers_.notifyAll(2);
    const std::string text = toString();
    const std::string name = cleanPresetName(getProgramName());
    if (text.size() > kMaxPresetBytes) {
        // Written, it could not be loaded back.
        Sunfold::messageBox("Error",
                            "The preset " + name + " was not saved: it would be larger than " +
                                std::to_string(kMaxPresetBytes >> 20) + " MB, more than a preset may hold.",
                            true);
        return;
    }
    presetPath_ = name + ".krvp";
    userPreset_ = true;
    if (project_)
        project_->saveUserPreset(name, text);
}

} // namespace Krv
