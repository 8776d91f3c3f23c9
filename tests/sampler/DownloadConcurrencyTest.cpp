// Run under ThreadSanitizer in CI: scripts of two instances fetch through the process-wide
// interface (setting its base folder each time, one naming the server's host, which is looked up
// on a thread of its own) while its worker downloads, the main thread delivers the worker's events
// and progress, and the teardown cancels a running download; a close stops a fetch's wait from
// another thread.
#include "sampler/download/GlobalServerInterface.h"

#include "DownloadTestSupport.h"
#include "LoopbackHttpServer.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Sunfold::FileDownloadDefinition;
using Sunfold::GlobalServerInterface;

class DownloadConcurrencyTest : public KrvTest::DownloadMainThreadTest {
protected:
    KrvTest::LoopbackHttpServer http;
    KrvTest::TempDir dir{"krv-download"};
    KrvTest::DownloadEventLog log; // outlives the global interface (torn down in TearDown)
};

TEST_F(DownloadConcurrencyTest, TwoThreadsFetchThroughTheGlobalInterfaceWhileATaskRuns)
{
    const std::string base = dir.file("user");
    KrvTest::writeFile(base + "/presets/p.json", "{\"preset\": 1}");

    GlobalServerInterface* global = GlobalServerInterface::instance();
    log.attach(*global);

    FileDownloadDefinition whole;
    whole.url = http.url("/bytes/2000000");
    whole.destination = dir.file("whole.bin");
    FileDownloadDefinition endless;
    endless.url = http.url("/trickle");
    endless.destination = dir.file("endless.bin");
    global->addTask(whole);
    global->addTask(endless);

    constexpr int kRounds = 12;
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    const auto script = [&](const std::string& server) {
        for (int i = 0; i < kRounds; ++i) {
            GlobalServerInterface* g = GlobalServerInterface::instance();
            std::string text;
            g->setBaseFolder(base);
            if (!g->fetchText("file:///presets/p.json", text) || text != "{\"preset\": 1}")
                ++wrong;
            if (!g->fetchText(server + "/bytes/40000", text) || text != KrvTest::testBytes(40000))
                ++wrong;
            if (g->fetchText(http.url("/missing"), text) || !text.empty())
                ++wrong;
        }
        ++done;
    };
    std::thread first(script, http.url(""));
    std::thread second(script, "http://localhost:" + std::to_string(http.port()));

    // The main thread meanwhile: progress entries and queued events, until both scripts are
    // through and the first download has finished.
    const bool settled = KrvTest::eventually([&] {
        advanceAndPump(250);
        return done == 2 && log.count("finished") == 1;
    });
    first.join();
    second.join();
    ASSERT_TRUE(settled);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(KrvTest::readFile(whole.destination), KrvTest::testBytes(2000000));

    // The endless download is still running; tearing the services down cancels it.
    ASSERT_TRUE(KrvTest::eventually([&] {
        advanceAndPump(250);
        for (const auto& e : log.entries())
            if (e.event == "progress" && e.definition == endless && e.definition.receivedBytes > 0)
                return true;
        return false;
    }));
    destroyExecutionners(nullptr);
    EXPECT_FALSE(fs::exists(endless.destination));
    ASSERT_FALSE(log.temporaryFiles().empty());
    for (const auto& temporary : log.temporaryFiles())
        EXPECT_FALSE(fs::exists(temporary)) << temporary;
}

// A stop raised from another thread (a host's close) ends a fetch's wait within a step.
TEST_F(DownloadConcurrencyTest, AStopFromAnotherThreadEndsAFetchsWaitAtOnce)
{
    KrvTest::BudgetBound bound(std::chrono::hours(1));
    Sunfold::ServerInterface server;
    const auto begin = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        bound.stop.store(true);
    });
    std::string text;
    EXPECT_FALSE(server.fetchText(http.url("/silent"), text));
    const auto took = std::chrono::steady_clock::now() - begin;
    stopper.join();
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(took, std::chrono::seconds(Sunfold::ServerInterface::kTimeoutSeconds / 3));
}

} // namespace
