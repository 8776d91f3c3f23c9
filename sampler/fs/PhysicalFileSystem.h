#pragma once
// A FileSystem over a plain folder of the operating system.
//
// Listings never follow a symbolic link to a folder outside the root (the root and the listed
// folder taken with their links resolved) and never visit a folder twice (by device and inode), so
// a link to "/" or a loop of links lists what is really there and returns. A confined file system
// (the user store, the file systems scripts make) also resolves the final path of every open,
// check and listing and refuses it unless it lies inside the root, itself resolved (a root reached
// through a link works), or inside a linked folder it allows. A listing may be given a bound on
// the folders and entries it visits. Only regular files are opened, and never blocking: a FIFO, a
// socket, a device or a folder gives no handle (a bounded read says what it is).
#include "sampler/fs/FileSystem.h"

#include <Poco/Path.h>

#include <optional>
#include <string>
#include <vector>

namespace Krv {

class PhysicalFileSystem : public FileSystem {
public:
    enum class Links {
        followed, // paths are joined to the root as they are written
        confined, // every path is resolved and must stay inside the root
    };

    // The root folder need not exist: reads then fail and listings find nothing.
    explicit PhysicalFileSystem(const std::string& root, Links links = Links::followed);

    // On a confined file system: the paths below the root's folder of that name may also resolve
    // inside that folder's own resolved place (the folder may be a link: a user keeps presets in
    // a synced folder). Links inside it are held to that place as well.
    void allowLinkedFolder(const std::string& folder);

    // The most folders and folder entries one listing visits; a listing that reaches either stops
    // there, reports what it found so far and marks itself stopped. Unbounded unless set.
    struct ListingBound {
        int folders;
        int entries;
    };
    void setListingBound(ListingBound bound) { bound_ = bound; }
    // Whether the last listing stopped at the bound before it saw everything.
    bool lastListingStopped() const { return listingStopped_; }

    std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& oldPath, const std::string& newPath) override;
    void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) override;
    bool fileExists(const std::string& path) override;
    bool isHidden(const std::string& path) override;
    // Creates the folder and its missing parents; errors of the operating system are thrown
    // (Poco::FileException and its kin); a refused path gives false.
    bool createDirectories(const std::string& path) override;
    std::string where() const override { return root_.toString(); }

    const Poco::Path& root() const { return root_; }

protected:
    // A path that is no regular file is refused with what it is.
    std::unique_ptr<Handle> openUpTo(const std::string& path, std::size_t maxBytes, Refusal& refusal) override;

private:
    // fopen; what a refused path is goes to `refused` when given.
    std::unique_ptr<Handle> open(const std::string& path, const char* mode, std::string* refused);
    // The absolute path of a relative one, or nothing when the path is refused; on a confined file
    // system the path with its links resolved.
    std::optional<std::string> join(const std::string& path) const;
    // As join, but the last component stays as it is (a link is removed or renamed, not its
    // target): only the folder holding it is resolved.
    std::optional<std::string> joinEntry(const std::string& path) const;
    // The relative path with its links resolved, when it lies in one of its places.
    std::optional<std::string> confine(const std::string& relative) const;
    // The resolved places a path relative to the root may lie in.
    std::vector<std::string> placesFor(const std::string& relative) const;

    Poco::Path root_;
    bool confined_;
    std::vector<std::string> linkedFolders_;
    std::optional<ListingBound> bound_;
    bool listingStopped_ = false;
};

} // namespace Krv
