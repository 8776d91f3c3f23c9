/*
 * Maps content paths onto a folder of the operating system and opens, changes and lists files
 * there. A path is normalized and joined to the root; on a confined system it is also resolved and
 * checked against the places from placesFor, worked out afresh for each path. join serves
 * operations on what a path leads to, joinEntry those on the directory entry itself. enumerate
 * does its own resolving and link checks, and leaves listingStopped_ to be read before the next
 * listing resets it.
 */
#include "sampler/fs/PhysicalFileSystem.h"

#include "sampler/fs/ContentPath.h"
#include "sampler/fs/RegularFile.h"
#include "sampler/fs/ResolvedPath.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace Krv {
namespace {

// Owns a C stream and closes it when destroyed; copying is deleted because a second owner would
// close it again.
class PhysHandle : public FileSystem::Handle {
public:
    explicit PhysHandle(FILE* file) : file_(file) {}
    ~PhysHandle() override
    {
        if (file_)
            std::fclose(file_);
    }
    PhysHandle(const PhysHandle&) = delete;
    PhysHandle& operator=(const PhysHandle&) = delete;

    // Success whenever there is a stream; callers that need the position read it with tell.
    bool seek(int32_t offset, int origin) override
    {
        if (!file_)
            return false;
        std::fseek(file_, offset, origin);
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        return file_ ? std::fread(buffer, itemSize, count, file_) : 0;
    }
    // Flushed at once, so that a count of items written means they reached the file.
    std::size_t write(const void* buffer, std::size_t itemSize, std::size_t count) override
    {
        if (!file_)
            return 0;
        const std::size_t written = std::fwrite(buffer, itemSize, count, file_);
        // fwrite may only fill the stream's buffer, so an error such as a full disk can first show
        // in the flush; the count is then given as 0.
        return std::fflush(file_) == 0 ? written : 0;
    }
    // ftello gives -1 on failure, which loadFileUpTo reports as missing and readFile as an empty
    // string.
    int64_t tell() override { return file_ ? static_cast<int64_t>(ftello(file_)) : 0; }
    bool eof() override { return !file_ || std::feof(file_) != 0; }

private:
    FILE* file_;
};

} // namespace

namespace {

using ResolvedPath::isWithin;

std::string resolved(const std::string& path)
{
    return ResolvedPath::of(path);
}

bool isWithinAny(const std::string& path, const std::vector<std::string>& places)
{
    return std::any_of(places.begin(), places.end(), [&](const std::string& place) { return isWithin(path, place); });
}

} // namespace

PhysicalFileSystem::PhysicalFileSystem(const std::string& root, Links links)
    : root_(root), confined_(links == Links::confined)
{
    // Makes the root's text end in a separator, which the plain string joins below rely on.
    root_.makeDirectory();
}

void PhysicalFileSystem::allowLinkedFolder(const std::string& folder)
{
    // An empty name would mean the root, which placesFor considers anyway; a refused name is
    // ignored.
    if (auto normal = ContentPath::normalize(folder); normal && !normal->empty())
        linkedFolders_.push_back(*normal);
}

std::vector<std::string> PhysicalFileSystem::placesFor(const std::string& relative) const
{
    std::vector<std::string> places;
    if (std::string root = resolved(root_.toString()); !root.empty())
        places.push_back(std::move(root));
    // A linked folder counts only for itself and paths below it. With "User" allowed, "User/a"
    // gains its place but "Users/a" does not, because the separator is part of the comparison.
    for (const std::string& folder : linkedFolders_)
        if (relative == folder || relative.compare(0, folder.size() + 1, folder + "/") == 0)
            if (std::string place = resolved(root_.toString() + folder); !place.empty())
                places.push_back(std::move(place));
    return places;
}

// Hands back the resolved path rather than the written one, so that the caller uses the very place
// that was checked. When no place resolves, every path is refused.
std::optional<std::string> PhysicalFileSystem::confine(const std::string& relative) const
{
    std::string real = resolved(root_.toString() + relative);
    if (real.empty() || !isWithinAny(real, placesFor(relative)))
        return std::nullopt;
    return real;
}

std::optional<std::string> PhysicalFileSystem::join(const std::string& path) const
{
    auto relative = ContentPath::normalize(path);
    if (!relative)
        return std::nullopt;
    if (!confined_)
        return root_.toString() + *relative;
    return confine(*relative);
}

std::optional<std::string> PhysicalFileSystem::joinEntry(const std::string& path) const
{
    auto relative = ContentPath::normalize(path);
    if (!relative)
        return std::nullopt;
    if (!confined_)
        return root_.toString() + *relative;
    // For "a/b/link" only "a/b" is resolved and checked, then "link" is put back as written. A
    // name without a slash has the root as its folder.
    const std::size_t slash = relative->find_last_of('/');
    const std::string name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
    // The root has no entry name, so on a confined system it can be neither removed nor renamed.
    if (name.empty())
        return std::nullopt;
    const auto folder = confine(slash == std::string::npos ? std::string() : relative->substr(0, slash));
    if (!folder)
        return std::nullopt;
    return *folder + "/" + name;
}

std::unique_ptr<FileSystem::Handle> PhysicalFileSystem::open(const std::string& path, const char* mode,
                                                             std::string* refused)
{
    const auto full = join(path);
    if (!full || !mode)
        return nullptr;
    FILE* file = RegularFile::open(*full, mode, refused);
    if (!file)
        return nullptr;
    return std::make_unique<PhysHandle>(file);
}

std::unique_ptr<FileSystem::Handle> PhysicalFileSystem::fopen(const std::string& path, const char* mode)
{
    return open(path, mode, nullptr);
}

std::unique_ptr<FileSystem::Handle> PhysicalFileSystem::openUpTo(const std::string& path, std::size_t, Refusal& refusal)
{
    // The bound is not needed here: the handle tells the size before anything is read, and
    // loadFileUpTo compares it.
    return open(path, "rb", &refusal.unreadable);
}

bool PhysicalFileSystem::remove(const std::string& path)
{
    const auto full = joinEntry(path);
    if (!full)
        return false;
    try {
        // Poco removes without recursion by default, so a folder that still has content stays and
        // the result is false.
        Poco::File(*full).remove();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::rename(const std::string& oldPath, const std::string& newPath)
{
    const auto from = joinEntry(oldPath);
    const auto to = joinEntry(newPath);
    if (!from || !to)
        return false;
    try {
        Poco::File(*from).renameTo(*to);
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void PhysicalFileSystem::enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth)
{
    // Reset before the first return, so that a refused prefix does not show the mark of an earlier
    // listing.
    listingStopped_ = false;
    const auto folder = ContentPath::normalize(prefix);
    if (!folder)
        return;
    // The listed folder with its links resolved: it may itself be a link, whose target is then
    // where the listing's links may lead.
    const std::string base = resolved(folder->empty() ? root_.toString() : root_.toString() + *folder);
    std::vector<std::string> places = placesFor(*folder);
    if (base.empty() || (confined_ && !isWithinAny(base, places)))
        return;
    // Added only after the check above: base lies within itself, so adding it earlier would let
    // any folder pass.
    places.push_back(base);

    std::vector<std::string> names;
    // Device and inode identify a folder however it is reached; one with two paths is listed under
    // the path walked first.
    std::set<std::pair<dev_t, ino_t>> visited;
    // What the bound leaves to visit; a listing that runs out stops everywhere.
    long foldersLeft = bound_ ? bound_->folders : -1;
    long entriesLeft = bound_ ? bound_->entries : -1;
    // Takes one from a remaining count, negative meaning no bound. With 3 entries allowed, three
    // pass and a fourth marks the listing stopped; exactly three leave it unmarked.
    auto spend = [this](long& left) {
        if (left < 0)
            return true;
        if (left == 0) {
            listingStopped_ = true;
            return false;
        }
        --left;
        return true;
    };
    // Walks one folder level: dir is resolved, sub is its path relative to the prefix ("" for the
    // prefix itself).
    auto walk = [&](auto& self, const std::string& dir, const std::string& sub, int depth) -> void {
        struct stat info {};
        // The order matters: only a real folder is recorded as visited, and only a newly recorded
        // one uses up the folder bound.
        if (listingStopped_ || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            !visited.emplace(info.st_dev, info.st_ino).second || !spend(foldersLeft))
            return;
        std::vector<std::pair<std::string, std::string>> folders; // resolved path, relative name
        DIR* stream = ::opendir(dir.c_str());
        if (!stream)
            return; // an unreadable or vanished folder lists as empty
        while (const dirent* entry = ::readdir(stream)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            // Charged before the entry's type is known, so links, dot files and entries skipped
            // further down count too.
            if (!spend(entriesLeft))
                break;
            std::string path = dir == "/" ? dir + name : dir + "/" + name;
            struct stat own {};
            if (::lstat(path.c_str(), &own) != 0)
                continue;
            if (S_ISLNK(own.st_mode)) {
                // Followed only to a place inside the root; a dangling link is nothing.
                path = resolved(path);
                // stat overwrites own with the target's data, so the type tests below treat a link
                // as what it leads to.
                if (path.empty() || ::stat(path.c_str(), &own) != 0)
                    continue;
                // A link to a folder must stay within the places on any system; a link to a file
                // outside them is dropped only on a confined one.
                if ((S_ISDIR(own.st_mode) || confined_) && !isWithinAny(path, places))
                    continue;
            }
            const std::string relative = sub + name;
            if (S_ISREG(own.st_mode)) {
                // The name tested is the entry's own, not its link target's. Folders beginning
                // with a dot are still walked.
                if (name.front() != '.')
                    names.push_back(relative);
            } else if (S_ISDIR(own.st_mode) && (maxDepth < 0 || depth < maxDepth)) {
                // The listed folder has depth 0, so maxDepth 1 takes "a/x" but not "a/b/x", the
                // same count as in ContentPath::relativeTo.
                folders.emplace_back(path, relative + "/");
            }
        }
        ::closedir(stream);
        // Descends only after the stream is closed, so one directory stream is open at a time
        // however deep the tree goes.
        for (const auto& [path, relative] : folders)
            self(self, path, relative, depth + 1);
    };
    walk(walk, base, std::string(), 0);

    // Sorts whole relative names, not level by level: "a-b" comes before "a/b", as in a map keyed
    // by such names. The callbacks run after the walk, so one that removes files cannot disturb
    // it.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        callback(name);
}

bool PhysicalFileSystem::fileExists(const std::string& path)
{
    const auto full = join(path);
    if (!full)
        return false;
    try {
        Poco::File file(*full);
        // exists is asked first because isFile throws for a path that is not there.
        return file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::isHidden(const std::string& path)
{
    const auto full = join(path);
    if (!full)
        return false;
    try {
        return Poco::File(*full).isHidden();
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::createDirectories(const std::string& path)
{
    const auto full = join(path);
    if (!full)
        return false;
    // A folder that already exists is no error for Poco, so a repeated call gives true again.
    Poco::File(*full).createDirectories();
    return true;
}

} // namespace Krv
