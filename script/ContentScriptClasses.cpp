/*
 * Gives scripts their view of a content package and its file system: names, counts and list
 * entries, file listings, text reads and preset loading. The two registration functions at the end
 * bind plain glue functions, which take the object first, to the names scripts use. Both the
 * package's and the file system's reads end in one bounded reader, which returns text or an empty
 * string and may show a message box when it refuses a file. Actions that reach beyond the package,
 * loading a preset or running an imported script, go out as notifications on the project's event
 * hub and do nothing when there is no project or hub.
 */
#include "script/ContentScriptClasses.h"

#include "script/ScriptLimits.h"
#include "script/detail_method.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include "engine/events/PluginEvents.h"
#include "engine/project/KrvProject.h"
#include "framework/platform/MessageBox.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/FileSystem.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace Krv {
namespace {

// A read a script asked for and did not get is shown as its failures are.
constexpr char kReadRefusedTitle[] = "Script Error";

} // namespace

std::vector<std::string> enumerateFiles(FileSystem& fileSystem, const std::string& extension)
{
    // Filled from inside the enumeration callback, so it can hold part of the listing when
    // enumeration throws.
    std::vector<std::string> names;
    try {
        fileSystem.enumerate(
            [&](const std::string& entry) {
                // Works on a copy because the entry is const; Samples\Kick.wav is listed as
                // Samples/Kick.wav, so scripts see forward slashes only.
                std::string name = entry;
                std::replace(name.begin(), name.end(), '\\', '/');
                // An exact comparison, so upper and lower case in the script's argument matter as
                // far as ContentPath::extension keeps them.
                if (ContentPath::extension(name) == extension)
                    names.push_back(std::move(name));
            },
            "", -1);
    } catch (...) {
        // All or nothing: a listing cut short by an exception is returned empty rather than
        // partial.
        names.clear();
    }
    return names;
}

std::string readFileForScript(FileSystem& fileSystem, const std::string& path)
{
    // The normalized name is used for both the read and the notice. A path that cannot be
    // normalized, or that normalizes to nothing, yields an empty string without a message.
    const std::optional<std::string> name = ContentPath::normalize(path);
    if (!name || name->empty())
        return std::string();
    std::string text;
    std::string damage;
    const FileSystem::BoundedRead read = fileSystem.loadFileUpTo(*name, ScriptLimits::kTextBytes, text, &damage);
    // A missing file is an ordinary result for a script and raises no message; only the outcomes
    // below can.
    if (read == FileSystem::BoundedRead::read || read == FileSystem::BoundedRead::missing)
        return text;
    const std::string where = fileSystem.where();
    // This text is both the key given to firstNotice and the start of the message, so files of the
    // same name in different places count separately.
    const std::string file = "The file " + *name + (where.empty() ? std::string() : " of " + where);
    if (!ScriptLimits::firstNotice(file))
        return std::string();
    // Only these two outcomes have a message; any other one falls through to the empty string.
    if (read == FileSystem::BoundedRead::tooLarge)
        Sunfold::messageBox(kReadRefusedTitle,
                            file + " was not read: it is larger than " + std::to_string(ScriptLimits::kTextBytes) +
                                " bytes, the longest text a script can be given.");
    else if (read == FileSystem::BoundedRead::damaged)
        Sunfold::messageBox(kReadRefusedTitle, file + " cannot be read: " + damage + ".");
    return std::string();
}

using ScriptBinding::registerMethod;
using ScriptBinding::registerProperty;

// The script members, as plain functions taking the object first.
namespace glue {
namespace {

std::string readContentFile(FileSystem* fileSystem, const std::string& path)
{
    return fileSystem ? readFileForScript(*fileSystem, path) : std::string();
}

// Null when the content belongs to no project or the project has no hub, so callers check before
// notifying.
PluginEvents* hubOf(KrvExpansion* content)
{
    KrvProject* project = content->getProject();
    return project ? project->getHub() : nullptr;
}

// A name of a list, or null (as the script sees it) outside the list.
const char* entryText(const std::string* entry)
{
    // Points into the list's own string without copying, so it is valid only while that entry
    // exists unchanged.
    return entry ? entry->c_str() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Krv::KrvExpansion

std::string getName(KrvExpansion* content)
{
    return content->getName();
}

std::string getId(KrvExpansion* content)
{
    return content->getExpansionId();
}

std::int32_t getNumMultisamples(KrvExpansion* content)
{
    return static_cast<std::int32_t>(content->getMultiSamples().size());
}

const char* getExpansionMultisample(KrvExpansion* content, std::int32_t index)
{
    return entryText(content->getMultiSample(index));
}

std::int32_t getNumSamples(KrvExpansion* content)
{
    return static_cast<std::int32_t>(content->getSamples().size());
}

const char* getSample(KrvExpansion* content, std::int32_t index)
{
    return entryText(content->getSample(index));
}

std::int32_t getNumPresets(KrvExpansion* content)
{
    return static_cast<std::int32_t>(content->getPresets().size());
}

const char* getPreset(KrvExpansion* content, std::int32_t index)
{
    return entryText(content->getPreset(index));
}

void loadPreset(KrvExpansion* content, std::int32_t index)
{
    // An index outside the list gives null here, and the call then ends without notifying.
    const std::string* preset = content->getPreset(index);
    PluginEvents* hub = hubOf(content);
    if (!preset || !hub)
        return;
    hub->loadPresetFromContent.notify(content, PluginEvents::ContentPreset(content, *preset));
}

std::string readFile(KrvExpansion* content, std::string path)
{
    return readContentFile(content->getFileSystem(), path);
}

// The text goes to the hub's script event, whose handler evaluates it in the plug-in's context.
void importFile(KrvExpansion* content, std::string path)
{
    // A failed read arrives as empty text, and the event is still sent with it.
    std::string text = readContentFile(content->getFileSystem(), path);
    if (PluginEvents* hub = hubOf(content))
        hub->evaluateScript.notify(content, text);
}

// ---------------------------------------------------------------------------------------------
// Krv::FileSystem

std::vector<std::string> enumerate(FileSystem* fileSystem, std::string extension)
{
    return enumerateFiles(*fileSystem, extension);
}

std::string load(FileSystem* fileSystem, std::string path)
{
    // Exceptions from the read or its notice stop here, and the script gets an empty string, the
    // same as for a missing file.
    try {
        return readFileForScript(*fileSystem, path);
    } catch (...) {
        return std::string();
    }
}

} // namespace
} // namespace glue

void KrvExpansion::registerScriptClass(duk_context* ctx)
{
    // The strings are the names scripts use, so changing one breaks scripts that use it; the C++
    // names may differ, as with getMultisample below.
    registerProperty<KrvExpansion>(ctx, "name", &glue::getName, nullptr);
    registerProperty<KrvExpansion>(ctx, "id", &glue::getId, nullptr);
    registerProperty<KrvExpansion>(ctx, "numMultisamples", &glue::getNumMultisamples, nullptr);
    registerMethod<KrvExpansion>(ctx, "getMultisample", &glue::getExpansionMultisample);
    registerProperty<KrvExpansion>(ctx, "numSamples", &glue::getNumSamples, nullptr);
    registerMethod<KrvExpansion>(ctx, "getSample", &glue::getSample);
    registerProperty<KrvExpansion>(ctx, "numPresets", &glue::getNumPresets, nullptr);
    registerMethod<KrvExpansion>(ctx, "getPreset", &glue::getPreset);
    registerMethod<KrvExpansion>(ctx, "loadPreset", &glue::loadPreset);
    registerMethod<KrvExpansion>(ctx, "readFile", &glue::readFile);
    registerMethod<KrvExpansion>(ctx, "importFile", &glue::importFile);
}

void FileSystem::registerScriptClass(duk_context* ctx)
{
    registerMethod<FileSystem>(ctx, "enumerate", &glue::enumerate);
    registerMethod<FileSystem>(ctx, "load", &glue::load);
}

} // namespace Krv
