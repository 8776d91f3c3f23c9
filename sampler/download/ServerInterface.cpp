#include "sampler/download/ServerInterface.h"

#include "framework/queue/GlobalEventsQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/MainTimer.h"
#include "sampler/download/BoundedSocketImpl.h"
#include "sampler/download/HostLookup.h"
#include "sampler/fs/ContentPath.h"
#include "sampler/fs/RegularFile.h"

#include <Poco/AbstractDelegate.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <Poco/Runnable.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <ext/stdio_filebuf.h>

#include <chrono>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>

namespace Sunfold {

namespace {

constexpr std::streamsize kReadChunk = 8192;
constexpr std::chrono::seconds kTimeout{ServerInterface::kTimeoutSeconds};

// The server of a URL as the messages name it: its host and port (never what the URL carries
// besides, which may be a user's name or a key).
std::string serverOf(const Poco::URI& uri)
{
    const std::string& host = uri.getHost();
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return "the server " + shown + ":" + std::to_string(uri.getPort());
}

// Reads a body piece by piece, each piece what has arrived (at most kReadChunk bytes), so that a
// stop request is seen between pieces of a slow transfer. Answers false when stop or take asked
// to stop, or when the stream broke; true at the body's end.
template <class Stop, class Take>
bool readBody(std::istream& in, Stop&& stop, Take&& take)
{
    char buffer[kReadChunk];
    for (;;) {
        if (stop())
            return false;
        const std::streamsize n = in.readsome(buffer, kReadChunk);
        if (n > 0) {
            if (!take(buffer, n))
                return false;
            continue;
        }
        if (in.bad())
            return false;
        // Waits for the next piece (or the end) and leaves it buffered for readsome.
        if (in.peek() == std::istream::traits_type::eof())
            return !in.bad();
    }
}

// The status code of an answer. Poco keeps it in its HTTPStatus enumeration whatever number the
// server sent, and reading a number outside the enumeration's range through getStatus() is
// undefined (a server answering "HTTP/1.1 600" made it so): the code is read from the status line
// Poco writes back instead.
int statusOf(const Poco::Net::HTTPResponse& response)
{
    std::ostringstream head;
    response.write(head);
    const std::string line = head.str();
    const std::size_t space = line.find(' ');
    if (space == std::string::npos)
        return 0;
    // Three digits at most: a longer number is no status of 200.
    int status = 0;
    for (std::size_t at = space + 1; at < line.size() && at <= space + 4 && line[at] >= '0' && line[at] <= '9'; ++at)
        status = status * 10 + (line[at] - '0');
    return status;
}

// Copies a file over the target (replacing it). A target that is the source itself needs no copy.
bool copyFileTo(const std::string& source, const std::string& target)
{
    std::error_code ec;
    if (std::filesystem::equivalent(source, target, ec))
        return true;
    ec.clear();
    std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

// The link from notifications that outlive the moment they were raised (queued runnables, the
// progress timer entry) to the interface. The destructor cuts it under the lock, so such a
// notification either runs while the events still exist or finds nothing to raise.
struct ServerInterface::Gate {
    explicit Gate(ServerInterface* owner) : owner(owner) {}

    void raise(Event ServerInterface::*event, const FileDownloadDefinition& definition)
    {
        std::lock_guard lock(mutex);
        if (owner)
            (owner->*event).notify(owner, definition);
    }

    void close()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
    }

    // Recursive: a handler on the main thread may destroy the interface, which closes the gate
    // on the same thread.
    std::recursive_mutex mutex;
    ServerInterface* owner;
};

// One event raise posted to the main thread.
class ServerInterface::GatedNotification : public Poco::Runnable {
public:
    GatedNotification(std::shared_ptr<Gate> gate, Event ServerInterface::*event, FileDownloadDefinition definition)
        : gate_(std::move(gate)), event_(event), definition_(std::move(definition))
    {
    }

    void run() override { gate_->raise(event_, definition_); }

private:
    std::shared_ptr<Gate> gate_;
    Event ServerInterface::*event_;
    FileDownloadDefinition definition_;
};

// What the progress timer entry reads: a record shared by the task and the entry, so the entry
// may run (on the main thread) while the task is being deleted on the worker.
struct ServerInterface::Progress {
    explicit Progress(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}

    std::shared_ptr<Gate> gate;
    // Set by the worker before the entry is added, unchanged afterwards.
    FileDownloadDefinition definition;
    std::atomic<std::int64_t> receivedBytes{0};
};

// The progress timer entry: raises downloadProgress with the bytes received so far and stays.
class ServerInterface::ProgressDelegate : public Poco::AbstractDelegate<void*> {
public:
    explicit ProgressDelegate(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}

    bool notify(const void*, void*&) override
    {
        FileDownloadDefinition copy = progress_->definition;
        copy.receivedBytes = progress_->receivedBytes.load(std::memory_order_relaxed);
        progress_->gate->raise(&ServerInterface::downloadProgress, copy);
        return true;
    }

    bool equals(const Poco::AbstractDelegate<void*>& other) const override
    {
        const auto* same = dynamic_cast<const ProgressDelegate*>(other.unwrap());
        return same && same->progress_ == progress_;
    }

    Poco::AbstractDelegate<void*>* clone() const override { return new ProgressDelegate(*this); }

    // The main timer ends entries by marking them removed; it never disables a delegate.
    void disable() override {}

private:
    std::shared_ptr<Progress> progress_;
};

// One opened body: the stream to read and where it comes from.
struct ServerInterface::Body {
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> fileBuffer;
    std::unique_ptr<std::istream> file;
    std::shared_ptr<Poco::Net::HTTPClientSession> session;
    Poco::Net::HTTPResponse response;
    std::istream* in = nullptr;

    // Whether the body arrived whole: no read error, no network error recorded by the HTTP
    // client, and all of an announced length.
    bool complete(std::int64_t received) const
    {
        if (in->bad())
            return false;
        if (!session)
            return true;
        if (session->networkException())
            return false;
        return !response.hasContentLength() || response.getContentLength64() == received;
    }
};

// ---- ServerInterface ----

ServerInterface::ServerInterface() : gate_(std::make_shared<Gate>(this)) {}

ServerInterface::~ServerInterface()
{
    stopAll();
    gate_->close();
    std::shared_ptr<Poco::Net::HTTPClientSession> client;
    {
        std::lock_guard lock(clientMutex_);
        client = std::move(httpClient_);
    }
    // The session's destructor closes its socket.
}

TaskScheduler<FileDownloadDefinition>::Task* ServerInterface::createTask(const FileDownloadDefinition& definition)
{
    return new DownloadTask(definition, *this);
}

void ServerInterface::setBaseFolder(const std::string& folder)
{
    std::lock_guard lock(clientMutex_);
    baseFolder_ = folder;
}

std::string ServerInterface::getBaseFolder() const
{
    std::lock_guard lock(clientMutex_);
    return baseFolder_;
}

std::string ServerInterface::resolveFilePath(const std::string& uriPath) const
{
    const std::string base = getBaseFolder();
    if (base.empty())
        return {};
    // "file:///a" and "file:/a" name the same file: every leading "/" goes.
    const auto start = uriPath.find_first_not_of('/');
    const auto relative = Krv::ContentPath::normalize(start == std::string::npos ? std::string() : uriPath.substr(start));
    if (!relative || relative->empty())
        return {};
    Poco::Path folder(base, Poco::Path::PATH_GUESS);
    folder.makeDirectory();
    return folder.toString() + *relative;
}

bool ServerInterface::openBody(const std::string& url, Body& body)
{
    const Poco::URI uri(url); // the scheme comes out in lower case
    const std::string& scheme = uri.getScheme();

    if (scheme == "file") {
        const std::string path = resolveFilePath(uri.getPath());
        // A regular file only, opened without blocking: a FIFO there would hang the fetch forever.
        const int descriptor = path.empty() ? -1 : Krv::RegularFile::openDescriptor(path, O_RDONLY);
        if (descriptor < 0)
            return false;
        // The buffer owns the descriptor and closes it.
        body.fileBuffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(
            descriptor, std::ios::in | std::ios::binary, static_cast<std::size_t>(kReadChunk));
        body.file = std::make_unique<std::istream>(body.fileBuffer.get());
        body.in = body.file.get();
        return body.in->good();
    }

    if (scheme != "http" || uri.getHost().empty())
        return false;

    // Every wait of the fetch (the lookup, the connect, the request's send, each read) lasts at
    // most kTimeoutSeconds and what the thread's wait bound allows: a script's fetch ends at its
    // entry's deadline, or when a close stops the entry.
    const std::string server = serverOf(uri);
    const Poco::Net::SocketAddress address = HostLookup::resolve(uri.getHost(), uri.getPort(), kTimeout);
    auto session = std::make_shared<Poco::Net::HTTPClientSession>(
        Poco::Net::StreamSocket(new BoundedSocketImpl(kTimeout, server)));
    // The address found; the request still names the host as the URL does.
    session->setHost(address.host().toString());
    session->setPort(address.port());
    session->setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
    {
        // The previous session goes with the last fetch that still reads through it.
        std::shared_ptr<Poco::Net::HTTPClientSession> previous;
        std::lock_guard lock(clientMutex_);
        previous = std::exchange(httpClient_, session);
    }

    const std::string pathAndQuery = uri.getPathAndQuery();
    const std::string target = pathAndQuery.empty() ? std::string(1, '/') : pathAndQuery;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(uri.getHost(), uri.getPort());
    request.set("User-Agent", kUserAgent);
    session->sendRequest(request);
    std::istream& in = session->receiveResponse(body.response);
    // Redirects included: only the answer itself counts.
    if (statusOf(body.response) != Poco::Net::HTTPResponse::HTTP_OK)
        return false;
    body.session = std::move(session);
    body.in = &in;
    return true;
}

bool ServerInterface::fetchToStream(const std::string& url, const StreamSink& sink)
{
    try {
        sink.receivedBytes.store(0, std::memory_order_relaxed);
        Body body;
        if (!openBody(url, body) || !body.in->good())
            return false;
        std::int64_t received = 0;
        const bool copied = readBody(
            *body.in, [&] { return sink.cancelled.load(std::memory_order_acquire) || !sink.output; },
            [&](const char* data, std::streamsize n) {
                sink.output.write(data, n);
                if (!sink.output)
                    return false;
                received += n;
                sink.receivedBytes.store(received, std::memory_order_relaxed);
                return true;
            });
        if (!copied || !body.complete(received))
            return false;
        sink.output.flush();
        return sink.output.good();
    } catch (...) {
        return false;
    }
}

bool ServerInterface::fetchText(const std::string& url, std::string& result)
{
    result.clear();
    try {
        Body body;
        if (!openBody(url, body) || !body.in->good())
            return false;
        std::string text;
        if (body.session && body.response.hasContentLength()) {
            const auto announced = body.response.getContentLength64();
            if (announced > static_cast<std::int64_t>(kMaxTextBytes))
                return false;
            text.reserve(static_cast<std::size_t>(announced));
        }
        const bool copied = readBody(
            *body.in, [] { return false; },
            [&](const char* data, std::streamsize n) {
                if (text.size() + static_cast<std::size_t>(n) > kMaxTextBytes)
                    return false;
                text.append(data, static_cast<std::size_t>(n));
                return true;
            });
        if (!copied || !body.complete(static_cast<std::int64_t>(text.size())))
            return false;
        result = std::move(text);
        return true;
    } catch (...) {
        result.clear();
        return false;
    }
}

void ServerInterface::raiseOnMainThread(Event ServerInterface::*event, const FileDownloadDefinition& definition)
{
    if (MainThread::isMainThread()) {
        gate_->raise(event, definition);
        return;
    }
    GlobalEventsQueue::instance()->push(new GatedNotification(gate_, event, definition));
}

void ServerInterface::raiseFinished(const FileDownloadDefinition& definition)
{
    // Posted even from the main thread, so main-thread handlers always run after the worker's.
    const auto post = [&] {
        GlobalEventsQueue::instance()->push(
            new GatedNotification(gate_, &ServerInterface::downloadFinished, definition));
    };
    try {
        downloadFinishedOnWorker.notify(this, definition);
    } catch (...) {
        post(); // a failing worker handler does not hide the download from the main thread
        throw;
    }
    post();
}

// ---- DownloadTask ----

ServerInterface::DownloadTask::DownloadTask(const FileDownloadDefinition& definition, ServerInterface& owner)
    : Task(definition), owner_(owner), progress_(std::make_shared<Progress>(owner.gate_))
{
}

ServerInterface::DownloadTask::~DownloadTask()
{
    if (timerEntryAdded_) {
        if (MainTimer* timer = MainTimer::instance(true))
            timer->removeEntry(ProgressDelegate(progress_));
    }
    if (output_.is_open())
        output_.close();
    removeTemporaryFile();
}

FileDownloadDefinition ServerInterface::DownloadTask::snapshot() const
{
    FileDownloadDefinition copy = definition;
    copy.receivedBytes = progress_->receivedBytes.load(std::memory_order_relaxed);
    return copy;
}

bool ServerInterface::DownloadTask::copyToDestinations(const std::string& source, bool copyFirst) const
{
    bool ok = true;
    if (copyFirst && !definition.destination.empty())
        ok = copyFileTo(source, definition.destination);
    if (!definition.secondDestination.empty())
        ok = copyFileTo(source, definition.secondDestination) && ok;
    return ok;
}

void ServerInterface::DownloadTask::removeTemporaryFile()
{
    if (definition.temporaryFile.empty())
        return;
    std::error_code ec;
    std::filesystem::remove(definition.temporaryFile, ec);
}

bool ServerInterface::DownloadTask::finishIfDestinationExists()
{
    std::error_code ec;
    if (definition.destination.empty() || !std::filesystem::exists(definition.destination, ec))
        return false;
    if (copyToDestinations(definition.destination, false))
        owner_.raiseFinished(snapshot());
    else
        owner_.raiseOnMainThread(&ServerInterface::downloadFailed, snapshot());
    return true;
}

bool ServerInterface::DownloadTask::isNeeded()
{
    return !finishIfDestinationExists();
}

bool ServerInterface::DownloadTask::begin()
{
    if (!isNeeded())
        return false;
    owner_.raiseOnMainThread(&ServerInterface::downloadStarted, snapshot());
    return true;
}

void ServerInterface::DownloadTask::run()
{
    bool ok = false;
    try {
        // Made exclusively, so that a file or link planted under the guessed name is never
        // written through.
        const std::string temporary = Poco::TemporaryFile::tempName();
        if (Poco::File(temporary).createFile()) {
            definition.temporaryFile = temporary;
            output_.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);

            progress_->definition = definition;
            MainTimer::instance()->addEntry(ProgressDelegate(progress_), kProgressIntervalMs);
            timerEntryAdded_ = true;

            ok = output_.is_open()
                 && owner_.fetchToStream(definition.url, {output_, progress_->receivedBytes, cancelled});
            if (ok) {
                output_.close();
                ok = !output_.fail() && copyToDestinations(temporary, true);
            }
        }
    } catch (...) {
        ok = false;
    }
    if (output_.is_open())
        output_.close();
    // Gone before anyone hears of the outcome.
    removeTemporaryFile();
    definition.receivedBytes = progress_->receivedBytes.load(std::memory_order_relaxed);

    if (ok)
        owner_.raiseFinished(snapshot());
    else
        owner_.raiseOnMainThread(&ServerInterface::downloadFailed, snapshot());
}

} // namespace Sunfold
