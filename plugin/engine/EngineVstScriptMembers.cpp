// The members of the script object "plugin": its parameters and presets, modules and layers,
// contents and file systems, MIDI, the other instances and its properties. Everything here runs on
// the main thread, inside script calls.
#include "plugin/engine/EngineVst.h"

#include "engine/effect/KrvEffect.h"
#include "engine/factory/PluginFactory.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "engine/project/KrvProject.h"
#include "framework/config/Configuration.h"
#include "framework/platform/MessageBox.h"
#include "gui/editor/KrvFrontEndPluginUI.h"
#include "gui/widgets/ScriptClasses.h"
#include "plugin/shell/VstInstancesTracker.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/download/GlobalServerInterface.h"
#include "sampler/fs/FileSystem.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "sampler/fs/ScriptFileSystemPath.h"
#include "sampler/fs/ZipFileSystem.h"
#include "script/ScriptLimits.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include <Poco/Path.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace Krv {

namespace {

// The calls into other instances running on this thread (the main thread), and whether one of them
// went deeper than EngineVst::kMaxInstanceCallNesting: from then until the outermost returns the
// calls evaluate nothing.
thread_local int instanceCallDepth = 0;
thread_local bool instanceCallsStopped = false;

bool isExistingFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

// ---- Parameters and presets ---------------------------------------------------------------------

std::string EngineVst::getScriptProgramName()
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getProgramName() : std::string();
}

void EngineVst::setScriptProgramName(std::string name)
{
    if (KrvInstrument* instrument = getInstrument())
        instrument->setProgramName(name);
}

std::string EngineVst::getScriptParameterName(std::int32_t index)
{
    if (!project_)
        return {};
    const picojson::value& name = project_->getParameters().getParameterObject(index).get("n");
    return name.is<std::string>() ? name.get<std::string>() : std::string();
}

void EngineVst::enableParameterAutomation(std::int32_t index, bool on)
{
    auto* parameters = dynamic_cast<Sunfold::JsonParametersDescription*>(getParametersDescription());
    if (parameters != nullptr)
        parameters->setAutomatable(index, on);
}

void EngineVst::scriptSetParameterAutomated(std::int32_t index, float value)
{
    // The host is told the value the plug-in took: a NaN is dropped, as setParameter drops it, and
    // the rest held to 0..1, so that the host's automation never records a value no host could
    // send back.
    if (std::isnan(value))
        return;
    setParameterAutomated(index, std::clamp(value, 0.0f, 1.0f));
}

void EngineVst::loadUserPreset(std::string name)
{
    getEngineHub()->loadUserPreset.notify(this, name);
}

void EngineVst::loadQuickSlotPreset(std::string name)
{
    getEngineHub()->loadQuickSlotPreset.notify(this, name);
}

void EngineVst::saveQuickSlotPreset(std::string name)
{
    getEngineHub()->saveQuickSlotPreset.notify(this, name);
}

std::string EngineVst::getQuickSlotPresetName(std::string key)
{
    return getConfigurationProperty(std::move(key), std::string());
}

std::string EngineVst::getConfigurationProperty(std::string key, std::string fallback)
{
    Sunfold::Configuration* configuration = getConfiguration();
    if (configuration == nullptr)
        return fallback;
    try {
        return configuration->getString(key, fallback);
    } catch (...) {
        return fallback;
    }
}

void EngineVst::setConfigurationProperty(std::string key, std::string value)
{
    Sunfold::Configuration* configuration = getConfiguration();
    // A key the settings file cannot hold as one line would break the file for every instance.
    if (configuration == nullptr || !KrvInstrument::isQuickSlotName(key))
        return;
    configuration->set(key, value);
}

std::string EngineVst::getInstallDirectory()
{
    return getDataFolderPath(std::string());
}

void EngineVst::randomizePreset(std::string group, float amount)
{
    getEngineHub()->namedValue.notify(this, PluginEvents::NamedValue(group, amount));
}

void EngineVst::saveUserPreset(std::string name)
{
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return;
    if (!name.empty())
        instrument->setProgramName(name);
    instrument->saveUserPreset();
}

void EngineVst::reloadUserInstruments()
{
    if (!project_)
        return;
    project_->loadUserContent();
    void* argument = project_.get();
    getEngineHub()->userPresetsChanged.notify(project_.get(), argument);
}

// ---- Modules and layers -------------------------------------------------------------------------

KrvPlugin* EngineVst::getModule(std::string name)
{
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return nullptr;
    return dynamic_cast<KrvPlugin*>(instrument->getPluginsRegistry()->find(name));
}

std::vector<std::string> EngineVst::findModules(std::string pattern)
{
    std::vector<std::string> names;
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr || pattern.empty())
        return names;
    const bool suffix = pattern[0] == '*';
    const std::string rest = suffix ? pattern.substr(1) : pattern;
    instrument->getPluginsRegistry()->forEach([&](const std::string& name, Sunfold::InternalPlugin*) {
        if (!suffix) {
            if (name == pattern)
                names.push_back(name);
        } else if (name.size() >= pattern.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) {
            names.push_back(name);
        }
    });
    return names;
}

KrvModulator* EngineVst::getModulator(std::string name)
{
    return dynamic_cast<KrvModulator*>(getModule(std::move(name)));
}

KrvOsc* EngineVst::getOscillator(std::string name)
{
    return dynamic_cast<KrvOsc*>(getModule(std::move(name)));
}

KrvEffect* EngineVst::getEffect(std::string name)
{
    return dynamic_cast<KrvEffect*>(getModule(std::move(name)));
}

KrvMidiPlayer* EngineVst::getMidiPlayer(std::string name)
{
    return dynamic_cast<KrvMidiPlayer*>(getModule(std::move(name)));
}

KrvLayer* EngineVst::getLayer(std::string name)
{
    return dynamic_cast<KrvLayer*>(getModule(std::move(name)));
}

void EngineVst::removeModule(std::string name)
{
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return;
    // The instrument's lock first: the handlers take rack locks after it.
    KrvInstrument::ScopedLock lock(instrument);
    getEngineHub()->moduleRemoved.notify(nullptr, name);
}

void EngineVst::renameModule(KrvPlugin& module, const std::string& name)
{
    // The module's rename tells the hub, so whatever follows the old uid (a layer's oscillator
    // parameters, link targets) follows along.
    if (module.changeUid(name))
        module.setInstanceName(name);
}

KrvOsc* EngineVst::addOscillator(std::string type, std::string name, std::string layer)
{
    KrvInstrument* instrument = getInstrument();
    KrvLayer* target = getLayer(layer);
    if (instrument == nullptr || target == nullptr)
        return nullptr;
    // A name already in use would give two modules one uid.
    if (!name.empty() && instrument->getPluginsRegistry()->contains(name))
        return nullptr;
    return target->addOscillator(type, name);
}

template <class T, class Rack>
T* EngineVst::addLayerModule(Rack& (KrvLayer::*rack)(), const std::string& type, const std::string& name,
                             const std::string& layer)
{
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return nullptr;
    if (!name.empty() && instrument->getPluginsRegistry()->contains(name))
        return nullptr;
    // The module is made, with its voices, before the instrument is held: its lock only puts the
    // module in place, so that blocks go on meanwhile.
    if (layer.empty()) {
        T* module = nullptr;
        if constexpr (std::is_same_v<T, KrvEffect>)
            module = instrument->addEffect(type, name);
        else if constexpr (std::is_same_v<T, KrvModulator>)
            module = instrument->addModulator(type, name);
        else
            module = instrument->addMidiPlayer(type, name);
        if (module != nullptr && !name.empty())
            module->setInstanceName(name);
        return module;
    }
    KrvLayer* target = getLayer(layer);
    if (target == nullptr)
        return nullptr;
    // Found by its uid on other threads (a host parameter's targets) once it is in place.
    Sunfold::InternalPluginRegistry::Build build(instrument->getPluginsRegistry());
    Rack& modules = (target->*rack)();
    T* module = modules.createModule(type, name.empty() ? instrument->makeUniqueUid() : name);
    if (module == nullptr)
        return nullptr;
    module->setInstanceName(module->getPluginName());
    if constexpr (std::is_same_v<T, KrvEffect>) {
        target->addEffect(module);
    } else if constexpr (std::is_same_v<T, KrvModulator>) {
        target->addModulator(module);
        if (module->isEnvelope() && target->getMainEnvelope() == nullptr)
            target->setMainEnvelope(module);
    } else {
        KrvInstrument::ScopedLock lock(instrument);
        module->setLayer(target);
        modules.add(module);
    }
    return module;
}

KrvEffect* EngineVst::addEffect(std::string type, std::string name, std::string layer)
{
    return addLayerModule<KrvEffect>(&KrvLayer::getEffects, type, name, layer);
}

KrvModulator* EngineVst::addModulator(std::string type, std::string name, std::string layer)
{
    return addLayerModule<KrvModulator>(&KrvLayer::getModulators, type, name, layer);
}

KrvMidiPlayer* EngineVst::addMidiPlayer(std::string type, std::string name, std::string layer)
{
    return addLayerModule<KrvMidiPlayer>(&KrvLayer::getMidiPlayers, type, name, layer);
}

KrvLayer* EngineVst::addLayer(std::string name)
{
    KrvInstrument* instrument = getInstrument();
    if (instrument == nullptr)
        return nullptr;
    if (!name.empty() && instrument->getPluginsRegistry()->contains(name))
        return nullptr;
    KrvLayer* layer = nullptr;
    {
        // Made, with its voices, before the instrument is held: its lock only puts the layer in
        // place. Other threads find it by its uid once it is there, under its name.
        Sunfold::InternalPluginRegistry::Build build(instrument->getPluginsRegistry());
        KrvInstrument::LayerStack& layers = instrument->getLayers();
        layer = layers.createModule(std::string(), instrument->makeUniqueUid());
        if (layer == nullptr)
            return nullptr;
        {
            KrvInstrument::ScopedLock lock(instrument);
            layers.add(layer);
        }
        // Room for the instrument's modulators' links, now that the layer is one of its layers.
        layer->reserveVoiceResources();
        if (!name.empty())
            renameModule(*layer, name);
    }
    instrument->notifyModulesChanged(false);
    return layer;
}

std::vector<std::string> EngineVst::getTags()
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getTags() : std::vector<std::string>();
}

void EngineVst::setTags(std::vector<std::string> tags)
{
    if (KrvInstrument* instrument = getInstrument())
        instrument->setTags(tags);
}

// ---- Contents and file systems ------------------------------------------------------------------

std::int32_t EngineVst::getNumExpansions()
{
    return project_ ? static_cast<std::int32_t>(project_->getContents().size()) : 0;
}

std::int32_t EngineVst::getNumUserInstruments()
{
    return project_ ? static_cast<std::int32_t>(project_->getUserPresets().size()) : 0;
}

KrvExpansion* EngineVst::getExpansion(std::int32_t index)
{
    if (!project_ || index < 0 || static_cast<std::size_t>(index) >= project_->getContents().size())
        return nullptr;
    return project_->getContents()[static_cast<std::size_t>(index)];
}

KrvExpansion* EngineVst::getExpansionById(std::string id)
{
    return project_ ? project_->findContent(id) : nullptr;
}

bool EngineVst::getUserInstrument(std::int32_t index, std::string& name)
{
    if (!project_ || index < 0 || static_cast<std::size_t>(index) >= project_->getUserPresets().size())
        return false;
    name = project_->getUserPresets()[static_cast<std::size_t>(index)];
    return true;
}

std::string EngineVst::scriptFileSystemPath(const std::string& path)
{
    std::vector<std::string> places;
    if (project_)
        for (const KrvExpansion* content : project_->getContents())
            places.push_back(content->getPath());
    return ScriptFileSystemPath::resolve(path, getDataFolderPath(std::string()), places);
}

FileSystem* EngineVst::adoptScriptFileSystem(std::unique_ptr<FileSystem> fileSystem)
{
    if (!fileSystem)
        return nullptr;
    scriptFileSystems_.push_back(std::move(fileSystem));
    return scriptFileSystems_.back().get();
}

FileSystem* EngineVst::createFilesystem(std::string path)
{
    const std::string native = scriptFileSystemPath(path);
    if (native.empty())
        return nullptr;
    try {
        // A folder's file system is confined: a link inside it cannot lead a script outside it.
        if (!isExistingFile(native)) {
            if (!std::filesystem::is_directory(native))
                return nullptr;
            return adoptScriptFileSystem(
                std::make_unique<PhysicalFileSystem>(native, PhysicalFileSystem::Links::confined));
        }
        Poco::Path where(native, Poco::Path::PATH_UNIX);
        return adoptScriptFileSystem(FileSystem::create(where));
    } catch (...) {
        return nullptr;
    }
}

FileSystem* EngineVst::createZipFilesystem(std::string path)
{
    const std::string native = scriptFileSystemPath(path);
    if (native.empty() || !isExistingFile(native))
        return nullptr;
    try {
        return adoptScriptFileSystem(std::make_unique<ZipFileSystem>(native));
    } catch (...) {
        return nullptr;
    }
}

void EngineVst::destroyFilesystem(FileSystem* fileSystem)
{
    if (fileSystem == nullptr)
        return;
    auto found =
        std::find_if(scriptFileSystems_.begin(),
                     scriptFileSystems_.end(),
                     [fileSystem](const std::unique_ptr<FileSystem>& owned) { return owned.get() == fileSystem; });
    if (found == scriptFileSystems_.end())
        return;
    invalidateObject(fileSystem);
    std::unique_ptr<FileSystem> doomed = std::move(*found);
    scriptFileSystems_.erase(found);
}

// ---- MIDI, instances, properties ----------------------------------------------------------------

void EngineVst::sendMidiCC(std::int32_t a, std::int32_t b, std::int32_t c)
{
    getEngineHub()->sendController.notify(nullptr,
                                          Sunfold::LocalEvents::MidiBytes(static_cast<Poco::UInt8>(b & 0x7F),
                                                                          static_cast<Poco::UInt8>(c & 0x7F),
                                                                          static_cast<Poco::UInt8>(a & 0x7F)));
}

void EngineVst::sendNoteOn(std::int32_t a, std::int32_t b, std::int32_t c)
{
    getEngineHub()->playNote.notify(nullptr,
                                    Sunfold::LocalEvents::MidiBytes(static_cast<Poco::UInt8>(b & 0x7F),
                                                                    static_cast<Poco::UInt8>(c & 0x7F),
                                                                    static_cast<Poco::UInt8>(a & 0x7F)));
}

std::vector<std::string> EngineVst::runOnAllInstances(std::string code, std::int32_t mode)
{
    // Every call of a chain is a native frame on the host's thread: a script that calls itself
    // through the instances reached the script engine's recursion limit in each instance in turn,
    // a stack that grew with the number of instances, and every path through them was tried.
    if (instanceCallDepth >= kMaxInstanceCallNesting && !instanceCallsStopped) {
        instanceCallsStopped = true;
        throw ScriptBinding::ScriptError(DUK_ERR_RANGE_ERROR,
                                         "runOnAllInstances: calls into other instances nested deeper than " +
                                             std::to_string(kMaxInstanceCallNesting));
    }
    struct Nesting {
        Nesting() { ++instanceCallDepth; }
        ~Nesting()
        {
            if (--instanceCallDepth == 0)
                instanceCallsStopped = false;
        }
    } nesting;
    std::vector<std::string> results;
    auto runHere = [&] {
        std::string text = code;
        // After a chain went too deep, each instance answers "" (as a failed evaluation does).
        if (instanceCallsStopped)
            text.clear();
        else
            getEngineHub()->evaluateScript.notify(this, text);
        results.push_back(std::move(text));
    };
    if (mode == 1)
        runHere();
    std::vector<Sunfold::VstPlugin*> others;
    if (Sunfold::VstInstancesTracker* tracker = Sunfold::VstInstancesTracker::instance(true))
        tracker->forEach([&](const std::string&, Sunfold::VstPlugin* plugin) {
            if (plugin != static_cast<Sunfold::VstPlugin*>(this))
                others.push_back(plugin);
        });
    for (Sunfold::VstPlugin* plugin : others) {
        auto* hub = dynamic_cast<PluginEvents*>(plugin->getEvents());
        if (hub == nullptr)
            continue;
        std::string text = code;
        if (instanceCallsStopped) {
            text.clear();
        } else {
            // What the code makes there belongs to the package whose script sent it, so that its
            // timers are bounded and ended with that package's.
            std::optional<OriginScope> sentFrom;
            if (auto* owner = dynamic_cast<DukglueContextOwner*>(plugin))
                sentFrom.emplace(*owner, runningOrigin());
            hub->evaluateScript.notify(this, text);
        }
        results.push_back(std::move(text));
    }
    if (mode == 2)
        runHere();
    return results;
}

std::int32_t EngineVst::getCrossInstancesVoices()
{
    return KrvInstrument::getCrossInstanceVoices();
}

std::int32_t EngineVst::getBendRangeDown()
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getPitchBendRangeDown() : 0;
}

void EngineVst::setBendRangeDown(std::int32_t semitones)
{
    if (KrvInstrument* instrument = getInstrument())
        instrument->setPitchBendRangeDown(semitones);
}

std::int32_t EngineVst::getBendRangeUp()
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getPitchBendRangeUp() : 0;
}

void EngineVst::setBendRangeUp(std::int32_t semitones)
{
    if (KrvInstrument* instrument = getInstrument())
        instrument->setPitchBendRangeUp(semitones);
}

std::string EngineVst::getRemoteFile(std::string url)
{
    std::string scheme;
    try {
        scheme = Poco::URI(url).getScheme();
    } catch (...) {
        return {};
    }
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
        return static_cast<char>(std::tolower(c));
    });
    if (scheme != "http" && scheme != "file")
        return {};
    Sunfold::GlobalServerInterface* server = Sunfold::GlobalServerInterface::instance();
    if (server == nullptr)
        return {};
    const PhysicalFileSystem* store = project_ ? project_->getUserStore() : nullptr;
    server->setBaseFolder(store ? store->root().toString(Poco::Path::PATH_UNIX) : std::string());
    std::string text;
    if (!server->fetchText(url, text))
        return {};
    return text;
}

std::string EngineVst::getStash()
{
    KrvInstrument* instrument = getInstrument();
    return instrument ? instrument->getStash() : std::string();
}

void EngineVst::setStash(std::string stash)
{
    if (KrvInstrument* instrument = getInstrument())
        instrument->setStash(stash);
}

} // namespace Krv
