#pragma once
// A read-only FileSystem over a zip archive. An opened entry is decompressed whole into memory.
#include "sampler/fs/FileSystem.h"

#include <Poco/Path.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

namespace Poco::Zip {
class ZipArchive;
}

namespace Krv {

class ZipFileSystem : public FileSystem {
public:
    // Reads the zip directory; a file that is not a readable zip archive throws the zip
    // library's exception. A file that cannot be opened gives an empty file system.
    explicit ZipFileSystem(const std::string& archivePath);
    ~ZipFileSystem() override;

    // Decompression errors throw the zip library's exception.
    std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& oldPath, const std::string& newPath) override;
    void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) override;
    bool fileExists(const std::string& path) override;
    bool isHidden(const std::string& path) override;
    bool createDirectories(const std::string& path) override;

private:
    Poco::Path path_;
    std::ifstream stream_;
    std::unique_ptr<Poco::Zip::ZipArchive> archive_;
    // File entries by their name in normal form, with their name inside the zip.
    std::map<std::string, std::string> files_;
    // One stream serves every open: opens from several threads take turns.
    std::mutex streamLock_;
};

} // namespace Krv
