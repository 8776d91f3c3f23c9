/*
 * Walks the archive once at construction into a map from normalized names to byte ranges, which
 * later lookups and listings use without touching the file. Opening an entry opens the archive
 * again, so handles have separate streams and positions. Content is added by appending to the file
 * on disk, which leaves the map as it was; removing and renaming are refused.
 */
#include "sampler/fs/VirtualFileSystem.h"

#include "sampler/fs/ContentPath.h"
#include "sampler/fs/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace Krv {
namespace {

// The casts come before the shifts: an unsigned char is promoted to int, where a byte of 0x80 or
// more shifted by 24 would reach the sign bit.
uint32_t getU32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putU32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// A null mode counts as writing, and so does "r+" through its plus sign, so fopen refuses both.
bool isWriteMode(const char* mode)
{
    return !mode || std::strpbrk(mode, "wa+") != nullptr;
}

// Owns a C stream.
struct File {
    FILE* f = nullptr;
    explicit File(FILE* file) : f(file) {}
    ~File()
    {
        if (f)
            std::fclose(f);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // True when all the bytes were read; a short read counts as failure. The stream is left just
    // behind them, which the directory walk relies on to go on with an entry's name.
    bool readAt(int64_t pos, void* buffer, std::size_t bytes)
    {
        return fseeko(f, pos, SEEK_SET) == 0 && std::fread(buffer, 1, bytes, f) == bytes;
    }
};

class VirtHandle : public FileSystem::Handle {
public:
    // Takes ownership of the stream and keeps its own copy of the entry, so the handle does not
    // depend on the directory map staying alive.
    VirtHandle(FILE* file, const VirtualFileSystem::Entry& entry) : file_(file), entry_(entry)
    {
        fseeko(file_.f, entry_.dataOffset, SEEK_SET);
    }

    // Positions stay inside the entry: below 0 clamps to 0, past the end to the end. Origin
    // SeekEnd counts back from the end (0 is the end).
    bool seek(int32_t offset, int origin) override
    {
        // Held as a signed 64-bit value so that a target may fall outside the entry before it is
        // clamped: with size 10, SeekEnd and offset 3 give 7, offset 12 gives -2 and then 0.
        const int64_t size = entry_.size;
        int64_t target;
        switch (origin) {
        case FileSystem::SeekStart: target = offset; break;
        case FileSystem::SeekCurrent: target = position_ + offset; break;
        case FileSystem::SeekEnd: target = size - offset; break;
        default: return true;
        }
        position_ = std::clamp<int64_t>(target, 0, size);
        fseeko(file_.f, entry_.dataOffset + position_, SEEK_SET);
        return true;
    }
    std::size_t read(void* buffer, std::size_t itemSize, std::size_t count) override
    {
        if (itemSize == 0)
            return 0;
        // Whole items only: with 10 bytes left and items of 4, two items (8 bytes) are read and
        // the position stays 2 short of the end. This bound also keeps a read out of the next
        // entry's head.
        const std::size_t items = std::min<std::size_t>(count, (entry_.size - position_) / itemSize);
        if (items == 0)
            return 0;
        const std::size_t got = std::fread(buffer, 1, items * itemSize, file_.f);
        // Advances by the bytes really read, so the position matches the stream even when a short
        // read ends inside an item.
        position_ += static_cast<int64_t>(got);
        return got / itemSize;
    }
    std::size_t write(const void*, std::size_t, std::size_t) override { return 0; }
    int64_t tell() override { return position_; }
    bool eof() override { return position_ >= static_cast<int64_t>(entry_.size); }

private:
    File file_;
    VirtualFileSystem::Entry entry_;
    int64_t position_ = 0;
};

} // namespace

VirtualFileSystem::VirtualFileSystem(const std::string& archivePath) : archivePath_(archivePath)
{
    readDirectory();
}

void VirtualFileSystem::readDirectory()
{
    // Never blocking: a FIFO put where the archive was would hang every open.
    std::string refused;
    File file(RegularFile::open(archivePath_, "rb", &refused));
    if (!file.f || fseeko(file.f, 0, SEEK_END) != 0) {
        damage_ = refused.empty() ? "it cannot be opened" : refused;
        return;
    }
    const int64_t fileSize = ftello(file.f);
    unsigned char magic[4];
    if (fileSize < kHeaderSize || !file.readAt(0, magic, 4) || getU32(magic) != kMagic) {
        damage_ = fileSize < kHeaderSize ? "it is shorter than an archive's header" : "it is not a content archive";
        return;
    }

    // What a walk that stops here cannot read: the entries from here on (after the last one read).
    std::string lastName;
    const auto entriesFromHere = [&lastName] {
        return lastName.empty() ? std::string("its entries") : "the entries after " + lastName;
    };
    int64_t pos = kHeaderSize;
    std::string name;
    while (pos + kEntryHeadSize <= fileSize) {
        unsigned char head[kEntryHeadSize];
        if (!file.readAt(pos, head, sizeof head)) {
            damage_ = entriesFromHere() + " cannot be read (a read of the file failed)";
            break;
        }
        const uint32_t id = getU32(head);
        // The check word sits 8 bytes into the head. Since the search moves in steps of 12, a
        // later entry is found when it starts a multiple of 12 bytes from where the mismatch
        // began.
        if (getU32(head + 8) != (id ^ kCheckXor)) {
            pos += 12; // no entry mark here: try the next 12 bytes
            continue;
        }
        // Read as signed, so a stored length of 0x8000 or more turns negative and is refused
        // together with 0.
        const int16_t nameLength = static_cast<int16_t>(head[12] | head[13] << 8);
        if (nameLength <= 0) {
            damage_ = entriesFromHere() + " cannot be read (one has no name)";
            break;
        }
        // The 5 bytes after the name are the flags and the data size. An entry at 48 with a 5-byte
        // name has its data at 48 + 14 + 5 + 5 = 72.
        const int64_t dataOffset = pos + kEntryHeadSize + nameLength + 5;
        if (dataOffset > fileSize) {
            damage_ = entriesFromHere() + " cannot be read (the file ends inside one's head)";
            break;
        }
        name.resize(static_cast<std::size_t>(nameLength));
        unsigned char tail[5];
        if (std::fread(name.data(), 1, name.size(), file.f) != name.size() ||
            std::fread(tail, 1, sizeof tail, file.f) != sizeof tail) {
            damage_ = entriesFromHere() + " cannot be read (a read of the file failed)";
            break;
        }
        const int32_t size = static_cast<int32_t>(getU32(tail + 1));
        if (size < 0) {
            damage_ = entriesFromHere() + " cannot be read (one has a negative size)";
            break;
        }
        // A cut entry does not break the walk: it is still listed with the bytes that are there,
        // and the stored size then carries pos past the end of the file, which ends the loop.
        if (dataOffset + size > fileSize)
            damage_ = "its entry " + name + " cannot be read whole (the file ends after " +
                      std::to_string(fileSize - dataOffset) + " of its " + std::to_string(size) + " bytes)";
        // A name that would leave the archive's root can never be opened: it is not listed.
        if (auto normal = ContentPath::normalize(name); normal && !normal->empty()) {
            // Writing through the map's reference lets a later entry of the same normalized name
            // replace the earlier one.
            Entry& entry = directory_[*normal];
            entry.flags = tail[0];
            entry.dataOffset = dataOffset;
            entry.size = static_cast<uint32_t>(std::min<int64_t>(size, fileSize - dataOffset));
        }
        lastName = name;
        pos = dataOffset + size;
    }
    // Bytes too few for an entry's head: the file was cut inside one.
    if (damage_.empty() && pos < fileSize)
        damage_ = entriesFromHere() + " cannot be read (the file ends inside one's head)";
}

bool VirtualFileSystem::createArchive(const std::string& path)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file.f)
        return false;
    unsigned char header[kHeaderSize] = {};
    putU32(header, kMagic);
    // The flush makes a failed write show in the result, since the destructor drops what fclose
    // returns.
    const bool ok = std::fwrite(header, 1, sizeof header, file.f) == sizeof header && std::fflush(file.f) == 0;
    return ok;
}

std::unique_ptr<FileSystem::Handle> VirtualFileSystem::fopen(const std::string& path, const char* mode)
{
    if (isWriteMode(mode))
        return nullptr;
    const auto name = ContentPath::normalize(path);
    if (!name)
        return nullptr;
    const auto it = directory_.find(*name);
    if (it == directory_.end())
        return nullptr;
    FILE* file = RegularFile::open(archivePath_, "rb");
    if (!file)
        return nullptr;
    return std::make_unique<VirtHandle>(file, it->second);
}

bool VirtualFileSystem::remove(const std::string&)
{
    return false;
}

bool VirtualFileSystem::rename(const std::string&, const std::string&)
{
    return false;
}

bool VirtualFileSystem::copyToFile(Handle& source, const std::string& path)
{
    const auto name = ContentPath::normalize(path);
    if (!name || name->empty() || name->size() > static_cast<std::size_t>(kMaxNameLength))
        return false;
    // Seeking to the end and asking the position gives the length; the source is rewound before
    // the copy.
    source.seek(0, SeekEnd);
    const int64_t size = source.tell();
    if (size < 0 || size > kMaxDataSize)
        return false;

    // "r+b" keeps the existing content. "w+b" would empty the file, so it is used when the file is
    // missing and not after another failure, such as a denied permission.
    File file(std::fopen(archivePath_.c_str(), "r+b"));
    if (!file.f && errno == ENOENT)
        file.f = std::fopen(archivePath_.c_str(), "w+b");
    if (!file.f || fseeko(file.f, 0, SEEK_END) != 0)
        return false;
    const int64_t start = ftello(file.f);
    if (start == 0) {
        unsigned char header[kHeaderSize] = {};
        putU32(header, kMagic);
        if (std::fwrite(header, 1, sizeof header, file.f) != sizeof header)
            return false;
    } else {
        unsigned char magic[4];
        if (start < kHeaderSize || !file.readAt(0, magic, 4) || getU32(magic) != kMagic)
            return false;
        // Returns to the append position after the magic was read; C also requires a positioning
        // call between reading and writing on one stream.
        fseeko(file.f, 0, SEEK_END);
    }
    const int64_t entryStart = std::max<int64_t>(start, kHeaderSize);

    std::string head(kEntryHeadSize, '\0');
    auto* h = reinterpret_cast<unsigned char*>(head.data());
    // The id is the entry's own file position. In a new archive the first is 48, with the check
    // word 0x30 ^ 0x31415926 = 0x31415916.
    const uint32_t id = static_cast<uint32_t>(entryStart);
    putU32(h, id);
    putU32(h + 4, 0);
    putU32(h + 8, id ^ kCheckXor);
    h[12] = static_cast<unsigned char>(name->size());
    h[13] = static_cast<unsigned char>(name->size() >> 8);
    head += *name;
    unsigned char tail[5] = {};
    putU32(tail + 1, static_cast<uint32_t>(size));
    head.append(reinterpret_cast<const char*>(tail), sizeof tail);

    bool ok = std::fwrite(head.data(), 1, head.size(), file.f) == head.size();
    source.seek(0, SeekStart);
    int64_t copied = 0;
    char buffer[1024];
    while (ok && copied < size) {
        // Capped at the size already written in the head, so a source that grows meanwhile cannot
        // overrun it. A 2500-byte source is copied as 1024, 1024 and 452 bytes.
        const std::size_t want = static_cast<std::size_t>(std::min<int64_t>(sizeof buffer, size - copied));
        const std::size_t got = source.read(buffer, 1, want);
        if (got == 0)
            break;
        ok = std::fwrite(buffer, 1, got, file.f) == got;
        copied += static_cast<int64_t>(got);
    }
    // A source that ended early leaves copied below size, which counts as a failure.
    ok = ok && copied == size;
    // Closing stands first in the condition so that it runs after a failure too. It must come
    // before the truncation, or buffered bytes could be written after the cut; the exchange keeps
    // the destructor from closing twice.
    ok = (std::fclose(std::exchange(file.f, nullptr)) == 0) && ok;
    // start is the length before the append, so earlier entries survive. A new file goes back to 0
    // bytes, which a later call gives a header again.
    if (!ok) {
        // Never leave an entry that promises more than it holds.
        [[maybe_unused]] const int cut = ::truncate(archivePath_.c_str(), start);
    }
    return ok;
}

void VirtualFileSystem::enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth)
{
    ContentPath::listDirectory(directory_, callback, prefix, maxDepth);
}

bool VirtualFileSystem::fileExists(const std::string& path)
{
    return ContentPath::contains(directory_, path);
}

bool VirtualFileSystem::isHidden(const std::string&)
{
    return false;
}

bool VirtualFileSystem::createDirectories(const std::string& path)
{
    // Creates nothing, as folder levels exist through the entry names; a path that normalizes is
    // reported as made.
    return ContentPath::normalize(path).has_value();
}

} // namespace Krv
