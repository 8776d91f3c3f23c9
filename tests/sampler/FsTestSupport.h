/*
 * Lets a test look at a file system from inside and from outside. listing() collects the names
 * that enumerate() reports, in their order, while the two host-file helpers go straight to the
 * disk, so what a back end wrote can be checked without reading it through that back end.
 * MemoryHandle is the source for copies.
 */
#pragma once
// Small helpers shared by the file-system tests.
#include "sampler/fs/FileSystem.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace KrvTest {

inline std::vector<std::string> listing(Krv::FileSystem& fs, const std::string& prefix, int depth)
{
    std::vector<std::string> names;
    fs.enumerate([&](const std::string& name) { names.push_back(name); }, prefix, depth);
    return names;
}

// A file that cannot be opened reads as "", the same as an empty one.
inline std::string readHostFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeHostFile(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A source handle over bytes in memory that may claim more bytes than it can give.
class MemoryHandle : public Krv::FileSystem::Handle {
public:
    explicit MemoryHandle(std::string data, int64_t claimedSize = -1)
        : data_(std::move(data)), claimed_(claimedSize < 0 ? static_cast<int64_t>(data_.size()) : claimedSize)
    {
    }
    bool seek(int32_t offset, int origin) override
    {
        // The end is the claimed one: with 100 bytes claiming 5000, seeking to the end makes
        // tell() answer 5000. The offset is added, and nothing is clamped.
        position_ = origin == Krv::FileSystem::SeekEnd ? claimed_ + offset
                    : origin == Krv::FileSystem::SeekCurrent ? position_ + offset
                                                             : offset;
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        std::size_t n = 0;
        auto* out = static_cast<char*>(buffer);
        // Only whole items are handed out. With three bytes left and items of two, one item is
        // read and the last byte stays.
        while (n < count && position_ + static_cast<int64_t>(itemSize) <= static_cast<int64_t>(data_.size())) {
            data_.copy(out + n * itemSize, itemSize, static_cast<std::size_t>(position_));
            position_ += static_cast<int64_t>(itemSize);
            ++n;
        }
        return n;
    }
    std::size_t write(const void*, std::size_t, std::size_t) override { return 0; }
    int64_t tell() override { return position_; }
    bool eof() override { return position_ >= static_cast<int64_t>(data_.size()); }

private:
    std::string data_;
    int64_t claimed_;
    int64_t position_ = 0;
};

} // namespace KrvTest
