#pragma once
// The ACF entry points of the adapter linked into a test or benchmark, as the test host's entry
// point table, and a MIDI packet maker.
#include "hosts/aax/AcfExports.h"
#include "hosts/aaxtesthost/AaxInstance.h"
#include "hosts/aaxtesthost/AaxPluginLibrary.h"

namespace AaxTest {

inline AaxTestHost::AcfEntryPoints linkedEntryPoints()
{
    AaxTestHost::AcfEntryPoints e;
    e.registerPlugin = &ACFRegisterPlugin;
    e.registerComponent = &ACFRegisterComponent;
    e.getClassFactory = &ACFGetClassFactory;
    e.canUnloadNow = &ACFCanUnloadNow;
    e.startup = &ACFStartup;
    e.shutdown = &ACFShutdown;
    e.getSdkVersion = &ACFGetSDKVersion;
    return e;
}

inline AAX_CMidiPacket packet(uint32_t at, uint8_t status, uint8_t data1, uint8_t data2, uint32_t length = 3)
{
    AAX_CMidiPacket p{};
    p.mTimestamp = at;
    p.mLength = length;
    p.mData[0] = status;
    p.mData[1] = data1;
    p.mData[2] = data2;
    p.mIsImmediate = true;
    return p;
}

} // namespace AaxTest
