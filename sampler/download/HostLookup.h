#pragma once
// The address of a server's host name for the download service, looked up within the time-out
// given and the steps the thread's wait bound allows (framework/thread/WaitBound.h): a name server
// that does not answer holds a script's fetch no longer than its entry's deadline. A host given as
// an address needs no lookup.
//
// Each lookup runs on a thread of its own; one given up on is left to end by the resolver's own
// time-out (the library stays loaded from the first lookup on, so that such a thread never runs
// on in unloaded code). While many are still under way (the name servers hang), a lookup fails
// at once rather than start another.
//
// Threads: any thread.
#include <Poco/Net/SocketAddress.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace Sunfold::HostLookup {

// The most lookups that may be under way, those given up on included.
constexpr int kMaxAbandoned = 16;

// An address of the host (an IPv4 one when it has one); throws Poco::TimeoutException when the
// wait ends first, Poco::Net::HostNotFoundException when there is none. A wait the thread's bound
// cuts says that the name could not be resolved in time.
Poco::Net::SocketAddress resolve(const std::string& host, std::uint16_t port, std::chrono::nanoseconds timeout);

} // namespace Sunfold::HostLookup
