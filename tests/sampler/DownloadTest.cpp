// The download service against an HTTP server inside the test process (127.0.0.1 only) and a
// local base folder.
#include "sampler/download/GlobalServerInterface.h"
#include "sampler/download/ServerInterface.h"

#include "DownloadTestSupport.h"
#include "LoopbackHttpServer.h"
#include "support/SilentNameServer.h"
#include "support/TempDir.h"

#include "framework/thread/WaitBound.h"

#include <Poco/Net/ServerSocket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using KrvTest::readFile;
using KrvTest::writeFile;
using Sunfold::FileDownloadDefinition;
using Sunfold::ServerInterface;

class DownloadTest : public KrvTest::DownloadMainThreadTest {
protected:
    void SetUp() override
    {
        DownloadMainThreadTest::SetUp();
        base = dir.file("base");
        writeFile(base + "/a/b.txt", "inside the base folder");
        writeFile(dir.file("x"), "outside the base folder");
        server.setBaseFolder(base);
    }
    void TearDown() override
    {
        owned.reset(); // before the process-wide services it uses
        DownloadMainThreadTest::TearDown();
    }

    bool fetchToString(const std::string& url, std::string& out)
    {
        std::ostringstream stream;
        std::atomic<std::int64_t> received{-1};
        std::atomic<bool> cancelled{false};
        const bool ok = server.fetchToStream(url, {stream, received, cancelled});
        out = stream.str();
        EXPECT_EQ(received.load(), static_cast<std::int64_t>(out.size())) << url;
        return ok;
    }

    // Waits for the worker to finish its tasks, then delivers what it posted to the main thread.
    void finishTasks()
    {
        ASSERT_TRUE(KrvTest::eventually([&] { return server.taskCount() == 0 && !server.isWorkerRunning(); }));
        runQueuedEvents();
    }

    void expectNoTemporaryFileLeft() const
    {
        for (const auto& temporary : log.temporaryFiles())
            EXPECT_FALSE(fs::exists(temporary)) << temporary;
    }

    KrvTest::LoopbackHttpServer http;
    KrvTest::TempDir dir{"krv-download"};
    std::string base;
    KrvTest::DownloadEventLog log; // outlives the interface's events
    std::unique_ptr<ServerInterface> owned = std::make_unique<ServerInterface>();
    ServerInterface& server = *owned;
};

TEST_F(DownloadTest, FetchTextReturnsTheBodyExactlyAndSendsTheKorvuUserAgent)
{
    std::string text;
    ASSERT_TRUE(server.fetchText(http.url("/hello"), text));
    EXPECT_EQ(text, KrvTest::LoopbackHttpServer::kHello);

    // Every byte value, across many reads, with and without an announced length.
    ASSERT_TRUE(server.fetchText(http.url("/bytes/300001"), text));
    EXPECT_EQ(text, KrvTest::testBytes(300001));
    ASSERT_TRUE(server.fetchText(http.url("/chunked/300001"), text));
    EXPECT_EQ(text, KrvTest::testBytes(300001));
    // The scheme is compared in any case.
    ASSERT_TRUE(server.fetchText("HTTP://127.0.0.1:" + std::to_string(http.port()) + "/hello", text));
    EXPECT_EQ(text, KrvTest::LoopbackHttpServer::kHello);

    EXPECT_EQ(http.userAgents(), (std::vector<std::string>(4, "Korvu")));
}

TEST_F(DownloadTest, FetchToStreamCopiesTheBodyAndCountsItsBytes)
{
    std::string body;
    ASSERT_TRUE(fetchToString(http.url("/bytes/200000"), body));
    EXPECT_EQ(body, KrvTest::testBytes(200000));
    ASSERT_TRUE(fetchToString("file:/a/b.txt", body));
    EXPECT_EQ(body, "inside the base folder");
}

TEST_F(DownloadTest, FailedHttpFetchesStoreNothing)
{
    // Exactly the limit is fine, one byte more is not.
    std::string text;
    ASSERT_TRUE(server.fetchText(http.url("/chunked/16777216"), text));
    EXPECT_EQ(text.size(), ServerInterface::kMaxTextBytes);

    const std::string port = std::to_string(http.port());
    const struct {
        const char* what;
        std::string url;
        bool reachesServer;
    } cases[] = {
        {"404", http.url("/missing"), true},
        {"302 is not followed", http.url("/moved"), true},
        {"body cut short of its length", http.url("/cut"), true},
        {"announced body over 16 MiB", http.url("/bytes/16777217"), true},
        {"streamed body over 16 MiB", http.url("/chunked/16777217"), true},
        {"other scheme", "ftp://127.0.0.1:" + port + "/hello", false},
        {"https is not spoken", "https://127.0.0.1:" + port + "/hello", false},
        {"no host", "http:///hello", false},
        {"not a URL", "http://[127.0.0.1:" + port + "/hello", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = http.requestCount();
        text = "stale";
        EXPECT_FALSE(server.fetchText(c.url, text));
        EXPECT_EQ(text, "");
        EXPECT_EQ(http.requestCount() - before, c.reachesServer ? 1u : 0u);
    }
    // The stream gets nothing of a refused answer's body.
    for (const char* path : {"/missing", "/moved"}) {
        std::string body;
        EXPECT_FALSE(fetchToString(http.url(path), body)) << path;
        EXPECT_EQ(body, "") << path;
    }
    std::string body;
    EXPECT_FALSE(fetchToString(http.url("/cut"), body));
}

TEST_F(DownloadTest, FileUrlsStayInsideTheBaseFolder)
{
    const struct {
        const char* url;
        bool ok;
    } cases[] = {
        {"file:///a/b.txt", true},
        {"file:/a/b.txt", true},
        {"file:a/b.txt", true},
        {"file:////a//b.txt", true},
        {"FILE:/a/./b.txt", true},
        {"file:/a%2Fb.txt", true},
        {"file:/a%5Cb.txt", true}, // a backslash separates folders too
        {"file:../x", false},
        {"file:/%2e%2e/x", false},
        {"file:a/../../x", false},
        {"file:/a/../b.txt", false}, // ".." is refused even where it would stay inside
        {"file:/..%5Cx", false},
        {"file:/%5C..%5Cx", false},
        {"file:/C:/x", false},
        {"file:/a/b.txt%00.png", false},
        {"file:/a/missing.txt", false},
        {"file:/a", false}, // a folder
        {"file:///", false},
        {"file:/a/pipe", false}, // a FIFO nobody writes to: refused unopened, where the fetch hung
    };
    ASSERT_EQ(mkfifo((base + "/a/pipe").c_str(), 0600), 0);
    for (const auto& c : cases) {
        std::string text = "stale";
        EXPECT_EQ(server.fetchText(c.url, text), c.ok) << c.url;
        EXPECT_EQ(text, c.ok ? "inside the base folder" : "") << c.url;
    }
}

TEST_F(DownloadTest, FileUrlsFailWithoutABaseFolder)
{
    server.setBaseFolder("");
    std::string text;
    EXPECT_FALSE(server.fetchText("file:/a/b.txt", text));
    EXPECT_FALSE(server.fetchText("file:" + base + "/a/b.txt", text));
}

TEST_F(DownloadTest, FileFetchAfterAFailedHttpFetchSucceeds)
{
    // A port nothing listens on: the connection is refused.
    std::uint16_t closedPort = 0;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = probe.address().port();
    }
    std::string text;
    EXPECT_FALSE(server.fetchText("http://127.0.0.1:" + std::to_string(closedPort) + "/hello", text));
    ASSERT_TRUE(server.fetchText("file:/a/b.txt", text));
    EXPECT_EQ(text, "inside the base folder");
    EXPECT_FALSE(server.fetchText(http.url("/missing"), text));
    ASSERT_TRUE(server.fetchText("file:///a/b.txt", text));
    ASSERT_TRUE(server.fetchText(http.url("/hello"), text));
}

// A listening socket that never accepts, its queue filled: a connect to it waits for an answer
// that never comes.
class FullQueue {
public:
    FullQueue()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), length);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~FullQueue()
    {
        for (const int filler : fillers_)
            ::close(filler);
        ::close(listener_);
    }
    FullQueue(const FullQueue&) = delete;
    FullQueue& operator=(const FullQueue&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hello"; }
    std::string server() const { return "the server 127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    int fillers_[4] = {-1, -1, -1, -1};
    std::uint16_t port_ = 0;
};

// Each wait of a fetch (the connect, the answer's head, each piece of its body) ends where the
// thread's bound ends it, far short of the socket's own time-out, and is told as cut naming the
// server; the fetch fails and gives nothing.
TEST_F(DownloadTest, EveryWaitOfAFetchEndsWhereTheThreadsBoundEndsIt)
{
    const FullQueue full;
    const std::string server127 = "the server 127.0.0.1:" + std::to_string(http.port());
    const struct {
        const char* what;
        std::string url;
        std::string server;
    } cases[] = {
        {"a connect never answered", full.url(), full.server()},
        {"an answer that never comes", http.url("/silent"), server127},
        {"a body of a byte every 3 s", http.url("/drip/3000/1000"), server127},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool stream : {false, true}) {
            KrvTest::BudgetBound bound(std::chrono::milliseconds(200));
            const auto begin = std::chrono::steady_clock::now();
            std::string text = "stale";
            EXPECT_FALSE(stream ? fetchToString(c.url, text) : server.fetchText(c.url, text));
            EXPECT_EQ(text, "");
            EXPECT_LT(std::chrono::steady_clock::now() - begin,
                      std::chrono::seconds(ServerInterface::kTimeoutSeconds / 3));
            EXPECT_EQ(bound.cuts, std::vector<std::string>{c.server + " did not answer"});
        }
    }
    // Nothing is left waiting: the next fetch goes as ever.
    std::string text;
    EXPECT_TRUE(server.fetchText(http.url("/hello"), text));
}

// A name whose name servers never answer: its lookup ends where the thread's bound ends it, far
// short of the fetch's own time-out, and is told as the name that could not be resolved (not as a
// server that did not answer); the fetch fails and gives nothing.
TEST_F(DownloadTest, ALookupTheNameServersNeverAnswerEndsWhereTheThreadsBoundEndsIt)
{
    const std::string name = std::string("silent") + KrvTest::kSilentNameSuffix;
    KrvTest::BudgetBound bound(std::chrono::milliseconds(200));
    const auto begin = std::chrono::steady_clock::now();
    std::string text = "stale";
    EXPECT_FALSE(server.fetchText("http://" + name + ":80/hello", text));
    EXPECT_EQ(text, "");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(ServerInterface::kTimeoutSeconds / 3));
    EXPECT_EQ(bound.cuts, std::vector<std::string>{"the name " + name + " could not be resolved"});
}

// A host given by name is looked up (within the same bounds) and named in the request as the URL
// names it, not by the address it was found at.
TEST_F(DownloadTest, AHostGivenByNameIsLookedUpAndNamedInTheRequest)
{
    const std::string port = std::to_string(http.port());
    std::string text;
    ASSERT_TRUE(server.fetchText("http://localhost:" + port + "/hello", text));
    EXPECT_EQ(text, KrvTest::LoopbackHttpServer::kHello);
    ASSERT_TRUE(server.fetchText(http.url("/hello"), text));
    EXPECT_EQ(http.hosts(), (std::vector<std::string>{"localhost:" + port, "127.0.0.1:" + port}));
    EXPECT_FALSE(server.fetchText("http://no-such-host.invalid:" + port + "/hello", text));
}

TEST_F(DownloadTest, TaskDownloadsToBothDestinationsAndReportsOnTheRightThreads)
{
    log.attach(server);
    FileDownloadDefinition d;
    d.url = http.url("/bytes/300000");
    d.destination = dir.file("out/first.bin");
    d.secondDestination = dir.file("second.bin");
    d.firstCounter = 77;
    fs::create_directories(dir.file("out"));
    server.addTask(d);
    finishTasks();

    EXPECT_EQ(readFile(d.destination), KrvTest::testBytes(300000));
    EXPECT_EQ(readFile(d.secondDestination), KrvTest::testBytes(300000));
    // The worker's event comes at once, so it may arrive before the queued "started".
    std::vector<std::string> onMain;
    for (const auto& e : log.entries())
        if (e.onMainThread)
            onMain.push_back(e.event);
    EXPECT_EQ(onMain, (std::vector<std::string>{"started", "finished"}));
    EXPECT_EQ(log.count("finishedOnWorker"), 1u);
    for (const auto& e : log.entries()) {
        SCOPED_TRACE(e.event);
        EXPECT_EQ(e.sender, &server);
        EXPECT_EQ(e.definition, d);
        EXPECT_EQ(e.definition.firstCounter, 77);
        EXPECT_EQ(e.onMainThread, e.event != "finishedOnWorker");
        if (e.event != "started") {
            EXPECT_EQ(e.definition.receivedBytes, 300000);
            EXPECT_FALSE(e.definition.temporaryFile.empty());
        }
    }
    expectNoTemporaryFileLeft();
}

TEST_F(DownloadTest, TaskWithAnExistingDestinationCopiesItWithoutDownloading)
{
    log.attach(server);
    FileDownloadDefinition d;
    d.url = http.url("/bytes/1000");
    d.destination = dir.file("existing.bin");
    d.secondDestination = dir.file("copy.bin");
    writeFile(d.destination, "already here");
    server.addTask(d);
    finishTasks();

    EXPECT_EQ(readFile(d.destination), "already here");
    EXPECT_EQ(readFile(d.secondDestination), "already here");
    EXPECT_EQ(log.names(), (std::vector<std::string>{"finishedOnWorker", "finished"}));
    EXPECT_EQ(http.requestCount(), 0u);
}

TEST_F(DownloadTest, TaskFailsWhenAnyCopyOrTheTransferFails)
{
    // A path below a regular file can be written by no one, root included.
    writeFile(dir.file("plain"), "a file, not a folder");
    const std::string unwritable = dir.file("plain/out.bin");
    writeFile(dir.file("existing.bin"), "already here");
    const struct {
        const char* what;
        std::string url, destination, second;
    } cases[] = {
        {"unwritable destination", http.url("/bytes/5000"), unwritable, ""},
        {"unwritable second destination", http.url("/bytes/5000"), dir.file("ok1.bin"), unwritable},
        {"existing destination, unwritable second", http.url("/bytes/5000"), dir.file("existing.bin"), unwritable},
        {"404", http.url("/missing"), dir.file("never1.bin"), dir.file("never2.bin")},
        {"302", http.url("/moved"), dir.file("never3.bin"), ""},
        {"cut body", http.url("/cut"), dir.file("never4.bin"), ""},
        {"file outside the base folder", "file:../x", dir.file("never5.bin"), ""},
    };
    log.attach(server);
    std::size_t failedBefore = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileDownloadDefinition d;
        d.url = c.url;
        d.destination = c.destination;
        d.secondDestination = c.second;
        server.addTask(d);
        finishTasks();
        EXPECT_EQ(log.count("failed"), ++failedBefore);
        EXPECT_EQ(log.count("finished") + log.count("finishedOnWorker"), 0u);
        expectNoTemporaryFileLeft();
    }
    for (const char* never : {"never1.bin", "never2.bin", "never3.bin", "never4.bin", "never5.bin"})
        EXPECT_FALSE(fs::exists(dir.file(never))) << never;
}

TEST_F(DownloadTest, CancellingMidTransferReportsProgressThenFailure)
{
    log.attach(server);
    FileDownloadDefinition d;
    d.url = http.url("/trickle");
    d.destination = dir.file("trickled.bin");
    server.addTask(d);

    // Progress every 250 ms of the main clock, read while the transfer runs.
    ASSERT_TRUE(KrvTest::eventually([&] {
        advanceAndPump(static_cast<int>(ServerInterface::kProgressIntervalMs));
        for (const auto& e : log.entries())
            if (e.event == "progress" && e.definition.receivedBytes > 0)
                return true;
        return false;
    }));
    server.stopAll(); // sets the running task's cancel flag and waits for it
    runQueuedEvents();

    EXPECT_EQ(log.count("failed"), 1u);
    EXPECT_EQ(log.count("finished"), 0u);
    for (const auto& e : log.entries())
        if (e.event == "progress") {
            EXPECT_TRUE(e.onMainThread);
            EXPECT_EQ(e.sender, &server);
            EXPECT_LT(e.definition.receivedBytes, static_cast<std::int64_t>(KrvTest::LoopbackHttpServer::kTrickleLength));
        }
    EXPECT_FALSE(fs::exists(d.destination));
    ASSERT_FALSE(log.temporaryFiles().empty());
    expectNoTemporaryFileLeft();

    // The task's progress entry went with it.
    const auto progressCount = log.count("progress");
    advanceAndPump(1000);
    EXPECT_EQ(log.count("progress"), progressCount);
}

TEST_F(DownloadTest, DestroyingTheInterfaceDropsItsQueuedNotifications)
{
    KrvTest::DownloadEventLog queuedLog;
    {
        ServerInterface doomed;
        queuedLog.attach(doomed);
        FileDownloadDefinition d;
        d.url = http.url("/missing");
        d.destination = dir.file("never.bin");
        doomed.addTask(d);
        ASSERT_TRUE(KrvTest::eventually([&] { return doomed.taskCount() == 0 && !doomed.isWorkerRunning(); }));
        EXPECT_GE(Sunfold::GlobalEventsQueue::instance()->size(), 2u); // started, failed
    }
    runQueuedEvents();
    EXPECT_TRUE(queuedLog.entries().empty());
}

TEST_F(DownloadTest, DestroyingTheInterfaceMidTransferCancelsAndCleansUp)
{
    KrvTest::DownloadEventLog doomedLog;
    FileDownloadDefinition d;
    d.url = http.url("/trickle");
    d.destination = dir.file("never.bin");
    {
        ServerInterface doomed;
        doomedLog.attach(doomed);
        doomed.addTask(d);
        ASSERT_TRUE(KrvTest::eventually([&] {
            advanceAndPump(static_cast<int>(ServerInterface::kProgressIntervalMs));
            return doomedLog.count("progress") > 0;
        }));
    }
    advanceAndPump(1000); // the progress entry is gone with its task
    runQueuedEvents();
    EXPECT_EQ(doomedLog.count("failed"), 0u);
    EXPECT_FALSE(fs::exists(d.destination));
    for (const auto& temporary : doomedLog.temporaryFiles())
        EXPECT_FALSE(fs::exists(temporary)) << temporary;
}

TEST_F(DownloadTest, TheGlobalInterfaceIsOneInstanceTornDownWithTheFramework)
{
    auto* global = Sunfold::GlobalServerInterface::instance();
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(Sunfold::GlobalServerInterface::instance(), global);
    std::string text;
    ASSERT_TRUE(global->fetchText(http.url("/hello"), text));
    destroyExecutionners(nullptr);
    EXPECT_EQ(Sunfold::GlobalServerInterface::instance(true), nullptr);
}

} // namespace
