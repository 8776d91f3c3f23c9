// The engine plug-in's script side: the set-up of its context and the members of the script
// object "plugin". Everything here runs on the main thread, inside script calls or the host's open.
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
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

#include <sys/stat.h>

namespace Krv {

namespace {

constexpr char kScriptErrorTitle[] = "Script Error";
constexpr char kParamsScript[] = "scripts/params.js";
constexpr char kScriptsFolder[] = "scripts/";

// The calls into other instances running on this thread (the main thread), and whether one of them
// went deeper than EngineVst::kMaxInstanceCallNesting: from then until the outermost returns the
// calls evaluate nothing.
thread_local int instanceCallDepth = 0;
thread_local bool instanceCallsStopped = false;

// The engine behind the `this` of a raw member function; any other object raises the error every
// bound member raises for it.
EngineVst* thisEngine(duk_context* ctx)
{
    return static_cast<EngineVst*>(ScriptBinding::readThisObject(ctx, typeid(EngineVst)));
}

// "getUserInstrument" (index): a text, or null outside the list.
duk_ret_t getUserInstrumentMember(duk_context* ctx)
{
    EngineVst* engine = thisEngine(ctx);
    const std::int32_t index = ScriptBinding::ValueConverter<std::int32_t>::read(ctx, 0);
    std::string name;
    if (engine->getUserInstrument(index, name))
        duk_push_string(ctx, name.c_str());
    else
        duk_push_null(ctx);
    return 1;
}

// "addLayer" (ignored, name): the first argument may be anything.
duk_ret_t addLayerMember(duk_context* ctx)
{
    EngineVst* engine = thisEngine(ctx);
    const std::string name = ScriptBinding::ValueConverter<std::string>::read(ctx, 1);
    return ScriptBinding::runNative(ctx, [&]() -> duk_ret_t {
        ScriptBinding::pushObject(ctx, engine->addLayer(name));
        return 1;
    });
}

void registerRawMember(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t arguments)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(EngineVst));
    duk_push_c_function(ctx, function, arguments);
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

duk_ret_t registerAll(duk_context* ctx, void* udata)
{
    static_cast<EngineVst*>(udata)->registerScriptMembers(ctx);
    return 0;
}

// The members of "plugin" on the engine's class, in the order of its table ("programName" comes
// first, with the class itself).
void registerPluginMembers(duk_context* ctx)
{
    using namespace ScriptBinding;
    using E = EngineVst;
    registerMethod<E>(ctx, "getParameterName", &E::getScriptParameterName);
    registerMethod<E>(ctx, "setParameter", &E::scriptSetParameter);
    registerMethod<E>(ctx, "enableParameterAutomation", &E::enableParameterAutomation);
    registerMethod<E>(ctx, "isParameterAutomationEnabled", &E::isParameterAutomationEnabled);
    registerMethod<E>(ctx, "setParameterAutomated", &E::scriptSetParameterAutomated);
    registerMethod<E>(ctx, "getParameter", &E::scriptGetParameter);
    registerMethod<E>(ctx, "initParameterFromInstrument", &E::scriptInitParameterFromInstrument);
    registerMethod<E>(ctx, "loadUserPreset", &E::loadUserPreset);
    registerMethod<E>(ctx, "loadQuickSlotPreset", &E::loadQuickSlotPreset);
    registerMethod<E>(ctx, "saveQuickSlotPreset", &E::saveQuickSlotPreset);
    registerMethod<E>(ctx, "getQuickSlotPresetName", &E::getQuickSlotPresetName);
    registerMethod<E>(ctx, "getConfigurationProperty", &E::getConfigurationProperty);
    registerMethod<E>(ctx, "setConfigurationProperty", &E::setConfigurationProperty);
    registerProperty<E>(ctx, "installDirectory", &E::getInstallDirectory, nullptr);
    registerMethod<DukglueContextOwner>(ctx, "createTimer", &DukglueContextOwner::createTimer);
    registerMethod<E>(ctx, "getVersion", &E::getVersion);
    registerMethod<E>(ctx, "getModule", &E::getModule);
    registerMethod<E>(ctx, "findModules", &E::findModules);
    registerMethod<E>(ctx, "getModulator", &E::getModulator);
    registerMethod<E>(ctx, "getOscillator", &E::getOscillator);
    registerMethod<E>(ctx, "getEffect", &E::getEffect);
    registerMethod<E>(ctx, "getMidiPlayer", &E::getMidiPlayer);
    registerMethod<E>(ctx, "getLayer", &E::getLayer);
    registerMethod<E>(ctx, "removeModule", &E::removeModule);
    registerProperty<E>(ctx, "isTrellisor", &E::isTrellisor, nullptr);
    registerMethod<E>(ctx, "randomizePreset", &E::randomizePreset);
    registerMethod<E>(ctx, "addOscillator", &E::addOscillator);
    registerMethod<E>(ctx, "addEffect", &E::addEffect);
    registerMethod<E>(ctx, "addModulator", &E::addModulator);
    registerMethod<E>(ctx, "addMidiPlayer", &E::addMidiPlayer);
    registerRawMember(ctx, "addLayer", addLayerMember, 2);
    registerProperty<E>(ctx, "tags", &E::getTags, &E::setTags);
    registerProperty<E>(ctx, "numExpansions", &E::getNumExpansions, nullptr);
    registerProperty<E>(ctx, "numUserInstruments", &E::getNumUserInstruments, nullptr);
    registerMethod<E>(ctx, "getExpansion", &E::getExpansion);
    registerMethod<E>(ctx, "getExpansionById", &E::getExpansionById);
    registerRawMember(ctx, "getUserInstrument", getUserInstrumentMember, 1);
    registerMethod<E>(ctx, "saveUserPreset", &E::saveUserPreset);
    registerMethod<E>(ctx, "reloadUserInstruments", &E::reloadUserInstruments);
    registerMethod<E>(ctx, "createFilesystem", &E::createFilesystem);
    registerMethod<E>(ctx, "createZipFilesystem", &E::createZipFilesystem);
    registerMethod<E>(ctx, "destroyFilesystem", &E::destroyFilesystem);
    registerMethod<E>(ctx, "sendMidiCC", &E::sendMidiCC);
    registerMethod<E>(ctx, "sendNoteOn", &E::sendNoteOn);
    registerMethod<E>(ctx, "runOnAllInstances", &E::runOnAllInstances);
    registerProperty<E>(ctx, "oversampling", &E::getScriptOversampling, &E::setScriptOversampling);
    registerProperty<E>(ctx, "crossInstancesVoices", &E::getCrossInstancesVoices, nullptr);
    registerProperty<E>(ctx, "bendRangeDown", &E::getBendRangeDown, &E::setBendRangeDown);
    registerProperty<E>(ctx, "bendRangeUp", &E::getBendRangeUp, &E::setBendRangeUp);
    registerMethod<E>(ctx, "getRemoteFile", &E::getRemoteFile);
    registerProperty<E>(ctx, "wantParametersNotifications", &E::getWantParametersNotifications,
                        &E::setWantParametersNotifications);
    registerProperty<E>(ctx, "stash", &E::getStash, &E::setStash);
}

// The packages whose scripts were abandoned in this process (they ran past the deadline or left
// the heap full), by packageKey, with the script that was: every later set-up of every instance
// leaves them out, so that a project of many instances does not wait for them at each open.
// Main thread only.
std::map<std::string, std::string>& abandonedPackages()
{
    static std::map<std::string, std::string> packages;
    return packages;
}

// A package by its place, size, time of change and time of status change: one replaced since is
// another, also a fixed copy that kept the size and the times of the one it replaced (cp -p), since
// no copy keeps the status-change time.
std::string packageKey(const KrvExpansion& content)
{
    struct stat info {};
    if (::stat(content.getPath().c_str(), &info) != 0)
        return content.getPath();
    const auto nanoseconds = [](const timespec& t) {
        return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
    };
    return content.getPath() + '\n' + std::to_string(info.st_size) + '\n' + nanoseconds(info.st_mtim) + '\n' +
           nanoseconds(info.st_ctim);
}

// The content has a script in the folder ("scripts/": run at open; "ui/scripts/": as the editor
// opens).
bool hasScripts(const KrvExpansion& content, const char* folder = kScriptsFolder)
{
    FileSystem* fs = content.getFileSystem();
    bool found = false;
    if (fs != nullptr) {
        try {
            fs->enumerate(
                [&](const std::string& entry) {
                    if (entry.size() > 3 && entry.compare(entry.size() - 3, 3, ".js") == 0)
                        found = true;
                },
                folder,
                0);
        } catch (...) {
            ScriptBinding::dropError();
        }
    }
    return found;
}

bool isExistingFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

// ---- Set-up -------------------------------------------------------------------------------------

void EngineVst::initScript()
{
    scriptsNotRun_ = {};
    if (project_)
        for (const KrvExpansion* content : project_->getContents())
            if ((hasScripts(*content) || hasScripts(*content, KrvFrontEndPluginUI::kScriptsFolder)) &&
                isLeftOut(*content))
                scriptsNotRun_.leftOut.push_back(content);
    // Once more at most, so that one open takes at most twice the scripts' time: a second content
    // that fails in the fresh heap is abandoned as usual, and left out from the next set-up on.
    bool cutInWait = false;
    if (const KrvExpansion* failed = setUpScripts(scriptsNotRun_.outOfTime, cutInWait)) {
        setScriptsAside(*failed, cutInWait);
        if (const KrvExpansion* again = setUpScripts(scriptsNotRun_.outOfTime, cutInWait))
            setScriptsAside(*again, cutInWait);
    }
}

bool EngineVst::isLeftOut(const KrvExpansion& content) const
{
    return abandonedPackages().contains(packageKey(content));
}

bool EngineVst::leavesOutScriptsOf(const KrvExpansion* content)
{
    return content != nullptr &&
           (isLeftOut(*content) || std::find(waitedOut_.begin(), waitedOut_.end(), content) != waitedOut_.end());
}

void EngineVst::leaveOutScriptsOf(const KrvExpansion& content, const std::string& script)
{
    abandonedPackages()[packageKey(content)] = script;
}

void EngineVst::setScriptsAside(const KrvExpansion& content, bool cutInWait)
{
    // What it waited for (a server, a network that is down) may answer at the next open: the
    // package is no worse than its surroundings were, and runs again then, under the same bound.
    if (cutInWait)
        waitedOut_.push_back(&content);
    else
        leaveOutScriptsOf(content, getLastScriptFile());
}

void EngineVst::reportScriptsNotRun()
{
    std::string leftOut;
    for (const KrvExpansion* content : scriptsNotRun_.leftOut) {
        const auto abandoned = abandonedPackages().find(packageKey(*content));
        const std::string script = abandoned != abandonedPackages().end() ? abandoned->second : std::string();
        leftOut += (leftOut.empty() ? "" : ", ") + std::string("the package ") + content->describe() +
                   (script.empty() ? "" : " (its " + script + " was abandoned before)");
    }
    std::string outOfTime;
    for (const KrvExpansion* content : scriptsNotRun_.outOfTime)
        outOfTime += (outOfTime.empty() ? "" : ", ") + std::string("the package ") + content->describe();
    if (leftOut.empty() && outOfTime.empty())
        return;
    std::string text = "Scripts not run at this open:";
    if (!leftOut.empty())
        text += " left out, " + leftOut + "; a package left out stays out until its file changes or the host restarts" +
                (outOfTime.empty() ? "" : ";");
    if (!outOfTime.empty())
        text += " the time of the scripts at open was spent before " + outOfTime + " (they run at the next open)";
    Sunfold::messageBox(kScriptErrorTitle, text);
}

const KrvExpansion* EngineVst::setUpScripts(std::vector<const KrvExpansion*>& outOfTime, bool& cutInWait)
{
    outOfTime.clear();
    cutInWait = false;
    DukglueContextOwner::initScript();
    duk_context* ctx = getContext();
    if (ctx == nullptr)
        return nullptr;
    try {
        if (duk_safe_call(ctx, registerAll, this, 0, 1) != DUK_EXEC_SUCCESS)
            Sunfold::messageBox(kScriptErrorTitle, duk_safe_to_string(ctx, -1));
        duk_pop(ctx);
    } catch (...) {
        ScriptBinding::dropError();
    }
    setWantParametersNotifications(false);
    if (!project_)
        return nullptr;
    // All the contents' scripts together: a host's scan or project load waits for the open.
    ScriptLimits::Run run(ctx, ScriptLimits::kOpenTime, "the scripts at open");
    run.noteWhenCutInWait(kCutInWaitNote);
    const std::vector<KrvExpansion*>& contents = project_->getContents();
    for (auto place = contents.begin(); place != contents.end(); ++place) {
        KrvExpansion* content = *place;
        FileSystem* fs = content->getFileSystem();
        if (fs == nullptr || leavesOutScriptsOf(content))
            continue;
        runScriptFolder(*fs, kScriptsFolder, content->describe());
        // The scripts after it would only be abandoned too, or fail for want of memory.
        if (run.expired() || run.heapFull()) {
            for (auto rest = std::next(place); rest != contents.end(); ++rest)
                if (hasScripts(**rest) && !leavesOutScriptsOf(*rest))
                    outOfTime.push_back(*rest);
            cutInWait = run.cutInWait();
            return content;
        }
    }
    return nullptr;
}

void EngineVst::registerScriptMembers(duk_context* ctx)
{
    using namespace ScriptBinding;
    using E = EngineVst;
    registerProperty<E>(ctx, "programName", &E::getScriptProgramName, &E::setScriptProgramName);
    setBaseClass<DukglueContextOwner, E>(ctx);

    PluginFactory::instance();
    registerScriptClasses(ctx);

    duk_push_null(ctx);
    duk_put_global_string(ctx, "window");

    registerPluginMembers(ctx);

    pushObject(ctx, this);
    duk_put_global_string(ctx, "plugin");

    setParameterGlobals(ctx);
}

void EngineVst::setParameterGlobals(duk_context* ctx)
{
    if (!project_ || project_->getContents().empty())
        return;
    FileSystem* first = project_->getContents().front()->getFileSystem();
    if (first == nullptr || first->fileExists(kParamsScript))
        return;
    const KrvProject::Parameters& map = project_->getParameters();
    for (int i = 0; i < map.getNumParameters(); ++i) {
        const std::string id = map.getParameterId(i);
        if (id.empty())
            continue;
        duk_push_int(ctx, i);
        duk_put_global_lstring(ctx, id.data(), id.size());
    }
}

void EngineVst::closeScript()
{
    DukglueContextOwner::closeScript();
    // Refused off the main thread: the context and what its scripts hold stay.
    if (getContext() == nullptr)
        scriptFileSystems_.clear();
}

bool EngineVst::callMethod(void* nativeObject, const char* method, const char* argument)
{
    if (nativeObject == static_cast<Sunfold::IHostPlugin*>(this) || nativeObject == static_cast<Sunfold::VstPlugin*>(this))
        nativeObject = static_cast<DukglueContextOwner*>(this);
    return DukglueContextOwner::callMethod(nativeObject, method, argument);
}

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
    setParameterAutomated(index, value);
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
        } else if (name.size() >= pattern.size() &&
                   name.compare(name.size() - rest.size(), rest.size(), rest) == 0) {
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
            return adoptScriptFileSystem(std::make_unique<PhysicalFileSystem>(native, PhysicalFileSystem::Links::confined));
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
    auto found = std::find_if(scriptFileSystems_.begin(), scriptFileSystems_.end(),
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
    getEngineHub()->sendController.notify(nullptr, Sunfold::LocalEvents::MidiBytes(static_cast<Poco::UInt8>(b & 0x7F),
                                                                                   static_cast<Poco::UInt8>(c & 0x7F),
                                                                                   static_cast<Poco::UInt8>(a & 0x7F)));
}

void EngineVst::sendNoteOn(std::int32_t a, std::int32_t b, std::int32_t c)
{
    getEngineHub()->playNote.notify(nullptr, Sunfold::LocalEvents::MidiBytes(static_cast<Poco::UInt8>(b & 0x7F),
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
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
