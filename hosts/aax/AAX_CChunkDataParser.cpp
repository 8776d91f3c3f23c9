/*
 * Keeps a list of typed, named values and converts it to and from the chunk bytes. The Add methods
 * append to `entries_`; `GetChunkDataSize` measures the list, and `GetChunkData` measures it again
 * before `WriteEntries` fills the caller's buffer, which must hold that many bytes. `LoadChunk`
 * goes the other way and replaces the list. The typed Find methods share one search, which resumes
 * after the last hit kept in `lastFound_`, so lookups in stored order stay cheap.
 */
#include "hosts/aax/AAX_CChunkDataParser.h"

#include "hosts/aax/AAX_CHostServices.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <stdexcept>

namespace {

constexpr unsigned char kMarker[4] = {1, 1, 1, 1};
constexpr size_t kMaxKeyLength = 255;

// Adding 3 and clearing the two low bits rounds up: 5 gives 8, and 8 stays 8. The sum is made in
// 64 bits so that the addition cannot overflow.
constexpr int32_t roundUp4(int64_t n)
{
    return static_cast<int32_t>((n + 3) & ~int64_t{3});
}

int32_t valueLength(const AAX_CChunkDataParser::Entry& e)
{
    switch (e.type) {
    case AAX_CChunkDataParser::kTypeDouble:
        return 8;
    case AAX_CChunkDataParser::kTypeString:
        // The terminating zero counts before rounding: three characters take 4 bytes, four
        // characters take 8, and an empty string still takes 4.
        return roundUp4(int64_t{e.stringValue.Length()} + 1);
    default:
        return 4;
    }
}

// The writer reserves two bytes for the prefix and `LoadChunk` tells types apart by the first
// letter, then drops two characters. A new prefix must therefore be two characters long with a
// first letter of its own, handled in both places.
const char* prefix(int32_t type)
{
    switch (type) {
    case AAX_CChunkDataParser::kTypeFloat:
        return "f_";
    case AAX_CChunkDataParser::kTypeInt32:
        return "l_";
    case AAX_CChunkDataParser::kTypeDouble:
        return "d_";
    case AAX_CChunkDataParser::kTypeInt16:
        return "s_";
    case AAX_CChunkDataParser::kTypeString:
        return "r_";
    default:
        return "";
    }
}

// The low `bytes` bytes of `value`, most significant first.
void writeBigEndian(unsigned char* out, uint64_t value, int bytes)
{
    // The first byte takes the largest shift: 0x0102 in two bytes is written as 01, then 02,
    // whatever the byte order of the machine.
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

uint64_t readBigEndian(const unsigned char* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

void AAX_CChunkDataParser::Clear()
{
    // With -1 the next search starts at index 0. The version also falls back to -1, which is what
    // a list built by the Add methods reports.
    lastFound_ = -1;
    version_ = -1;
    entries_.clear();
}

// Appends without looking for an entry of the same name, so duplicates are kept and written in the
// order they were added.
void AAX_CChunkDataParser::AddDouble(const char* name, double value)
{
    Entry e;
    e.type = kTypeDouble;
    e.name = name;
    // Copies the bit pattern, not the numeric value, so the double survives exactly: 1.0 is held
    // as 0x3FF0000000000000.
    std::memcpy(&e.value, &value, 8);
    entries_.push_back(std::move(e));
}

void AAX_CChunkDataParser::AddInt32(const char* name, int32_t value)
{
    Entry e;
    e.type = kTypeInt32;
    e.name = name;
    // Going through `uint32_t` stops sign extension: -1 is held as 0x00000000FFFFFFFF, keeping to
    // the low four bytes.
    e.value = static_cast<uint32_t>(value);
    entries_.push_back(std::move(e));
}

void AAX_CChunkDataParser::AddString(const char* name, const char* value)
{
    Entry e;
    e.type = kTypeString;
    e.name = name;
    e.stringValue = value;
    entries_.push_back(std::move(e));
}

int32_t AAX_CChunkDataParser::GetChunkDataSize() const
{
    // The 4 is the marker, so an empty list still measures 4. A double named "Gain" adds a key of
    // 4 + 3 = 7 bytes rounded to 8, plus 8 for the value, for a total of 20.
    int64_t size = 4;
    for (const Entry& e : entries_)
        size += roundUp4(int64_t{e.name.Length()} + 3) + valueLength(e);
    // The sum is 64-bit so that a list too large for `int32_t` is noticed and reported as -1.
    return size > INT32_MAX ? -1 : static_cast<int32_t>(size);
}

// Expects a size from `GetChunkDataSize`: the marker goes in before the first bounds check, so at
// least 4 bytes are needed.
void AAX_CChunkDataParser::WriteEntries(unsigned char* data, int32_t size) const
{
    // This also supplies the padding: the code below skips over padding bytes and relies on them
    // being zero already.
    std::memset(data, 0, static_cast<size_t>(size));
    std::memcpy(data, kMarker, 4);
    int64_t position = 4;
    for (const Entry& e : entries_) {
        const int64_t nameLength = e.name.Length();
        const int64_t length =
            e.type == kTypeString ? int64_t{e.stringValue.Length()} + 1 : (e.type == kTypeDouble ? 8 : 4);
        // Covers prefix, name, terminator and unpadded value, so both copies below fit. Alignment
        // can still push the value up to three bytes further, hence the second check after
        // rounding.
        if (position + 2 + nameLength + 1 + length > size)
            throw std::runtime_error(kOverflowMessage);
        std::memcpy(data + position, prefix(e.type), std::strlen(prefix(e.type)));
        std::memcpy(data + position + 2, e.name.Get(), static_cast<size_t>(nameLength) + 1);
        // For "Gain" at position 4 this is 4 + 4 + 3 = 11, rounded to 12, so its double fills
        // bytes 12 to 19.
        position = roundUp4(position + nameLength + 3);
        if (position + length > size)
            throw std::runtime_error(kOverflowMessage);
        switch (e.type) {
        case kTypeDouble:
            writeBigEndian(data + position, e.value, 8);
            position += 8;
            break;
        case kTypeInt16:
            writeBigEndian(data + position, e.value & 0xFFFF, 2);
            position += 4;
            break;
        case kTypeString:
            std::memcpy(data + position, e.stringValue.Get(), static_cast<size_t>(length));
            position = roundUp4(position + length);
            break;
        default:
            writeBigEndian(data + position, e.value & 0xFFFFFFFFu, 4);
            position += 4;
            break;
        }
    }
}

int32_t AAX_CChunkDataParser::GetChunkData(AAX_SPlugInChunk* chunk) const
{
    const int32_t size = GetChunkDataSize();
    // Set before anything can fail, so an oversized list leaves -1 here as well as in the return
    // value, with the data untouched.
    chunk->fSize = size;
    if (size <= 0)
        return size;
    try {
        WriteEntries(reinterpret_cast<unsigned char*>(chunk->fData), size);
    } catch (const std::exception& e) {
        AAX_CHostServices::Trace(AAX_eTracePriority_Normal, "AAX_CChunkDataParser::GetChunkData ERROR: %s",
                                 e.what() != nullptr && *e.what() != '\0' ? e.what() : "Unknown exception");
        return AAX_ERROR_CHUNK_WRITE;
    } catch (...) {
        AAX_CHostServices::Trace(AAX_eTracePriority_Normal, "AAX_CChunkDataParser::GetChunkData ERROR: %s",
                                 "Unknown exception");
        return AAX_ERROR_CHUNK_WRITE;
    }
    return AAX_SUCCESS;
}

void AAX_CChunkDataParser::LoadChunk(const AAX_SPlugInChunk* chunk)
{
    // Cleared first, so a null or unmarked chunk leaves an empty list rather than the previous
    // one.
    Clear();
    if (chunk == nullptr)
        return;
    version_ = chunk->fVersion;
    const int64_t size = chunk->fSize;
    const auto* data = reinterpret_cast<const unsigned char*>(chunk->fData);
    // The size test must come first: it keeps the marker comparison inside the data.
    if (size <= 4 || std::memcmp(data, kMarker, 4) != 0)
        return;

    int64_t position = 4;
    while (position < size) {
        // The terminator must lie within the first 255 bytes of the key, which leaves at most 252
        // characters for the name after the prefix.
        const size_t window = static_cast<size_t>(std::min<int64_t>(size - position, kMaxKeyLength));
        const auto* keyStart = data + position;
        const void* zero = std::memchr(keyStart, 0, window);
        if (zero == nullptr)
            return; // a key that does not end inside the chunk
        const size_t keyLength = static_cast<size_t>(static_cast<const unsigned char*>(zero) - keyStart);
        position = roundUp4(position + static_cast<int64_t>(keyLength) + 1);
        if (keyLength == 0)
            continue; // the padding after a string value

        Entry e;
        const char first = static_cast<char>(keyStart[0]);
        int valueBytes = 0;
        int64_t advance = 0;
        switch (first) {
        case 'd':
            e.type = kTypeDouble, valueBytes = 8, advance = 8;
            break;
        case 'f':
            e.type = kTypeFloat, valueBytes = 4, advance = 4;
            break;
        case 'l':
            e.type = kTypeInt32, valueBytes = 4, advance = 4;
            break;
        case 's':
            // Only two bytes are read, but the step is four to pass the two zeros behind them.
            e.type = kTypeInt16, valueBytes = 2, advance = 4;
            break;
        case 'r':
            e.type = kTypeString;
            break;
        // An unknown letter keeps type `kTypeNone` and no value, and reading resumes right behind
        // the key.
        default:
            break;
        }
        if (e.type == kTypeString) {
            if (position >= size)
                return;
            const auto* text = data + position;
            const void* end = std::memchr(text, 0, static_cast<size_t>(size - position));
            if (end == nullptr)
                return;
            const size_t length = static_cast<size_t>(static_cast<const unsigned char*>(end) - text);
            e.stringValue.Set(reinterpret_cast<const char*>(text));
            // Stops just behind the terminator, not at the next multiple of four. After "abcd"
            // that is 5 bytes on; the zero found there reads as an empty key, and rounding then
            // moves to 8.
            advance = static_cast<int64_t>(length) + 1;
        } else if (valueBytes > 0) {
            if (position + valueBytes > size)
                return;
            e.value = readBigEndian(data + position, valueBytes);
        }
        const std::string key(reinterpret_cast<const char*>(keyStart), keyLength);
        e.name.Set(keyLength > 2 ? key.c_str() + 2 : "");
        entries_.push_back(std::move(e));
        position += advance;
    }
}

// Searches in a circle from the entry after the last hit. With entries A, B, A and the first one
// found last, asking for A again yields the third, so repeated calls walk through duplicates. A
// miss leaves `lastFound_` alone. The pointer is good only until `entries_` changes.
const AAX_CChunkDataParser::Entry* AAX_CChunkDataParser::Find(const char* name)
{
    const int32_t n = static_cast<int32_t>(entries_.size());
    if (name == nullptr || n == 0)
        return nullptr;
    int32_t start = lastFound_ + 1;
    if (start >= n || start < 0)
        start = 0;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = (start + k) % n;
        if (entries_[static_cast<size_t>(i)].name == name) {
            lastFound_ = i;
            return &entries_[static_cast<size_t>(i)];
        }
    }
    return nullptr;
}

// The type is checked after the name has matched, so an entry of another type fails without a
// search for a later duplicate, although `lastFound_` has moved. On failure `*value` is untouched.
bool AAX_CChunkDataParser::FindDouble(const char* name, double* value)
{
    const Entry* e = Find(name);
    if (e == nullptr || e->type != kTypeDouble)
        return false;
    std::memcpy(value, &e->value, 8);
    return true;
}

bool AAX_CChunkDataParser::FindInt32(const char* name, int32_t* value)
{
    const Entry* e = Find(name);
    if (e == nullptr || e->type != kTypeInt32)
        return false;
    *value = static_cast<int32_t>(static_cast<uint32_t>(e->value));
    return true;
}

bool AAX_CChunkDataParser::FindString(const char* name, AAX_CString* value)
{
    const Entry* e = Find(name);
    if (e == nullptr || e->type != kTypeString)
        return false;
    *value = e->stringValue;
    return true;
}
