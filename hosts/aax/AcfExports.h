/*
 * Pairs each exported function with a pointer type of the same signature, so that code which looks
 * a function up by name can call it through the matching type. The two lists have to change
 * together, since a symbol lookup checks no types. C linkage keeps the exported names free of C++
 * mangling, which a lookup by plain name needs.
 */
#pragma once
// The seven ACF entry points an AAX host looks up in the plug-in library, as the host calls them.
#include "hosts/aax/AcfUnknown.h"

using ACFRegisterPluginProc = ACFRESULT (*)(IACFUnknown* host, IACFUnknown** pluginDefinition);
using ACFRegisterComponentProc = ACFRESULT (*)(IACFUnknown* host, uint32_t index, IACFUnknown** component);
using ACFGetClassFactoryProc = ACFRESULT (*)(IACFUnknown* host, const acfUID& classId, const acfUID& iid,
                                             void** factory);
using ACFCanUnloadNowProc = ACFRESULT (*)(IACFUnknown* host);
using ACFStartupProc = ACFRESULT (*)(IACFUnknown* host);
using ACFShutdownProc = ACFRESULT (*)(IACFUnknown* host);
using ACFGetSDKVersionProc = ACFRESULT (*)(uint64_t* version);

extern "C" {
ACFRESULT ACFRegisterPlugin(IACFUnknown* host, IACFUnknown** pluginDefinition);
ACFRESULT ACFRegisterComponent(IACFUnknown* host, uint32_t index, IACFUnknown** component);
ACFRESULT ACFGetClassFactory(IACFUnknown* host, const acfUID& classId, const acfUID& iid, void** factory);
ACFRESULT ACFCanUnloadNow(IACFUnknown* host);
ACFRESULT ACFStartup(IACFUnknown* host);
ACFRESULT ACFShutdown(IACFUnknown* host);
ACFRESULT ACFGetSDKVersion(uint64_t* version);
}
