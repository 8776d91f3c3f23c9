#pragma once
// The test host's per-instance objects: the controller an effect-parameters object is initialised
// with (answering the controller, automation-delegate and transport interfaces), the render-side
// MIDI nodes and transport, and a view container.
#include "hosts/aax/AaxPluginInterfaces.h"
#include "hosts/aaxtesthost/HostObject.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace AaxTestHost {

// What the transport reports; shared by the controller's and the render side's transports.
struct TransportState {
    // The defaults describe a stopped transport at position zero, at tempo 120 in 4/4 and without
    // a loop. The struct has no lock, so change it only while no plug-in call can be reading it.
    double tempo = 120.0;
    int32_t numerator = 4;
    int32_t denominator = 4;
    bool playing = false;
    bool looping = false;
    int64_t ticks = 0;
    int64_t loopStart = 0;
    int64_t loopEnd = 0;
    int64_t sampleLocation = 0;
};

// Lists what the plug-in registers and turns its set-value requests into updates when echo() runs.
// Posting alone never changes a parameter; without echo() the requests only pile up in the queue.
class AutomationDelegate final : public HostObject<AAX_IACFAutomationDelegate> {
public:
    AutomationDelegate();
    ACFRESULT RegisterParameter(const char* id) override;
    ACFRESULT UnregisterParameter(const char* id) override;
    ACFRESULT PostSetValueRequest(const char* id, double normalized) const override;
    ACFRESULT PostCurrentValue(const char* id, double normalized) const override;
    ACFRESULT PostTouchRequest(const char* id) override;
    ACFRESULT PostReleaseRequest(const char* id) override;
    AAX_HOST_PLACEHOLDER(9)

    // The host's idle step: answers every queued set-value request with the value update, as a
    // host does once it has recorded the change. Any thread.
    void echo(AAX_IEffectParameters* parameters);
    // Both getters return copies made under the lock, so the caller can walk them while the
    // plug-in goes on posting.
    std::vector<std::string> registered() const;
    std::vector<std::string> log() const; // "touch ctl0000", "set ctl0000 0.5", ...
    // Called with each log line after it is written, on the calling thread (tests set it up
    // before the plug-in runs).
    std::function<void(const std::string&)> onLog;

private:
    void record(std::string line) const;

    // Guards the three lists below but not onLog, which is read without it and so has to be in
    // place before calls begin.
    mutable std::mutex lock_;
    std::vector<std::string> registered_;
    // Mutable, like log_, because the posting methods are const in the interface yet have to store
    // what they receive.
    mutable std::vector<std::pair<std::string, double>> requests_;
    mutable std::vector<std::string> log_;
};

class TransportObject final : public HostObject<AAX_IACFTransport> {
public:
    // Keeps a reference to the state, not a copy, so the state must outlive this object.
    explicit TransportObject(const TransportState& state);
    ACFRESULT GetCurrentTempo(double* tempo) const override;
    ACFRESULT GetCurrentMeter(int32_t* numerator, int32_t* denominator) const override;
    ACFRESULT IsTransportPlaying(bool* playing) const override;
    ACFRESULT GetCurrentTickPosition(int64_t* ticks) const override;
    ACFRESULT GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const override;
    ACFRESULT GetCurrentNativeSampleLocation(int64_t* location) const override;
    AAX_HOST_PLACEHOLDER(9)
    AAX_HOST_PLACEHOLDER(10)
    AAX_HOST_PLACEHOLDER(11)
    AAX_HOST_PLACEHOLDER(12)

private:
    const TransportState& state_;
};

class Controller final : public HostObject<AAX_IACFController> {
public:
    // The sample rate is fixed here for the life of the controller; there is no setter.
    explicit Controller(float sampleRate);
    ~Controller() override;
    ACFRESULT QueryInterface(const acfUID& iid, void** out) override;

    // Placeholder numbers and named methods form one count over the interface, starting after the
    // three methods of the unknown: 3 is a placeholder, GetSampleRate is 4, SetSignalLatency is 10
    // and PostPacket is 12. Keep that count intact when replacing a placeholder with a real
    // method.
    AAX_HOST_PLACEHOLDER(3)
    ACFRESULT GetSampleRate(float* rate) const override;
    AAX_HOST_PLACEHOLDER(5)
    AAX_HOST_PLACEHOLDER(6)
    AAX_HOST_PLACEHOLDER(7)
    AAX_HOST_PLACEHOLDER(8)
    AAX_HOST_PLACEHOLDER(9)
    ACFRESULT SetSignalLatency(int32_t samples) override;
    AAX_HOST_PLACEHOLDER(11)
    ACFRESULT PostPacket(AAX_CFieldIndex port, const void* data, uint32_t size) override;
    AAX_HOST_PLACEHOLDER(13)
    AAX_HOST_PLACEHOLDER(14)
    AAX_HOST_PLACEHOLDER(15)
    AAX_HOST_PLACEHOLDER(16)
    AAX_HOST_PLACEHOLDER(17)
    AAX_HOST_PLACEHOLDER(18)
    AAX_HOST_PLACEHOLDER(19)

    AutomationDelegate& automation() { return *automation_; }
    // Writable on purpose: the host moves the song position or starts playback through this
    // reference, and a RenderTransport built on the same state follows along.
    TransportState& transport() { return transportState_; }
    int32_t latency() const { return latency_; }

private:
    float sampleRate_;
    int32_t latency_ = 0;
    TransportState transportState_;
    // Raw pointers that each hold one reference, taken by new in the constructor and given back in
    // the destructor.
    AutomationDelegate* automation_;
    TransportObject* transport_;
};

// ---- Render side ---------------------------------------------------------------------------------

class RenderTransport final : public AAX_ITransport {
public:
    // Has no reference count, unlike TransportObject, so whoever creates it owns it and must keep
    // it and the state alive while a plug-in can reach them.
    explicit RenderTransport(const TransportState& state) : state_(state) {}
    AAX_Result GetCurrentTempo(double* tempo) const override;
    AAX_Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const override;
    AAX_Result IsTransportPlaying(bool* playing) const override;
    AAX_Result GetCurrentTickPosition(int64_t* ticks) const override;
    AAX_Result GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const override;
    AAX_Result GetCurrentNativeSampleLocation(int64_t* location) const override;
    AAX_HOST_PLACEHOLDER(8)
    AAX_HOST_PLACEHOLDER(9)
    AAX_HOST_PLACEHOLDER(10)
    AAX_HOST_PLACEHOLDER(11)
    AAX_HOST_PLACEHOLDER(12)
    AAX_HOST_PLACEHOLDER(13)
    AAX_HOST_PLACEHOLDER(14)
    AAX_HOST_PLACEHOLDER(15)

private:
    const TransportState& state_;
};

// Serves as input or output node: setPackets() fills the stream the plug-in reads,
// PostMIDIPacket() collects what it writes. The transport is borrowed and may be null, in which
// case GetTransport() returns null.
class MidiNode final : public AAX_IMIDINode {
public:
    explicit MidiNode(AAX_ITransport* transport = nullptr) : transport_(transport) {}
    // The address stays the same for the node's life while setPackets() changes the contents, so
    // the pointer can be passed once and reused for later blocks.
    AAX_CMidiStream* GetNodeBuffer() override { return &stream_; }
    AAX_Result PostMIDIPacket(AAX_CMidiPacket* packet) override;
    AAX_ITransport* GetTransport() override { return transport_; }

    // The packets of the next block (input nodes).
    void setPackets(const std::vector<AAX_CMidiPacket>& packets);
    // What the plug-in posted (output nodes).
    std::vector<AAX_CMidiPacket> posted;

private:
    // Not owned, so it has to outlive the node.
    AAX_ITransport* transport_;
    // Backing storage for stream_.mBuffer; changing it without updating stream_ would leave the
    // stream pointing at old data.
    std::vector<AAX_CMidiPacket> packets_;
    AAX_CMidiStream stream_{0, nullptr};
};

// ---- View container ------------------------------------------------------------------------------

class ViewContainer final : public HostObject<AAX_IACFViewContainer> {
public:
    ViewContainer(int32_t type, void* window);
    int32_t GetType() override { return type_; }
    void* GetPtr() override { return window_; }
    ACFRESULT GetModifiers(uint32_t* modifiers) override;
    ACFRESULT SetViewSize(AAX_Point& size) override;
    ACFRESULT HandleParameterMouseDown(const char* id, uint32_t modifiers) override;
    ACFRESULT HandleParameterMouseDrag(const char* id, uint32_t modifiers) override;
    ACFRESULT HandleParameterMouseUp(const char* id, uint32_t modifiers) override;

    // Grows with every request, so the last element is the size the plug-in asked for most
    // recently.
    std::vector<AAX_Point> sizes;
    // Holds lines such as "down ctl0000", "drag ctl0000" and "up ctl0000" in call order; the
    // modifiers passed with the events are not recorded.
    std::vector<std::string> mouse;
    uint32_t modifiers = 0;
    ACFRESULT mouseDownAnswer = AAX_SUCCESS;

private:
    int32_t type_;
    // Handed to the plug-in as it was given, and neither owned nor released here.
    void* window_;
};

} // namespace AaxTestHost
