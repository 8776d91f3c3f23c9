#include "sampler/fs/ZipFileSystem.h"

#include "sampler/fs/ContentPath.h"

#include <Poco/Checksum.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipException.h>
#include <Poco/Zip/ZipStream.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace Krv {
namespace {

// The most room taken ahead for an entry's bytes.
constexpr std::uint64_t kReservedBytes = std::uint64_t(64) << 20;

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
    try {
        archive_ = std::make_unique<Poco::Zip::ZipArchive>(stream_);
    } catch (const Poco::Exception&) {
        throw;
    } catch (const std::exception& e) {
        // The zip library allocates what a damaged record states (a zip64 directory record of
        // exabytes): that archive is as unreadable as any other damaged one.
        throw Poco::Zip::ZipException("not a readable zip archive", e.what());
    }
    // The central directory states each entry's size and CRC; the local header is the fallback.
    std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> directory;
    for (auto info = archive_->fileInfoBegin(); info != archive_->fileInfoEnd(); ++info)
        directory.emplace(info->first, std::make_pair(info->second.getUncompressedSize(), info->second.getCRC()));
    for (auto it = archive_->headerBegin(); it != archive_->headerEnd(); ++it) {
        if (it->second.isDirectory())
            continue;
        // A name that would leave the archive's root can never be opened: it is not listed.
        auto normal = ContentPath::normalize(it->first);
        if (!normal || normal->empty())
            continue;
        const auto stated = directory.find(it->first);
        files_[*normal] = stated != directory.end()
                              ? Entry{it->first, stated->second.first, stated->second.second}
                              : Entry{it->first, it->second.getUncompressedSize(), it->second.getCRC()};
    }
}

ZipFileSystem::~ZipFileSystem() = default;

std::unique_ptr<FileSystem::Handle> ZipFileSystem::fopen(const std::string& path, const char* mode)
{
    if (!mode || std::strpbrk(mode, "wa+"))
        return nullptr;
    Refusal refusal;
    return openUpTo(path, std::numeric_limits<std::size_t>::max(), refusal);
}

std::unique_ptr<FileSystem::Handle> ZipFileSystem::openUpTo(const std::string& path, std::size_t maxBytes,
                                                            Refusal& refusal)
{
    const auto name = ContentPath::normalize(path);
    if (!name || !archive_)
        return nullptr;

    std::string data;
    std::lock_guard lock(streamLock_);
    const auto file = files_.find(*name);
    if (file == files_.end())
        return nullptr;
    const auto header = archive_->findHeader(file->second.zipName);
    if (header == archive_->headerEnd())
        return nullptr;
    const std::uint64_t size = file->second.size;
    if (size > maxBytes) {
        refusal.tooLarge = true;
        return nullptr;
    }
    try {
        stream_.clear();
        Poco::Zip::ZipInputStream input(stream_, header->second, true);
        // POCO reports inflate and CRC errors by setting badbit, not by throwing. Reading stops
        // one step past the stated size: an entry that inflates to more is damaged anyway.
        // Room for what a bounded read may hold; a larger stated size may be a lie.
        data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, kReservedBytes)) + 1);
        char buffer[8192];
        while (input && data.size() <= size) {
            input.read(buffer, sizeof buffer);
            data.append(buffer, static_cast<std::size_t>(input.gcount()));
        }
        if (data.size() > maxBytes) {
            refusal.tooLarge = true;
            return nullptr;
        }
        if (input.bad())
            throw Poco::Zip::ZipException("damaged entry (decompression or CRC error)", file->second.zipName);
        if (data.size() != size)
            throw Poco::Zip::ZipException("damaged entry (" + std::to_string(data.size()) + " bytes instead of " +
                                              std::to_string(size) + ")",
                                          file->second.zipName);
        // The library checks the local header's CRC; the central directory's must match too.
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        for (std::size_t done = 0; done < data.size(); done += 1u << 30)
            crc.update(data.data() + done, static_cast<unsigned>(std::min<std::size_t>(data.size() - done, 1u << 30)));
        if (crc.checksum() != file->second.crc)
            throw Poco::Zip::ZipException("damaged entry (CRC error)", file->second.zipName);
    } catch (const Poco::Exception&) {
        // Damaged: never served again, nor listed as if intact.
        files_.erase(file);
        throw;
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
    // The callback may open entries: it runs on a copy, outside the lock.
    std::map<std::string, Entry> files;
    {
        std::lock_guard lock(streamLock_);
        files = files_;
    }
    ContentPath::listDirectory(files, callback, prefix, maxDepth);
}

bool ZipFileSystem::fileExists(const std::string& path)
{
    std::lock_guard lock(streamLock_);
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
