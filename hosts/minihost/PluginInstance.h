#pragma once
// One VST 2 plug-in loaded from a Linux shared library and opened, with its own VstHost: load, resume,
// process blocks (events first, then processReplacing), suspend, close and unload. Once open, the
// plug-in is handed the host's mini-host handle and configuration ('M1n1' 'sHDL' and 'sCFG').
#include "hosts/minihost/VstHost.h"

#include <string>
#include <vector>

namespace Minihost {

class PluginInstance {
public:
    // Loads the library, calls its entry point (VSTPluginMain, or the older name main) and opens the
    // plug-in. Throws Poco::FileNotFoundException for a missing file and Poco::LibraryLoadException
    // for a file that is not a VST 2 plug-in or a plug-in that refuses to start.
    PluginInstance(const std::string& path, const VstHost::Settings& settings);
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // The host's vendor-specific call to the plug-in (effVendorSpecific).
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt = 0.0f)
    {
        return dispatch(effVendorSpecific, index, value, ptr, opt);
    }

    int numParameters() const { return effect_->numParams; }
    // The host's parameter call (setParameter); the index must be below numParameters().
    void setParameter(int index, float value);
    // Whether the plug-in keeps its state in a chunk (effFlagsProgramChunks).
    bool hasChunks() const;
    // The plug-in's state as a whole (effGetChunk, not a single program). Throws
    // Poco::DataException when the plug-in gives no data.
    std::vector<char> getState();
    // Hands a state over (effSetChunk, not a single program).
    void setState(const std::vector<char>& state);

    // Sets sample rate, block size and 32-bit processing, then switches the plug-in on.
    void resume();
    void suspend();

    // Hands the block's events over (when there are any) and renders `frames` frames (at most the block
    // size) into numOutputs() buffers.
    void process(VstEvents* events, float** outputs, int frames);

    VstHost& host() { return host_; }
    AEffect* effect() { return effect_; }
    int numInputs() const { return numInputs_; }
    int numOutputs() const { return numOutputs_; }
    bool isSynth() const;

    // The plug-in's own name (its effect name, else its product string, else the file name) and vendor.
    const std::string& name() const { return name_; }
    const std::string& vendor() const { return vendor_; }

private:
    std::string askString(VstInt32 opcode);
    VstIntPtr dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f);
    void unload();

    std::string path_;
    VstHost host_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    bool running_ = false;
    int numInputs_ = 0;
    int numOutputs_ = 0;
    std::string name_;
    std::string vendor_;
    std::vector<std::vector<float>> inputBuffers_;
    std::vector<float*> inputs_;
};

} // namespace Minihost
