#include "hosts/minihost/VstHost.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace Minihost {

namespace {

std::mutex registryMutex;
std::vector<std::pair<AEffect*, VstHost*>> registry;
thread_local VstHost* loadingHost = nullptr;

VstHost* hostFor(AEffect* effect)
{
    if (effect) {
        std::lock_guard lock(registryMutex);
        for (const auto& [e, host] : registry)
            if (e == effect)
                return host;
    }
    return loadingHost;
}

VstIntPtr copyString(void* ptr, const char* text, size_t capacity)
{
    if (!ptr)
        return 0;
    auto* out = static_cast<char*>(ptr);
    const size_t n = std::min(std::strlen(text), capacity - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
    return 1;
}

bool hostCanDo(const char* what)
{
    if (!what)
        return false;
    static constexpr std::string_view yes[] = {"sendVstEvents", "sendVstMidiEvent", "sendVstTimeInfo",
                                               "startStopProcess"};
    const std::string_view asked(what, strnlen(what, 64));
    return std::find(std::begin(yes), std::end(yes), asked) != std::end(yes);
}

} // namespace

VstHost::VstHost(const Settings& settings) : settings_(settings)
{
    setPosition(0, TempoMap());
}

VstHost::~VstHost()
{
    detach();
}

VstHost::Loading::Loading(VstHost& host) : previous_(loadingHost)
{
    loadingHost = &host;
}

VstHost::Loading::~Loading()
{
    loadingHost = previous_;
}

void VstHost::attach(AEffect* effect)
{
    std::lock_guard lock(registryMutex);
    effect_ = effect;
    registry.emplace_back(effect, this);
}

void VstHost::detach()
{
    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [this](const auto& entry) { return entry.second == this; });
    effect_ = nullptr;
}

void VstHost::setPosition(int64_t frame, const TempoMap& tempo)
{
    const double seconds = static_cast<double>(frame) / settings_.sampleRate;
    const TempoMap::Position p = tempo.at(seconds);
    time_ = VstTimeInfo{};
    time_.samplePos = static_cast<double>(frame);
    time_.sampleRate = settings_.sampleRate;
    time_.nanoSeconds = seconds * 1e9; // the render's own timeline
    time_.ppqPos = p.ppq;
    time_.tempo = p.bpm;
    time_.barStartPos = p.barStartPpq;
    time_.timeSigNumerator = p.numerator;
    time_.timeSigDenominator = p.denominator;
    time_.flags = kVstTransportPlaying | kVstNanosValid | kVstPpqPosValid | kVstTempoValid | kVstBarsValid |
                  kVstTimeSigValid;
    if (frame == 0)
        time_.flags |= kVstTransportChanged; // the render starts playing here
}

VstIntPtr VstHost::callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (VstHost* host = hostFor(effect))
        return host->answer(opcode, index, value, ptr, opt);
    // Not ours (or not yet): still say which interface this host speaks.
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

VstIntPtr VstHost::answer(VstInt32 opcode, VstInt32 /*index*/, VstIntPtr /*value*/, void* ptr, float /*opt*/)
{
    switch (opcode) {
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&time_);
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(settings_.sampleRate);
    case audioMasterGetBlockSize:
        return settings_.blockSize;
    case audioMasterGetCurrentProcessLevel:
        return kVstProcessLevelOffline;
    case audioMasterGetVendorString:
        return copyString(ptr, kVendor, kVstMaxVendorStrLen);
    case audioMasterGetProductString:
        return copyString(ptr, kProduct, kVstMaxProductStrLen);
    case audioMasterGetVendorVersion:
        return kVendorVersion;
    case audioMasterCanDo:
        return hostCanDo(static_cast<const char*>(ptr)) ? 1 : 0;
    case audioMasterWantMidi:
        return 1; // every plug-in gets the events there are
    default:
        return 0; // automation, idle, window sizing, file selectors, MIDI out ...: nothing to do offline
    }
}

} // namespace Minihost
