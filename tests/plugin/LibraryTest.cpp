// The built product library, loaded as a host loads it: through dlopen and its exported entry
// points only.

#include "EffectDriver.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>

#include <string>

namespace {

int zeroHostCalls = 0;

VstIntPtr refusingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    ++zeroHostCalls;
    EXPECT_EQ(opcode, audioMasterVersion);
    return 0;
}

class ProductBinary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The build's data folder, as the main job uses it.
        setenv("KRV_DATA_ROOT", PLINKETTE2_DATA_ROOT, 1);
        // The drawing library's own start-up tables live until the process ends; unloaded with the
        // product they would count as leaks that are not ours. Held here, they stay reachable.
        dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        handle = dlopen(PLINKETTE2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite()
    {
        if (handle != nullptr)
            dlclose(handle);
        handle = nullptr;
    }
    static VstPluginMainProc entry(const char* name)
    {
        return reinterpret_cast<VstPluginMainProc>(dlsym(handle, name));
    }
    static inline void* handle = nullptr;
};

TEST_F(ProductBinary, ExportsTheThreeEntryPoints)
{
    ASSERT_NE(entry("VSTPluginMain"), nullptr);
    ASSERT_NE(entry("main"), nullptr);
    ASSERT_NE(entry("MAIN"), nullptr);
    EXPECT_EQ(entry("main"), entry("VSTPluginMain")); // one function under two names
    EXPECT_EQ(entry("createEffectInstance"), nullptr); // nothing else is visible
}

TEST_F(ProductBinary, EveryEntryPointRefusesAHostThatAnswersZero)
{
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        zeroHostCalls = 0;
        EXPECT_EQ(entry(name)(&refusingHost), nullptr) << name;
        EXPECT_EQ(zeroHostCalls, 1) << name;
    }
}

TEST_F(ProductBinary, EveryEntryPointMakesAPlayableInstrument)
{
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        AEffect* effect = entry(name)(&PluginTest::recordingHost);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(effect->uniqueID, vstFourCC('P', 'L', '@', 'K'));
        EXPECT_EQ(effect->numInputs, 0);
        EXPECT_EQ(effect->numOutputs, 2);
        EXPECT_NE(effect->flags & effFlagsIsSynth, 0);
        char text[64] = {};
        effect->dispatcher(effect, effGetEffectName, 0, 0, text, 0);
        EXPECT_STREQ(text, "Plinkette 2");

        PluginTest::EffectDriver driver(effect);
        driver.start(48000);
        driver.noteOn(64);
        driver.render(12000);
        EXPECT_TRUE(PluginTest::allFinite(driver.left));
        EXPECT_GT(PluginTest::peak(driver.left, 0, driver.left.size()), 0.01f) << name;
        EXPECT_EQ(driver.close(), 1) << name;
    }
}

} // namespace
