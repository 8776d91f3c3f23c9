/*
 * Makes each socket call without blocking and, when the kernel is not ready, waits in await before
 * going on. Connect, send and receive share that wait, so timeout_ limits each wait separately,
 * not a whole transfer. Other system errors go to error().
 */
#include "sampler/download/BoundedSocketImpl.h"

#include "framework/thread/WaitBound.h"

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>

#include <cerrno>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace Sunfold {

BoundedSocketImpl::BoundedSocketImpl(std::chrono::nanoseconds timeout, std::string what)
    : timeout_(timeout), what_(std::move(what))
{
}

BoundedSocketImpl::~BoundedSocketImpl() = default;

void BoundedSocketImpl::await(short events, const char* doing)
{
    BoundedWait wait(timeout_, what_ + " did not answer");
    if (!wait.forDescriptor(sockfd(), events))
        throw Poco::TimeoutException(std::string(doing) + " " + what_ + (wait.cut() ? " cut short" : " timed out"));
}

void BoundedSocketImpl::connect(const Poco::Net::SocketAddress& address)
{
    connect(address, Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count()));
}

// The Timespan is ignored: timeout_ from the constructor governs the wait.
void BoundedSocketImpl::connect(const Poco::Net::SocketAddress& address, const Poco::Timespan&)
{
    if (sockfd() == POCO_INVALID_SOCKET)
        init(address.af());
    // Never blocking: every wait goes through await.
    setBlocking(false);
    if (::connect(sockfd(), address.addr(), address.length()) == 0)
        return;
    // An interrupted connect carries on in the background like one in progress, so both are
    // awaited, not called again.
    if (errno != EINPROGRESS && errno != EINTR)
        error(errno, address.toString());
    await(POLLOUT, "connecting to");
    // A failed connect also ends the wait, so the socket's pending error decides the outcome.
    if (const int failed = socketError())
        error(failed, address.toString());
}

int BoundedSocketImpl::sendBytes(const void* buffer, int length, int flags)
{
    const char* next = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        // After a partial send the rest is offered again: of 1000 bytes with 600 taken, the next
        // round passes 400.
        const ssize_t n =
            ::send(sockfd(), next + sent, static_cast<std::size_t>(length - sent), flags | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            error(errno);
        await(POLLOUT, "sending to");
    }
    return sent;
}

int BoundedSocketImpl::receiveBytes(void* buffer, int length, int flags)
{
    for (;;) {
        const ssize_t n = ::recv(sockfd(), buffer, static_cast<std::size_t>(length), flags | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            error(errno);
        // Readiness is only a hint: the loop calls recv again and may wait afresh.
        await(POLLIN, "receiving from");
    }
}

} // namespace Sunfold
