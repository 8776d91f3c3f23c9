/*
 * Binds a plug-in's entry points, through dlopen or from a table the caller supplies, and
 * registers the plug-in with a host object. Both constructors leave the same table and host
 * behind, so the later calls do not depend on where the entry points came from.
 */
#include "hosts/aaxtesthost/AaxPluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace AaxTestHost {

namespace {

template <class Proc>
void resolve(void* handle, const char* name, Proc& out)
{
    out = reinterpret_cast<Proc>(dlsym(handle, name));
    if (out == nullptr)
        throw std::runtime_error(std::string("the library has no entry point ") + name);
}

} // namespace

AaxPluginLibrary::AaxPluginLibrary(const std::string& path) : host_(new HostUnknown())
{
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps the plug-in's symbols out of the lookup for libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw std::runtime_error("cannot load " + path + ": " + (why != nullptr ? why : "unknown error"));
    }
    try {
        resolve(handle_, "ACFRegisterPlugin", entry_.registerPlugin);
        resolve(handle_, "ACFRegisterComponent", entry_.registerComponent);
        resolve(handle_, "ACFGetClassFactory", entry_.getClassFactory);
        resolve(handle_, "ACFCanUnloadNow", entry_.canUnloadNow);
        resolve(handle_, "ACFStartup", entry_.startup);
        resolve(handle_, "ACFShutdown", entry_.shutdown);
        resolve(handle_, "ACFGetSDKVersion", entry_.getSdkVersion);
    } catch (...) {
        // No destructor runs after a throwing constructor, so the handle is closed here.
        dlclose(handle_);
        throw;
    }
}

AaxPluginLibrary::AaxPluginLibrary(const AcfEntryPoints& entryPoints) : entry_(entryPoints), host_(new HostUnknown())
{
}

AaxPluginLibrary::~AaxPluginLibrary()
{
    // Members are destroyed after this body, which would be after dlclose; the explicit reset
    // drops the host while the plug-in's code is still mapped.
    host_.reset();
    if (handle_ != nullptr)
        dlclose(handle_);
}

ACFRESULT AaxPluginLibrary::registerPlugin()
{
    IACFUnknown* definition = nullptr;
    const ACFRESULT result = entry_.registerPlugin(host_.get(), &definition);
    if (definition != nullptr)
        definition->Release();
    return result;
}

const EffectRecord& AaxPluginLibrary::effect() const
{
    const Collection* c = collection();
    if (c == nullptr || c->effects.size() != 1)
        throw std::runtime_error("the plug-in did not register exactly one effect");
    return c->effects.front();
}

} // namespace AaxTestHost
