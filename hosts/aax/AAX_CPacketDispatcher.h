#pragma once
// Sends coefficient packets to the host: packets by host port, handlers by parameter id. A value
// update marks the packets of its id dirty; a coefficient request runs the handlers of dirty
// packets and posts what they fill in. Every operation runs under the dispatcher's own lock.
// (This product registers no packets, so both calls find nothing; they run all the same.)
#include "hosts/aax/AAX_CMutex.h"
#include "hosts/aax/AaxTypes.h"

#include <map>
#include <string>
#include <vector>

class AAX_VController;

struct AAX_CPacket {
    AAX_CFieldIndex port = 0;
    bool dirty = false;
    std::vector<unsigned char> data;
};

class AAX_CPacketDispatcher {
public:
    // Fills the packet for the id; 0 lets the dispatcher post it.
    using Handler = AAX_Result (*)(const char* id, AAX_CPacket& packet, void* context);

    AAX_CPacketDispatcher() = default;
    ~AAX_CPacketDispatcher();
    AAX_CPacketDispatcher(const AAX_CPacketDispatcher&) = delete;
    AAX_CPacketDispatcher& operator=(const AAX_CPacketDispatcher&) = delete;

    void Initialize(AAX_VController* controller);
    // A packet of `size` bytes at `port`, filled by `handler` whenever `id` changes.
    void RegisterPacket(const char* id, AAX_CFieldIndex port, uint32_t size, Handler handler, void* context);
    AAX_Result SetDirty(const char* id);
    AAX_Result Dispatch();

private:
    struct Registration {
        std::string id;
        AAX_CFieldIndex port;
        Handler handler;
        void* context;
    };

    AAX_CMutex lock_;
    AAX_VController* controller_ = nullptr; // not owned
    std::map<AAX_CFieldIndex, AAX_CPacket> packets_;
    std::multimap<std::string, Registration> handlers_; // in id order
};
