#pragma once
// Shared by the AAX tests: chunk records in owned storage.
#include "hosts/aax/AaxTypes.h"

#include <cstring>
#include <string>
#include <vector>

namespace AaxTest {

// A chunk record with room for `dataSize` bytes of data.
class ChunkBuffer {
public:
    explicit ChunkBuffer(size_t dataSize = 0) : storage_((kAaxChunkHeaderSize + dataSize + 8) / 8 + 1, 0)
    {
        get()->fSize = static_cast<int32_t>(dataSize);
    }
    // A record holding exactly these data bytes.
    static ChunkBuffer withData(const std::vector<unsigned char>& bytes, uint32_t id = kAaxControlsChunkId)
    {
        ChunkBuffer b(bytes.size());
        if (!bytes.empty())
            std::memcpy(b.data(), bytes.data(), bytes.size());
        b.get()->fChunkID = id;
        return b;
    }
    AAX_SPlugInChunk* get() { return reinterpret_cast<AAX_SPlugInChunk*>(storage_.data()); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(get()->fData); }
    std::vector<unsigned char> bytes() { return {data(), data() + get()->fSize}; }

private:
    std::vector<uint64_t> storage_;
};

inline std::vector<unsigned char> hexBytes(const std::string& hex)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace AaxTest
