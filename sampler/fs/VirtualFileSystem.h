#pragma once
// A FileSystem over a packed content archive (".krvz").
//
// Format (integers little-endian): a 48-byte header starting with the bytes "!KRV", then entries
// back to back to the end of the file:
//   id (u32), reserved (u32, 0), check (u32 = id ^ 0x31415926), name length n (i16, 1..32767),
//   name (n bytes, "/" between levels), flags (u8, 0), data size s (i32, 0..2^31-1), data (s bytes).
// A later entry of a name replaces an earlier one, so an archive grows by appending.
//
// Reading never fails: a stretch whose check word does not match is skipped 12 bytes at a time;
// a name length below 1, a negative data size, or a header or name running past the end of the
// file end the walk; an entry cut off by the end of the file is served up to the end of the file.
// What of the archive cannot be read for it (an entry cut off, the entries after the walk stopped,
// or all of it) is kept as damage().
#include "sampler/fs/FileSystem.h"

#include <cstdint>
#include <map>
#include <string>

namespace Krv {

class VirtualFileSystem : public FileSystem {
public:
    static constexpr uint32_t kMagic = 0x56524B21; // "!KRV" read little-endian
    static constexpr int kHeaderSize = 48;
    static constexpr uint32_t kCheckXor = 0x31415926;
    static constexpr int kEntryHeadSize = 14;      // id, reserved, check, name length
    static constexpr int kMaxNameLength = 32767;
    static constexpr int64_t kMaxDataSize = 0x7fffffff;

    struct Entry {
        uint8_t flags = 0;
        int64_t dataOffset = 0; // absolute position of the first data byte
        uint32_t size = 0;      // bytes available (the stored size, cut at the end of the file)
    };

    // Walks the archive once; a missing file or a wrong magic gives an empty file system.
    explicit VirtualFileSystem(const std::string& archivePath);

    // Makes (or replaces) the file at path with an empty archive: the header alone.
    static bool createArchive(const std::string& path);

    std::unique_ptr<Handle> fopen(const std::string& path, const char* mode) override;
    bool remove(const std::string& path) override;
    bool rename(const std::string& oldPath, const std::string& newPath) override;
    // The writer: appends the source's bytes as a new entry named path. A missing or empty
    // archive file is given its header first; a file that is not an archive is left alone.
    // Nothing is left behind when the copy fails. The directory of this object is not updated:
    // the entry is seen by file systems made on the archive afterwards.
    bool copyToFile(Handle& source, const std::string& path) override;
    void enumerate(const EnumerateCallback& callback, const std::string& prefix, int maxDepth) override;
    bool fileExists(const std::string& path) override;
    bool isHidden(const std::string& path) override;
    bool createDirectories(const std::string& path) override;
    std::string where() const override { return archivePath_; }

    const std::string& archivePath() const { return archivePath_; }
    const std::map<std::string, Entry>& directory() const { return directory_; }
    // What of the archive cannot be read and why, in words for the user ("its entry a.raw cannot
    // be read whole (the file ends after 6 of its 10 bytes)", "the entries after a.txt cannot be
    // read (...)"); empty for an archive read to its end. Stretches without an entry mark are not
    // damage.
    const std::string& damage() const { return damage_; }

private:
    void readDirectory();

    std::string archivePath_;
    std::map<std::string, Entry> directory_;
    std::string damage_;
};

} // namespace Krv
