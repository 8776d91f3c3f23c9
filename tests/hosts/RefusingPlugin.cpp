// Plug-ins that refuse to start: the entry point returns no instance, or (with REFUSE_WITH_BAD_MAGIC)
// a record that does not carry the VST 2 magic number.
#include "plugin/vst/VstInterface.h"

extern "C" __attribute__((visibility("default"))) AEffect* VSTPluginMain(audioMasterCallback host)
{
    if (!host || host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
#ifdef REFUSE_WITH_BAD_MAGIC
    static AEffect notAnEffect{};
    notAnEffect.magic = vstFourCC('N', 'o', 'p', 'e');
    return &notAnEffect;
#else
    return nullptr;
#endif
}
