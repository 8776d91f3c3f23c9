// A server's answer to the download service's HTTP fetch, through its own socket: a loopback server
// reads the request and sends the input back as its whole answer, then hangs up. Whatever the
// bytes, the fetch ends, gives nothing when it fails, and succeeds only on what reads as a status
// of 200, with a body no longer than the answer carried.
#include "FuzzSupport.h"

#include "sampler/download/ServerInterface.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

namespace {

// A listening socket on a free port of 127.0.0.1, for the whole run.
struct Listener {
    Listener()
    {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        KRV_FUZZ_CHECK(::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0, "no loopback port");
        KRV_FUZZ_CHECK(::listen(descriptor, 4) == 0, "no listening socket");
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
        url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/answer";
    }

    int descriptor = -1;
    std::string url;
    Sunfold::ServerInterface server;
};

// Takes one connection, reads its request head, sends the answer and hangs up.
void answerOnce(int listener, const std::string& answer)
{
    pollfd waiting{listener, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0)
        return;
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
        return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 5000) <= 0)
            break;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t n = ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Listener listener;
    const std::string answer(reinterpret_cast<const char*>(data), size);
    std::thread serving(answerOnce, listener.descriptor, answer);
    std::string text = "not cleared";
    const bool fetched = listener.server.fetchText(listener.url, text);
    serving.join();
    if (!fetched) {
        KRV_FUZZ_CHECK(text.empty(), "a failed fetch left text behind");
        return 0;
    }
    // Poco's reader takes the status leniently (after any white space, line breaks included, and
    // past bytes that are no digits): at least the digits 2, 0, 0 come in that order.
    std::size_t at = answer.find('2');
    for (int zeros = 0; zeros < 2 && at != std::string::npos; ++zeros)
        at = answer.find('0', at + 1);
    KRV_FUZZ_CHECK(at != std::string::npos, "a fetch succeeded without a status of 200");
    KRV_FUZZ_CHECK(text.size() <= answer.size(), "a fetch gave more than the answer carried");
    return 0;
}
