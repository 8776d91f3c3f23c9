// The AAX chunk reader: whatever bytes a host hands over as chunk data, every read stays inside
// them and what the reader keeps writes back. When every entry it kept has a known type, the
// written chunk reads back to the same entries (an entry of unknown type is kept with its key less
// two characters, as the format's readers do, so its key does not survive a round trip).
#include "FuzzSupport.h"

#include "hosts/aax/AAX_CChunkDataParser.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The data in a chunk record of exactly its size, so a read past the data is a read past the record.
std::vector<unsigned char> chunkOf(const unsigned char* data, std::size_t size)
{
    std::vector<unsigned char> record(kAaxChunkHeaderSize + size);
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(record.data());
    chunk->fSize = static_cast<int32_t>(size);
    chunk->fVersion = 1;
    if (size > 0)
        std::memcpy(record.data() + kAaxChunkHeaderSize, data, size);
    return record;
}

bool sameEntries(const std::vector<AAX_CChunkDataParser::Entry>& a, const std::vector<AAX_CChunkDataParser::Entry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].value != b[i].value ||
            std::strcmp(a[i].name.Get(), b[i].name.Get()) != 0 ||
            std::strcmp(a[i].stringValue.Get(), b[i].stringValue.Get()) != 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    std::vector<unsigned char> record = chunkOf(data, size);
    AAX_CChunkDataParser parser;
    parser.LoadChunk(reinterpret_cast<const AAX_SPlugInChunk*>(record.data()));

    const int32_t written = parser.GetChunkDataSize();
    KRV_FUZZ_CHECK(written >= 0, "a negative size for what was read");
    std::vector<unsigned char> out(kAaxChunkHeaderSize + static_cast<std::size_t>(written));
    auto* chunk = reinterpret_cast<AAX_SPlugInChunk*>(out.data());
    chunk->fSize = written;
    KRV_FUZZ_CHECK(parser.GetChunkData(chunk) == 0, "what was read does not write back");

    for (const auto& entry : parser.Entries()) {
        if (entry.type == AAX_CChunkDataParser::kTypeNone)
            return 0;
    }
    AAX_CChunkDataParser again;
    again.LoadChunk(chunk);
    KRV_FUZZ_CHECK(sameEntries(parser.Entries(), again.Entries()), "the written chunk reads back to other entries");
    return 0;
}
