#pragma once
// An AAX plug-in library as the test host sees it: its seven ACF entry points (from a loaded
// library, or given directly by a test that links the plug-in in), the host unknown they get,
// and the collection the registration filled in.
#include "hosts/aax/AcfExports.h"
#include "hosts/aaxtesthost/HostDescription.h"

#include <string>

namespace AaxTestHost {

struct AcfEntryPoints {
    ACFRegisterPluginProc registerPlugin = nullptr;
    ACFRegisterComponentProc registerComponent = nullptr;
    ACFGetClassFactoryProc getClassFactory = nullptr;
    ACFCanUnloadNowProc canUnloadNow = nullptr;
    ACFStartupProc startup = nullptr;
    ACFShutdownProc shutdown = nullptr;
    ACFGetSDKVersionProc getSdkVersion = nullptr;
};

class AaxPluginLibrary {
public:
    // Loads the library; throws std::runtime_error when it cannot be loaded or lacks an entry point.
    explicit AaxPluginLibrary(const std::string& path);
    // The entry points of a plug-in linked into the caller.
    explicit AaxPluginLibrary(const AcfEntryPoints& entryPoints);
    // Releases the host's objects, then unloads the library (without shutting it down).
    ~AaxPluginLibrary();
    AaxPluginLibrary(const AaxPluginLibrary&) = delete;
    AaxPluginLibrary& operator=(const AaxPluginLibrary&) = delete;

    const AcfEntryPoints& entryPoints() const { return entry_; }
    HostUnknown& host() { return *host_.get(); }

    ACFRESULT startup() { return entry_.startup(host_.get()); }
    ACFRESULT shutdown() { return entry_.shutdown(host_.get()); }
    ACFRESULT canUnloadNow() { return entry_.canUnloadNow(host_.get()); }
    // Registers the plug-in; the collection of this registration holds the description. The plug-in
    // definition the library hands back is released here.
    ACFRESULT registerPlugin();
    // The collection of the last registration (null before one).
    const Collection* collection() const { return host_->lastCollection(); }
    // The one effect of the last registration; throws std::runtime_error unless there is exactly one.
    const EffectRecord& effect() const;

private:
    void* handle_ = nullptr;
    AcfEntryPoints entry_;
    Ref<HostUnknown> host_;
};

} // namespace AaxTestHost
