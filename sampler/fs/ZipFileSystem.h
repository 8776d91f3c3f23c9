#pragma once
// A read-only FileSystem over a zip archive. An opened entry is decompressed whole into memory.
#include "sampler/fs/FileSystem.h"

#include <Poco/Path.h>

#include <cstdint>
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
    // library's exception (Poco::Exception, also for a directory whose stated sizes cannot be
    // allocated). A file that cannot be opened gives an empty file system.
    explicit ZipFileSystem(const std::string& archivePath);
    ~ZipFileSystem() override;

    // An entry is served whole or not at all: a decompression or CRC error, or an entry whose
    // bytes differ in number or CRC from what the zip directory states, throws Poco::Zip::ZipException
    // (or another exception of the zip library), and the entry is no longer listed or found.
    std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) override;
    std::string where() const override { return path_.toString(); }
    bool remove(const std::string& path) override;
    bool rename(const std::string& oldPath, const std::string& newPath) override;
    void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) override;
    bool fileExists(const std::string& path) override;
    bool isHidden(const std::string& path) override;
    bool createDirectories(const std::string& path) override;

protected:
    // An entry whose stated size passes the bound is not inflated at all; one that inflates past
    // the bound (more than it states) is inflated no further. Either is too large.
    std::unique_ptr<Handle> openUpTo(const std::string& path, std::size_t maxBytes, Refusal& refusal) override;

private:
    Poco::Path path_;
    std::ifstream stream_;
    std::unique_ptr<Poco::Zip::ZipArchive> archive_;
    struct Entry {
        std::string zipName;   // the name inside the zip
        std::uint64_t size;    // the uncompressed size the zip directory states
        std::uint32_t crc;     // the CRC-32 the zip directory states
    };
    // One stream serves every open: opens from several threads take turns. The lock also guards
    // files_, from which a damaged entry is dropped when it is found.
    std::mutex streamLock_;
    // File entries by their name in normal form.
    std::map<std::string, Entry> files_;
};

} // namespace Krv
