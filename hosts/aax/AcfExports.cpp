// The library's ACF entry points. No exception leaves them: any becomes 0x8000FFFF.
#include "hosts/aax/AcfExports.h"

#include "hosts/aax/AaxTypes.h"
#include "hosts/aax/CACFUnknown.h"
#include "hosts/aax/VST2AAX_Registration.h"

#define KRV_ACF_EXPORT __attribute__((visibility("default")))

extern "C" {

// Clears the out pointer before registering, so a call that fails before AAXRegisterPlugin sets it
// leaves null there, not an old value. The null check comes first because the clearing writes
// through the pointer.
KRV_ACF_EXPORT ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFUnknown** pluginDefinition)
{
    if (pluginDefinition == nullptr)
        return ACF_E_POINTER;
    *pluginDefinition = nullptr;
    try {
        return AAXRegisterPlugin(host, pluginDefinition);
    } catch (...) {
        return ACF_E_UNEXPECTED;
    }
}

// Hands out no component for whatever index is asked, yet reports success: the caller has to look
// at the pointer, not only at the result.
KRV_ACF_EXPORT ACFRESULT ACFRegisterComponent(IACFUnknown*, uint32_t, IACFUnknown** component)
{
    if (component != nullptr)
        *component = nullptr;
    return AAX_SUCCESS;
}

KRV_ACF_EXPORT ACFRESULT ACFGetClassFactory(IACFUnknown*, const acfUID&, const acfUID&, void** factory)
{
    if (factory != nullptr)
        *factory = nullptr;
    return AAX_ERROR_UNIMPLEMENTED;
}

// The count doubles as the result code: with no objects alive it is 0, the value of ACF_OK, and
// with three alive it is 3.
KRV_ACF_EXPORT ACFRESULT ACFCanUnloadNow(IACFUnknown*)
{
    return CACFUnknown::LiveObjects();
}

KRV_ACF_EXPORT ACFRESULT ACFStartup(IACFUnknown* host)
{
    try {
        AAXStartup(host);
        return AAX_SUCCESS;
    } catch (...) {
        return ACF_E_UNEXPECTED;
    }
}

KRV_ACF_EXPORT ACFRESULT ACFShutdown(IACFUnknown*)
{
    try {
        AAXShutdown();
        return AAX_SUCCESS;
    } catch (...) {
        return ACF_E_UNEXPECTED;
    }
}

KRV_ACF_EXPORT ACFRESULT ACFGetSDKVersion(uint64_t* version)
{
    if (version != nullptr)
        *version = kAaxSdkVersion;
    return AAX_SUCCESS;
}

} // extern "C"
