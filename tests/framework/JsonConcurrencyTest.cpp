/*
 * Runs the JSON text writer, the message box and the shell opener from four threads at once. In
 * the first test the expected texts are made on one thread before any worker starts, so the
 * workers only read them, and they report through an atomic counter. In the second the capture and
 * a stub spawner take the calls, and the previous spawner goes back after the joins.
 */
#include <gtest/gtest.h>

#include "framework/json/JsonWriter.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/ShellOpen.h"
#include "support/MessageCapture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

picojson::value documentOf(int seed)
{
    picojson::object inner;
    inner["seed"] = picojson::value(seed);
    // Halves of small integers print exactly in eight decimals, seed 3 giving 1.50000000, so the
    // document read back can equal the one written.
    inner["gain"] = picojson::value(seed * 0.5);
    picojson::object o;
    o["inner"] = picojson::value(inner);
    o["list"] = picojson::value(picojson::array{picojson::value(inner), picojson::value("x")});
    return picojson::value(o);
}

} // namespace

// A host may save state off its GUI thread while the GUI thread writes a preset: each write
// keeps its own indentation.
TEST(JsonConcurrency, WritersOnSeveralThreadsEachGetTheirExactText)
{
    constexpr int threads = 4;
    std::vector<std::string> expected;
    for (int t = 0; t < threads; ++t)
        expected.push_back(Sunfold::toJsonText(documentOf(t)));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const picojson::value doc = documentOf(t);
            for (int i = 0; i < 300; ++i) {
                const std::string text = Sunfold::toJsonText(doc);
                picojson::value back;
                if (text != expected[t] || !picojson::parse(back, text).empty() || !(back == doc))
                    ++mismatches;
            }
        });
    }
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(JsonConcurrency, MessagesAndSpawnersCanBeShownAndSwappedFromSeveralThreads)
{
    KrvTest::MessageCapture capture;
    auto previousSpawner = Sunfold::setShellSpawner([](const std::vector<std::string>&) { return 0; });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < 100; ++i) {
                Sunfold::messageBox("Thread", std::to_string(t));
                Sunfold::shellOpen("https://example.com/");
                if (t == 0 && i % 10 == 0)
                    Sunfold::setShellSpawner([](const std::vector<std::string>&) { return 0; });
            }
        });
    }
    for (auto& w : workers)
        w.join();
    Sunfold::setShellSpawner(previousSpawner);
    // Four threads show 100 messages each, and the total is read only once they have all been
    // joined.
    EXPECT_EQ(capture.messages().size(), 400u);
}
