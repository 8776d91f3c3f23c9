/*
 * Answers a plug-in's calls to its host. The static callback() finds the VstHost for the calling
 * effect in a shared registry, or else the one loading on this thread, and hands the call to
 * answer(). Time queries read time_, which setPosition() refreshes for each position. The
 * configuration is one JSON object that the plug-in can replace during a call: setPosition() picks
 * up its tempo, beginRender() its rate and block size. beginRender() therefore belongs before a
 * render's first setPosition().
 */
#include "hosts/minihost/VstHost.h"

#include "framework/json/JsonWriter.h"
#include "plugin/shell/MiniHostProtocol.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>
#include <vector>

namespace Minihost {

namespace {

// Guards registry, which all hosts in the process share.
std::mutex registryMutex;
std::vector<std::pair<AEffect*, VstHost*>> registry;
// Being per thread, two hosts loading at once on different threads do not receive each other's
// calls.
thread_local VstHost* loadingHost = nullptr;

// An effect that is not registered falls through to the loading host just as a null one does. The
// lock covers only the lookup, so the answer itself runs without it.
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

// capacity includes the terminating zero and must be at least 1, because capacity - 1 would wrap
// at 0. Longer text is cut to fit.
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
    // Reads at most 64 characters, so a text without a terminator is not followed further.
    const std::string_view asked(what, strnlen(what, 64));
    if (asked == MiniHost::kIsMiniHostCanDo)
        return true;
    return std::find(std::begin(yes), std::end(yes), asked) != std::end(yes);
}

// The limits of the command line's --rate and --block.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;
constexpr int kMaxBlockSize = 16384;

} // namespace

VstHost::VstHost(const Settings& settings) : settings_(settings)
{
    picojson::object config;
    // Stored as an integer because beginRender() adopts only integer rates; a fraction is dropped.
    config["sampleRate"] = picojson::value(static_cast<int>(settings.sampleRate));
    config["bufferSize"] = picojson::value(settings.blockSize);
    config["tempo"] = picojson::value(120.0);
    config["audioOut"] = picojson::value(0);
    config["firstChannel"] = picojson::value(0);
    config["internalMidiIn"] = picojson::value(0);
    configuration_ = picojson::value(std::move(config));
    // Fills time_ so that a time query made before the first block already gets a valid answer.
    // settings_ has to be set by then, as the rate is the divisor.
    setPosition(0, TempoMap());
}

VstHost::~VstHost()
{
    // Without this the registry would keep a pointer to a destroyed host.
    detach();
}

// Remembering the previous host lets loads nest on one thread: the destructor restores the outer
// one.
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
    // Removes by host, not by effect, so calling it twice or with nothing attached does no harm.
    std::erase_if(registry, [this](const auto& entry) { return entry.second == this; });
    effect_ = nullptr;
}

// Call this before the block that starts at `frame`. While following, the caller's map is only
// read at frame 0 or when no copy exists yet; later blocks use the copy with its added changes.
void VstHost::setPosition(int64_t frame, const TempoMap& tempo)
{
    const double seconds = static_cast<double>(frame) / settings_.sampleRate;
    const TempoMap* map = &tempo;
    if (followsTempo_) {
        if (frame == 0 || !followedTempo_) {
            followedTempo_ = tempo;
            followedBpm_ = tempo.at(0.0).bpm;
        }
        const double wanted = configuration_.get("tempo").to_double(followedBpm_);
        // At 120 bpm, a switch to 60 noticed at 2 s is added at position 4; at 4 s the position is
        // then 4 + 2 = 6, so the music does not jump. Noticed at frame 0, the change replaces an
        // entry at 0 s.
        if (wanted != followedBpm_) {
            // A new configured tempo takes over from this block, from the position reached.
            const TempoMap::Position here = followedTempo_->at(seconds);
            try {
                followedTempo_->add({seconds, here.ppq, wanted, here.numerator, here.denominator});
            } catch (const Poco::Exception&) {
                // A tempo the transport cannot carry: the previous one stays.
            }
            // Recorded even when add() refused the tempo, so the same value is not tried again at
            // every block.
            followedBpm_ = wanted;
        }
        map = &*followedTempo_;
    }
    const TempoMap::Position p = map->at(seconds);
    // Starting from a cleared structure leaves no old value or flag, such as the transport-changed
    // flag of frame 0, in the next answer.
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

void VstHost::describeRender(const std::string& input, const std::string& output, int channels)
{
    // Only the file name is shown to the plug-in, without its directory.
    midiInputs_ = picojson::value(picojson::array{picojson::value(std::filesystem::path(input).filename().string())});
    picojson::object device;
    device["name"] = picojson::value(std::filesystem::path(output).filename().string());
    device["id"] = picojson::value(0);
    picojson::array rates;
    for (const int rate : {44100, 48000, 88200, 96000, 176400, 192000})
        rates.emplace_back(rate);
    device["sr"] = picojson::value(std::move(rates));
    device["nout"] = picojson::value(channels);
    audioDevices_ = picojson::value(picojson::array{picojson::value(std::move(device))});
}

bool VstHost::takeResetRequest()
{
    // Reading clears the flag, so several configurations applied before one block lead to a single
    // reset.
    const bool pending = resetPending_;
    resetPending_ = false;
    return pending;
}

void VstHost::beginRender()
{
    const picojson::value& rate = configuration_.get("sampleRate");
    // The type is tested before the value is read. A missing, fractional or out-of-range rate
    // leaves the current setting in place, and the block size below is treated the same way.
    if (rate.is<std::int32_t>() && rate.get<std::int32_t>() >= kMinRate && rate.get<std::int32_t>() <= kMaxRate)
        settings_.sampleRate = rate.get<std::int32_t>();
    const picojson::value& block = configuration_.get("bufferSize");
    if (block.is<std::int32_t>() && block.get<std::int32_t>() >= 1 && block.get<std::int32_t>() <= kMaxBlockSize)
        settings_.blockSize = block.get<std::int32_t>();
    resetPending_ = false;
    // Makes the next following setPosition() start from the caller's map, even at a frame other
    // than 0.
    followedTempo_.reset();
}

bool VstHost::applyConfiguration(const char* text)
{
    // The text is the plug-in's and valid only during the call: parse a copy.
    const std::string copy(text);
    picojson::value parsed;
    // Parsing into a local value means refused text leaves configuration_ untouched.
    const std::string error = picojson::parse(parsed, copy);
    std::ostream& log = log_ != nullptr ? *log_ : std::cerr;
    if (!error.empty()) {
        log << "minihost: refused the plug-in's configuration: " << error << '\n';
        return false;
    }
    if (!parsed.is<picojson::object>()) {
        log << "minihost: refused the plug-in's configuration: it is not an object\n";
        return false;
    }
    // The new object replaces the old one whole; keys it lacks are not carried over.
    configuration_ = std::move(parsed);
    return true;
}

// ptr has two meanings: for the three queries it is where the address of the answer text is
// stored, for kApplyConfig it is the configuration text itself.
VstIntPtr VstHost::answerMiniHost(VstIntPtr code, void* ptr)
{
    // Recorded before any check, so requests with a null pointer or an unknown code are listed
    // too.
    requests_.push_back(code);
    if (ptr == nullptr)
        return 0;
    const picojson::value* answer = nullptr;
    switch (code) {
    case MiniHost::kMidiInputs:
        answer = &midiInputs_;
        break;
    case MiniHost::kAudioDevices:
        answer = &audioDevices_;
        break;
    case MiniHost::kGetConfig:
        answer = &configuration_;
        break;
    case MiniHost::kApplyConfig:
        // Applied or refused, the audio engine restarts: the plug-in's "Reset Audio Engine"
        // sends an unchanged configuration for exactly that.
        resetPending_ = true;
        return applyConfiguration(static_cast<const char*>(ptr)) ? MiniHost::kHandled : 0;
    default:
        return 0;
    }
    // The plug-in receives a bare pointer, so the text must outlive this call. Inserting into a
    // std::map does not move its other elements, so answers to other codes stay valid.
    std::string& text = answerTexts_[code];
    text = Sunfold::toJsonText(*answer);
    *static_cast<const char**>(ptr) = text.c_str();
    return MiniHost::kHandled;
}

std::vector<VstHost::ParameterCall> VstHost::parameterCalls() const
{
    // The copy is made under the lock because answer() may be appending from another thread.
    std::lock_guard lock(parameterCallsMutex_);
    return parameterCalls_;
}

VstIntPtr VstHost::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    switch (opcode) {
    case audioMasterAutomate:
    case audioMasterBeginEdit:
    case audioMasterEndEdit: {
        std::lock_guard lock(parameterCallsMutex_);
        // Once the list is full, later calls are dropped and the earliest are kept, which bounds
        // the memory used.
        if (parameterCalls_.size() < kMaxParameterCalls)
            parameterCalls_.push_back({opcode, index, opcode == audioMasterAutomate ? opt : 0.0f});
        return 0; // nothing else to do offline
    }
    case audioMasterVendorSpecific:
        // index picks the mini-host protocol and value carries the request code.
        return index == MiniHost::kQuery ? answerMiniHost(value, ptr) : 0;
    case audioMasterVersion:
        return kVstVersion;
    case audioMasterGetTime:
        // The plug-in gets the address of the member itself, so its contents change with the next
        // setPosition().
        return reinterpret_cast<VstIntPtr>(&time_);
    case audioMasterGetSampleRate:
        return static_cast<VstIntPtr>(settings_.sampleRate);
    case audioMasterGetBlockSize:
        return settings_.blockSize;
    case audioMasterGetCurrentProcessLevel:
        return settings_.processLevel;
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
