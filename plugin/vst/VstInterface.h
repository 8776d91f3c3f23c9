/*
 * Fixes the binary contract through which a host and a plug-in call each other. The host passes
 * its callback to the plug-in's main function and gets an AEffect back; from then on it calls
 * through the function pointers in that record, and the plug-in answers back through the callback.
 * Both directions squeeze many operations into one signature, where the opcode decides what index,
 * value, ptr and opt mean. The numbers and field offsets are therefore the interface itself, and
 * the assertions at the end stop the build when one of those they check moves.
 */
#pragma once
// The VST 2.4 host interface as seen from both sides on x86-64 Linux: records, opcodes, flags and
// callback signatures. Our own definitions, written from the published numeric values; every layout
// is pinned below so that a host and a plug-in built elsewhere agree with us byte for byte.
//
// The plug-in shell and the render host include it, and it is the only set of these definitions in
// the project. The integer kinds and the event records, which the framework's MIDI code reads, are
// in framework/midi/VstEvents.h, included here.

#include "framework/midi/VstEvents.h"

#include <cstddef>
#include <cstdint>

// Declared ahead because the signatures below take AEffect pointers while the record itself holds
// pointers of those function types.
struct AEffect;

using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                          void* ptr, float opt);
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                            void* ptr, float opt);
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float parameter);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
using VstPluginMainProc = AEffect* (*)(audioMasterCallback host);

// Four-character codes: first character in the highest byte.
constexpr VstInt32 vstFourCC(char a, char b, char c, char d)
{
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended over the higher
    // bytes, and shifting as uint32_t avoids overflowing a signed int. A first character of 0x80
    // or more gives a negative code.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

constexpr VstInt32 kEffectMagic = vstFourCC('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

// One record shared in memory by both sides, so fields can't be reordered, resized or inserted.
// The functions are plain pointers that receive the record as their first argument, since a C++
// virtual table would tie both sides to one compiler's conventions.
struct AEffect {
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // deprecated accumulating call
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    // The plug-in's latency in samples, which a host uses to line its output up with other tracks.
    VstInt32 initialDelay;
    VstInt32 realQualities;
    VstInt32 offQualities;
    float ioRatio;
    // The callbacks receive an AEffect but no C++ this pointer; an untyped field such as this one
    // can carry the object across the boundary.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    // Overwrites the output buffers, where the older process call adds to what they already hold.
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Fills the record up to its fixed size: 136 + 56 = 192 bytes.
    char future[56];
};

// AEffect::flags
enum VstAEffectFlags : VstInt32 {
    // Bits 6 and 7 are left out, so the values are written as shifts and don't follow from their
    // position in the list.
    effFlagsHasEditor = 1 << 0,
    effFlagsHasClip = 1 << 1, // deprecated
    effFlagsHasVu = 1 << 2, // deprecated
    effFlagsCanMono = 1 << 3, // deprecated
    effFlagsCanReplacing = 1 << 4,
    // Tells the host to save and restore state through effGetChunk and effSetChunk instead of
    // parameter by parameter.
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsExtIsAsync = 1 << 10, // deprecated
    effFlagsExtHasBuffer = 1 << 11, // deprecated
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in opcodes (dispatcher).
enum AEffectOpcodes : VstInt32 {
    // Just the first value is written out and each later one is its predecessor plus one, so
    // position is meaning. Deprecated entries must stay: without effGetVu (9), effSetSampleRate
    // would drop from 10 to 9 and hosts would reach the wrong operation.
    effOpen = 0,
    // The last call for an effect; the plug-in frees itself here, so the host must not touch the
    // AEffect afterwards.
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    // For this and the other text queries ptr is a host buffer that arrives without its length, so
    // the writer has to keep to an agreed bound.
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    effGetVu, // deprecated
    effSetSampleRate,
    effSetBlockSize,
    // The on/off state travels in value: nonzero resumes processing, 0 suspends it.
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    effEditDraw, // deprecated
    effEditMouse, // deprecated
    effEditKey, // deprecated
    effEditIdle,
    effEditTop, // deprecated
    effEditSleep, // deprecated
    effIdentify, // deprecated
    // The plug-in stores the address of its data through ptr and returns the size in bytes. The
    // memory stays the plug-in's, so it must remain valid after the call returns.
    effGetChunk,
    effSetChunk,
    // Delivers the events of the coming block, ahead of the process call that renders it.
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    effGetNumProgramCategories, // deprecated
    effGetProgramNameIndexed,
    effCopyProgram, // deprecated
    effConnectInput, // deprecated
    effConnectOutput, // deprecated
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    effGetCurrentPosition, // deprecated
    effGetDestinationBuffer, // deprecated
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    effSetBlockSizeAndSampleRate, // deprecated
    effSetBypass,
    effGetEffectName,
    effGetErrorText, // deprecated
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    // The answer has three states: 1 for yes, -1 for no and 0 for don't know, so a plain test for
    // nonzero takes a no for a yes.
    effCanDo,
    effGetTailSize,
    effIdle, // deprecated
    effGetIcon, // deprecated
    effSetViewPosition, // deprecated
    effGetParameterProperties,
    effKeysRequired, // deprecated
    effGetVstVersion,
    // The key arrives spread over the arguments, character in index, virtual key in value and
    // modifier in opt, rather than as a pointer to a VstKeyCode.
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    // Called repeatedly to list the plug-ins inside a shell; a result of 0 ends the list, so the
    // default getNextShellPlugin reports none.
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};

// Plug-in -> host opcodes (audioMaster callback).
enum AudioMasterOpcodes : VstInt32 {
    // Numbered by position like the list above, but as a separate space: 43 means
    // audioMasterBeginEdit towards the host and effSetBlockSizeAndSampleRate towards the plug-in.
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    audioMasterPinConnected, // deprecated
    // Holds number 5 so that audioMasterWantMidi stays 6 and the entries after it keep their
    // values.
    audioMasterUnused5,
    audioMasterWantMidi, // deprecated
    // The integer result is really the address of a VstTimeInfo owned by the host, or 0 when it
    // has none. The value argument carries the validity flags the plug-in is interested in.
    audioMasterGetTime,
    audioMasterProcessEvents,
    audioMasterSetTime, // deprecated
    audioMasterTempoAt, // deprecated
    audioMasterGetNumAutomatableParameters, // deprecated
    audioMasterGetParameterQuantization, // deprecated
    audioMasterIOChanged,
    audioMasterNeedIdle, // deprecated
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    audioMasterGetPreviousPlug, // deprecated
    audioMasterGetNextPlug, // deprecated
    audioMasterWillReplaceOrAccumulate, // deprecated
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    audioMasterSetOutputSampleRate, // deprecated
    audioMasterGetOutputSpeakerArrangement, // deprecated
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    audioMasterSetIcon, // deprecated
    audioMasterCanDo,
    audioMasterGetLanguage,
    audioMasterOpenWindow, // deprecated
    audioMasterCloseWindow, // deprecated
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    // Opens a user gesture on the parameter given by index; audioMasterEndEdit closes it, and the
    // automate calls in between belong to that one gesture.
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    audioMasterEditFile, // deprecated
    audioMasterGetChunkFile, // deprecated
    audioMasterGetInputSpeakerArrangement, // deprecated
};

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
    // Equals 12, the number of categories above it, and isn't a category to report.
    kPlugCategMaxCount,
};

// Unknown is 0, which is also what a callback returns for an opcode it doesn't handle, so both
// cases read alike.
enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,
    kVstProcessLevelRealtime,
    kVstProcessLevelPrefetch,
    kVstProcessLevelOffline,
};

enum VstAutomationStates : VstInt32 {
    kVstAutomationUnsupported = 0,
    kVstAutomationOff,
    kVstAutomationRead,
    kVstAutomationWrite,
    // A value of its own, 4, and not a combination of read (2) and write (3); compare these states
    // for equality instead of testing bits.
    kVstAutomationReadWrite,
};

// Selectors, not bit widths: 0 and 1. The 64-bit choice goes with effFlagsCanDoubleReplacing and
// the processDoubleReplacing pointer.
enum VstProcessPrecision : VstInt32 {
    kVstProcessPrecision32 = 0,
    kVstProcessPrecision64,
};

// String sizes, terminator included.
enum VstStringConstants : VstInt32 {
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxNameLen = 64,
    // Also the length of label arrays in the records below, so a change here moves the fields
    // behind them and breaks the layout assertions.
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
    kVstMaxCategLabelLen = 24,
    kVstMaxFileNameLen = 100,
};

// ---- Time info ----------------------------------------------------------------------------------

enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    // From here on the bits say which VstTimeInfo fields are filled in; read a field after
    // checking its bit. Flags of 0x602, for example, mean playing (0x2) with ppqPos (0x200) and
    // tempo (0x400) usable. The fields samplePos and sampleRate have no bit.
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// Eight doubles followed by six 32-bit integers give 64 + 24 = 88 bytes with no padding.
struct VstTimeInfo {
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    // Counted in quarter notes: at a steady 120 beats per minute and 48000 Hz one quarter lasts
    // 24000 samples, so sample 96000 is position 4.0.
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    // Counted in subframes, 80 to a frame.
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    // Distance to the nearest MIDI clock, 24 of which make a quarter note; it is negative when
    // that clock has already passed.
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};

// ---- Parameters, pins, speakers, editor ---------------------------------------------------------

enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

// Which numbers count depends on flags: the float steps, the integer range and the integer steps
// each have their own bit, and a group whose bit is clear should be ignored.
struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[kVstMaxCategLabelLen];
    char future[16];
};

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    // Has a meaning when kVstPinUseSpeaker is set in flags.
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};

struct VstSpeakerProperties {
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxNameLen];
    VstInt32 type;
    char future[28];
};

// Its sizeof covers eight speakers, 8 + 8 * 112 = 904 bytes. Allocate and copy by numChannels
// instead: twelve channels need 8 + 12 * 112 = 1352 bytes.
struct VstSpeakerArrangement {
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8]; // really numChannels entries
};

// These are layout codes, not channel counts: mono is 0 and stereo is 1. Two of them are negative,
// so the type must stay signed.
enum VstSpeakerArrangementType : VstInt32 {
    kSpeakerArrUserDefined = -2,
    kSpeakerArrEmpty = -1,
    kSpeakerArrMono = 0,
    kSpeakerArrStereo = 1,
};

// Six bytes of fields and two of tail padding make up the 8 bytes checked below.
struct VstKeyCode {
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

// The vertical edge comes first in each pair, so {0, 0, 300, 400} is 400 wide and 300 high.
// Through effEditGetRect the host receives a pointer to the plug-in's rectangle, which must
// outlive the call.
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

// ---- Records passed through without being read ------------------------------------------------
// Opcodes of the offline, variable-I/O, MIDI-program, file-selector, patch-loading and window calls
// carry pointers to these records. No part of this system reads or fills them, so they stay
// incomplete types: the pointers are handed to the overridable operations untouched.

struct VstVariableIo;
struct VstPatchChunkInfo;
struct VstFileSelect;
struct VstOfflineTask;
struct VstAudioFile;
struct VstWindow;
struct MidiProgramName;
struct MidiProgramCategory;
struct MidiKeyName;

// ---- Layout pins (x86-64, natural alignment) ----------------------------------------------------

static_assert(sizeof(void*) == 8, "the VST 2 layouts below are those of 64-bit hosts");

static_assert(sizeof(AEffect) == 192);
static_assert(offsetof(AEffect, magic) == 0);
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, process) == 16);
static_assert(offsetof(AEffect, setParameter) == 24);
static_assert(offsetof(AEffect, getParameter) == 32);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, numParams) == 44);
static_assert(offsetof(AEffect, numInputs) == 48);
static_assert(offsetof(AEffect, numOutputs) == 52);
static_assert(offsetof(AEffect, flags) == 56);
// The flags end at byte 60; four bytes of padding bring this 8-byte integer to 64. The same
// happens after magic, before the dispatcher pointer at 8.
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, resvd2) == 72);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, realQualities) == 84);
static_assert(offsetof(AEffect, offQualities) == 88);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, user) == 104);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, version) == 116);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(offsetof(AEffect, processDoubleReplacing) == 128);
static_assert(offsetof(AEffect, future) == 136);

static_assert(sizeof(VstTimeInfo) == 88);
static_assert(offsetof(VstTimeInfo, tempo) == 32);
static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84);

static_assert(sizeof(VstParameterProperties) == 152);
static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, minInteger) == 80);
static_assert(offsetof(VstParameterProperties, maxInteger) == 84);
static_assert(offsetof(VstParameterProperties, stepInteger) == 88);
static_assert(offsetof(VstParameterProperties, largeStepInteger) == 92);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(offsetof(VstParameterProperties, displayIndex) == 104);
static_assert(offsetof(VstParameterProperties, category) == 106);
static_assert(offsetof(VstParameterProperties, numParametersInCategory) == 108);
static_assert(offsetof(VstParameterProperties, reserved) == 110);
static_assert(offsetof(VstParameterProperties, categoryLabel) == 112);
static_assert(offsetof(VstParameterProperties, future) == 136);

static_assert(sizeof(VstPinProperties) == 128);
static_assert(offsetof(VstPinProperties, flags) == 64);
static_assert(offsetof(VstPinProperties, arrangementType) == 68);
static_assert(offsetof(VstPinProperties, shortLabel) == 72);
static_assert(offsetof(VstPinProperties, future) == 80);

static_assert(sizeof(VstSpeakerProperties) == 112);
static_assert(offsetof(VstSpeakerProperties, name) == 16);
static_assert(offsetof(VstSpeakerProperties, type) == 80);
// The total size isn't pinned, as the real length varies with numChannels; where the entries begin
// is what matters.
static_assert(offsetof(VstSpeakerArrangement, speakers) == 8);

static_assert(sizeof(VstKeyCode) == 8);
static_assert(sizeof(ERect) == 8);

static_assert(vstFourCC('V', 's', 't', 'P') == 0x56737450);
static_assert(vstFourCC('N', 'v', 'E', 'f') == 0x4E764566);
static_assert(vstFourCC('N', 'o', 'E', 'f') == 0x4E6F4566);
// Being the last entry, it shifts if one is added or dropped anywhere before it; the entries
// checked in the middle help to locate the slip.
static_assert(effGetNumMidiOutputChannels == 79);
static_assert(effGetMidiKeyName == 66 && effSetBlockSizeAndSampleRate == 43 && effGetVu == 9);
static_assert(audioMasterGetInputSpeakerArrangement == 49 && audioMasterCanDo == 37 &&
              audioMasterGetCurrentProcessLevel == 23 && audioMasterBeginEdit == 43);
