/*
 * Fixes the tables through which the host calls into the plug-in, so here the plug-in implements
 * and the host calls. Results come back as codes, with data written through pointer arguments.
 * Single inheritance stacks the tables: IACFUnknown's slots, then the first effect-parameters set,
 * then the second. Inserting, removing or reordering a function therefore moves the ones after it,
 * also in the derived interfaces.
 */
#pragma once
// The plug-in's objects as the host calls them: the effect-parameters and GUI interfaces, their
// operations in slot order after IACFUnknown's three. The host reaches them by querying the
// unknown a creation procedure returns. No virtual destructor: an object ends through Release.
#include "hosts/aax/AAX_CString.h"
#include "hosts/aax/AaxTypes.h"

class AAX_IParameter;

// Covers slots 3 to 39 without placeholders, so an implementing class must define every one before
// it can be created. An override must repeat the const exactly; otherwise it declares a new
// function and the slot stays pure.
class AAX_IACFEffectParameters : public IACFUnknown {
public:
    // The unknown received here is the one the controller, automation delegate and transport
    // wrappers are built from.
    virtual AAX_Result Initialize(IACFUnknown* controller) = 0; // 3
    virtual AAX_Result Uninitialize() = 0; // 4
    virtual AAX_Result NotificationReceived(uint32_t type, const void* data, uint32_t size) = 0; // 5
    virtual AAX_Result GetNumberOfParameters(int32_t* count) const = 0; // 6
    virtual AAX_Result GetMasterBypassParameter(AAX_IString* id) const = 0; // 7
    virtual AAX_Result GetParameterIsAutomatable(const char* id, bool* automatable) const = 0; // 8
    virtual AAX_Result GetParameterNumberOfSteps(const char* id, int32_t* steps) const = 0; // 9
    virtual AAX_Result GetParameterName(const char* id, AAX_IString* name) const = 0; // 10
    virtual AAX_Result GetParameterNameOfLength(const char* id, AAX_IString* name, int32_t length) const = 0; // 11
    virtual AAX_Result GetParameterDefaultNormalizedValue(const char* id, double* value) const = 0; // 12
    virtual AAX_Result SetParameterDefaultNormalizedValue(const char* id, double value) = 0; // 13
    virtual AAX_Result GetParameterType(const char* id, int32_t* type) const = 0; // 14
    virtual AAX_Result GetParameterOrientation(const char* id, int32_t* orientation) const = 0; // 15
    // Not const, unlike the getters around it, because it hands out a pointer through which the
    // parameter can be changed. The forward declaration above is enough for that.
    virtual AAX_Result GetParameter(const char* id, AAX_IParameter** parameter) = 0; // 16
    virtual AAX_Result GetParameterIndex(const char* id, int32_t* index) const = 0; // 17
    // The reverse of GetParameterIndex: one goes from id to index, the other from index to id.
    virtual AAX_Result GetParameterIDFromIndex(int32_t index, AAX_IString* id) const = 0; // 18
    virtual AAX_Result GetParameterValueInfo(const char* id, int32_t selector, int32_t* value) const = 0; // 19
    // Here the text is the input, passed by const reference, and the number is the output; the
    // next function goes the other way and takes a length limit for its text.
    virtual AAX_Result GetParameterValueFromString(const char* id, double* value, const AAX_IString& text) const = 0; // 20
    virtual AAX_Result GetParameterStringFromValue(const char* id, double value, AAX_IString* text,
                                                   int32_t maxLength) const = 0; // 21
    virtual AAX_Result GetParameterValueString(const char* id, AAX_IString* text, int32_t maxLength) const = 0; // 22
    virtual AAX_Result GetParameterNormalizedValue(const char* id, double* value) const = 0; // 23
    virtual AAX_Result SetParameterNormalizedValue(const char* id, double value) = 0; // 24
    virtual AAX_Result SetParameterNormalizedRelative(const char* id, double delta) = 0; // 25
    virtual AAX_Result TouchParameter(const char* id) = 0; // 26
    virtual AAX_Result ReleaseParameter(const char* id) = 0; // 27
    virtual AAX_Result UpdateParameterTouch(const char* id, bool touched) = 0; // 28
    virtual AAX_Result UpdateParameterNormalizedValue(const char* id, double value, int32_t source) = 0; // 29
    virtual AAX_Result UpdateParameterNormalizedRelative(const char* id, double delta) = 0; // 30
    virtual AAX_Result GenerateCoefficients() = 0; // 31
    virtual AAX_Result ResetFieldData(AAX_CFieldIndex field, void* data, uint32_t size) const = 0; // 32
    virtual AAX_Result GetNumberOfChunks(int32_t* count) const = 0; // 33
    // Turns an index into the id that GetChunkSize, GetChunk and SetChunk take, so a walk over the
    // chunks starts with the count and passes through here.
    virtual AAX_Result GetChunkIDFromIndex(int32_t index, uint32_t* id) const = 0; // 34
    virtual AAX_Result GetChunkSize(uint32_t id, uint32_t* size) const = 0; // 35
    virtual AAX_Result GetChunk(uint32_t id, AAX_SPlugInChunk* chunk) const = 0; // 36
    virtual AAX_Result SetChunk(uint32_t id, const AAX_SPlugInChunk* chunk) = 0; // 37
    virtual AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, bool* equal) const = 0; // 38
    virtual AAX_Result GetNumberOfChanges(int32_t* count) const = 0; // 39

protected:
    ~AAX_IACFEffectParameters() = default;
};

// Eight further calls of the host; the product answers them with fixed results.
class AAX_IACFEffectParameters_V2 : public AAX_IACFEffectParameters {
public:
    // The first slot after the base interface's last, 39. One more function in the base would push
    // this to 41 and shift the other seven with it.
    virtual AAX_Result TimerWakeup() = 0; // 40: 0
    virtual AAX_Result GetCurveData(uint32_t curve, const float* values, uint32_t count, float* out) const = 0; // 41: -20009
    // Reports success with a written count of 0, so a caller must read *written before using the
    // data.
    virtual AAX_Result GetCustomData(uint32_t type, uint32_t size, void* data, uint32_t* written) const = 0; // 42: 0, *written = 0
    virtual AAX_Result SetCustomData(uint32_t type, uint32_t size, const void* data) = 0; // 43: 0
    virtual AAX_Result DoMIDITransfers() = 0; // 44: 0
    virtual AAX_Result UpdateMIDINodes(AAX_CFieldIndex field, void* packet) = 0; // 45: -20009
    virtual AAX_Result UpdateControlMIDINodes(uint32_t node, void* packet) = 0; // 46: 0
    virtual AAX_Result RenderAudio_Hybrid(void* info) = 0; // 47: 0

protected:
    ~AAX_IACFEffectParameters_V2() = default;
};

// Adds no function and so no slot; its table is the same as that of AAX_IACFEffectParameters_V2,
// ending at slot 47.
class AAX_IEffectParameters : public AAX_IACFEffectParameters_V2 {
protected:
    ~AAX_IEffectParameters() = default;
};

// A separate table of slots 3 to 12. The first three operations agree with the effect parameters'
// in name and slot, but from slot 6 on they differ: TimerWakeup is slot 9 here and slot 40 there.
class AAX_IACFEffectGUI : public IACFUnknown {
public:
    // Receives the effect parameters as a plain unknown, so an implementation must query it for
    // the interface it needs.
    virtual AAX_Result Initialize(IACFUnknown* effectParameters) = 0; // 3
    virtual AAX_Result Uninitialize() = 0; // 4
    virtual AAX_Result NotificationReceived(uint32_t type, const void* data, uint32_t size) = 0; // 5
    // Takes the unknown that AAX_VViewContainer is built from.
    virtual AAX_Result SetViewContainer(IACFUnknown* viewContainer) = 0; // 6
    virtual AAX_Result GetViewSize(AAX_Point* size) const = 0; // 7
    virtual AAX_Result Draw(AAX_Rect* rect) = 0; // 8
    virtual AAX_Result TimerWakeup() = 0; // 9
    virtual AAX_Result ParameterUpdated(const char* id) = 0; // 10
    virtual AAX_Result GetCustomLabel(const char* id, AAX_IString* label) const = 0; // 11
    virtual AAX_Result SetControlHighlightInfo(const char* id, bool highlighted, int32_t colour) = 0; // 12

protected:
    ~AAX_IACFEffectGUI() = default;
};

// Adds no slot to the GUI table, just as AAX_IEffectParameters adds none to its base.
class AAX_IEffectGUI : public AAX_IACFEffectGUI {
protected:
    // Repeated as protected because the implicit destructor would be public and would allow delete
    // through this type without a virtual destructor.
    ~AAX_IEffectGUI() = default;
};

// The creation procedures the plug-in registers: each returns a new object's unknown holding one
// reference, which the caller owns; null when the object cannot be made.
using AAX_CreateObjectProc = IACFUnknown* (*)();
