#pragma once
// Zip archives made in memory with POCO's writer, and the places of their entries, so that a test
// can damage one entry on purpose.
#include <Poco/DateTime.h>
#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <Poco/Zip/ZipArchive.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace KrvTest {

// The bytes of a zip archive holding the entries (name, bytes), deflated.
inline std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::ostringstream out(std::ios::binary);
    {
        Poco::Zip::Compress compress(out, true);
        for (const auto& [name, data] : entries) {
            std::istringstream in(data, std::ios::binary);
            compress.addFile(in, Poco::DateTime(2026, 1, 1), Poco::Path(name, Poco::Path::PATH_UNIX));
        }
        compress.close();
    }
    return out.str();
}

struct ZipEntryPlace {
    std::size_t header = 0;     // offset of the local header
    std::size_t data = 0;       // offset of the compressed bytes
    std::size_t compressed = 0; // their number
};

// Where an entry lies in zip bytes (throws when the archive has no such entry).
inline ZipEntryPlace zipEntryPlace(const std::string& zip, const std::string& name)
{
    std::istringstream in(zip, std::ios::binary);
    Poco::Zip::ZipArchive archive(in);
    const auto header = archive.findHeader(name);
    if (header == archive.headerEnd())
        throw std::runtime_error("no entry " + name);
    return {static_cast<std::size_t>(header->second.getStartPos()),
            static_cast<std::size_t>(header->second.getDataStartPos()),
            static_cast<std::size_t>(header->second.getCompressedSize())};
}

// Makes the CRC of an entry wrong (in its local header and in the central directory) and leaves
// its bytes alone.
inline void breakZipCrc(std::string& zip, const std::string& name)
{
    const ZipEntryPlace place = zipEntryPlace(zip, name);
    zip[place.header + 14] = static_cast<char>(zip[place.header + 14] ^ 0x5A);
    // The central directory record: signature, then the CRC at offset 16, the name at offset 46.
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        if (at + 46 + name.size() <= zip.size() && zip.compare(at + 46, name.size(), name) == 0)
            zip[at + 16] = static_cast<char>(zip[at + 16] ^ 0x5A);
    }
}

} // namespace KrvTest
