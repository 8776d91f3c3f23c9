// What a package's script waits for outside the script engine, end to end: the built product
// library, loaded as a host loads it, over a data folder of its own with packages packed beside
// the product archive, and an HTTP server inside the test process. A script's fetch from a server
// that never answers, or that sends a byte now and then, ends at the deadline of the entry it runs
// in and is named with the server; a close stops it at once; a package cut inside such a wait at
// an open is not left out, and runs again at the next open. A script reading a FIFO gets nothing
// and a message at once. A package left out runs again once its file was replaced, even by a copy
// that keeps its size and times. Each case is a test of its own, so that each starts from a fresh
// process.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "script/ScriptLimits.h"
#include "support/CallTime.h"
#include "support/RunCommand.h"
#include "support/Sanitizers.h"
#include "support/SilentNameServer.h"
#include "tests/sampler/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Krv::ScriptLimits;
using KrvTest::milliseconds;
using KrvTest::timeCall;
using PluginTest::joined;
using PluginTest::scriptErrors;
using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// What the native work around the scripts adds to a bound on a host call (a sanitizer build runs
// it several times slower).
constexpr std::chrono::seconds kNativeSlack{KRV_TEST_ASAN || KRV_TEST_TSAN ? 6 : 1};
const nanoseconds kOpenBound = duration_cast<nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack;
const nanoseconds kCallBound = duration_cast<nanoseconds>(ScriptLimits::kCallTime) + kNativeSlack;

bool shows(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

nanoseconds took(const KrvTest::CallTime& call)
{
    return call.thread + call.blocked;
}

class NativeWaits : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("native-waits");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        errors->newLines();
    }
    // The packages and FIFOs of a case go with it (when the cases share a process).
    void TearDown() override
    {
        for (const auto& entry : fs::directory_iterator(product->productFolder()))
            if ((entry.path().extension() == ".krvz" && entry.path().filename() != "Plinkette 2.krvz") ||
                entry.path().filename() == "pipes")
                fs::remove_all(entry.path());
    }

    static void pack(const std::string& name, const PluginTest::PackageFiles& files)
    {
        ASSERT_TRUE(product->pack(name, name, files));
    }
    static AEffect* makeEffect() { return product->makeEffect(&PluginTest::recordingHost); }

    // The server at "127.0.0.1:<port>", as the messages name it.
    std::string serverName() const { return "127.0.0.1:" + std::to_string(http.port()); }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    KrvTest::LoopbackHttpServer http;
};

// Three fetches at open from a server that reads the request and never answers, in a package
// before a good one; two instances open at once. Each open ends within the deadline of the scripts
// at open (each fetch waited its socket's time-out of 45 s, and every open of the process waited
// them all again), names the package with the server that did not answer, and runs the good one;
// the package is not left out: the second open runs it again and waits for the server again.
TEST_F(NativeWaits, AnOpenWaitingForAServerThatNeverAnswersEndsAtItsDeadlineAndRunsItAgainAtTheNextOpen)
{
    const std::string silent = http.url("/silent");
    pack("Fetch",
         {{"scripts/fetch.js",
           "var a = plugin.getRemoteFile('" + silent + "'), b = plugin.getRemoteFile('" + silent +
               "'), c = plugin.getRemoteFile('" + silent + "'); alert('fetched ' + (a + b + c).length);"}});
    pack("Good", {{"scripts/good.js", "alert('the good package ran');"}});
    const std::string cut = "Script Error: RangeError: execution timeout: scripts/fetch.js of the package \"Fetch\" "
                            "(Fetch.krvz) ran longer than 3000 ms and was abandoned: the server " +
                            serverName() + " did not answer in time (it runs again at the next open)";

    std::vector<std::unique_ptr<PluginTest::EffectDriver>> instances;
    for (int instance = 1; instance <= 2; ++instance) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        instances.push_back(std::make_unique<PluginTest::EffectDriver>(effect));
        const KrvTest::CallTime open = timeCall([&] { instances.back()->start(kRate, kBlock); });
        EXPECT_LE(took(open), kOpenBound) << milliseconds(took(open));
        const std::vector<std::string> lines = errors->newLines();
        EXPECT_EQ(scriptErrors(lines), std::vector<std::string>{cut}) << joined(lines);
        EXPECT_TRUE(shows(lines, "Plinkette 2: the good package ran")) << joined(lines);
        EXPECT_FALSE(shows(lines, "Plinkette 2: fetched 0")) << joined(lines);
        std::printf("instance %d: effOpen %s\n", instance, milliseconds(took(open)).c_str());
    }
    EXPECT_GE(http.requestCount(), 2u);
    for (auto& instance : instances) {
        const KrvTest::CallTime close = timeCall([&] { EXPECT_EQ(instance->close(), 1); });
        EXPECT_LE(took(close), kNativeSlack) << milliseconds(took(close));
    }
}

// A fetch at open from a host name whose name servers never answer: the open ends within the
// deadline of the scripts at open, and the message says that the name could not be resolved in
// time (not that a server did not answer); the good package after it runs, and the package is not
// left out.
TEST_F(NativeWaits, AFetchAtOpenFromANameNeverResolvedSaysTheNameCouldNotBeResolvedInTime)
{
    const std::string name = std::string("silent") + KrvTest::kSilentNameSuffix;
    pack("Fetch", {{"scripts/fetch.js", "plugin.getRemoteFile('http://" + name + "/a'); alert('fetched');"}});
    pack("Good", {{"scripts/good.js", "alert('the good package ran');"}});
    const std::string cut = "Script Error: RangeError: execution timeout: scripts/fetch.js of the package \"Fetch\" "
                            "(Fetch.krvz) ran longer than 3000 ms and was abandoned: the name " +
                            name + " could not be resolved in time (it runs again at the next open)";
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    const KrvTest::CallTime open = timeCall([&] { driver.start(kRate, kBlock); });
    EXPECT_LE(took(open), kOpenBound) << milliseconds(took(open));
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(scriptErrors(lines), std::vector<std::string>{cut}) << joined(lines);
    EXPECT_TRUE(shows(lines, "Plinkette 2: the good package ran")) << joined(lines);
    EXPECT_FALSE(shows(lines, "Plinkette 2: fetched")) << joined(lines);
    std::printf("effOpen %s\n", milliseconds(took(open)).c_str());
}

// The same wait in a UI script as the editor opens (headless): the opening ends within the UI
// scripts' deadline and the fresh build after it, names the server, and the package is set aside
// for that instance only: the next instance's editor runs it again.
TEST_F(NativeWaits, AnEditorWaitingForAServerThatNeverAnswersOpensWithinItsDeadlineAndRunsItAgainNextTime)
{
    pack("Fetch", {{"ui/scripts/fetch.js", "plugin.getRemoteFile('" + http.url("/silent") + "'); alert('fetched');"}});
    const std::string cut = "Script Error: RangeError: execution timeout: ui/scripts/fetch.js of the package \"Fetch\" "
                            "(Fetch.krvz) ran longer than 3000 ms and was abandoned: the server " +
                            serverName() + " did not answer in time (it runs again at the next open)";
    for (int instance = 1; instance <= 2; ++instance) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        driver.start(kRate, kBlock);
        errors->newLines();
        int parent = 0;
        const KrvTest::CallTime open = timeCall([&] { EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1); });
        EXPECT_LE(took(open), kOpenBound + kCallBound) << milliseconds(took(open));
        driver.dispatch(effEditClose);
        const std::vector<std::string> lines = errors->newLines();
        EXPECT_EQ(scriptErrors(lines), std::vector<std::string>{cut}) << joined(lines);
        EXPECT_FALSE(shows(lines, "Plinkette 2: fetched")) << joined(lines);
        std::printf("instance %d: effEditOpen %s\n", instance, milliseconds(took(open)).c_str());
    }
}

// Three timers in each of two instances fetch from a server that sends one byte every 3 s, while
// blocks render in real time and the host's GUI thread asks each instance for a parameter's text
// every 10 ms for 10 s (a firing held the main thread as long as the server kept sending). Each
// firing ends at its deadline, named with the server, and no host call waits longer than one
// deadline. Then a third instance is closed while a timer's fetch waits: effClose stops it at once,
// and a stopped firing is not reported (one that ran on to its deadline would be).
TEST_F(NativeWaits, TimersFetchingFromATricklingServerHoldNoHostCallPastADeadline)
{
    pack("Drip",
         {{"scripts/drip.js",
           "for (var i = 0; i < 3; i++) plugin.createTimer(\"plugin.getRemoteFile('" + http.url("/drip/3000/1000000") +
               "'); 'again'\", 300);"}});
    nanoseconds longest{};
    nanoseconds waited{};
    int calls = 0;
    std::vector<nanoseconds> closes;
    std::vector<std::string> lines;
    std::thread gui([&] {
        std::vector<std::unique_ptr<PluginTest::EffectDriver>> instances;
        for (int i = 0; i < 2; ++i) {
            AEffect* effect = makeEffect();
            ASSERT_NE(effect, nullptr);
            instances.push_back(std::make_unique<PluginTest::EffectDriver>(effect));
            const KrvTest::CallTime open = timeCall([&] { instances.back()->start(kRate, kBlock); });
            // An open may wait for the other instance's firing first.
            EXPECT_LE(took(open), kOpenBound + kCallBound) << milliseconds(took(open));
        }
        std::atomic<bool> playing{true};
        std::thread audio([&] {
            while (playing.load())
                instances.front()->renderInRealTime(kBlock * 16, kBlock, [](int) {});
        });
        char text[256];
        for (const auto end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
            for (const auto& instance : instances) {
                const KrvTest::CallTime call = timeCall([&] { instance->dispatch(effGetParamDisplay, 0, 0, text); });
                longest = std::max(longest, took(call));
                waited += call.blocked;
                ++calls;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        playing = false;
        audio.join();
        for (auto& instance : instances) {
            const KrvTest::CallTime close = timeCall([&] { EXPECT_EQ(instance->close(), 1); });
            closes.push_back(took(close));
        }
        lines = errors->newLines();

        // The third instance's first firing asks the server, and waits for its body.
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver third(effect);
        const std::size_t asked = http.requestCount();
        third.start(kRate, kBlock);
        for (const auto end = Clock::now() + std::chrono::seconds(10);
             http.requestCount() == asked && Clock::now() < end;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(http.requestCount(), asked) << "the third instance's timer never fetched";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // effClose alone: a host's suspend before it waits for the firing like any other call.
        const KrvTest::CallTime close = timeCall([&] { EXPECT_EQ(third.dispatch(effClose), 1); });
        third.effect = nullptr;
        closes.push_back(took(close));
    });
    gui.join();
    EXPECT_LE(longest, kCallBound) << "a parameter's text took " << milliseconds(longest);
    for (const nanoseconds close : closes)
        EXPECT_LE(close, kNativeSlack) << "effClose took " << milliseconds(close);
    const std::vector<std::string> shown = scriptErrors(lines);
    ASSERT_FALSE(shown.empty()) << joined(lines);
    for (const std::string& line : shown)
        EXPECT_NE(line.find("of the package \"Drip\" (Drip.krvz)"), std::string::npos) << line;
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& line) {
        return line.find("a timer made by scripts/drip.js of the package \"Drip\" (Drip.krvz) ran longer than 500 ms "
                         "and was abandoned: the server " +
                         serverName() + " did not answer in time") != std::string::npos;
    })) << joined(lines);
    // (The third instance may say that the package's timer is held back, as each instance does once.)
    const std::vector<std::string> afterTheStop = errors->newLines();
    for (const std::string& line : scriptErrors(afterTheStop))
        EXPECT_EQ(line.find("execution timeout"), std::string::npos) << line;
    std::printf("%d calls, the longest %s, %s waited in all; effClose %s, %s, and %s while a fetch waited\n",
                calls,
                milliseconds(longest).c_str(),
                milliseconds(waited).c_str(),
                milliseconds(closes.at(0)).c_str(),
                milliseconds(closes.at(1)).c_str(),
                milliseconds(closes.at(2)).c_str());
}

// A FIFO in the data folder whose writer never comes, read by a script at open through a file
// system it made and as a "file" URL (the open waited for the writer forever): the script gets ""
// at once, and the read says why, naming the file.
TEST_F(NativeWaits, AScriptReadingAFifoGetsNothingAndAMessageAtOnce)
{
    const std::string folder = product->productFolder() + "pipes";
    fs::create_directories(folder);
    ASSERT_EQ(mkfifo((folder + "/pipe.txt").c_str(), 0600), 0);
    pack("Pipe",
         {{"scripts/pipe.js",
           "var files = plugin.createFilesystem('pipes');"
           "alert('loaded ' + files.load('pipe.txt').length + ', fetched ' + "
           "plugin.getRemoteFile('file:///pipes/pipe.txt').length);"}});
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    const KrvTest::CallTime open = timeCall([&] { driver.start(kRate, kBlock); });
    EXPECT_LE(took(open), kNativeSlack) << milliseconds(took(open));
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(shows(lines, "Plinkette 2: loaded 0, fetched 0")) << joined(lines);
    const std::vector<std::string> refused = {"Script Error: The file pipe.txt of " + folder +
                                              "/ cannot be read: it is a FIFO, not a regular file."};
    EXPECT_EQ(scriptErrors(lines), refused) << joined(lines);
    std::printf("effOpen %s\n", milliseconds(took(open)).c_str());
    driver.close();
}

// A package whose script never returns is left out of later opens, and the message says until
// when. Its author fixes it and the user copies the fixed file over it keeping its times (cp -p):
// same path, size and modification time, other scripts. The next open runs it.
TEST_F(NativeWaits, ALeftOutPackageRunsAgainOnceCopiedOverWithItsTimesKept)
{
    // Scripts of the same length, so that the packages are of the same size.
    const std::string endless = "for (;;) {}                         ";
    const std::string fixed = "alert('the fixed package ran');     ";
    ASSERT_EQ(endless.size(), fixed.size());
    pack("Broken", {{"scripts/main.js", endless}});
    const std::string installed = product->productFolder() + "Broken.krvz";
    const auto openOne = [&] {
        AEffect* effect = makeEffect();
        EXPECT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        const KrvTest::CallTime open = timeCall([&] { driver.dispatch(effOpen); });
        EXPECT_LE(took(open), kOpenBound) << milliseconds(took(open));
        driver.close();
        return errors->newLines();
    };
    std::vector<std::string> lines = openOne();
    ASSERT_EQ(scriptErrors(lines).size(), 1u) << joined(lines);
    lines = openOne();
    EXPECT_EQ(scriptErrors(lines),
              std::vector<std::string>{"Script Error: Scripts not run at this open: left out, the package \"Broken\" "
                                       "(Broken.krvz) (its scripts/main.js was abandoned before); a package left out "
                                       "stays out until its file changes or the host restarts"})
        << joined(lines);

    // The fixed package, made elsewhere and given the installed one's times, copied over it.
    const std::string elsewhere = product->data().file("fixed");
    fs::create_directories(elsewhere);
    fs::rename(installed, elsewhere + "/Broken.krvz");
    pack("Broken", {{"scripts/main.js", fixed}});
    fs::rename(installed, elsewhere + "/Fixed.krvz");
    fs::rename(elsewhere + "/Broken.krvz", installed);
    ASSERT_EQ(fs::file_size(elsewhere + "/Fixed.krvz"), fs::file_size(installed));
    std::string output;
    ASSERT_EQ(KrvTest::runCommand("touch -r '" + installed + "' '" + elsewhere + "/Fixed.krvz' && cp -p '" + elsewhere +
                                      "/Fixed.krvz' '" + installed + "' 2>&1",
                                  output),
              0)
        << output;
    lines = openOne();
    EXPECT_TRUE(scriptErrors(lines).empty()) << joined(lines);
    EXPECT_TRUE(shows(lines, "Plinkette 2: the fixed package ran")) << joined(lines);
}

} // namespace
