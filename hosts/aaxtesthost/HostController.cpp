/*
 * Implements the objects a plug-in instance calls back into, mostly by recording the call and
 * reporting success. A parameter change makes a round trip: the set-value request is queued and
 * logged, and a later echo hands it back to the plug-in as a value update. One transport state
 * inside the controller feeds its transport object, and the same getter bodies serve the
 * render-side transport. The automation delegate guards its lists with a mutex, while the
 * controller, MIDI nodes and view container take no lock, so their callers must keep calls from
 * overlapping.
 */
#include "hosts/aaxtesthost/HostController.h"

#include "hosts/aax/AaxIds.h"

#include <cstdio>

namespace AaxTestHost {

namespace {
// Building a std::string from a null pointer is undefined, so a null id becomes the empty string
// and still leaves an entry in the log.
std::string idText(const char* id)
{
    return id != nullptr ? id : "";
}
} // namespace

// ---- AutomationDelegate --------------------------------------------------------------------------

AutomationDelegate::AutomationDelegate() : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_AutomationDelegate}) {}

ACFRESULT AutomationDelegate::RegisterParameter(const char* id)
{
    std::lock_guard<std::mutex> lock(lock_);
    registered_.push_back(idText(id));
    return AAX_SUCCESS;
}

ACFRESULT AutomationDelegate::UnregisterParameter(const char* id)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Removes every equal entry, so an id registered twice is gone after one call. An id that is
    // not in the list changes nothing and still reports success.
    std::erase(registered_, idText(id));
    return AAX_SUCCESS;
}

// Appends under the lock, but calls onLog only after the inner scope has released it. The mutex is
// not recursive, so a callback that reads log() or registered() would otherwise deadlock. With
// several threads posting, callbacks can therefore run in a different order from the stored lines.
void AutomationDelegate::record(std::string line) const
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        log_.push_back(line);
    }
    if (onLog)
        onLog(line);
}

// Queues the request before logging it, so an onLog callback that runs echo() already finds it.
// The lock is taken twice, here and in record(), and is free in between.
ACFRESULT AutomationDelegate::PostSetValueRequest(const char* id, double normalized) const
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.emplace_back(idText(id), normalized);
    }
    char value[32];
    // %g keeps six significant digits: 0.123456789 is logged as 0.123457, while the queue holds
    // the full double that echo() sends back. The longest such text fits easily in 32 bytes.
    std::snprintf(value, sizeof value, "%g", normalized);
    record("set " + idText(id) + " " + value);
    return AAX_SUCCESS;
}

// Only logs. Nothing is queued, so a plug-in that reports its value in answer to an update does
// not cause a further update.
ACFRESULT AutomationDelegate::PostCurrentValue(const char* id, double normalized) const
{
    char value[32];
    std::snprintf(value, sizeof value, "%g", normalized);
    record("current " + idText(id) + " " + value);
    return AAX_SUCCESS;
}

ACFRESULT AutomationDelegate::PostTouchRequest(const char* id)
{
    record("touch " + idText(id));
    return AAX_SUCCESS;
}

ACFRESULT AutomationDelegate::PostReleaseRequest(const char* id)
{
    record("release " + idText(id));
    return AAX_SUCCESS;
}

void AutomationDelegate::echo(AAX_IEffectParameters* parameters)
{
    // Takes the whole queue in one swap and releases the lock before calling the plug-in, which
    // may post again from inside the update. Such a new request lands in the emptied queue and
    // waits for the next echo().
    std::vector<std::pair<std::string, double>> requests;
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests.swap(requests_);
    }
    // Requests go out in the order they were posted and are not merged: 0.2 then 0.5 for one id
    // gives two updates, ending at 0.5. The result of each update is ignored.
    for (const auto& [id, value] : requests)
        parameters->UpdateParameterNormalizedValue(id.c_str(), value, 0);
}

std::vector<std::string> AutomationDelegate::registered() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return registered_;
}

std::vector<std::string> AutomationDelegate::log() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
}

// ---- Transports ----------------------------------------------------------------------------------

TransportObject::TransportObject(const TransportState& state)
    : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_Transport}), state_(state)
{
}

// One set of getter bodies for two classes with unrelated base interfaces. It relies on each class
// having a member named state_ and on AAX_Result and ACFRESULT being the same type, since
// TransportObject declares its getters with the latter. The out pointers must be valid, as they
// are written without a test.
#define AAX_TRANSPORT_GETTERS(Class)                                                                       \
    AAX_Result Class::GetCurrentTempo(double* tempo) const                                                 \
    {                                                                                                      \
        *tempo = state_.tempo;                                                                             \
        return AAX_SUCCESS;                                                                                \
    }                                                                                                      \
    AAX_Result Class::GetCurrentMeter(int32_t* numerator, int32_t* denominator) const                      \
    {                                                                                                      \
        *numerator = state_.numerator;                                                                     \
        *denominator = state_.denominator;                                                                 \
        return AAX_SUCCESS;                                                                                \
    }                                                                                                      \
    AAX_Result Class::IsTransportPlaying(bool* playing) const                                              \
    {                                                                                                      \
        *playing = state_.playing;                                                                         \
        return AAX_SUCCESS;                                                                                \
    }                                                                                                      \
    AAX_Result Class::GetCurrentTickPosition(int64_t* ticks) const                                         \
    {                                                                                                      \
        *ticks = state_.ticks;                                                                             \
        return AAX_SUCCESS;                                                                                \
    }                                                                                                      \
    AAX_Result Class::GetCurrentLoopPosition(bool* looping, int64_t* loopStart, int64_t* loopEnd) const    \
    {                                                                                                      \
        *looping = state_.looping;                                                                         \
        *loopStart = state_.loopStart;                                                                     \
        *loopEnd = state_.loopEnd;                                                                         \
        return AAX_SUCCESS;                                                                                \
    }                                                                                                      \
    AAX_Result Class::GetCurrentNativeSampleLocation(int64_t* location) const                              \
    {                                                                                                      \
        *location = state_.sampleLocation;                                                                 \
        return AAX_SUCCESS;                                                                                \
    }

AAX_TRANSPORT_GETTERS(TransportObject)
AAX_TRANSPORT_GETTERS(RenderTransport)

// ---- Controller ----------------------------------------------------------------------------------

Controller::Controller(float sampleRate)
    : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_Controller}), sampleRate_(sampleRate),
      automation_(new AutomationDelegate()), transport_(new TransportObject(transportState_))
{
}

// Gives up the controller's own references. The transport object reads transportState_ by
// reference, so it must not be called once the controller is gone, even by someone who still holds
// a reference to it.
Controller::~Controller()
{
    automation_->Release();
    transport_->Release();
}

ACFRESULT Controller::QueryInterface(const acfUID& iid, void** out)
{
    // The delegate and the transport are separate objects with their own counts, so the query is
    // passed on and the reference it adds belongs to them, not to the controller. A null out skips
    // both branches and is left to the base class.
    if (out != nullptr && iid == AaxIds::IID_AutomationDelegate)
        return automation_->QueryInterface(iid, out);
    if (out != nullptr && iid == AaxIds::IID_Transport)
        return transport_->QueryInterface(iid, out);
    return HostObject::QueryInterface(iid, out);
}

ACFRESULT Controller::GetSampleRate(float* rate) const
{
    *rate = sampleRate_;
    return AAX_SUCCESS;
}

ACFRESULT Controller::SetSignalLatency(int32_t samples)
{
    // Keeps only the latest value, which latency() returns; a second report replaces the first.
    latency_ = samples;
    return AAX_SUCCESS;
}

ACFRESULT Controller::PostPacket(AAX_CFieldIndex, const void*, uint32_t)
{
    // Drops the packet and reports success, so nothing sent this way reaches the render side
    // through this object.
    return AAX_SUCCESS;
}

// ---- MidiNode ------------------------------------------------------------------------------------

AAX_Result MidiNode::PostMIDIPacket(AAX_CMidiPacket* packet)
{
    // A null packet is skipped without an error. Others are copied, so the plug-in may reuse its
    // packet after the call.
    if (packet != nullptr)
        posted.push_back(*packet);
    return AAX_SUCCESS;
}

void MidiNode::setPackets(const std::vector<AAX_CMidiPacket>& packets)
{
    // Assigning may move the vector's storage, so the stream has to be pointed at it again
    // afterwards, and a buffer pointer read from the stream earlier is no longer valid. Call this
    // between blocks, not while the plug-in is processing.
    packets_ = packets;
    // The size counts packets, not bytes: three packets give 3. An empty block gives 0 and a null
    // buffer, because data() of an empty vector need not be null.
    stream_.mBufferSize = static_cast<uint32_t>(packets_.size());
    stream_.mBuffer = packets_.empty() ? nullptr : packets_.data();
}

// ---- ViewContainer -------------------------------------------------------------------------------

ViewContainer::ViewContainer(int32_t type, void* window)
    : HostObject({AaxIds::IID_IACFUnknown, AaxIds::IID_ViewContainer}), type_(type), window_(window)
{
}

ACFRESULT ViewContainer::GetModifiers(uint32_t* out)
{
    *out = modifiers;
    return AAX_SUCCESS;
}

ACFRESULT ViewContainer::SetViewSize(AAX_Point& size)
{
    // Records each requested size in order and accepts it; window_ itself is not resized.
    sizes.push_back(size);
    return AAX_SUCCESS;
}

ACFRESULT ViewContainer::HandleParameterMouseDown(const char* id, uint32_t)
{
    mouse.push_back("down " + idText(id));
    // The answer is whatever mouseDownAnswer holds, so the code driving the container can choose
    // how the plug-in sees its mouse-down received. Drag and up have a fixed answer.
    return mouseDownAnswer;
}

ACFRESULT ViewContainer::HandleParameterMouseDrag(const char* id, uint32_t)
{
    mouse.push_back("drag " + idText(id));
    return AAX_SUCCESS;
}

ACFRESULT ViewContainer::HandleParameterMouseUp(const char* id, uint32_t)
{
    mouse.push_back("up " + idText(id));
    return AAX_SUCCESS;
}

} // namespace AaxTestHost
