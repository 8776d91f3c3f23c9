#pragma once
// The description wrappers: the host's collection, effect descriptor, component descriptor and
// property map, each presented as a plain class. Every operation forwards to a fixed slot of the
// host object; a wrapper passed as an argument hands over the host object inside it. A wrapper
// releases the host objects it holds and deletes the wrappers it made.
#include "hosts/aax/AaxHostInterfaces.h"

#include <memory>
#include <vector>

class AAX_VPropertyMap {
public:
    // A new host property map made through the host unknown's factory.
    explicit AAX_VPropertyMap(IACFUnknown* host);
    ~AAX_VPropertyMap();
    AAX_VPropertyMap(const AAX_VPropertyMap&) = delete;
    AAX_VPropertyMap& operator=(const AAX_VPropertyMap&) = delete;

    bool GetProperty(uint32_t property, AAX_CPropertyValue* value) const; // false when missing
    ACFRESULT AddProperty(uint32_t property, AAX_CPropertyValue value);
    IACFUnknown* GetIUnknown() const { return map_; }

private:
    AAX_IACFPropertyMap* map_ = nullptr;
};

class AAX_VComponentDescriptor {
public:
    explicit AAX_VComponentDescriptor(IACFUnknown* host);
    ~AAX_VComponentDescriptor();
    AAX_VComponentDescriptor(const AAX_VComponentDescriptor&) = delete;
    AAX_VComponentDescriptor& operator=(const AAX_VComponentDescriptor&) = delete;

    ACFRESULT Clear();
    ACFRESULT AddAudioIn(AAX_CFieldIndex field);
    ACFRESULT AddAudioOut(AAX_CFieldIndex field);
    ACFRESULT AddAudioBufferLength(AAX_CFieldIndex field);
    ACFRESULT AddSampleRate(AAX_CFieldIndex field);
    ACFRESULT AddClock(AAX_CFieldIndex field);
    ACFRESULT AddAuxOutputStem(AAX_CFieldIndex field, int32_t stemFormat, const char* name);
    ACFRESULT AddPrivateData(AAX_CFieldIndex field, int32_t dataSize, uint32_t options);
    ACFRESULT AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name, uint32_t channelMask);
    // An owned new map, or null when the host makes none.
    AAX_VPropertyMap* NewPropertyMap();
    // An owned new map holding every property (ids 10 to 351) that `map` has.
    AAX_VPropertyMap* DuplicatePropertyMap(const AAX_VPropertyMap* map);
    ACFRESULT AddProcessProc_Native(void* processProc, const AAX_VPropertyMap* properties, void* instanceInitProc,
                                    void* backgroundProc, AAX_CTypeID* selectorOut);
    IACFUnknown* GetIUnknown() const { return descriptor_; }

private:
    IACFUnknown* host_;
    AAX_IACFComponentDescriptor* descriptor_ = nullptr;
    std::vector<std::unique_ptr<AAX_VPropertyMap>> maps_;
};

class AAX_VEffectDescriptor {
public:
    explicit AAX_VEffectDescriptor(IACFUnknown* host);
    ~AAX_VEffectDescriptor();
    AAX_VEffectDescriptor(const AAX_VEffectDescriptor&) = delete;
    AAX_VEffectDescriptor& operator=(const AAX_VEffectDescriptor&) = delete;

    AAX_VComponentDescriptor* NewComponentDescriptor(); // owned
    ACFRESULT AddComponent(const AAX_VComponentDescriptor* component);
    ACFRESULT AddName(const char* name);
    ACFRESULT AddCategory(uint32_t category);
    ACFRESULT AddProcPtr(void* procedure, int32_t procedureId);
    AAX_VPropertyMap* NewPropertyMap(); // owned
    ACFRESULT SetProperties(const AAX_VPropertyMap* properties);
    ACFRESULT AddResourceInfo(int32_t type, const char* fileName);
    IACFUnknown* GetIUnknown() const { return descriptor_; }

private:
    IACFUnknown* host_;
    AAX_IACFEffectDescriptor* descriptor_ = nullptr;
    std::vector<std::unique_ptr<AAX_VComponentDescriptor>> components_;
    std::vector<std::unique_ptr<AAX_VPropertyMap>> maps_;
};

class AAX_VCollection {
public:
    // Takes a reference on the host unknown and lets its factory make the host's collection.
    explicit AAX_VCollection(IACFUnknown* host);
    ~AAX_VCollection();
    AAX_VCollection(const AAX_VCollection&) = delete;
    AAX_VCollection& operator=(const AAX_VCollection&) = delete;

    AAX_VEffectDescriptor* NewDescriptor(); // owned
    ACFRESULT AddEffect(const char* effectId, const AAX_VEffectDescriptor* descriptor);
    ACFRESULT SetManufacturerName(const char* name);
    ACFRESULT AddPackageName(const char* name);
    ACFRESULT SetPackageVersion(uint32_t version);
    AAX_VPropertyMap* NewPropertyMap(); // owned
    ACFRESULT SetProperties(const AAX_VPropertyMap* properties);
    IACFUnknown* GetIUnknown() const { return collection_; }

private:
    IACFUnknown* host_;
    AAX_IACFCollection* collection_ = nullptr;
    std::vector<std::unique_ptr<AAX_VEffectDescriptor>> descriptors_;
    std::vector<std::unique_ptr<AAX_VPropertyMap>> maps_;
};
