#include "hosts/minihost/PluginInstance.h"

#include "plugin/shell/MiniHostProtocol.h"

#include <Poco/Exception.h>

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace Minihost {

namespace {

// Plug-ins with more pins than this are taken as broken rather than allocated for.
constexpr int kMaxPins = 256;

std::string hex(VstInt32 v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// The entry point, if `library` itself defines it. dlsym also searches the library's dependencies,
// and a plain "main" there could be anybody's: only a symbol of this very library counts.
VstPluginMainProc findEntry(void* library, const char* name)
{
    dlerror();
    void* symbol = dlsym(library, name);
    if (!symbol)
        return nullptr;
    link_map* own = nullptr;
    link_map* owner = nullptr;
    Dl_info info;
    if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != own)
        return nullptr;
    return reinterpret_cast<VstPluginMainProc>(symbol);
}

} // namespace

PluginInstance::PluginInstance(const std::string& path, const VstHost::Settings& settings)
    : path_(path), host_(settings)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw Poco::FileNotFoundException("cannot load the plug-in " + path + ": no such file");

    // A name without a slash would make dlopen search the library path instead of opening this file.
    const std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
    library_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        throw Poco::LibraryLoadException(path + " is not a plug-in: it cannot be loaded as a shared library (" +
                                         std::string(why ? why : "unknown reason") + ")");
    }

    try {
        VstPluginMainProc entry = findEntry(library_, "VSTPluginMain");
        if (!entry)
            entry = findEntry(library_, "main"); // the name older Linux plug-ins export
        if (!entry)
            throw Poco::LibraryLoadException(path +
                                             " is not a VST 2 plug-in: it exports neither VSTPluginMain nor main");

        AEffect* effect = nullptr;
        {
            VstHost::Loading loading(host_);
            effect = entry(&VstHost::callback);
        }
        if (!effect)
            throw Poco::LibraryLoadException("the plug-in " + path +
                                             " refused to start: its entry point returned no instance");
        if (effect->magic != kEffectMagic)
            throw Poco::LibraryLoadException("the plug-in " + path +
                                             " returned something that is not a VST 2 instance (magic " +
                                             hex(effect->magic) + ", expected " + hex(kEffectMagic) + ")");
        if (!effect->dispatcher)
            throw Poco::LibraryLoadException("the plug-in " + path + " has no dispatcher");
        effect_ = effect;
        host_.attach(effect_);

        dispatch(effOpen);
        numInputs_ = effect_->numInputs;
        numOutputs_ = effect_->numOutputs;
        if (numOutputs_ < 1 || numOutputs_ > kMaxPins || numInputs_ < 0 || numInputs_ > kMaxPins)
            throw Poco::LibraryLoadException("the plug-in " + path + " reports " + std::to_string(numInputs_) +
                                             " inputs and " + std::to_string(numOutputs_) +
                                             " outputs: nothing to render");
        if (!effect_->processReplacing && !effect_->process)
            throw Poco::LibraryLoadException("the plug-in " + path + " has no process call");

        name_ = askString(effGetEffectName);
        if (name_.empty())
            name_ = askString(effGetProductString);
        if (name_.empty())
            name_ = std::filesystem::path(path).filename().string();
        vendor_ = askString(effGetVendorString);

        // A plug-in that knows the mini host keeps these (and never reads them); others answer 0.
        vendorSpecific(MiniHost::kMiniHost, MiniHost::kSetHandle, &host_);
        vendorSpecific(MiniHost::kMiniHost, MiniHost::kSetConfiguration, const_cast<picojson::value*>(&host_.configuration()));
    } catch (...) {
        unload();
        throw;
    }

    const size_t block = static_cast<size_t>(std::max(1, settings.blockSize));
    // At least one silent input, for plug-ins that look at inputs[0] whatever they report.
    inputBuffers_.assign(static_cast<size_t>(std::max(numInputs_, 1)), std::vector<float>(block, 0.0f));
    for (auto& buffer : inputBuffers_)
        inputs_.push_back(buffer.data());
}

PluginInstance::~PluginInstance()
{
    unload();
}

void PluginInstance::unload()
{
    if (effect_) {
        if (running_)
            suspend();
        dispatch(effClose); // the plug-in deletes itself
        host_.detach();
        effect_ = nullptr;
    }
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

VstIntPtr PluginInstance::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect_->dispatcher(effect_, opcode, index, value, ptr, opt);
}

std::string PluginInstance::askString(VstInt32 opcode)
{
    // Plug-ins are known to write past the documented lengths: give them plenty of room.
    char text[256] = {};
    dispatch(opcode, 0, 0, text);
    text[sizeof text - 1] = '\0';
    return text;
}

bool PluginInstance::isSynth() const
{
    return (effect_->flags & effFlagsIsSynth) != 0;
}

void PluginInstance::setParameter(int index, float value)
{
    if (index < 0 || index >= effect_->numParams || !effect_->setParameter)
        throw Poco::InvalidArgumentException("the plug-in " + path_ + " has " + std::to_string(effect_->numParams) +
                                             " parameters: no parameter " + std::to_string(index));
    effect_->setParameter(effect_, index, value);
}

bool PluginInstance::hasChunks() const
{
    return (effect_->flags & effFlagsProgramChunks) != 0;
}

std::vector<char> PluginInstance::getState()
{
    void* data = nullptr;
    const VstIntPtr size = dispatch(effGetChunk, 0, 0, &data);
    if (data == nullptr || size <= 0)
        throw Poco::DataException("the plug-in " + path_ + " gave no state");
    // The plug-in owns the data until its next call: copy it now.
    const char* bytes = static_cast<const char*>(data);
    return std::vector<char>(bytes, bytes + size);
}

void PluginInstance::setState(const std::vector<char>& state)
{
    // Plug-ins keep the pointer only for the call; a copy keeps the caller's bytes as they were.
    std::vector<char> copy = state;
    dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data());
}

void PluginInstance::resume()
{
    if (running_)
        return;
    const VstHost::Settings& s = host_.settings();
    // A later render may have a larger block (the mini host's configuration).
    const size_t block = static_cast<size_t>(std::max(1, s.blockSize));
    if (inputBuffers_.front().size() < block) {
        inputs_.clear();
        for (auto& buffer : inputBuffers_) {
            buffer.assign(block, 0.0f);
            inputs_.push_back(buffer.data());
        }
    }
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(s.sampleRate));
    dispatch(effSetBlockSize, 0, s.blockSize);
    dispatch(effSetProcessPrecision, 0, kVstProcessPrecision32);
    dispatch(effMainsChanged, 0, 1);
    dispatch(effStartProcess);
    running_ = true;
}

void PluginInstance::suspend()
{
    if (!running_)
        return;
    dispatch(effStopProcess);
    dispatch(effMainsChanged, 0, 0);
    running_ = false;
}

void PluginInstance::process(VstEvents* events, float** outputs, int frames)
{
    if (events && events->numEvents > 0)
        dispatch(effProcessEvents, 0, 0, events);
    for (int c = 0; c < numOutputs_; ++c)
        std::fill(outputs[c], outputs[c] + frames, 0.0f);
    for (auto& buffer : inputBuffers_)
        std::fill(buffer.begin(), buffer.begin() + frames, 0.0f); // some plug-ins work in place
    if (effect_->processReplacing)
        effect_->processReplacing(effect_, inputs_.data(), outputs, frames);
    else
        effect_->process(effect_, inputs_.data(), outputs, frames); // accumulates onto the cleared buffers
}

} // namespace Minihost
