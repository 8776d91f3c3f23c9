#include "sampler/fs/PhysicalFileSystem.h"

#include "sampler/fs/ContentPath.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace Krv {
namespace {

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
        return std::fflush(file_) == 0 ? written : 0;
    }
    int64_t tell() override { return file_ ? static_cast<int64_t>(ftello(file_)) : 0; }
    bool eof() override { return !file_ || std::feof(file_) != 0; }

private:
    FILE* file_;
};

} // namespace

PhysicalFileSystem::PhysicalFileSystem(const std::string& root) : root_(root)
{
    root_.makeDirectory();
}

std::optional<std::string> PhysicalFileSystem::join(const std::string& path) const
{
    auto relative = ContentPath::normalize(path);
    if (!relative)
        return std::nullopt;
    return root_.toString() + *relative;
}

std::unique_ptr<FileSystem::Handle> PhysicalFileSystem::fopen(const std::string& path, const char* mode)
{
    const auto full = join(path);
    if (!full || !mode)
        return nullptr;
    FILE* file = std::fopen(full->c_str(), mode);
    if (!file)
        return nullptr;
    // A folder opens on Linux but is no file.
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return std::make_unique<PhysHandle>(file);
}

bool PhysicalFileSystem::remove(const std::string& path)
{
    const auto full = join(path);
    if (!full)
        return false;
    try {
        Poco::File(*full).remove();
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

bool PhysicalFileSystem::rename(const std::string& oldPath, const std::string& newPath)
{
    const auto from = join(oldPath);
    const auto to = join(newPath);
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
    const auto folder = ContentPath::normalize(prefix);
    if (!folder)
        return;
    const std::string base = folder->empty() ? root_.toString() : root_.toString() + *folder + "/";

    std::vector<std::string> names;
    // Walks one folder level; sub is the folder's path relative to the prefix ("" for the prefix).
    auto walk = [&](auto& self, const std::string& sub, int depth) -> void {
        const std::string dir = base + sub;
        std::vector<std::string> folders;
        try {
            if (!Poco::File(dir).isDirectory())
                return;
            for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
                const std::string relative = sub + it.name();
                try {
                    const Poco::File& entry = *it;
                    if (entry.isFile()) {
                        if (!entry.isHidden())
                            names.push_back(relative);
                    } else if (entry.isDirectory() && (maxDepth < 0 || depth < maxDepth)) {
                        folders.push_back(relative + "/");
                    }
                } catch (const Poco::Exception&) {
                    // A dangling link or an entry that vanished meanwhile is no file.
                }
            }
        } catch (const Poco::Exception&) {
            // An unreadable or vanished folder lists as empty.
        }
        for (const auto& folder : folders)
            self(self, folder, depth + 1);
    };
    walk(walk, std::string(), 0);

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
    Poco::File(*full).createDirectories();
    return true;
}

} // namespace Krv
