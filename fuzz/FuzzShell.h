#pragma once
// A host for the fuzz targets that make shells: a data root of its own (removed at exit), manual
// main-thread mode (no pump thread), quiet messages and a host callback that answers the version.
#include "FuzzSupport.h"

#include "framework/thread/MainThread.h"
#include "plugin/vst/VstInterface.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace KrvFuzz {

inline VstIntPtr fuzzHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

inline void setUpShellHost()
{
    static std::string root;
    if (!root.empty())
        return;
    std::string base = std::filesystem::temp_directory_path().string() + "/krv-fuzz-data-XXXXXX";
    if (mkdtemp(base.data()) == nullptr)
        std::abort();
    root = base;
    setenv("KRV_DATA_ROOT", root.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    Sunfold::MainThread::setManualMode(true);
    quietMessages();
}

inline VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

// effOpen, 48 kHz, the block size and resume, as a host starts an effect.
inline void start(AEffect* effect, VstInt32 blockSize)
{
    dispatch(effect, effOpen);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    dispatch(effect, effSetBlockSize, 0, blockSize);
    dispatch(effect, effMainsChanged, 0, 1);
}

} // namespace KrvFuzz
