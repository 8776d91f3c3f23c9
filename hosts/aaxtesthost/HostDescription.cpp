/*
 * Records a plug-in's self-description as plain data while the plug-in believes it is registering
 * with a host. The factory makes empty descriptors, the plug-in fills them, and each level is
 * copied into the one above: property map into component or effect, component into effect, effect
 * into collection. Because of the copying, the order of calls matters, and a change made to a
 * descriptor after it was added does not reach its parent. Collections and host services also stay
 * referenced by the factory, so they can be read after the plug-in has released them.
 */
#include "hosts/aaxtesthost/HostDescription.h"

#include "hosts/aax/AaxIds.h"

namespace AaxTestHost {

namespace {

// Turns a null C string into an empty one, since a std::string must not be built from null.
std::string text(const char* s)
{
    return s != nullptr ? s : "";
}

// The host's own object behind an unknown the plug-in hands back, found by its interface.
template <class T, class I>
T* ownObject(IACFUnknown* unknown, const acfUID& iid)
{
    // A null argument and an object that refuses the interface both give null; the callers decide
    // whether that is an error.
    if (unknown == nullptr)
        return nullptr;
    void* out = nullptr;
    if (unknown->QueryInterface(iid, &out) != ACF_OK || out == nullptr)
        return nullptr;
    // A void pointer carries no type, so it must first become the interface the query produced and
    // only then the concrete class; going straight to T would skip any base-class adjustment. The
    // second cast is unchecked, so the object must be one this host's factory made.
    auto* object = static_cast<T*>(static_cast<I*>(out));
    object->Release(); // the plug-in's reference keeps it alive for the call
    return object;
}

} // namespace

// ---- PropertyMap ---------------------------------------------------------------------------------

PropertyMap::PropertyMap() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_PropertyMap}) {}

bool PropertyMap::GetProperty(uint32_t property, AAX_CPropertyValue* value) const
{
    // Uses find instead of the index operator, which would insert a missing property. On a miss
    // the caller's value is left as it was.
    auto it = values.find(property);
    if (it == values.end())
        return false;
    *value = it->second;
    return true;
}

ACFRESULT PropertyMap::AddProperty(uint32_t property, AAX_CPropertyValue value)
{
    // Adding a property again replaces its value, so the last call counts.
    values[property] = value;
    return AAX_SUCCESS;
}

// ---- ComponentDescriptor -----------------------------------------------------------------------

ComponentDescriptor::ComponentDescriptor() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_ComponentDescriptor})
{
}

ACFRESULT ComponentDescriptor::Clear()
{
    // Replaces the whole record, including properties and the process procedure, so nothing from
    // the previous component carries over into the next.
    record = ComponentRecord{};
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddAudioIn(AAX_CFieldIndex field)
{
    // Fields are kept in a list, not a single value, so a repeated registration stays visible. The
    // other field lists work the same way.
    record.audioIn.push_back(field);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddAudioOut(AAX_CFieldIndex field)
{
    record.audioOut.push_back(field);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddAudioBufferLength(AAX_CFieldIndex field)
{
    record.bufferLength.push_back(field);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddSampleRate(AAX_CFieldIndex field)
{
    record.sampleRate.push_back(field);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddClock(AAX_CFieldIndex field)
{
    record.clock.push_back(field);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddAuxOutputStem(AAX_CFieldIndex, int32_t, const char* name)
{
    record.auxOutputStems.push_back(text(name));
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddPrivateData(AAX_CFieldIndex field, int32_t dataSize, uint32_t)
{
    // Keeps the field and its size; the options argument is dropped.
    record.privateData.emplace_back(field, dataSize);
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddMIDINode(AAX_CFieldIndex field, int32_t nodeType, const char* name,
                                           uint32_t channelMask)
{
    record.midiNodes.push_back({field, nodeType, text(name), channelMask});
    return AAX_SUCCESS;
}

ACFRESULT ComponentDescriptor::AddProcessProc_Native(void* processProc, IACFUnknown* propertyMap, void*, void*,
                                                     AAX_CTypeID* selectorOut)
{
    // Copies the values, so the plug-in may change or release its map afterwards. The copy
    // replaces earlier properties instead of merging with them, and without a usable map the
    // earlier ones stay.
    if (auto* map = ownObject<PropertyMap, AAX_IACFPropertyMap>(propertyMap, AaxIds::IID_PropertyMap))
        record.properties = map->values;
    record.processProc = processProc;
    // Set even for a null procedure, so a reader can tell that the call was made at all from what
    // it passed.
    record.hasProcessProc = true;
    // The selector is optional for the caller; when asked for, it is 0 for every procedure.
    if (selectorOut != nullptr)
        *selectorOut = 0;
    return AAX_SUCCESS;
}

// ---- EffectDescriptor --------------------------------------------------------------------------

EffectDescriptor::EffectDescriptor() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_EffectDescriptor}) {}

ACFRESULT EffectDescriptor::AddComponent(IACFUnknown* componentDescriptor)
{
    auto* component =
        ownObject<ComponentDescriptor, AAX_IACFComponentDescriptor>(componentDescriptor, AaxIds::IID_ComponentDescriptor);
    // A component that cannot be recognised is an error here, whereas SetProperties() ignores an
    // unusable map and reports success.
    if (component == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    record.components.push_back(component->record); // the plug-in clears and refills the same one
    return AAX_SUCCESS;
}

ACFRESULT EffectDescriptor::AddName(const char* name)
{
    record.names.push_back(text(name));
    return AAX_SUCCESS;
}

ACFRESULT EffectDescriptor::AddCategory(uint32_t category)
{
    record.categories.push_back(category);
    return AAX_SUCCESS;
}

ACFRESULT EffectDescriptor::AddProcPtr(void* procedure, int32_t procedureId)
{
    // Keyed by procedure id, so adding the same id again replaces the pointer, while names,
    // categories and resources pile up.
    record.procs[procedureId] = procedure;
    return AAX_SUCCESS;
}

ACFRESULT EffectDescriptor::SetProperties(IACFUnknown* propertyMap)
{
    if (auto* map = ownObject<PropertyMap, AAX_IACFPropertyMap>(propertyMap, AaxIds::IID_PropertyMap))
        record.properties = map->values;
    return AAX_SUCCESS;
}

ACFRESULT EffectDescriptor::AddResourceInfo(int32_t type, const char* fileName)
{
    record.resources.emplace_back(type, text(fileName));
    return AAX_SUCCESS;
}

// ---- Collection --------------------------------------------------------------------------------

Collection::Collection()
    : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_Collection, AaxIds::IID_PluginDefinition})
{
}

ACFRESULT Collection::AddEffect(const char* effectId, IACFUnknown* effectDescriptor)
{
    auto* descriptor =
        ownObject<EffectDescriptor, AAX_IACFEffectDescriptor>(effectDescriptor, AaxIds::IID_EffectDescriptor);
    if (descriptor == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    // The id goes into the copy, not the descriptor, so one descriptor added under two ids gives
    // two records that differ only in their id.
    EffectRecord effect = descriptor->record;
    effect.id = text(effectId);
    effects.push_back(std::move(effect));
    return AAX_SUCCESS;
}

ACFRESULT Collection::SetManufacturerName(const char* name)
{
    manufacturer = text(name);
    return AAX_SUCCESS;
}

ACFRESULT Collection::AddPackageName(const char* name)
{
    packageNames.push_back(text(name));
    return AAX_SUCCESS;
}

ACFRESULT Collection::SetPackageVersion(uint32_t version)
{
    packageVersion = version;
    return AAX_SUCCESS;
}

ACFRESULT Collection::SetProperties(IACFUnknown*)
{
    // Accepts the properties without recording them.
    return AAX_SUCCESS;
}

// ---- HostServices ------------------------------------------------------------------------------

HostServices::HostServices() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_HostServices}) {}

ACFRESULT HostServices::Trace(int32_t priority, const char* text)
{
    std::lock_guard<std::mutex> lock(lock_);
    // The parameter named text hides the helper function of that name, so the null test is written
    // out here.
    traces_.emplace_back(priority, text != nullptr ? text : "");
    return AAX_SUCCESS;
}

std::vector<std::pair<int32_t, std::string>> HostServices::traces() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return traces_;
}

// ---- HostUnknown and its factory ---------------------------------------------------------------

class HostUnknown::Factory final : public HostObject<IACFComponentFactory> {
public:
    Factory() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_ComponentFactory}) {}

    // Creates the object for a class id and answers with the requested interface. A new object
    // starts with one reference, the query adds the caller's, and the release drops the first: 1,
    // 2, 1. A kept object goes 1, 2, 3, 2, one for the list and one for the caller. If the query
    // fails, an object that is not kept is destroyed by the release. The first argument is
    // ignored.
    ACFRESULT CreateInstance(IACFUnknown*, const acfUID& classId, const acfUID& iid, void** out) override
    {
        // Tested first because out is cleared next, so that an unknown class id leaves the caller
        // with null.
        if (out == nullptr)
            return ACF_E_POINTER;
        *out = nullptr;
        IACFUnknown* made = nullptr;
        if (classId == AaxIds::CLSID_Collection) {
            auto* c = new Collection();
            keep(c, collections_);
            made = c;
        } else if (classId == AaxIds::CLSID_EffectDescriptor) {
            made = new EffectDescriptor();
        } else if (classId == AaxIds::CLSID_ComponentDescriptor) {
            made = new ComponentDescriptor();
        } else if (classId == AaxIds::CLSID_PropertyMap) {
            made = new PropertyMap();
        } else if (classId == AaxIds::CLSID_HostServices) {
            auto* s = new HostServices();
            keep(s, services_);
            made = s;
        } else {
            return ACF_E_NOINTERFACE;
        }
        const ACFRESULT result = made->QueryInterface(iid, out);
        made->Release(); // the query's reference is the caller's
        return result;
    }

    Collection* lastCollection() const { return collections_.empty() ? nullptr : collections_.back().get(); }
    HostServices* lastServices() const { return services_.empty() ? nullptr : services_.back().get(); }

private:
    template <class T>
    static void keep(T* object, std::vector<Ref<T>>& list)
    {
        // The list entry gives back a reference when it is destroyed, so one is added for it here.
        object->AddRef();
        list.emplace_back(object);
    }

    std::vector<Ref<Collection>> collections_;
    std::vector<Ref<HostServices>> services_;
};

HostUnknown::HostUnknown() : HostObject({AaxIds::IID_IACFUnknown}), factory_(new Factory()) {}

HostUnknown::~HostUnknown()
{
    factory_->Release();
}

ACFRESULT HostUnknown::QueryInterface(const acfUID& iid, void** out)
{
    // The factory is a separate object, so its own count is raised for the caller. The cast fixes
    // the pointer type before it is stored as void, which could not be adjusted later.
    if (out != nullptr && iid == AaxIds::IID_ComponentFactory) {
        *out = static_cast<IACFComponentFactory*>(factory_);
        factory_->AddRef();
        return ACF_OK;
    }
    return HostObject::QueryInterface(iid, out);
}

Collection* HostUnknown::lastCollection() const
{
    return factory_->lastCollection();
}

HostServices* HostUnknown::lastHostServices() const
{
    return factory_->lastServices();
}

} // namespace AaxTestHost
