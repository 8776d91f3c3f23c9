// The zip file system: every listed entry is served whole, at the size and with the CRC the zip
// directory states, or its open raises the zip library's exception; a damaged entry is never
// served or listed afterwards.
#include "ArchiveProbe.h"

#include "sampler/fs/ContentPath.h"
#include "sampler/fs/ZipFileSystem.h"

#include <Poco/Checksum.h>
#include <Poco/Zip/ZipArchive.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>

namespace {

struct Stated {
    std::uint64_t size;
    std::uint32_t crc;
};

// POCO allocates the size a zip64 directory record states before reading it. The file system
// turns the std::bad_alloc of an impossible size into the zip library's exception (a test covers
// it), but AddressSanitizer stops at the allocation itself: such inputs are left out here.
bool holdsOversizedZip64Record(const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i + 4 <= size; ++i) {
        if (std::memcmp(data + i, "PK\x06\x06", 4) != 0)
            continue;
        if (i + 12 > size)
            return true; // a size cut off by the end of the file reads as whatever was there before
        std::uint64_t stated = 0;
        for (int b = 7; b >= 0; --b)
            stated = (stated << 8) | data[i + 4 + static_cast<std::size_t>(b)];
        if (stated > size)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (holdsOversizedZip64Record(data, size))
        return 0;
    KrvFuzz::quietMessages();
    const std::string path = KrvFuzz::scratchFile(reinterpret_cast<const char*>(data), size, ".zip");
    std::unique_ptr<Krv::ZipFileSystem> fs;
    std::map<std::string, Stated> stated;
    try {
        fs = std::make_unique<Krv::ZipFileSystem>(path);
        // The directory as the zip library reads it, by normalized name: the central directory's
        // size and CRC where it has the entry, else the local header's.
        std::ifstream in(path, std::ios::binary);
        Poco::Zip::ZipArchive archive(in);
        std::map<std::string, Stated> central;
        for (auto info = archive.fileInfoBegin(); info != archive.fileInfoEnd(); ++info)
            central[info->first] = {info->second.getUncompressedSize(), info->second.getCRC()};
        for (auto header = archive.headerBegin(); header != archive.headerEnd(); ++header) {
            const auto name = Krv::ContentPath::normalize(header->first);
            if (!name || header->second.isDirectory())
                continue;
            const auto c = central.find(header->first);
            stated[*name] = c != central.end() ? c->second
                                               : Stated{header->second.getUncompressedSize(), header->second.getCRC()};
        }
    } catch (const Poco::Exception&) {
        return 0; // not a readable zip archive: refused at construction, as it should be
    }
    KrvFuzz::probeArchive(
        *fs,
        [&](const std::string& name) -> int64_t {
            const auto entry = stated.find(name);
            KRV_FUZZ_CHECK(entry != stated.end(), "a listed name is not in the zip directory");
            return static_cast<int64_t>(entry->second.size);
        },
        [&](const std::string& name, const std::string& bytes) {
            Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
            crc.update(bytes.data(), static_cast<unsigned>(bytes.size()));
            KRV_FUZZ_CHECK(crc.checksum() == stated.find(name)->second.crc, "an entry is served with wrong bytes");
        });
    return 0;
}
