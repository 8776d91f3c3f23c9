#pragma once
// The TCP socket of the download service's HTTP client, whose every wait (the connect, each send
// and each receive) lasts at most the time-out given and the steps the thread's wait bound allows
// (framework/thread/WaitBound.h): a script's fetch ends at its entry's deadline, and within a few
// milliseconds of a host's close. Poco's HTTP session reaches it through the socket's virtual
// operations. A wait that ends without an answer throws Poco::TimeoutException.
//
// Threads: used by the thread that fetches.
#include <Poco/Net/StreamSocketImpl.h>

#include <chrono>
#include <string>

namespace Sunfold {

class BoundedSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    // `what` names the server in the message about a wait the bound cut ("the server host:port").
    BoundedSocketImpl(std::chrono::nanoseconds timeout, std::string what);

    using Poco::Net::StreamSocketImpl::receiveBytes;
    using Poco::Net::StreamSocketImpl::sendBytes;

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    // Sends all of it.
    int sendBytes(const void* buffer, int length, int flags) override;
    // What has arrived, at most length bytes, once something has (0 at the end of the stream).
    int receiveBytes(void* buffer, int length, int flags) override;

protected:
    ~BoundedSocketImpl() override;

private:
    // Waits until the socket is ready for `events`; throws Poco::TimeoutException when the wait
    // ends first.
    void await(short events, const char* doing);

    std::chrono::nanoseconds timeout_;
    std::string what_;
};

} // namespace Sunfold
