/*
 * Turns a multisample into JSON and back, finds and loads its file in a content package, and
 * requests or gives up the preloaded sample heads of its regions. load resolves the name with
 * filePath, fetches the text under a size bound, parses it and runs read on a temporary object,
 * whose regions and settings are taken over only when all of it has read. read hands each array
 * element to Region::read and refreshes hasNoteOffRegions at the end. preloadAll and releaseAll
 * form a pair joined by the preloaded flag.
 */
#include "sampler/multisample/MultiSample.h"

#include "sampler/content/KrvExpansion.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/FileSystem.h"
#include "sampler/stream/SamplePreloader.h"

#include <algorithm>

namespace Krv {

void MultiSample::write(picojson::value& v)
{
    picojson::object o;
    o["name"] = picojson::value(name);
    picojson::array list;
    list.reserve(regions.size());
    for (Region& region : regions) {
        list.emplace_back();
        region.write(list.back());
    }
    o["r"] = picojson::value(std::move(list));
    picojson::object groups;
    for (const auto& group : roundRobins)
        groups[group.first] = picojson::value(group.second);
    o["roundRobins"] = picojson::value(std::move(groups));
    o["crossfadeVelocities"] = picojson::value(crossfadeVelocities);
    o["crossfadeNotes"] = picojson::value(crossfadeNotes);
    v = picojson::value(std::move(o));
}

bool MultiSample::read(const picojson::value& v)
{
    if (!v.is<picojson::object>() || !v.get("r").is<picojson::array>())
        return false;
    // The name is taken before the regions: a region that does not read fails the read, which
    // then keeps the new name and leaves everything else as it was.
    name = v.get("name").is<std::string>() ? v.get("name").get<std::string>() : std::string("Unnamed");
    std::vector<Region> read;
    const picojson::array& list = v.get("r").get<picojson::array>();
    read.reserve(list.size());
    for (const picojson::value& item : list) {
        read.emplace_back();
        if (!read.back().read(item))
            return false;
    }
    const picojson::value& groups = v.get("roundRobins");
    // Groups are merged, not replaced: set adds or updates those in the file, and a group already
    // in the list but not in the file stays.
    if (groups.is<picojson::object>())
        for (const auto& group : groups.get<picojson::object>())
            roundRobins.set(group.first, group.second.to_int(0));
    if (!roundRobins.contains(Region::kNoRoundRobin))
        roundRobins.set(Region::kNoRoundRobin, RoundRobinList::NoRotation);
    regions = std::move(read);
    crossfadeVelocities = v.get("crossfadeVelocities").get<bool>();
    crossfadeNotes = v.get("crossfadeNotes").get<bool>();
    updateNoteOffRegions();
    return true;
}

void MultiSample::preloadAll(KrvProject& project)
{
    SamplePreloader& preloader = SamplePreloader::instance();
    for (Region& region : regions)
        preloader.preloadRegion(project, region);
    preloaded = true;
}

void MultiSample::releaseAll(KrvProject& project)
{
    if (!preloaded)
        return;
    // Clearing the flag makes a second call do nothing. The releases walk the current list, so
    // release before replacing regions, or heads are given up for regions that never asked for
    // them.
    preloaded = false;
    SamplePreloader& preloader = SamplePreloader::instance();
    for (const Region& region : regions)
        preloader.releaseRegion(project, region);
}

void MultiSample::updateNoteOffRegions()
{
    // This is a cached answer: call it again after changing the list or a triggerKind outside
    // read. An empty list gives false.
    hasNoteOffRegions =
        std::any_of(regions.begin(), regions.end(), [](const Region& region) { return region.triggerKind == 1; });
}

std::optional<std::string> MultiSample::filePath(const std::string& requested)
{
    auto normal = ContentPath::normalize(requested);
    if (!normal || normal->empty())
        return std::nullopt;
    std::string path = *normal;
    const std::size_t lastSlash = path.rfind('/');
    const std::size_t elementStart = lastSlash == std::string::npos ? 0 : lastSlash + 1;
    const std::size_t dot = path.rfind('.');
    // Only a dot after the first character of the last element starts an extension.
    // "Keys/Grand.old" becomes "Keys/Grand", while "Set.1/Piano" and ".init" keep their dots.
    if (dot != std::string::npos && dot > elementStart)
        path.erase(dot);
    return KrvExpansion::kMultisamplesFolder + "/" + path + "." + kExtension;
}

bool MultiSample::load(const KrvExpansion* content, const std::string& requested, bool* damaged)
{
    if (damaged)
        *damaged = false;
    // Used only after the file system check below, which a null content cannot pass, so content is
    // valid whenever this runs.
    const auto reportDamage = [&](const std::string& file, const std::string& reason) {
        content->reportDamagedFile(file, reason);
        if (damaged)
            *damaged = true;
    };
    FileSystem* fileSystem = content ? content->getFileSystem() : nullptr;
    const auto path = filePath(requested);
    if (!fileSystem || !path)
        return false;
    std::string text;
    std::string damage;
    switch (fileSystem->loadFileUpTo(*path, kMaxFileBytes, text, &damage)) {
    case FileSystem::BoundedRead::read:
        break;
    case FileSystem::BoundedRead::missing:
        return false;
    case FileSystem::BoundedRead::damaged:
        reportDamage(*path, damage);
        return false;
    case FileSystem::BoundedRead::tooLarge:
        reportDamage(*path, "it is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
        return false;
    }
    // An empty file is treated like a missing one: the load fails without a report, before the
    // parser could complain.
    if (text.empty())
        return false;
    // A file that is there but does not read leaves the sampler silent: the user hears why.
    picojson::value value;
    // picojson returns its error as text, and an empty text means the parse succeeded.
    if (const std::string error = picojson::parse(value, text); !error.empty()) {
        reportDamage(*path, "it is not JSON: " + KrvExpansion::shortParseError(error));
        return false;
    }
    // Read into a copy, so that a file that does not read leaves this one as it was.
    MultiSample loaded;
    // read can fail before it sets a name. With the present name copied in, moving it back after
    // such a failure changes nothing.
    loaded.name = name;
    // read merges into the groups it finds, so the copy must start with the present ones to give
    // the same result as a direct read.
    loaded.roundRobins = roundRobins;
    if (!loaded.read(value)) {
        name = std::move(loaded.name); // a read that got to its regions keeps the new name
        reportDamage(*path, "it is not a multisample");
        return false;
    }
    name = std::move(loaded.name);
    regions = std::move(loaded.regions);
    roundRobins = std::move(loaded.roundRobins);
    crossfadeVelocities = loaded.crossfadeVelocities;
    crossfadeNotes = loaded.crossfadeNotes;
    hasNoteOffRegions = loaded.hasNoteOffRegions;
    return true;
}

} // namespace Krv
