#pragma once
// The host side of the VST 2 interface: the answers to a plug-in's audioMaster calls (version, time
// info, sample rate, block size, vendor strings, capabilities, process level) for one plug-in instance.
//
// A plug-in calls back with its AEffect pointer, which the host only learns once the entry point has
// returned; calls made while the entry point runs are routed to the host that is loading (see Loading).
#include "hosts/minihost/TempoMap.h"
#include "plugin/vst/VstInterface.h"

#include <cstdint>

namespace Minihost {

class VstHost {
public:
    struct Settings {
        double sampleRate = 48000.0;
        int blockSize = 512;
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

private:
    Settings settings_;
    AEffect* effect_ = nullptr;
    VstTimeInfo time_{};
};

} // namespace Minihost
