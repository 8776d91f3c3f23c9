/*
 * Builds the plug-in's description inside the host. Each wrapper asks the host's factory for one
 * host object and then passes its calls on to it. The tree runs from the collection through effect
 * descriptors to component descriptors, with property maps at each of these levels. A parent makes
 * its children from its own host unknown and keeps them until its destructor runs, so the pointers
 * handed out are borrowed. Making a child does not attach it: the host learns of it when it is
 * passed to AddEffect, AddComponent, SetProperties or AddProcessProc_Native.
 */
#include "hosts/aax/AAX_VCollection.h"

#include "hosts/aax/AaxIds.h"
#include "hosts/aax/AcfFactory.h"

namespace {

// Gives back the wrapper's one reference. The pointer is taken by reference so that the member
// itself becomes null, and a null is skipped because the host may have made no object.
template <class T>
void releaseHostObject(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// Keeps a new wrapper when the host made its object, else discards it.
template <class W>
W* keep(std::vector<std::unique_ptr<W>>& owned, std::unique_ptr<W> wrapper)
{
    // On this path the unique_ptr still owns the wrapper and deletes it on return, so a failed
    // creation leaves no entry in the list.
    if (wrapper->GetIUnknown() == nullptr)
        return nullptr;
    owned.push_back(std::move(wrapper));
    // The address is that of the heap object, not of the vector's element, so it stays valid when
    // a later push_back moves the unique_ptrs.
    return owned.back().get();
}

// Lets the callers below accept a null map: the host then receives a null unknown.
IACFUnknown* inner(const AAX_VPropertyMap* map)
{
    return map != nullptr ? map->GetIUnknown() : nullptr;
}

} // namespace

// ---- AAX_VPropertyMap ----------------------------------------------------------------------------

AAX_VPropertyMap::AAX_VPropertyMap(IACFUnknown* host)
    : map_(AcfFactory::createAs<AAX_IACFPropertyMap>(host, AaxIds::CLSID_PropertyMap, AaxIds::IID_PropertyMap))
{
}

AAX_VPropertyMap::~AAX_VPropertyMap()
{
    releaseHostObject(map_);
}

bool AAX_VPropertyMap::GetProperty(uint32_t property, AAX_CPropertyValue* value) const
{
    // With no host map the call is skipped and *value keeps what the caller put there.
    return map_ != nullptr && map_->GetProperty(property, value);
}

ACFRESULT AAX_VPropertyMap::AddProperty(uint32_t property, AAX_CPropertyValue value)
{
    return map_ != nullptr ? map_->AddProperty(property, value) : kAaxMissingInterface;
}

// ---- AAX_VComponentDescriptor ------------------------------------------------------------------

AAX_VComponentDescriptor::AAX_VComponentDescriptor(IACFUnknown* host)
    : host_(host),
      descriptor_(AcfFactory::createAs<AAX_IACFComponentDescriptor>(host, AaxIds::CLSID_ComponentDescriptor,
                                                                    AaxIds::IID_ComponentDescriptor))
{
    // The unknown is stored for later NewPropertyMap calls, so the wrapper holds its own reference
    // until the destructor.
    if (host_ != nullptr)
        host_->AddRef();
}

AAX_VComponentDescriptor::~AAX_VComponentDescriptor()
{
    // The maps go first, then the descriptor, and the host unknown last, since its factory made
    // the others. Left to the implicit member destruction, the maps would outlive this wrapper's
    // reference on the host.
    maps_.clear();
    releaseHostObject(descriptor_);
    if (host_ != nullptr)
        host_->Release();
}

// Pastes the call after the arrow and returns its result, so nothing after it in a method would
// run. The arguments are evaluated only when the descriptor exists.
#define AAX_FORWARD(call) return descriptor_ != nullptr ? descriptor_->call : kAaxMissingInterface

// Clears the host's descriptor only; the maps made by NewPropertyMap stay in maps_ and their
// pointers stay valid.
ACFRESULT AAX_VComponentDescriptor::Clear() { AAX_FORWARD(Clear()); }
ACFRESULT AAX_VComponentDescriptor::AddAudioIn(AAX_CFieldIndex f) { AAX_FORWARD(AddAudioIn(f)); }
ACFRESULT AAX_VComponentDescriptor::AddAudioOut(AAX_CFieldIndex f) { AAX_FORWARD(AddAudioOut(f)); }
ACFRESULT AAX_VComponentDescriptor::AddAudioBufferLength(AAX_CFieldIndex f) { AAX_FORWARD(AddAudioBufferLength(f)); }
ACFRESULT AAX_VComponentDescriptor::AddSampleRate(AAX_CFieldIndex f) { AAX_FORWARD(AddSampleRate(f)); }
ACFRESULT AAX_VComponentDescriptor::AddClock(AAX_CFieldIndex f) { AAX_FORWARD(AddClock(f)); }

ACFRESULT AAX_VComponentDescriptor::AddAuxOutputStem(AAX_CFieldIndex f, int32_t stemFormat, const char* name)
{
    AAX_FORWARD(AddAuxOutputStem(f, stemFormat, name));
}

ACFRESULT AAX_VComponentDescriptor::AddPrivateData(AAX_CFieldIndex f, int32_t dataSize, uint32_t options)
{
    AAX_FORWARD(AddPrivateData(f, dataSize, options));
}

ACFRESULT AAX_VComponentDescriptor::AddMIDINode(AAX_CFieldIndex f, int32_t nodeType, const char* name,
                                                uint32_t channelMask)
{
    AAX_FORWARD(AddMIDINode(f, nodeType, name, channelMask));
}

AAX_VPropertyMap* AAX_VComponentDescriptor::NewPropertyMap()
{
    return keep(maps_, std::make_unique<AAX_VPropertyMap>(host_));
}

AAX_VPropertyMap* AAX_VComponentDescriptor::DuplicatePropertyMap(const AAX_VPropertyMap* map)
{
    AAX_VPropertyMap* copy = NewPropertyMap();
    // A null source is no error: the caller gets the new, empty map.
    if (copy == nullptr || map == nullptr)
        return copy;
    // Both ends are included, so ids 10 to 351 mean 342 lookups. If the source has only ids 10 and
    // 351, AddProperty runs twice; an absent id is skipped, not stored as 0.
    for (uint32_t id = AAX_eProperty_Lowest; id <= AAX_eProperty_Highest; ++id) {
        AAX_CPropertyValue value = 0;
        if (map->GetProperty(id, &value))
            copy->AddProperty(id, value);
    }
    return copy;
}

ACFRESULT AAX_VComponentDescriptor::AddProcessProc_Native(void* processProc, const AAX_VPropertyMap* properties,
                                                          void* instanceInitProc, void* backgroundProc,
                                                          AAX_CTypeID* selectorOut)
{
    AAX_FORWARD(AddProcessProc_Native(processProc, inner(properties), instanceInitProc, backgroundProc, selectorOut));
}

#undef AAX_FORWARD

// ---- AAX_VEffectDescriptor ---------------------------------------------------------------------

AAX_VEffectDescriptor::AAX_VEffectDescriptor(IACFUnknown* host)
    : host_(host),
      descriptor_(AcfFactory::createAs<AAX_IACFEffectDescriptor>(host, AaxIds::CLSID_EffectDescriptor,
                                                                 AaxIds::IID_EffectDescriptor))
{
    if (host_ != nullptr)
        host_->AddRef();
}

AAX_VEffectDescriptor::~AAX_VEffectDescriptor()
{
    // Component wrappers hold their own host references and maps, and give them back here, before
    // this wrapper releases its descriptor and its host reference.
    components_.clear();
    maps_.clear();
    releaseHostObject(descriptor_);
    if (host_ != nullptr)
        host_->Release();
}

#define AAX_FORWARD(call) return descriptor_ != nullptr ? descriptor_->call : kAaxMissingInterface

AAX_VComponentDescriptor* AAX_VEffectDescriptor::NewComponentDescriptor()
{
    return keep(components_, std::make_unique<AAX_VComponentDescriptor>(host_));
}

ACFRESULT AAX_VEffectDescriptor::AddComponent(const AAX_VComponentDescriptor* component)
{
    // A null component still reaches the host as a null unknown, whereas AddEffect below answers a
    // null descriptor itself.
    AAX_FORWARD(AddComponent(component != nullptr ? component->GetIUnknown() : nullptr));
}

ACFRESULT AAX_VEffectDescriptor::AddName(const char* name) { AAX_FORWARD(AddName(name)); }
ACFRESULT AAX_VEffectDescriptor::AddCategory(uint32_t category) { AAX_FORWARD(AddCategory(category)); }
ACFRESULT AAX_VEffectDescriptor::AddProcPtr(void* procedure, int32_t id) { AAX_FORWARD(AddProcPtr(procedure, id)); }

AAX_VPropertyMap* AAX_VEffectDescriptor::NewPropertyMap()
{
    return keep(maps_, std::make_unique<AAX_VPropertyMap>(host_));
}

ACFRESULT AAX_VEffectDescriptor::SetProperties(const AAX_VPropertyMap* properties)
{
    AAX_FORWARD(SetProperties(inner(properties)));
}

ACFRESULT AAX_VEffectDescriptor::AddResourceInfo(int32_t type, const char* fileName)
{
    AAX_FORWARD(AddResourceInfo(type, fileName));
}

#undef AAX_FORWARD

// ---- AAX_VCollection ---------------------------------------------------------------------------

AAX_VCollection::AAX_VCollection(IACFUnknown* host)
    : host_(host),
      collection_(AcfFactory::createAs<AAX_IACFCollection>(host, AaxIds::CLSID_Collection, AaxIds::IID_Collection))
{
    if (host_ != nullptr)
        host_->AddRef();
}

AAX_VCollection::~AAX_VCollection()
{
    descriptors_.clear();
    maps_.clear();
    releaseHostObject(collection_);
    if (host_ != nullptr)
        host_->Release();
}

// Same shape as the earlier macro, but it tests and calls collection_.
#define AAX_FORWARD(call) return collection_ != nullptr ? collection_->call : kAaxMissingInterface

AAX_VEffectDescriptor* AAX_VCollection::NewDescriptor()
{
    return keep(descriptors_, std::make_unique<AAX_VEffectDescriptor>(host_));
}

ACFRESULT AAX_VCollection::AddEffect(const char* effectId, const AAX_VEffectDescriptor* descriptor)
{
    // Must come before the forward, which reads through descriptor. The answer equals that for a
    // missing collection, so a caller cannot tell the two apart.
    if (descriptor == nullptr)
        return kAaxMissingInterface;
    AAX_FORWARD(AddEffect(effectId, descriptor->GetIUnknown()));
}

ACFRESULT AAX_VCollection::SetManufacturerName(const char* name) { AAX_FORWARD(SetManufacturerName(name)); }
ACFRESULT AAX_VCollection::AddPackageName(const char* name) { AAX_FORWARD(AddPackageName(name)); }
ACFRESULT AAX_VCollection::SetPackageVersion(uint32_t version) { AAX_FORWARD(SetPackageVersion(version)); }

AAX_VPropertyMap* AAX_VCollection::NewPropertyMap()
{
    return keep(maps_, std::make_unique<AAX_VPropertyMap>(host_));
}

ACFRESULT AAX_VCollection::SetProperties(const AAX_VPropertyMap* properties)
{
    AAX_FORWARD(SetProperties(inner(properties)));
}

#undef AAX_FORWARD
