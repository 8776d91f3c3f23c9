// The engine plug-in's script side: the set-up of its context and the binding of the script object
// "plugin" (the members' bodies are in EngineVstScriptMembers.cpp). Everything here runs on the
// main thread, inside script calls or the host's open.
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
// first, with the class itself; "createTimer" is the context owner's, the class it is based on).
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

} // namespace Krv
