// The library's entry points over a factory that fails (a test library of its own): whatever the
// factory throws, the host gets no effect and the library stays usable, also from other threads.
#include "plugin/vst/VstInterface.h"
#include "tests/plugin/EffectDriver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <thread>

namespace {

using VstPluginMainProc = AEffect* (*)(audioMasterCallback);

TEST(EntryPoints, AFactoryThatThrowsGivesTheHostNoEffect)
{
    // Kept mapped after dlclose: what the library keeps for the life of the process (its per-thread
    // records of the calls that threw) stays reachable, so LeakSanitizer does not count it.
    void* handle = dlopen(THROWING_FACTORY_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        auto entry = reinterpret_cast<VstPluginMainProc>(dlsym(handle, name));
        ASSERT_NE(entry, nullptr) << name;
        for (const char* failure : {"runtime_error", "int", "none"}) {
            setenv("KRV_TEST_FACTORY_FAILURE", failure, 1);
            // Each call on a thread of its own: a main lock left taken by a finished thread would
            // stop the next call.
            AEffect* effect = reinterpret_cast<AEffect*>(1);
            std::thread([&] { effect = entry(&PluginTest::recordingHost); }).join();
            EXPECT_EQ(effect, nullptr) << name << " " << failure;
        }
    }
    unsetenv("KRV_TEST_FACTORY_FAILURE");
    dlclose(handle);
}

} // namespace
