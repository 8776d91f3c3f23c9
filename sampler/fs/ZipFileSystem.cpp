#include "sampler/fs/ZipFileSystem.h"

#include "sampler/fs/ContentPath.h"

#include <Poco/StreamCopier.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cstring>

namespace Krv {
namespace {

class ZipHandle : public FileSystem::Handle {
public:
    explicit ZipHandle(std::string data) : data_(std::move(data)) {}

    // Origin SeekEnd counts back from the end (0 is the end). A target outside the entry is
    // clamped to it and reported as false.
    bool seek(int32_t offset, int origin) override
    {
        const int64_t size = static_cast<int64_t>(data_.size());
        int64_t target;
        switch (origin) {
        case FileSystem::SeekCurrent: target = position_ + offset; break;
        case FileSystem::SeekEnd: target = size - offset; break;
        default: target = offset; break;
        }
        if (target < 0) {
            position_ = 0;
            return false;
        }
        if (target >= size) {
            position_ = size;
            return false;
        }
        position_ = target;
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        if (itemSize == 0)
            return 0;
        const std::size_t left = data_.size() - static_cast<std::size_t>(position_);
        const std::size_t items = std::min(count, left / itemSize);
        if (items > 0)
            std::memcpy(buffer, data_.data() + position_, items * itemSize);
        position_ += static_cast<int64_t>(items * itemSize);
        return items;
    }
    std::size_t write(const void*, std::size_t, std::size_t) override { return 0; }
    int64_t tell() override { return position_; }
    bool eof() override { return position_ == static_cast<int64_t>(data_.size()); }

private:
    std::string data_;
    int64_t position_ = 0;
};

} // namespace

ZipFileSystem::ZipFileSystem(const std::string& archivePath)
    : path_(archivePath), stream_(archivePath, std::ios::in | std::ios::binary)
{
    if (!stream_)
        return;
    archive_ = std::make_unique<Poco::Zip::ZipArchive>(stream_);
    for (auto it = archive_->headerBegin(); it != archive_->headerEnd(); ++it) {
        if (it->second.isDirectory())
            continue;
        // A name that would leave the archive's root can never be opened: it is not listed.
        if (auto normal = ContentPath::normalize(it->first); normal && !normal->empty())
            files_[*normal] = it->first;
    }
}

ZipFileSystem::~ZipFileSystem() = default;

std::unique_ptr<FileSystem::Handle> ZipFileSystem::fopen(const std::string& path, const char* mode)
{
    if (!mode || std::strpbrk(mode, "wa+"))
        return nullptr;
    const auto name = ContentPath::normalize(path);
    if (!name || !archive_)
        return nullptr;
    const auto file = files_.find(*name);
    if (file == files_.end())
        return nullptr;
    const auto header = archive_->findHeader(file->second);
    if (header == archive_->headerEnd())
        return nullptr;

    std::string data;
    {
        std::lock_guard lock(streamLock_);
        stream_.clear();
        Poco::Zip::ZipInputStream input(stream_, header->second, true);
        Poco::StreamCopier::copyToString(input, data, 8192);
    }
    return std::make_unique<ZipHandle>(std::move(data));
}

bool ZipFileSystem::remove(const std::string&)
{
    return false;
}

bool ZipFileSystem::rename(const std::string&, const std::string&)
{
    return false;
}

void ZipFileSystem::enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth)
{
    ContentPath::listDirectory(files_, callback, prefix, maxDepth);
}

bool ZipFileSystem::fileExists(const std::string& path)
{
    return ContentPath::contains(files_, path);
}

bool ZipFileSystem::isHidden(const std::string&)
{
    return false;
}

bool ZipFileSystem::createDirectories(const std::string&)
{
    return false;
}

} // namespace Krv
