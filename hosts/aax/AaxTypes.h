#pragma once
// The AAX records and numbers the plug-in and its host exchange: result codes, MIDI packets, the
// chunk record, the algorithm context, geometry, property ids and stem formats. Our own
// definitions; the layouts are pinned below.
#include "hosts/aax/AcfUnknown.h"

#include <cstddef>
#include <cstdint>

using AAX_Result = int32_t;
using AAX_CTypeID = uint32_t;
using AAX_CPropertyValue = int32_t;
using AAX_CFieldIndex = int32_t;

constexpr AAX_Result AAX_SUCCESS = 0;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_ID = -20001;
constexpr AAX_Result AAX_ERROR_INVALID_STRING_CONVERSION = -20002;
constexpr AAX_Result AAX_ERROR_NULL_OBJECT = -20004;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_INDEX = -20006;
constexpr AAX_Result AAX_ERROR_INVALID_CHUNK_ID = -20007;
constexpr AAX_Result AAX_ERROR_INCORRECT_CHUNK_SIZE = -20008;
constexpr AAX_Result AAX_ERROR_UNIMPLEMENTED = -20009;
constexpr AAX_Result AAX_ERROR_NULL_ARGUMENT = -20011;
constexpr AAX_Result AAX_ERROR_INVALID_PARAMETER_STEPS = -20033;
constexpr AAX_Result AAX_ERROR_CHUNK_WRITE = -333;

// Four-character codes: first character in the highest byte.
constexpr uint32_t aaxFourCC(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(d));
}

// ---- MIDI --------------------------------------------------------------------------------------

struct AAX_CMidiPacket {
    uint32_t mTimestamp; // frame offset in the block
    uint32_t mLength; // bytes of mData in use
    uint8_t mData[4];
    bool mIsImmediate;
};

// A MIDI node's buffer: mBufferSize packets at mBuffer.
struct AAX_CMidiStream {
    uint32_t mBufferSize;
    AAX_CMidiPacket* mBuffer;
};

enum AAX_EMIDINodeType : int32_t {
    AAX_eMIDINodeType_LocalInput = 0,
    AAX_eMIDINodeType_LocalOutput = 1,
    AAX_eMIDINodeType_Transport = 3,
};

// ---- Chunks ------------------------------------------------------------------------------------

// A chunk as the host hands it over: a 56-byte header, then fSize bytes of data.
struct AAX_SPlugInChunk {
    int32_t fSize; // bytes of data
    int32_t fVersion;
    int32_t fManID; // the three ids belong to the host
    int32_t fProdID;
    int32_t fPlugID;
    uint32_t fChunkID;
    char fName[32];
    char fData[1]; // really fSize bytes
};
constexpr size_t kAaxChunkHeaderSize = 56;

constexpr uint32_t kAaxControlsChunkId = 0x656C636B; // 'elck'

// ---- The algorithm context of one instance -----------------------------------------------------
// Each field is one pointer wide; the host fills them in by the indices the component declares.

enum VST2AAX_Field : AAX_CFieldIndex {
    kFieldAudioIn = 0, // float* const* inputs
    kFieldAudioOut = 1, // float* const* outputs
    kFieldBufferLength = 2, // const int32_t*
    kFieldSampleRate = 3, // const float*
    kFieldClock = 4, // const int64_t*
    kFieldMidiIn = 5, // AAX_IMIDINode*, or an 8-byte private block without MIDI input
    kFieldMidiOut = 6, // AAX_IMIDINode*
    kFieldTransport = 7, // AAX_IMIDINode*
    kFieldParameters = 8, // an 8-byte private block holding the instance pointer
    kFieldCount = 9,
};

class AAX_IMIDINode;
struct VST2AAX_Context {
    float* const* inputs;
    float* const* outputs;
    const int32_t* bufferLength;
    const float* sampleRate;
    const int64_t* clock;
    void* midiIn;
    AAX_IMIDINode* midiOut;
    AAX_IMIDINode* transport;
    void* const* parameters;
};

// ---- Geometry ----------------------------------------------------------------------------------

struct AAX_Point {
    float vert;
    float horz;
};
struct AAX_Rect {
    float top;
    float left;
    float width;
    float height;
};

// ---- Descriptions ------------------------------------------------------------------------------

enum AAX_EProperty : uint32_t {
    AAX_eProperty_ManufacturerID = 11,
    AAX_eProperty_ProductID = 12,
    AAX_eProperty_PlugInID_Native = 13,
    AAX_eProperty_InputStemFormat = 51,
    AAX_eProperty_OutputStemFormat = 52,
    AAX_eProperty_CanBypass = 60,
    AAX_eProperty_NoEditor = 151,
    AAX_eProperty_Lowest = 10,
    AAX_eProperty_Highest = 351,
};

constexpr AAX_CPropertyValue AAX_eStemFormat_Mono = 1;
constexpr AAX_CPropertyValue AAX_eStemFormat_Stereo = 0x00010002;

constexpr uint32_t AAX_ePlugInCategory_None = 0;
constexpr uint32_t AAX_ePlugInCategory_SWGenerators = 2048;

constexpr int32_t AAX_eResourceType_PageTable = 1;
constexpr int32_t AAX_eViewContainer_Type_NULL = 0;
constexpr int32_t AAX_eViewContainer_Type_NativeWindow = 3;

constexpr int32_t kAaxProcEffectParameters = 0;
constexpr int32_t kAaxProcEffectGUI = 1;

constexpr int32_t AAX_eTracePriority_Normal = 0x08000000;

// The 64-bit SDK version the library reports.
constexpr uint64_t kAaxSdkVersion = 0x00000201007756BFull;

// ---- Layout pins -------------------------------------------------------------------------------

static_assert(sizeof(void*) == 8, "the AAX layouts below are those of 64-bit hosts");
static_assert(sizeof(AAX_CMidiPacket) == 16);
static_assert(offsetof(AAX_CMidiPacket, mLength) == 4 && offsetof(AAX_CMidiPacket, mData) == 8 &&
              offsetof(AAX_CMidiPacket, mIsImmediate) == 12);
static_assert(sizeof(AAX_CMidiStream) == 16 && offsetof(AAX_CMidiStream, mBuffer) == 8);
static_assert(offsetof(AAX_SPlugInChunk, fChunkID) == 20 && offsetof(AAX_SPlugInChunk, fName) == 24);
static_assert(offsetof(AAX_SPlugInChunk, fData) == kAaxChunkHeaderSize);
static_assert(sizeof(VST2AAX_Context) == kFieldCount * sizeof(void*));
static_assert(offsetof(VST2AAX_Context, parameters) == kFieldParameters * sizeof(void*));
static_assert(sizeof(AAX_Point) == 8 && sizeof(AAX_Rect) == 16);
static_assert(aaxFourCC('e', 'l', 'c', 'k') == kAaxControlsChunkId);
