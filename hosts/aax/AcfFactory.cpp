/*
 * Turns result-code calls on host objects into pointers the caller must release; create finds the
 * component factory through query.
 */
#include "hosts/aax/AcfFactory.h"

#include "hosts/aax/AaxIds.h"

namespace AcfFactory {

void* query(IACFUnknown* unknown, const acfUID& iid)
{
    if (unknown == nullptr)
        return nullptr;
    void* out = nullptr;
    if (unknown->QueryInterface(iid, &out) != ACF_OK)
        return nullptr;
    if (out == nullptr)
        throw AcfError{ACF_E_POINTER};
    return out;
}

void* create(IACFUnknown* host, const acfUID& classId, const acfUID& iid)
{
    // Adopts the reference that the query returned, so the factory is released on every way out.
    AcfPtr<IACFComponentFactory> factory(queryAs<IACFComponentFactory>(host, AaxIds::IID_ComponentFactory));
    if (!factory)
        return nullptr;
    void* out = nullptr;
    if (factory->CreateInstance(nullptr, classId, iid, &out) != ACF_OK)
        return nullptr;
    return out;
}

} // namespace AcfFactory
