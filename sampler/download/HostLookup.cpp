#include "sampler/download/HostLookup.h"

#include "framework/thread/WaitBound.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

namespace Sunfold::HostLookup {

namespace {

// One lookup, shared by the thread that makes it and the thread that waits for it (which may give
// up and leave it to finish alone).
struct Lookup {
    std::mutex mutex;
    std::condition_variable answered;
    bool finished = false;
    std::optional<Poco::Net::IPAddress> address;
};

// The lookups under way, those given up on included.
std::atomic<int> underWay{0};

// A lookup thread given up on runs on in this library's code until the resolver answers: the
// library must not be unloaded under it. It stays loaded from the first lookup on.
void keepLibraryLoaded()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &self) != 0 && self.dli_fname != nullptr)
            dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// The resolver's answer (an IPv4 address when it has one, as Poco's own lookup prefers), on the
// lookup's thread.
void lookUp(const std::string& host, const std::shared_ptr<Lookup>& lookup)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    std::optional<Poco::Net::IPAddress> address;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        const addrinfo* chosen = found;
        for (const addrinfo* at = found; at != nullptr; at = at->ai_next)
            if (at->ai_family == AF_INET) {
                chosen = at;
                break;
            }
        if (chosen != nullptr)
            address = Poco::Net::SocketAddress(chosen->ai_addr, static_cast<poco_socklen_t>(chosen->ai_addrlen)).host();
        freeaddrinfo(found);
    }
    {
        std::lock_guard lock(lookup->mutex);
        lookup->finished = true;
        lookup->address = address;
    }
    lookup->answered.notify_all();
    underWay.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace

Poco::Net::SocketAddress resolve(const std::string& host, std::uint16_t port, std::chrono::nanoseconds timeout)
{
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(host, address))
        return Poco::Net::SocketAddress(address, port);
    if (underWay.load(std::memory_order_relaxed) >= kMaxAbandoned)
        throw Poco::TimeoutException("the name servers do not answer", host);

    keepLibraryLoaded();
    auto lookup = std::make_shared<Lookup>();
    underWay.fetch_add(1, std::memory_order_relaxed);
    try {
        std::thread(lookUp, host, lookup).detach();
    } catch (...) {
        underWay.fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
    BoundedWait wait(timeout, "the name " + host + " could not be resolved");
    const bool answered = wait.until([&](std::chrono::nanoseconds length) {
        std::unique_lock lock(lookup->mutex);
        return lookup->answered.wait_for(lock, length, [&] { return lookup->finished; });
    });
    if (!answered)
        throw Poco::TimeoutException("looking up", host);
    std::lock_guard lock(lookup->mutex);
    if (!lookup->address)
        throw Poco::Net::HostNotFoundException(host);
    return Poco::Net::SocketAddress(*lookup->address, port);
}

} // namespace Sunfold::HostLookup
