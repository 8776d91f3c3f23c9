// The library's VST 2 entry points. Hosts look for VSTPluginMain, older ones for main or MAIN;
// all three create one effect per call. The library needs no load-time hook: nothing has to be
// kept when it is loaded.

#include "framework/thread/MainThread.h"
#include "plugin/vst/AudioEffect.h"

#define KRV_VST_EXPORT __attribute__((visibility("default")))

extern "C" {

KRV_VST_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster);
KRV_VST_EXPORT AEffect* MAIN(audioMasterCallback audioMaster);

// g++ refuses a C++ function named main with this signature: the same function gets its second
// symbol name through an asm label.
KRV_VST_EXPORT AEffect* vstPluginMainAlias(audioMasterCallback audioMaster) __asm__("main")
    __attribute__((alias("VSTPluginMain")));

AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    // A host that answers 0 to the version query refuses the plug-in.
    if (audioMaster == nullptr || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    try {
        // The effect is made on the main thread: the thread that holds the main lock.
        Sunfold::MainThread::Lock mainLock;
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect != nullptr ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

AEffect* MAIN(audioMasterCallback audioMaster)
{
    return VSTPluginMain(audioMaster);
}

} // extern "C"
