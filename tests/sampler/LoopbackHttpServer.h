#pragma once
// An HTTP server inside the test process, on a free port of 127.0.0.1 only. Its answers:
//   /hello          200 "Hello from the loopback server"
//   /bytes/N        200 with N bytes of testBytes(N), Content-Length N
//   /chunked/N      200 with N bytes of testBytes(N), chunked (no length announced)
//   /missing        404 with a body
//   /moved          302 to /hello, with a body
//   /cut            Content-Length 1000, then 400 bytes and the connection closes
//   /trickle        Content-Length 1 MiB, 1 KiB every few ms until release() (or the client
//                   goes, or the body is sent), then the connection closes
//   /silent         nothing at all, the request read, until release() or the client goes
//   /drip/MS/N      Content-Length N, then one byte every MS milliseconds until release() (or the
//                   client goes, or the body is sent)
// Every request's User-Agent and Host are recorded. All loops are bounded.
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/NumberParser.h>
#include <Poco/ThreadPool.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace KrvTest {

// A body in which every byte value appears and no short pattern repeats at a power of two.
inline std::string testBytes(std::size_t n)
{
    std::string bytes(n, '\0');
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 23);
    }
    return bytes;
}

class LoopbackHttpServer {
public:
    static constexpr const char* kHello = "Hello from the loopback server";
    static constexpr std::size_t kTrickleLength = 1 << 20;
    static constexpr std::size_t kTricklePiece = 1024;

    LoopbackHttpServer()
        : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)), pool_(2, 8)
    {
        // A client that hangs up mid-body must not kill the test process.
        std::signal(SIGPIPE, SIG_IGN);
        auto params = new Poco::Net::HTTPServerParams;
        params->setMaxThreads(8);
        params->setMaxQueued(64);
        params->setTimeout(Poco::Timespan(10, 0));
        params->setKeepAlive(false);
        server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), pool_, socket_, params);
        server_->start();
    }

    ~LoopbackHttpServer()
    {
        release();
        server_->stopAll(true);
        server_.reset();
        pool_.joinAll();
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    std::uint16_t port() const { return socket_.address().port(); }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }

    std::vector<std::string> userAgents() const
    {
        std::lock_guard lock(mutex_);
        return userAgents_;
    }
    std::vector<std::string> hosts() const
    {
        std::lock_guard lock(mutex_);
        return hosts_;
    }
    std::size_t requestCount() const
    {
        std::lock_guard lock(mutex_);
        return userAgents_.size();
    }

    // Ends every trickle now and any started later.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(LoopbackHttpServer& owner) : owner_(owner) {}
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
        {
            owner_.handle(request, response);
        }

    private:
        LoopbackHttpServer& owner_;
    };

    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(LoopbackHttpServer& owner) : owner_(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
        {
            return new Handler(owner_);
        }

    private:
        LoopbackHttpServer& owner_;
    };

    static std::size_t sizeAfter(const std::string& uri, const std::string& prefix)
    {
        return static_cast<std::size_t>(Poco::NumberParser::parseUnsigned64(uri.substr(prefix.size())));
    }

    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
    {
        {
            std::lock_guard lock(mutex_);
            userAgents_.push_back(request.get("User-Agent", ""));
            hosts_.push_back(request.get("Host", ""));
        }
        response.setKeepAlive(false);
        const std::string& uri = request.getURI();
        using Status = Poco::Net::HTTPResponse;
        if (uri == "/hello") {
            response.sendBuffer(kHello, std::char_traits<char>::length(kHello));
        } else if (uri.rfind("/bytes/", 0) == 0) {
            const std::string body = testBytes(sizeAfter(uri, "/bytes/"));
            response.sendBuffer(body.data(), body.size());
        } else if (uri.rfind("/chunked/", 0) == 0) {
            const std::string body = testBytes(sizeAfter(uri, "/chunked/"));
            response.setChunkedTransferEncoding(true);
            std::ostream& out = response.send();
            for (std::size_t at = 0; at < body.size() && out; at += 65536)
                out.write(body.data() + at, static_cast<std::streamsize>(std::min<std::size_t>(65536, body.size() - at)));
        } else if (uri == "/missing") {
            response.setStatusAndReason(Status::HTTP_NOT_FOUND);
            response.send() << "no such thing";
        } else if (uri == "/moved") {
            response.setStatusAndReason(Status::HTTP_FOUND);
            response.set("Location", "/hello");
            response.send() << "moved to /hello";
        } else if (uri == "/cut") {
            response.setContentLength(1000);
            std::ostream& out = response.send();
            const std::string part = testBytes(400);
            out.write(part.data(), static_cast<std::streamsize>(part.size()));
            out.flush();
        } else if (uri == "/trickle") {
            trickle(response);
        } else if (uri == "/silent") {
            staySilent(request);
        } else if (uri.rfind("/drip/", 0) == 0) {
            const std::string rest = uri.substr(6);
            const std::size_t slash = rest.find('/');
            drip(response,
                 std::chrono::milliseconds(Poco::NumberParser::parseUnsigned(rest.substr(0, slash))),
                 slash == std::string::npos ? 1 : sizeAfter(rest, rest.substr(0, slash + 1)));
        } else {
            response.setStatusAndReason(Status::HTTP_BAD_REQUEST);
            response.send() << "unknown path";
        }
    }

    void trickle(Poco::Net::HTTPServerResponse& response)
    {
        response.setContentLength(static_cast<std::streamsize>(kTrickleLength));
        std::ostream& out = response.send();
        const std::string piece = testBytes(kTricklePiece);
        for (std::size_t sent = 0; sent < kTrickleLength && out; sent += kTricklePiece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            out.flush();
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(5), [this] { return released_; }))
                return;
        }
    }

    // Answers nothing until release() or until the client hangs up.
    void staySilent(Poco::Net::HTTPServerRequest& request)
    {
        Poco::Net::StreamSocket& client = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return released_; }))
                    return;
            }
            try {
                char byte = 0;
                if (client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ) &&
                    client.receiveBytes(&byte, 1) <= 0)
                    return;
            } catch (...) {
                return;
            }
        }
    }

    void drip(Poco::Net::HTTPServerResponse& response, std::chrono::milliseconds every, std::size_t length)
    {
        response.setContentLength(static_cast<std::streamsize>(length));
        std::ostream& out = response.send();
        out.flush();
        for (std::size_t sent = 0; sent < length && out; ++sent) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, every, [this] { return released_; }))
                    return;
            }
            out.put('x');
            out.flush();
        }
    }

    Poco::Net::ServerSocket socket_;
    Poco::ThreadPool pool_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> userAgents_;
    std::vector<std::string> hosts_;
    bool released_ = false;
};

} // namespace KrvTest
