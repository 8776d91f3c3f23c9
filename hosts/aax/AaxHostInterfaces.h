/*
 * Describes the binary layout through which the plug-in calls host objects. The compiler turns
 * each call into a jump through the slot given by declaration order, so order, signatures and
 * placeholders are the contract and names do not matter to the host. The AAX_IACF classes are
 * reference-counted through IACFUnknown and are what the wrappers hold; the two render-side
 * classes have no AddRef or Release.
 */
#pragma once
// The host's interfaces as the plug-in calls them: one abstract class each, its operations in the
// host object's slot order (slots 0 to 2 are IACFUnknown's). Slots the plug-in never calls keep
// their place with a placeholder of no fixed meaning. None has a virtual destructor: the host owns
// these objects, and g++ would give a destructor two slots. The render-side MIDI node and
// transport are the exception: their tables begin with the destructor.
#include "hosts/aax/AaxTypes.h"

class AAX_IString;

// A slot the plug-in never calls; its arguments are the host's affair.
#define AAX_PLACEHOLDER_SLOT(n) virtual ACFRESULT Reserved##n() = 0

// Holds the finished description. With 8-byte pointers AddEffect, in slot 7, is read at byte 56 of
// the table; dropping one placeholder above it would make the same call read byte 48, which is
// slot 6.
class AAX_IACFCollection : public IACFUnknown {
public:
    // Expands to a pure virtual Reserved3(). The number only makes the name unique within the
    // class; the position in the list is what fixes the slot.
    AAX_PLACEHOLDER_SLOT(3);
    AAX_PLACEHOLDER_SLOT(4);
    AAX_PLACEHOLDER_SLOT(5);
    AAX_PLACEHOLDER_SLOT(6);
    virtual ACFRESULT AddEffect(const char* effectId, IACFUnknown* effectDescriptor) = 0; // 7
    virtual ACFRESULT SetManufacturerName(const char* name) = 0; // 8
    virtual ACFRESULT AddPackageName(const char* name) = 0; // 9
    virtual ACFRESULT SetPackageVersion(uint32_t version) = 0; // 10
    virtual ACFRESULT SetProperties(IACFUnknown* propertyMap) = 0; // 11

protected:
    // Protected and not virtual: it adds no slot, and deleting through an interface pointer does
    // not compile, which leaves Release as the way to let go.
    ~AAX_IACFCollection() = default;
};

// SetProperties is slot 8 here but slot 11 in the collection, so the two interfaces cannot stand
// in for each other despite the shared name.
class AAX_IACFEffectDescriptor : public IACFUnknown {
public:
    virtual ACFRESULT AddComponent(IACFUnknown* componentDescriptor) = 0; // 3
    virtual ACFRESULT AddName(const char* name) = 0; // 4
    virtual ACFRESULT AddCategory(uint32_t category) = 0; // 5
    AAX_PLACEHOLDER_SLOT(6);
    virtual ACFRESULT AddProcPtr(void* procedure, int32_t procedureId) = 0; // 7
    virtual ACFRESULT SetProperties(IACFUnknown* propertyMap) = 0; // 8
    virtual ACFRESULT AddResourceInfo(int32_t type, const char* fileName) = 0; // 9
    AAX_PLACEHOLDER_SLOT(10);

protected:
    ~AAX_IACFEffectDescriptor() = default;
};

// Takes the fields and the processing procedure of one component. The placeholders in slots 4, 10,
// 11 and 14 keep the later calls in place; the two at the end move nothing and only complete the
// table of 19 slots, 0 to 18.
class AAX_IACFComponentDescriptor : public IACFUnknown {
public:
    virtual ACFRESULT Clear() = 0; // 3
    AAX_PLACEHOLDER_SLOT(4);
    virtual ACFRESULT AddAudioIn(AAX_CFieldIndex field) = 0; // 5
    virtual ACFRESULT AddAudioOut(AAX_CFieldIndex field) = 0; // 6
    virtual ACFRESULT AddAudioBufferLength(AAX_CFieldIndex field) = 0; // 7
    virtual ACFRESULT AddSampleRate(AAX_CFieldIndex field) = 0; // 8
    virtual ACFRESULT AddClock(AAX_CFieldIndex field) = 0; // 9
    AAX_PLACEHOLDER_SLOT(10);
    AAX_PLACEHOLDER_SLOT(11);
    virtual ACFRESULT AddAuxOutputStem(AAX_CFieldIndex field, int32_t stemFormat, const char* name) = 0; // 12
    virtual ACFRESULT AddPrivateData(AAX_CFieldIndex field, int32_t dataSize, uint32_t options) = 0; // 13
    AAX_PLACEHOLDER_SLOT(14);
    virtual ACFRESULT AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name,
                                  uint32_t channelMask) = 0; // 15
    // The map travels as an IACFUnknown, so the wrapper passes the host object inside it and not
    // the wrapper's own address.
    virtual ACFRESULT AddProcessProc_Native(void* processProc, IACFUnknown* propertyMap, void* instanceInitProc,
                                            void* backgroundProc, AAX_CTypeID* selectorOut) = 0; // 16
    AAX_PLACEHOLDER_SLOT(17);
    AAX_PLACEHOLDER_SLOT(18);

protected:
    ~AAX_IACFComponentDescriptor() = default;
};

class AAX_IACFPropertyMap : public IACFUnknown {
public:
    // Answers with a bool and not a result code: true means the property was found, which is what
    // DuplicatePropertyMap relies on to skip absent ids.
    virtual bool GetProperty(uint32_t property, AAX_CPropertyValue* value) const = 0; // 3
    virtual ACFRESULT AddProperty(uint32_t property, AAX_CPropertyValue value) = 0; // 4
    AAX_PLACEHOLDER_SLOT(5);

protected:
    ~AAX_IACFPropertyMap() = default;
};

// Only slots 4, 10 and 12 are called. The five placeholders 5 to 9 carry SetSignalLatency from
// what would be slot 5 to slot 10.
class AAX_IACFController : public IACFUnknown {
public:
    AAX_PLACEHOLDER_SLOT(3);
    virtual ACFRESULT GetSampleRate(float* rate) const = 0; // 4
    AAX_PLACEHOLDER_SLOT(5);
    AAX_PLACEHOLDER_SLOT(6);
    AAX_PLACEHOLDER_SLOT(7);
    AAX_PLACEHOLDER_SLOT(8);
    AAX_PLACEHOLDER_SLOT(9);
    virtual ACFRESULT SetSignalLatency(int32_t samples) = 0; // 10
    AAX_PLACEHOLDER_SLOT(11);
    virtual ACFRESULT PostPacket(AAX_CFieldIndex port, const void* data, uint32_t size) = 0; // 12
    AAX_PLACEHOLDER_SLOT(13);
    AAX_PLACEHOLDER_SLOT(14);
    AAX_PLACEHOLDER_SLOT(15);
    AAX_PLACEHOLDER_SLOT(16);
    AAX_PLACEHOLDER_SLOT(17);
    AAX_PLACEHOLDER_SLOT(18);
    AAX_PLACEHOLDER_SLOT(19);

protected:
    ~AAX_IACFController() = default;
};

// The const on the two value-posting calls is part of their signature, so the wrapper's overrides
// match it.
class AAX_IACFAutomationDelegate : public IACFUnknown {
public:
    virtual ACFRESULT RegisterParameter(const char* id) = 0; // 3
    virtual ACFRESULT UnregisterParameter(const char* id) = 0; // 4
    virtual ACFRESULT PostSetValueRequest(const char* id, double normalized) const = 0; // 5
    virtual ACFRESULT PostCurrentValue(const char* id, double normalized) const = 0; // 6
    virtual ACFRESULT PostTouchRequest(const char* id) = 0; // 7
    virtual ACFRESULT PostReleaseRequest(const char* id) = 0; // 8
    AAX_PLACEHOLDER_SLOT(9);

protected:
    ~AAX_IACFAutomationDelegate() = default;
};

// The transport reached by a query on the controller unknown. Its first six operations match
// AAX_ITransport below in name and order, but start at slot 3, after IACFUnknown's three.
class AAX_IACFTransport : public IACFUnknown {
public:
    virtual ACFRESULT GetCurrentTempo(double* tempo) const = 0; // 3
    virtual ACFRESULT GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0; // 4
    virtual ACFRESULT IsTransportPlaying(bool* playing) const = 0; // 5
    virtual ACFRESULT GetCurrentTickPosition(int64_t* ticks) const = 0; // 6
    virtual ACFRESULT GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const = 0; // 7
    virtual ACFRESULT GetCurrentNativeSampleLocation(int64_t* location) const = 0; // 8
    AAX_PLACEHOLDER_SLOT(9);
    AAX_PLACEHOLDER_SLOT(10);
    AAX_PLACEHOLDER_SLOT(11);
    AAX_PLACEHOLDER_SLOT(12);

protected:
    ~AAX_IACFTransport() = default;
};

// One placeholder puts Trace in slot 4; removing it would send trace calls to slot 3.
class AAX_IACFHostServices : public IACFUnknown {
public:
    AAX_PLACEHOLDER_SLOT(3);
    virtual ACFRESULT Trace(int32_t priority, const char* text) = 0; // 4

protected:
    ~AAX_IACFHostServices() = default;
};

// Needs no placeholder: slots 3 to 9 are all called. GetType and GetPtr return their values
// directly, with no result code, so the wrapper must choose a neutral value when there is no
// container.
class AAX_IACFViewContainer : public IACFUnknown {
public:
    virtual int32_t GetType() = 0; // 3
    virtual void* GetPtr() = 0; // 4
    virtual ACFRESULT GetModifiers(uint32_t* modifiers) = 0; // 5
    virtual ACFRESULT SetViewSize(AAX_Point& size) = 0; // 6
    virtual ACFRESULT HandleParameterMouseDown(const char* id, uint32_t modifiers) = 0; // 7
    virtual ACFRESULT HandleParameterMouseDrag(const char* id, uint32_t modifiers) = 0; // 8
    virtual ACFRESULT HandleParameterMouseUp(const char* id, uint32_t modifiers) = 0; // 9

protected:
    ~AAX_IACFViewContainer() = default;
};

// ---- Render side: reached through the algorithm context, destructor first ----------------------

class AAX_ITransport {
public:
    // Fills slots 0 and 1 under g++, which puts GetCurrentTempo in slot 2 and
    // GetCurrentNativeSampleLocation in slot 7. That is why the placeholders below start at 8.
    virtual ~AAX_ITransport() = default;
    virtual AAX_Result GetCurrentTempo(double* tempo) const = 0;
    virtual AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
    virtual AAX_Result IsTransportPlaying(bool* playing) const = 0;
    virtual AAX_Result GetCurrentTickPosition(int64_t* ticks) const = 0;
    virtual AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const = 0;
    virtual AAX_Result GetCurrentNativeSampleLocation(int64_t* location) const = 0;
    AAX_PLACEHOLDER_SLOT(8);
    AAX_PLACEHOLDER_SLOT(9);
    AAX_PLACEHOLDER_SLOT(10);
    AAX_PLACEHOLDER_SLOT(11);
    AAX_PLACEHOLDER_SLOT(12);
    AAX_PLACEHOLDER_SLOT(13);
    AAX_PLACEHOLDER_SLOT(14);
    AAX_PLACEHOLDER_SLOT(15);
};

// Counted the same way, GetNodeBuffer is slot 2, PostMIDIPacket 3 and GetTransport 4.
class AAX_IMIDINode {
public:
    virtual ~AAX_IMIDINode() = default;
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    virtual AAX_Result PostMIDIPacket(AAX_CMidiPacket* packet) = 0;
    // Yields the render-side type. Casting it to AAX_IACFTransport would shift each call by one
    // slot under g++.
    virtual AAX_ITransport* GetTransport() = 0;
};

// The operation a missing first-version host interface answers with.
constexpr ACFRESULT kAaxMissingInterface = AAX_ERROR_NULL_OBJECT;
