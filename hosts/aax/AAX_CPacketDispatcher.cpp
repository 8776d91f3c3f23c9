/*
 * Carries a parameter change to the host in two stages. SetDirty only flags the packets registered
 * for an id; a later Dispatch has the handlers refill flagged packets and posts their bytes
 * through the controller. The two maps are joined by port: a registration names its packet's port
 * and holds no pointer to it.
 */
#include "hosts/aax/AAX_CPacketDispatcher.h"

#include "hosts/aax/AAX_VController.h"

namespace {
// Holds the mutex for one scope. Two of these must not nest on one dispatcher: the mutex does not
// count, so the inner destructor would end the outer hold.
class Locked {
public:
    explicit Locked(AAX_CMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~Locked() { mutex_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    AAX_CMutex& mutex_;
};
} // namespace

AAX_CPacketDispatcher::~AAX_CPacketDispatcher()
{
    Locked locked(lock_);
    handlers_.clear();
    packets_.clear();
}

void AAX_CPacketDispatcher::Initialize(AAX_VController* controller)
{
    Locked locked(lock_);
    controller_ = controller;
}

void AAX_CPacketDispatcher::RegisterPacket(const char* id, AAX_CFieldIndex port, uint32_t size, Handler handler,
                                           void* context)
{
    Locked locked(lock_);
    AAX_CPacket& packet = packets_[port];
    packet.port = port;
    packet.data.resize(size);
    handlers_.emplace(id, Registration{id, port, handler, context});
}

AAX_Result AAX_CPacketDispatcher::SetDirty(const char* id)
{
    Locked locked(lock_);
    if (id == nullptr || handlers_.empty())
        return AAX_SUCCESS;
    // An id can have several registrations, so one change may flag packets at several ports.
    auto [first, last] = handlers_.equal_range(id);
    for (auto it = first; it != last; ++it)
        packets_[it->second.port].dirty = true;
    return AAX_SUCCESS;
}

AAX_Result AAX_CPacketDispatcher::Dispatch()
{
    Locked locked(lock_);
    AAX_Result result = AAX_SUCCESS;
    for (auto& [id, registration] : handlers_) {
        AAX_CPacket& packet = packets_[registration.port];
        if (!packet.dirty)
            continue;
        // A handler result other than AAX_SUCCESS keeps its packet from being posted. Without a
        // controller the handler still runs, but nothing is sent.
        if (registration.handler(id.c_str(), packet, registration.context) == AAX_SUCCESS && controller_ != nullptr)
            result = controller_->PostPacket(packet.port, packet.data.data(),
                                             static_cast<uint32_t>(packet.data.size()));
        packet.dirty = false;
    }
    return result;
}
