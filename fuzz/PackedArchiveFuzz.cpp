// The packed content archive (".krvz"): every listed entry opens and is served whole at the size
// its directory states (cut at the end of the file), by seeking, reading and loading alike.
#include "ArchiveProbe.h"

#include "sampler/fs/VirtualFileSystem.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = KrvFuzz::scratchFile(reinterpret_cast<const char*>(data), size, ".krvz");
    Krv::VirtualFileSystem fs(path);
    const auto& directory = fs.directory();
    KrvFuzz::probeArchive(
        fs,
        [&](const std::string& name) -> int64_t {
            const auto entry = directory.find(name);
            KRV_FUZZ_CHECK(entry != directory.end(), "a listed name is not in the directory");
            KRV_FUZZ_CHECK(entry->second.dataOffset + entry->second.size <= static_cast<int64_t>(size),
                           "an entry reaches past the end of the file");
            return entry->second.size;
        },
        [&](const std::string& name, const std::string& bytes) {
            const auto& entry = directory.find(name)->second;
            KRV_FUZZ_CHECK(bytes.compare(0, std::string::npos, reinterpret_cast<const char*>(data) + entry.dataOffset,
                                         entry.size) == 0,
                           "an entry's bytes are not those of the file");
        });
    return 0;
}
