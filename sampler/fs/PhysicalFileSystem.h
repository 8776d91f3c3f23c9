#pragma once
// A FileSystem over a plain folder of the operating system.
#include "sampler/fs/FileSystem.h"

#include <Poco/Path.h>

#include <optional>

namespace Krv {

class PhysicalFileSystem : public FileSystem {
public:
    // The root folder need not exist: reads then fail and listings find nothing.
    explicit PhysicalFileSystem(const std::string& root);

    std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& oldPath, const std::string& newPath) override;
    void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) override;
    bool fileExists(const std::string& path) override;
    bool isHidden(const std::string& path) override;
    // Creates the folder and its missing parents; errors of the operating system are thrown
    // (Poco::FileException and its kin); a refused path gives false.
    bool createDirectories(const std::string& path) override;

    const Poco::Path& root() const { return root_; }

private:
    // The absolute path of a relative one, or nothing when the path is refused.
    std::optional<std::string> join(const std::string& path) const;

    Poco::Path root_;
};

} // namespace Krv
