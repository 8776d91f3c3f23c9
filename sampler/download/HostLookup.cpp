#include "sampler/download/HostLookup.h"

#include "framework/thread/WaitBound.h"

#include <Poco/Exception.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetException.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include <netdb.h>
#include <sys/socket.h>

namespace Sunfold::HostLookup {

namespace {

// One asynchronous lookup of the system's resolver; it must stay in place until the resolver is
// done with it.
struct Request {
    explicit Request(const std::string& name) : host(name)
    {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_ADDRCONFIG;
        block.ar_name = host.c_str();
        block.ar_request = &hints;
    }
    ~Request()
    {
        if (block.ar_result != nullptr)
            freeaddrinfo(block.ar_result);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    bool done() { return gai_error(&block) != EAI_INPROGRESS; }

    std::string host;
    addrinfo hints{};
    gaicb block{};
};

// The lookups given up on that the resolver may still be working on.
std::mutex abandonedMutex;
std::vector<std::unique_ptr<Request>> abandoned;

// Collects the lookups given up on that are done; false when too many are still under way.
bool collectAbandoned()
{
    std::lock_guard lock(abandonedMutex);
    std::erase_if(abandoned, [](const std::unique_ptr<Request>& request) { return request->done(); });
    return abandoned.size() < static_cast<std::size_t>(kMaxAbandoned);
}

void abandon(std::unique_ptr<Request> request)
{
    if (gai_cancel(&request->block) != EAI_NOTCANCELED)
        return;
    std::lock_guard lock(abandonedMutex);
    abandoned.push_back(std::move(request));
}

} // namespace

Poco::Net::SocketAddress resolve(const std::string& host, std::uint16_t port, std::chrono::nanoseconds timeout,
                                 const std::string& what)
{
    Poco::Net::IPAddress address;
    if (Poco::Net::IPAddress::tryParse(host, address))
        return Poco::Net::SocketAddress(address, port);
    if (!collectAbandoned())
        throw Poco::TimeoutException("the name servers do not answer", host);

    auto request = std::make_unique<Request>(host);
    gaicb* list[] = {&request->block};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        throw Poco::Net::HostNotFoundException(host);
    BoundedWait wait(timeout, what);
    const bool answered = wait.until([&](std::chrono::nanoseconds length) {
        const timespec step{static_cast<time_t>(length.count() / 1000000000),
                            static_cast<long>(length.count() % 1000000000)};
        gai_suspend(list, 1, &step);
        return request->done();
    });
    if (!answered) {
        abandon(std::move(request));
        throw Poco::TimeoutException("looking up", host);
    }
    if (gai_error(&request->block) != 0 || request->block.ar_result == nullptr)
        throw Poco::Net::HostNotFoundException(host);
    // IPv4 first, as Poco's own lookup prefers.
    const addrinfo* chosen = request->block.ar_result;
    for (const addrinfo* at = chosen; at != nullptr; at = at->ai_next)
        if (at->ai_family == AF_INET) {
            chosen = at;
            break;
        }
    Poco::Net::SocketAddress found(chosen->ai_addr, static_cast<poco_socklen_t>(chosen->ai_addrlen));
    return Poco::Net::SocketAddress(found.host(), port);
}

} // namespace Sunfold::HostLookup
