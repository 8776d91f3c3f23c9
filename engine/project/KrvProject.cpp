/*
 * Maps host parameter values onto module parameters and modulation links, and mounts the content
 * packages and the user preset store of one engine instance. A set walks from a parameter through
 * its dependents to the target modules; a read comes back from the first target module found, or
 * from cached values where a parameter only drives others. The project answers the hub's lookup
 * from construction on. loadProductContent mounts the product archive first, because the user
 * store, the parameter map, the fallback preset and unprefixed paths all take the first content.
 * Contents are owned raw pointers, freed by each loadProductContent, so a pointer kept across it
 * dangles.
 */
#include "engine/project/KrvProject.h"

#include "engine/events/PluginEvents.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/script/ScriptHooks.h"
#include "framework/host/IHostPlugin.h"
#include "framework/host/PluginDescription.h"
#include "framework/module/InternalPlugin.h"
#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "sampler/content/ContentFilters.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/PhysicalFileSystem.h"

#include <Poco/Delegate.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace Krv {

namespace {

const char* const kCaption = "Korvu Engine";

// A vendor or product name that can stand as one folder level of the data root.
bool isPlainFolderName(const std::string& name)
{
    // An empty name, "." or ".." contains no separator, yet joined into a path it would stay at
    // the same level or climb, so these are refused by name.
    if (name.empty() || name == "." || name == "..")
        return false;
    // The explicit length 4 puts the NUL character into the searched set; without it the literal
    // would end at the NUL and a name with an embedded NUL would pass.
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A JSON number as float (integers as well as reals), else the fallback.
float numberOr(const picojson::value& v, float fallback)
{
    return static_cast<float>(v.to_double(fallback));
}

// Unlike numberOr, this converts nothing: a value that the parser does not hold as a 32-bit
// integer gives the fallback.
std::int32_t integerOr(const picojson::value& v, std::int32_t fallback)
{
    return v.is<std::int32_t>() ? v.get<std::int32_t>() : fallback;
}

std::string textOr(const picojson::value& v, const std::string& fallback)
{
    return v.is<std::string>() ? v.get<std::string>() : fallback;
}

// Reads one target's link, range and input window. The module name comes in separately because
// several targets may share a single range object.
void readTarget(const picojson::value& from, const std::string& module, KrvProject::Parameters::ParameterTarget& t)
{
    t.module = module;
    t.index = integerOr(from.get("p"), 0);
    t.link = integerOr(from.get("ml"), -1);
    t.low = numberOr(from.get("l"), 0.0f);
    t.high = numberOr(from.get("h"), 1.0f);
    t.x1 = numberOr(from.get("x1"), 0.0f);
    t.x2 = numberOr(from.get("x2"), 1.0f);
    // The slope is worked out once so that moduleValue only multiplies: x1 0.25 and x2 0.75 give
    // 2, so host value 0.5 becomes 0.25 * 2, half of the way from low to high. With x1 equal to x2
    // the 1 avoids a division by zero, and the target then switches from low to high just above
    // x1.
    t.slope = t.x1 == t.x2 ? 1.0f : 1.0f / (t.x2 - t.x1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Host-parameter map

void KrvProject::Parameters::load(const std::string& text)
{
    parameters_ = picojson::value(picojson::array());
    if (!fromString(text))
        parameters_ = picojson::value(picojson::array());
    // This runs after a failed parse too, so that values, marks, definitions and ids always match
    // the array now held.
    buildDefinitions();
}

bool KrvProject::Parameters::jonParseError(const std::string& message)
{
    Sunfold::messageBox("Error loading parameters.json", message);
    return false;
}

// The array goes under "p", one of the two shapes that read accepts, so written text can be read
// back.
void KrvProject::Parameters::write(picojson::value& v)
{
    picojson::object o;
    o["p"] = parameters_;
    v = picojson::value(std::move(o));
}

// Leaves parameters_ an array on every path, which buildDefinitions relies on when it takes the
// array without a check. The definitions are not rebuilt here; load does that afterwards.
bool KrvProject::Parameters::read(const picojson::value& v)
{
    if (v.is<picojson::array>()) {
        parameters_ = v;
        return true;
    }
    if (v.is<picojson::object>() && v.get("p").is<picojson::array>()) {
        parameters_ = v.get("p");
        return true;
    }
    parameters_ = picojson::value(picojson::array());
    return false;
}

// Turns the JSON array into definitions in two passes: first the fields of each parameter, then
// the dependents, whose names can be resolved only once every id is known. Cached values restart
// at 0 and hold nothing useful until a set or refreshValues.
void KrvProject::Parameters::buildDefinitions()
{
    const picojson::array& list = parameters_.get<picojson::array>();
    values_.assign(list.size(), 0.0f);
    // Marks of 0 match no walk, because the stamp is raised, and kept off 0, before each walk
    // begins.
    marks_.assign(list.size(), 0);
    definitions_.clear();
    definitions_.resize(list.size());
    ids_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const picojson::value& p = list[i];
        ParameterDefinition& d = definitions_[i];
        // An element that is not an object keeps a default definition instead of being dropped, so
        // that the indices after it still agree with the array.
        if (!p.is<picojson::object>())
            continue;
        const picojson::value& m = p.get("m");
        // An object "m" holds one range: with a string "t" it makes one target, and with an array
        // of three names it makes three targets that share the range.
        if (m.is<picojson::object>()) {
            const picojson::value& t = m.get("t");
            if (t.is<std::string>()) {
                d.targets.emplace_back();
                readTarget(m, t.get<std::string>(), d.targets.back());
            } else if (t.is<picojson::array>()) {
                for (const picojson::value& name : t.get<picojson::array>()) {
                    d.targets.emplace_back();
                    readTarget(m, textOr(name, ""), d.targets.back());
                }
            }
        } else if (m.is<picojson::array>()) {
            // In the array form each element brings its own module, range and link, so one host
            // parameter can move several targets by different amounts.
            for (const picojson::value& element : m.get<picojson::array>()) {
                d.targets.emplace_back();
                readTarget(element, textOr(element.get("t"), ""), d.targets.back());
            }
        } else if (m.is<picojson::null>() && p.get("M").is<picojson::array>()) {
            // Only a parameter without "m" takes dependents from "M", so a parameter has either
            // targets or dependents, not both.
            for (const picojson::value& name : p.get("M").get<picojson::array>())
                d.dependentNames.push_back(textOr(name, ""));
        }
        const picojson::value& modify = p.get("canModifyOtherParams");
        // An explicit flag wins, even false; otherwise the flag follows from whether "M" named
        // anything.
        d.canModifyOtherParams = modify.is<bool>() ? modify.get<bool>() : !d.dependentNames.empty();
        d.randomGroup = textOr(p.get("r"), "");
        // The fallback -1 marks a parameter that states no default; resolveFirst and
        // getParameterDefault test for it with >= 0.
        d.defaultValue = numberOr(p.get("d"), -1.0f);
        d.displayModule = textOr(p.get("du"), "");
        d.displayParameter = integerOr(p.get("dp"), 0);
    }
    // When two parameters have the same id, the later index overwrites the earlier one in the
    // lookup.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string id = getParameterId(static_cast<int>(i));
        if (!id.empty())
            ids_[id] = static_cast<int>(i);
    }
    for (ParameterDefinition& d : definitions_)
        for (const std::string& name : d.dependentNames) {
            // An unknown name shows findParameter's message and is left out, so the indices in
            // dependents are always within the definitions.
            const int index = findParameter(name);
            if (index >= 0)
                d.dependents.push_back(index);
        }
}

// Returns a reference into the loaded array, or to a shared null value for an index outside it.
// Loading the map again ends the life of the referenced object.
const picojson::value& KrvProject::Parameters::getParameterObject(int i) const
{
    static const picojson::value none;
    if (i < 0 || !parameters_.is<picojson::array>())
        return none;
    const picojson::array& list = parameters_.get<picojson::array>();
    return static_cast<std::size_t>(i) < list.size() ? list[static_cast<std::size_t>(i)] : none;
}

std::string KrvProject::Parameters::getParameterId(int i) const
{
    return textOr(getParameterObject(i).get("id"), "");
}

int KrvProject::Parameters::findParameter(const std::string& id) const
{
    auto found = ids_.find(id);
    if (found != ids_.end())
        return found->second;
    Sunfold::messageBox("Error looking up parameter", id);
    return -1;
}

const KrvProject::Parameters::ParameterDefinition* KrvProject::Parameters::getDefinition(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < definitions_.size() ? &definitions_[static_cast<std::size_t>(i)]
                                                                        : nullptr;
}

float KrvProject::Parameters::getCachedValue(int i) const
{
    return i >= 0 && static_cast<std::size_t>(i) < values_.size() ? values_[static_cast<std::size_t>(i)] : 0.0f;
}

// True on the first visit to i in the present walk. The index is not checked here: callers pass
// one already checked against the definitions, or a resolved dependent.
bool KrvProject::Parameters::enter(int i)
{
    std::uint32_t& mark = marks_[static_cast<std::size_t>(i)];
    if (mark == stamp_)
        return false;
    mark = stamp_;
    return true;
}

void KrvProject::Parameters::setParameter(Sunfold::InternalPluginRegistry& registry, int i, float x)
{
    if (i < 0 || static_cast<std::size_t>(i) >= values_.size())
        return;
    // The stamp wraps to 0 after 2^32 walks. Clearing the marks and starting again at 1 keeps an
    // old mark from looking like a visit in this walk.
    if (++stamp_ == 0) {
        std::fill(marks_.begin(), marks_.end(), 0u);
        stamp_ = 1;
    }
    setParameterOnce(registry, i, x);
}

// Passes x unchanged to the dependents, or else maps it into the range of each target. A parameter
// reached by two paths, or again through a cycle, acts only the first time.
void KrvProject::Parameters::setParameterOnce(Sunfold::InternalPluginRegistry& registry, int i, float x)
{
    if (!enter(i))
        return;
    const ParameterDefinition& d = definitions_[static_cast<std::size_t>(i)];
    if (!d.dependents.empty()) {
        for (int dependent : d.dependents)
            setParameterOnce(registry, dependent, x);
    } else {
        for (const ParameterTarget& t : d.targets) {
            Sunfold::InternalPlugin* module = registry.find(t.module);
            // An instrument need not hold every module the map names; the remaining targets are
            // still driven.
            if (!module)
                continue;
            const float y = t.moduleValue(x);
            if (t.link < 0) {
                module->setParameter(t.index, y);
                continue;
            }
            auto* modulator = dynamic_cast<KrvModulator*>(module);
            // A link target needs a modulator that has that row. Both are checked on every set,
            // since the number of links belongs to the modulator and not to the map.
            if (!modulator || static_cast<std::size_t>(t.link) >= modulator->getLinks().size())
                continue;
            const auto row = static_cast<std::size_t>(t.link);
            Sunfold::ModulationLinksModel& links = modulator->getLinks();
            // For a link target the index picks a field of the row: 0 enabled, 1 minimum, 2
            // maximum, 3 amount. readBack, getParameterDefault and displayOf use the same
            // numbering and must change together with it.
            switch (t.index) {
            case 0:
                links.setEnabled(row, y >= 0.5f);
                break;
            case 1:
                links.setMin(row, y);
                break;
            case 2:
                links.setMax(row, y);
                break;
            case 3:
                links.setAmount(row, y);
                break;
            default:
                // This continue belongs to the loop over the targets, so an unknown field skips
                // updateLink as well.
                continue;
            }
            modulator->updateLink(row);
        }
    }
    // The host value is cached even when no target module was found; refreshValues then leaves it
    // alone, as there is nothing to read it back from.
    values_[static_cast<std::size_t>(i)] = x;
}

// Finds the parameter that speaks for i. Say 4 has the dependents 7 and 9, states no default, and
// 7 states 0.3: with wantDefault the walk passes 4 and returns 7. Without wantDefault, stated
// defaults are ignored and the walk ends at the first parameter without dependents. A cycle or an
// index out of range gives -1.
int KrvProject::Parameters::resolveFirst(int i, bool wantDefault)
{
    // Follows first dependents (each parameter once) to the parameter that answers itself.
    if (++stamp_ == 0) {
        std::fill(marks_.begin(), marks_.end(), 0u);
        stamp_ = 1;
    }
    while (i >= 0 && static_cast<std::size_t>(i) < definitions_.size()) {
        if (!enter(i))
            return -1;
        const ParameterDefinition& d = definitions_[static_cast<std::size_t>(i)];
        if (wantDefault && d.defaultValue >= 0.0f)
            return i;
        if (d.dependents.empty())
            return i;
        i = d.dependents.front();
    }
    return -1;
}

float KrvProject::Parameters::getParameter(Sunfold::InternalPluginRegistry& registry, int i)
{
    float value = 0.0f;
    return readBack(registry, i, value) ? value : 0.0f;
}

// Reads a host value back without changing the cache. The result tells a real 0 from having
// nothing to read, which getParameter folds into 0 but refreshValues needs to know.
bool KrvProject::Parameters::readBack(Sunfold::InternalPluginRegistry& registry, int i, float& value)
{
    if (i < 0 || static_cast<std::size_t>(i) >= definitions_.size())
        return false;
    const ParameterDefinition& d = definitions_[static_cast<std::size_t>(i)];
    if (!d.dependents.empty()) {
        // A parameter that drives others has no target to ask, so it answers with the cached host
        // value of its first dependent.
        value = values_[static_cast<std::size_t>(d.dependents.front())];
        return true;
    }
    for (const ParameterTarget& t : d.targets) {
        Sunfold::InternalPlugin* module = registry.find(t.module);
        if (!module)
            continue;
        float v = 0.0f;
        if (t.link < 0) {
            v = module->getParameter(t.index);
        } else {
            auto* modulator = dynamic_cast<KrvModulator*>(module);
            if (!modulator)
                continue;
            const auto row = static_cast<std::size_t>(t.link);
            // A row beyond the modulator's links, or an unknown field, leaves v at 0, which is
            // then mapped to a host value like any other reading.
            if (row < modulator->getLinks().size()) {
                const Sunfold::ModulationLinksModel& links = modulator->getLinks();
                switch (t.index) {
                case 0:
                    v = links.isEnabled(row) ? 1.0f : 0.0f;
                    break;
                case 1:
                    v = links.getMin(row);
                    break;
                case 2:
                    v = links.getMax(row);
                    break;
                case 3:
                    v = links.getAmount(row);
                    break;
                default:
                    break;
                }
            }
        }
        // The inverse of moduleValue, for the first usable target only: with low 100, high 300 and
        // the full input range, a module value of 200 reads back as 0.5.
        value = t.hostValue(v);
        return true;
    }
    return false;
}

float KrvProject::Parameters::getParameterDefault(Sunfold::InternalPluginRegistry& registry, int i)
{
    i = resolveFirst(i, true);
    if (i < 0)
        return 0.0f;
    const ParameterDefinition& d = definitions_[static_cast<std::size_t>(i)];
    if (d.defaultValue >= 0.0f)
        return d.defaultValue;
    if (d.targets.empty())
        return 0.0f;
    const ParameterTarget& t = d.targets.front();
    Sunfold::InternalPlugin* module = registry.find(t.module);
    if (!module)
        return 0.0f;
    if (t.link < 0)
        return module->getParameterDefault(t.index);
    // Default link fields by index: enabled, maximum and amount are 1, the minimum and anything
    // else 0.
    return t.index == 0 || t.index == 2 || t.index == 3 ? 1.0f : 0.0f;
}

std::string KrvProject::Parameters::getParameterDisplay(Sunfold::InternalPluginRegistry& registry, int i)
{
    return displayOf(registry, i, nullptr);
}

std::string KrvProject::Parameters::getParameterDisplay(Sunfold::InternalPluginRegistry& registry, int i, float x)
{
    return displayOf(registry, i, &x);
}

// Builds the text from the first parameter down the dependents that has none of its own. A null
// hostValue means the present value, so both public overloads share this one path.
std::string KrvProject::Parameters::displayOf(Sunfold::InternalPluginRegistry& registry, int i, const float* hostValue)
{
    const int first = resolveFirst(i, false);
    if (first < 0)
        return std::string();
    const ParameterDefinition& d = definitions_[static_cast<std::size_t>(first)];
    // One branch makes a new string, so the whole conditional yields a temporary copy; binding it
    // to a const reference keeps it alive until the function returns.
    const std::string& name = !d.displayModule.empty() ? d.displayModule
                              : d.targets.empty()      ? std::string()
                                                       : d.targets.front().module;
    Sunfold::InternalPlugin* module = name.empty() ? nullptr : registry.find(name);
    // A display module alone is not enough: the first target is read below, so a parameter without
    // targets shows an empty text.
    if (!module || d.targets.empty())
        return std::string();
    const ParameterTarget& t = d.targets.front();
    if (t.link >= 0) {
        // A host value shows as what the link reads back once set (the walk to the first
        // dependent passes the same value on).
        const float x = hostValue ? t.hostValue(t.moduleValue(*hostValue)) : getParameter(registry, first);
        if (t.index == 0)
            return x >= 0.5f ? "ON" : "OFF";
        // The cast cuts off the fraction instead of rounding: 0.756 shows as "75".
        if (t.index >= 1 && t.index <= 3)
            return std::to_string(static_cast<int>(x * 100.0f));
        return "??";
    }
    if (!d.displayModule.empty())
        return module->getParameterDisplay(d.displayParameter, module->getParameter(d.displayParameter));
    return module->getParameterDisplay(t.index, hostValue ? t.moduleValue(*hostValue) : module->getParameter(t.index));
}

void KrvProject::Parameters::refreshValues(Sunfold::InternalPluginRegistry& registry)
{
    for (std::size_t i = 0; i < values_.size(); ++i) {
        float value = 0.0f;
        if (readBack(registry, static_cast<int>(i), value))
            values_[i] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Project

KrvProject::KrvProject(PluginEvents* hub) : hub_(hub)
{
    // Loading an empty array gives the map its array form before any content is mounted, so its
    // methods work on a project that has loaded nothing.
    parameters_.load("[]");
    if (hub_)
        hub_->projectLookup += Poco::delegate(this, &KrvProject::provideSelf);
}

KrvProject::~KrvProject()
{
    // The contents go while the hub is still known, since deleteContents reaches the script
    // through it. The delegate is then removed, so that a later lookup cannot call into a
    // destroyed project.
    deleteContents();
    if (hub_)
        hub_->projectLookup -= Poco::delegate(this, &KrvProject::provideSelf);
}

// The answer travels through the reference argument, because an event handler returns nothing to
// the one who asks.
void KrvProject::provideSelf(const void*, KrvProject*& answer)
{
    answer = this;
}

void KrvProject::deleteContents()
{
    // A script that kept a content package must not reach it once it is gone.
    IScriptBinding* script = nullptr;
    // With no hub, no host plug-in or a host of another type the script stays null, and the
    // packages are simply deleted.
    if (hub_)
        if (auto* host = dynamic_cast<IScriptContextHost*>(hub_->getHostPlugin()))
            script = host->getScriptBinding();
    for (KrvExpansion* content : contents_) {
        if (script)
            script->invalidateObject(content);
        delete content;
    }
    // The vector holds plain pointers, so it must be emptied once they are deleted, before
    // anything searches the contents again.
    contents_.clear();
}

// Null without a hub, a host plug-in or a description; each caller has its own fallback for that.
const Sunfold::PluginDescription* KrvProject::description() const
{
    Sunfold::IHostPlugin* host = hub_ ? hub_->getHostPlugin() : nullptr;
    return host ? host->getPluginDescription() : nullptr;
}

std::string KrvProject::getDataFolder() const
{
    const Sunfold::PluginDescription* d = description();
    if (!d || !isPlainFolderName(d->getVendorName()) || !isPlainFolderName(d->getName()))
        return std::string();
    // No separator is added after allUsersFolder(), so its text must already end with one; the
    // result ends with a slash, ready for a file name.
    return Sunfold::Platform::allUsersFolder() + d->getVendorName() + "/" + d->getName() + "/";
}

void KrvProject::setControlPeriod(int period)
{
    controlPeriod_ = period;
    // The inverse is kept beside the period so that users can multiply: 128 gives 0.0078125. A
    // period of 0 gives 1 instead of a division by zero.
    inverseControlPeriod_ = period == 0 ? 1.0f : 1.0f / static_cast<float>(period);
}

// Builds the package first and judges it afterwards. An empty expectedId mounts it whatever its
// state, even without a file system, and loadProductContent depends on that for a first content to
// exist. A refused package is freed on return and never enters contents_.
KrvExpansion* KrvProject::addContent(const std::string& path, const std::string& expectedId)
{
    auto content = std::make_unique<KrvExpansion>(this, path);
    // A description that does not read leaves the package without its product and id: the user
    // learns which file and where it stops, where an author's first typo lost the whole package
    // without a word.
    if (!content->descriptionFault().empty())
        Sunfold::messageBox(kCaption,
                            "The content package " + path +
                                (expectedId.empty() ? " is read without its name and id: " : " was not loaded: ") +
                                content->descriptionFault() + ".");
    if (!expectedId.empty() && (!content->getFileSystem() || content->getVstId() != expectedId))
        return nullptr;
    // Ownership passes from the unique pointer to contents_ here; deleteContents frees it.
    contents_.push_back(content.release());
    return contents_.back();
}

KrvExpansion* KrvProject::findContent(const std::string& id) const
{
    for (KrvExpansion* content : contents_)
        if (content->getExpansionId() == id)
            return content;
    return nullptr;
}

// Changes the caller's path: "<abcd>/kick.wav" looks up "abcd" and leaves "kick.wav", the 7
// characters being the brackets, the id and the slash. The prefix is removed even when no such
// content is mounted and the result is null.
KrvExpansion* KrvProject::getContentForPath(std::string& path) const
{
    if (path.empty())
        return nullptr;
    if (path[0] != '<')
        return contents_.empty() ? nullptr : contents_.front();
    KrvExpansion* content = findContent(path.substr(1, 4));
    // The limit keeps a path shorter than the prefix valid; it just becomes empty.
    path.erase(0, std::min<std::size_t>(7, path.size()));
    return content;
}

std::string KrvProject::resolveSamplePath(const std::string& path)
{
    if (path.empty())
        return path;
    // A second character ':' marks a path with a drive letter, which is used as it stands;
    // "kick.wav" becomes "samples/kick.wav".
    if (path.size() >= 3 && path[1] == ':')
        return path;
    return "samples/" + path;
}

void KrvProject::loadProductContent()
{
    deleteContents();
    const std::string folder = getDataFolder();
    // The data folder's archive, else the one installed beside the plug-in library.
    addContent(folder.empty() ? folder + ExpansionFilter::kProductArchiveName
                              : Sunfold::Platform::fileInFolderOrBesideLibrary(folder, ExpansionFilter::kProductArchiveName),
               std::string());
    // This needs the product archive mounted, since the store's location comes from a description
    // inside it, and it must come before the search for expansions, which walks that store.
    loadUserContent();
    const Sunfold::PluginDescription* d = description();
    if (userStore_ && d) {
        // The filter hands each expansion it accepts to addContent together with the id it must
        // carry, so expansions line up behind the product archive.
        ExpansionFilter filter([this](const std::string& p, const std::string& id) { addContent(p, id); },
                               folder, *d);
        userStore_->enumerate(filter, "", 0);
    }
    // front() is valid here because the product archive was added without an expected id, which
    // addContent does not refuse; only its file system can be null.
    if (FileSystem* fs = contents_.front()->getFileSystem()) {
        const std::string text = fs->loadFile("parameters.json");
        if (!text.empty())
            parameters_.load(text);
        else
            Sunfold::messageBox(kCaption, "Parameters definition not found");
    }
    setControlPeriod(d ? d->getControlRate() : 128);
}

void KrvProject::loadUserContent()
{
    // The list and the store are dropped first, so every early return below leaves neither, rather
    // than a list from an earlier scan.
    userPresets_.clear();
    userStore_.reset();
    FileSystem* fs = contents_.empty() ? nullptr : contents_.front()->getFileSystem();
    if (!fs)
        return;
    const std::string text = fs->loadFile("pluginDescription.json");
    if (text.empty()) {
        Sunfold::messageBox(kCaption, "Plugin description not found");
        return;
    }
    picojson::value value;
    // An empty error text means the parse succeeded. After a failure both names stay empty, and
    // the folder-name check below stops the load.
    const std::string error = picojson::parse(value, text);
    const std::string vendor = error.empty() ? textOr(value.get("vendorName"), "") : std::string();
    const std::string name = error.empty() ? textOr(value.get("name"), "") : std::string();
    // The store lies below the data root: a vendor or name that is not one plain folder level
    // would put it elsewhere.
    if (!isPlainFolderName(vendor) || !isPlainFolderName(name)) {
        Sunfold::messageBox(kCaption, "No user folder: the plug-in's vendor and name must be plain folder names");
        return;
    }
    // Confined: a link in the data folder cannot lead a preset load or a listing outside it; the
    // presets folder itself may be a link (a user keeps presets in a synced folder).
    userStore_ = std::make_unique<PhysicalFileSystem>(Sunfold::Platform::allUsersFolder() + vendor + "/" + name,
                                                      PhysicalFileSystem::Links::confined);
    // The permission for a linked presets folder and the listing bound have to be set before
    // enumerate, which works under them.
    userStore_->allowLinkedFolder("presets");
    userStore_->setListingBound({kMaxListedUserFolders, kMaxListedUserEntries});
    userStore_->enumerate(CollectAllFilter(userPresets_), "presets", -1);
    // The scan runs again after each preset save, so the flag keeps the same message from
    // returning every time.
    if (userStore_->lastListingStopped() && !toldListingStopped_) {
        toldListingStopped_ = true;
        Sunfold::messageBox(kCaption,
                            "The presets folder " + userStore_->root().toString() + "presets holds more than " +
                                std::to_string(kMaxListedUserFolders) + " folders or " +
                                std::to_string(kMaxListedUserEntries) +
                                " entries: only the user presets found before the listing stopped are "
                                "listed.");
    }
}

void KrvProject::saveUserPreset(const std::string& name, const std::string& text)
{
    const std::string path = "presets/" + name + ".krvp";
    if (userStore_) {
        bool written = false;
        // An exception from creating the folder or writing the file counts as a failed write, so
        // the user gets the message and the rescan still runs.
        try {
            userStore_->createDirectories("presets");
            written = userStore_->saveFile(path, text);
        } catch (...) {
            written = false;
        }
        if (!written) {
            char message[1024];
            std::snprintf(message, sizeof message, "Unable to write %s!\n", path.c_str());
            Sunfold::messageBox(kCaption, message);
        }
    }
    // The rescan replaces userStore_ as well as the list, so a pointer taken from getUserStore
    // before a save is no longer valid. Listeners are told only afterwards and so read the new
    // list.
    loadUserContent();
    if (hub_) {
        void* sender = this;
        hub_->userPresetsChanged.notify(this, sender);
    }
}

// Prefers the preset named by the plug-in's description and falls back to the first preset of the
// product archive. True means that a name was found and, with a hub, announced; it does not tell
// whether the preset loaded.
bool KrvProject::loadInitialPreset()
{
    if (contents_.empty())
        return false;
    const Sunfold::PluginDescription* d = description();
    std::string name = d ? d->getInitialPreset() : std::string();
    if (name.empty()) {
        const std::string* first = contents_.front()->getPreset(0);
        if (first)
            name = *first;
    }
    if (name.empty())
        return false;
    if (hub_)
        hub_->loadPresetFromContent.notify(this, PluginEvents::ContentPreset(contents_.front(), name));
    return true;
}

// Looks up the entry of one module type in the description's "overrideSettings" and returns a
// copy. A null value stands for no description, no such object or no entry for the type.
picojson::value KrvProject::overrideSettings(const std::string& typeId) const
{
    const Sunfold::PluginDescription* d = description();
    if (!d)
        return picojson::value();
    const picojson::value& all = d->getValue("overrideSettings");
    if (all.is<picojson::object>() && all.contains(typeId))
        return all.get(typeId);
    return picojson::value();
}

bool KrvProject::firstNotice(const std::string& key)
{
    // insert reports whether the key was new, so a single call both asks and records.
    return notices_.insert(key).second;
}

} // namespace Krv
