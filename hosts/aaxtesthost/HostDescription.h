/*
 * Declares the records that hold a plug-in's description and the interface objects that fill them.
 * The records are plain copyable structs without references to the descriptors, so they can be
 * read after the descriptors are gone. They nest as the description does: a collection lists
 * effects, an effect lists components, and both effects and components carry properties. Only the
 * host services take a lock, so the description calls on one set of descriptors must not run at
 * the same time.
 */
#pragma once
// The test host's description objects: the host unknown with its component factory, the
// collection, effect and component descriptors, property maps and host services. They record
// what the plug-in describes, for `aax_testhost describe`, the render and the tests.
#include "hosts/aaxtesthost/HostObject.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace AaxTestHost {

using Properties = std::map<uint32_t, AAX_CPropertyValue>;

// What one AddMIDINode() call passed. The name is an owned copy, empty when the plug-in gave null.
struct MidiNodeRecord {
    AAX_CFieldIndex field;
    int32_t type;
    std::string name;
    uint32_t channelMask;
};

struct ComponentRecord {
    // Each list holds the field indexes in the order they were registered, and is empty if the
    // plug-in never added that kind of field.
    std::vector<AAX_CFieldIndex> audioIn, audioOut, bufferLength, sampleRate, clock;
    std::vector<std::pair<AAX_CFieldIndex, int32_t>> privateData; // field, size
    std::vector<MidiNodeRecord> midiNodes;
    std::vector<std::string> auxOutputStems;
    Properties properties;
    // Stored as an untyped pointer; it has to be cast to the right procedure type before a call,
    // and it is only usable while the plug-in's module is loaded.
    void* processProc = nullptr;
    bool hasProcessProc = false;

    // The stem formats; 0 when absent.
    AAX_CPropertyValue property(uint32_t id) const
    {
        // A stored 0 and a missing property look the same here; use hasProperty() where the
        // difference matters.
        auto it = properties.find(id);
        return it != properties.end() ? it->second : 0;
    }
    bool hasProperty(uint32_t id) const { return properties.count(id) != 0; }
    const MidiNodeRecord* midiNode(AAX_CFieldIndex field) const
    {
        // Returns the first node when a field was registered twice, and null when there is none.
        // The pointer goes into the vector, so adding nodes or assigning the record makes it
        // invalid.
        for (const MidiNodeRecord& n : midiNodes)
            if (n.field == field)
                return &n;
        return nullptr;
    }
};

struct EffectRecord {
    // Stays empty in the descriptor's own record and is filled in when the effect is added to a
    // collection.
    std::string id;
    std::vector<std::string> names;
    std::vector<uint32_t> categories;
    // One entry per AddComponent() call, each a snapshot of the descriptor at that moment.
    std::vector<ComponentRecord> components;
    std::map<int32_t, void*> procs; // procedure id -> creation procedure
    std::vector<std::pair<int32_t, std::string>> resources;
    Properties properties;
};

// Holds values until a component or effect copies them. The copy is made when the map is handed
// over, so properties have to be added before that call.
class PropertyMap final : public HostObject<AAX_IACFPropertyMap> {
public:
    PropertyMap();
    bool GetProperty(uint32_t property, AAX_CPropertyValue* value) const override;
    ACFRESULT AddProperty(uint32_t property, AAX_CPropertyValue value) override;
    AAX_HOST_PLACEHOLDER(5)
    Properties values;
};

// One working record that the plug-in can clear and fill again for each variant. Fill it, add it
// to the effect, and only then clear it; clearing first would lose the component.
class ComponentDescriptor final : public HostObject<AAX_IACFComponentDescriptor> {
public:
    ComponentDescriptor();
    ACFRESULT Clear() override;
    AAX_HOST_PLACEHOLDER(4)
    ACFRESULT AddAudioIn(AAX_CFieldIndex field) override;
    ACFRESULT AddAudioOut(AAX_CFieldIndex field) override;
    ACFRESULT AddAudioBufferLength(AAX_CFieldIndex field) override;
    ACFRESULT AddSampleRate(AAX_CFieldIndex field) override;
    ACFRESULT AddClock(AAX_CFieldIndex field) override;
    AAX_HOST_PLACEHOLDER(10)
    AAX_HOST_PLACEHOLDER(11)
    ACFRESULT AddAuxOutputStem(AAX_CFieldIndex field, int32_t stemFormat, const char* name) override;
    ACFRESULT AddPrivateData(AAX_CFieldIndex field, int32_t dataSize, uint32_t options) override;
    AAX_HOST_PLACEHOLDER(14)
    ACFRESULT AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name, uint32_t channelMask) override;
    ACFRESULT AddProcessProc_Native(void* processProc, IACFUnknown* propertyMap, void* instanceInitProc,
                                    void* backgroundProc, AAX_CTypeID* selectorOut) override;
    AAX_HOST_PLACEHOLDER(17)
    AAX_HOST_PLACEHOLDER(18)
    ComponentRecord record;
};

// Collects one effect. Components are copied in as they are added, and the finished record is
// copied again when the collection takes the effect.
class EffectDescriptor final : public HostObject<AAX_IACFEffectDescriptor> {
public:
    EffectDescriptor();
    ACFRESULT AddComponent(IACFUnknown* componentDescriptor) override;
    ACFRESULT AddName(const char* name) override;
    ACFRESULT AddCategory(uint32_t category) override;
    AAX_HOST_PLACEHOLDER(6)
    ACFRESULT AddProcPtr(void* procedure, int32_t procedureId) override;
    ACFRESULT SetProperties(IACFUnknown* propertyMap) override;
    ACFRESULT AddResourceInfo(int32_t type, const char* fileName) override;
    AAX_HOST_PLACEHOLDER(10)
    EffectRecord record;
};

// Top of the description. Each AddEffect() call appends a record even if the id is already
// present, and the growing vector may move earlier ones, so don't hold pointers into effects
// during registration.
class Collection final : public HostObject<AAX_IACFCollection> {
public:
    Collection();
    AAX_HOST_PLACEHOLDER(3)
    AAX_HOST_PLACEHOLDER(4)
    AAX_HOST_PLACEHOLDER(5)
    AAX_HOST_PLACEHOLDER(6)
    ACFRESULT AddEffect(const char* effectId, IACFUnknown* effectDescriptor) override;
    ACFRESULT SetManufacturerName(const char* name) override;
    ACFRESULT AddPackageName(const char* name) override;
    ACFRESULT SetPackageVersion(uint32_t version) override;
    ACFRESULT SetProperties(IACFUnknown* propertyMap) override;

    std::vector<EffectRecord> effects;
    std::string manufacturer;
    std::vector<std::string> packageNames;
    uint32_t packageVersion = 0;
};

class HostServices final : public HostObject<AAX_IACFHostServices> {
public:
    HostServices();
    AAX_HOST_PLACEHOLDER(3)
    ACFRESULT Trace(int32_t priority, const char* text) override;

    // Returns a copy made under the lock, so it can be read while other threads still trace.
    std::vector<std::pair<int32_t, std::string>> traces() const;

private:
    mutable std::mutex lock_;
    std::vector<std::pair<int32_t, std::string>> traces_;
};

// The host unknown the ACF entry points get: it answers the component factory, which makes the
// description objects and the host services. It keeps a reference to everything it made.
class HostUnknown final : public HostObject<IACFUnknown> {
public:
    HostUnknown();
    ~HostUnknown() override;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;

    // The collection of the last registration, the host services of the last start-up (or null).
    Collection* lastCollection() const;
    // Like lastCollection(), returns a borrowed pointer without adding a reference. The factory's
    // list keeps the object alive, so add a reference before using it beyond the life of this host
    // unknown.
    HostServices* lastHostServices() const;

private:
    // Only declared here and defined in the source file, which is why the member is a raw pointer
    // and the methods that use it are defined there too.
    class Factory;
    // Holds one reference, released in the destructor. A plug-in that still holds its own keeps
    // the factory, and the objects in its lists, alive for longer.
    Factory* factory_;
};

} // namespace AaxTestHost
