#pragma once
// The host side of the VST 2 interface: the answers to a plug-in's audioMaster calls (version, time
// info, sample rate, block size, vendor strings, capabilities, process level) for one plug-in instance.
//
// It also plays its maker's standalone mini host: it answers canDo "isKrvHost" and the 'KRV?'
// requests of the plug-in's I/O panel (the MIDI inputs 'krv1', the audio devices 'krv3', the
// configuration 'krv4', and 'krv5', which applies a configuration). A 'krv5' configuration is
// current at once; its tempo drives a render that follows it (a note list) from the next block,
// its rate and block size the next render, and every 'krv5' asks for an audio engine reset
// (suspend and resume) before the next block.
//
// A plug-in calls back with its AEffect pointer, which the host only learns once the entry point has
// returned; calls made while the entry point runs are routed to the host that is loading (see Loading).
#include "hosts/minihost/TempoMap.h"
#include "framework/json/Json.h"
#include "plugin/vst/VstInterface.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Minihost {

class VstHost {
public:
    struct Settings {
        double sampleRate = 48000.0;
        int blockSize = 512;
        // The answer to audioMasterGetCurrentProcessLevel.
        VstIntPtr processLevel = kVstProcessLevelOffline;
    };

    static constexpr const char* kVendor = "Wrenfield";
    static constexpr const char* kProduct = "minihost";
    static constexpr VstIntPtr kVendorVersion = 1000;

    explicit VstHost(const Settings& settings);
    ~VstHost();
    VstHost(const VstHost&) = delete;
    VstHost& operator=(const VstHost&) = delete;

    const Settings& settings() const { return settings_; }

    // The audioMaster callback handed to every plug-in.
    static VstIntPtr callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);

    // While alive, calls from a plug-in this host does not know yet (its entry point is running on this
    // thread) reach this host.
    class Loading {
    public:
        explicit Loading(VstHost& host);
        ~Loading();
        Loading(const Loading&) = delete;
        Loading& operator=(const Loading&) = delete;

    private:
        VstHost* previous_;
    };

    // From now on calls carrying `effect` reach this host; detach() ends that.
    void attach(AEffect* effect);
    void detach();

    // Moves the transport to `frame` (playing); the time info reports the tempo map's position there.
    void setPosition(int64_t frame, const TempoMap& tempo);
    const VstTimeInfo& timeInfo() const { return time_; }

    VstIntPtr answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    // ---- The mini host (all on the thread that drives the plug-in) ----
    // The answers to 'krv1' (an array of names), 'krv3' (an array of device objects) and the
    // configuration 'krv4' answers (an object); set freely, e.g. by tests.
    void setMidiInputs(const picojson::value& list) { midiInputs_ = list; }
    void setAudioDevices(const picojson::value& list) { audioDevices_ = list; }
    void setConfiguration(const picojson::value& config) { configuration_ = config; }
    const picojson::value& configuration() const { return configuration_; }
    // The lists of a render: its input as the one MIDI input, and one device named after the
    // output file with the channels written.
    void describeRender(const std::string& input, const std::string& output, int channels);
    // Where a refused 'krv5' is reported (one line); standard error unless set.
    void setLog(std::ostream* log) { log_ = log; }

    // Every 'KRV?' sub-code the plug-in asked, in order.
    const std::vector<VstIntPtr>& miniHostRequests() const { return requests_; }
    // True once after each 'krv5': the plug-in is to be suspended and resumed before the next block.
    bool takeResetRequest();

    // A parameter edit the plug-in reported: audioMasterAutomate (with its value), audioMasterBeginEdit
    // or audioMasterEndEdit.
    struct ParameterCall {
        VstInt32 opcode = 0;
        VstInt32 index = 0;
        float value = 0.0f;
    };
    // The parameter edits the plug-in reported so far, in order, up to the first
    // kMaxParameterCalls (calls may come from any thread).
    static constexpr std::size_t kMaxParameterCalls = 4096;
    std::vector<ParameterCall> parameterCalls() const;
    // A render about to start: adopts the configuration's "sampleRate" and "bufferSize" when they
    // are integers a render can use, and forgets a pending reset (the render resumes anyway).
    void beginRender();
    // Whether the transport's tempo follows the configuration's "tempo" (note-list renders).
    void setFollowsConfiguredTempo(bool follows) { followsTempo_ = follows; }

private:
    VstIntPtr answerMiniHost(VstIntPtr code, void* ptr);
    bool applyConfiguration(const char* text);

    Settings settings_;
    AEffect* effect_ = nullptr;
    VstTimeInfo time_{};

    picojson::value midiInputs_{picojson::array()};
    picojson::value audioDevices_{picojson::array()};
    picojson::value configuration_;
    // The texts last answered, per code: each lives until the next request of the same code.
    std::map<VstIntPtr, std::string> answerTexts_;
    std::vector<VstIntPtr> requests_;
    mutable std::mutex parameterCallsMutex_;
    std::vector<ParameterCall> parameterCalls_;
    std::ostream* log_ = nullptr;
    bool resetPending_ = false;
    bool followsTempo_ = false;
    // The tempo map a following render plays, with the configured tempo changes added.
    std::optional<TempoMap> followedTempo_;
    double followedBpm_ = 0.0;
};

} // namespace Minihost
