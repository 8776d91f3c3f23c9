#pragma once
// The data of an AAX chunk as a list of named, typed values, both ways.
//
// Layout: the marker 01 01 01 01, then per entry a key (a type prefix "f_", "l_", "d_", "s_" or
// "r_", the name, a zero byte, zeros up to the next multiple of four from the start of the data)
// and the value: numbers big-endian (a double 8 bytes; a float or 32-bit integer 4; a 16-bit
// integer 2 and 2 zeros), a string zero-terminated and padded with zeros to a multiple of four.
#include "hosts/aax/AAX_CString.h"
#include "hosts/aax/AaxTypes.h"

#include <cstdint>
#include <vector>

class AAX_CChunkDataParser {
public:
    enum EntryType : int32_t {
        kTypeNone = 0,
        kTypeFloat = 1,
        kTypeInt32 = 2,
        kTypeDouble = 3,
        kTypeInt16 = 4,
        kTypeString = 5,
    };

    struct Entry {
        int32_t type = kTypeNone;
        AAX_CString name;
        uint64_t value = 0; // a float or 32-bit value in the low four bytes, a 16-bit one in the low two
        AAX_CString stringValue;
    };

    AAX_CChunkDataParser() { Clear(); }

    void Clear();
    void AddDouble(const char* name, double value);
    void AddInt32(const char* name, int32_t value);
    void AddString(const char* name, const char* value);

    int32_t GetChunkDataSize() const;
    // Writes fSize and the data (fSize bytes, never more). 0, the size when it is not positive, or
    // -333 after a failure, which goes to the host's trace.
    int32_t GetChunkData(AAX_SPlugInChunk* chunk) const;
    // Replaces the list with the chunk's entries. Every read stays inside fSize bytes of data: the
    // first entry that does not fit ends the list.
    void LoadChunk(const AAX_SPlugInChunk* chunk);

    bool FindDouble(const char* name, double* value);
    bool FindInt32(const char* name, int32_t* value);
    bool FindString(const char* name, AAX_CString* value);

    int32_t GetChunkVersion() const { return version_; }
    const std::vector<Entry>& Entries() const { return entries_; }

    static constexpr const char* kOverflowMessage = "aborting: chunk data will overflow buffer";

private:
    // The entry of that name, as the last found one; null when none.
    const Entry* Find(const char* name);
    void WriteEntries(unsigned char* data, int32_t size) const;

    int32_t lastFound_ = -1;
    int32_t version_ = -1;
    std::vector<Entry> entries_;
};
