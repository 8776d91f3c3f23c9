// A package that switches articulations the only way a package can: its script answers a host
// parameter ("whenParameterChanged") by switching its sampler's multisample. Bounced through the
// built product library by a host of the tests' own that says it renders offline, the parameter set
// after the resume and before the first block (as the render host's "--param" sets it) and then
// automated at several points of the notes, on block boundaries: each note plays the articulation
// the parameter had at its block, so every switch is heard from the first block after its
// automation point, and three bounces are the same sample for sample. The script's answer takes
// 40 ms of the main thread; at real-time pace no block waits for it.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// The product's "Unused" parameter, which the script answers.
constexpr VstInt32 kArticulation = 0;
// A note every 8 blocks at a block's first frame, held 4 blocks.
constexpr int kNoteEvery = 8;
constexpr int kNoteLength = 4;
constexpr int kNotes = 16;
constexpr int kBlocks = kNotes * kNoteEvery + 8;
constexpr std::chrono::nanoseconds kBlockTime{static_cast<long long>(1e9 * kBlock / kRate) *
                                              (KRV_TEST_ASAN || KRV_TEST_TSAN ? 8 : 1)};

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// The articulation the host sets before a block: -1 none. Block 0's value comes before the first
// block; the others on a note's block (40, 64, 96) or between notes (20, 45, 70).
int automationBefore(int block)
{
    switch (block) {
    case 0:
        return 1;
    case 20:
    case 45:
    case 96:
        return 0;
    case 40:
    case 64:
    case 70:
        return 1;
    default:
        return -1;
    }
}

// Half a second of 16-bit mono frames at a constant level: the articulation "A" plays +0.25, "B"
// plays -0.25, so the sign of a note's first frames tells which one played it.
std::string level(int frames, double value)
{
    std::string bytes;
    const auto v = static_cast<std::int16_t>(32767.0 * value);
    for (int i = 0; i < frames; ++i) {
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
        bytes.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
    return bytes;
}

// The package `id`: the two articulations and the script that switches between them; its answer
// takes `answerMs` of the main thread besides.
PluginTest::PackageFiles packageFiles(const std::string& id, int answerMs)
{
    PluginTest::PackageFiles files;
    for (const auto& [name, value] : {std::pair<std::string, double>{"A", 0.25}, {"B", -0.25}}) {
        files.emplace_back("samples/" + name + ".raw", level(24000, value));
        files.emplace_back("samples/" + name + ".krvs",
                           R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 24000, "p": ")" + name + R"(.raw"})");
        files.emplace_back("multisamples/" + name + ".krvm",
                           "{\"name\": \"<" + id + ">/" + name +
                               R"(", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "S": 0,
                               "E": 24000, "p": "<)" +
                               id + ">/" + name + R"(.krvs"}]})");
    }
    files.emplace_back("scripts/articulation.js",
                       R"(
(function () {
    plugin.wantParametersNotifications = true;
    var previous = plugin.whenParameterChanged;
    plugin.whenParameterChanged = function (index, value) {
        if (previous)
            previous.apply(this, arguments);
        if (index != 0)
            return;
        var sampler = plugin.getOscillator("L.smp");
        if (sampler)
            sampler.multisample = value > 0.5 ? "<)" +
                           id + R"(>/B" : "<)" + id + R"(>/A";
        // The host is told of another value (one of the clavinet's, which this instrument lacks).
        plugin.setParameterAutomated(1, value);
        if ()" + std::to_string(answerMs) +
                           R"( > 0)
            sleep()" + std::to_string(answerMs) +
                           R"();
    };
})();
)");
    return files;
}

std::string state(const std::string& id)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Articulations",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1.0, 0.5, 0.0, 0.5, 0.5],
        "fxs": {"a": []}, "mainEnv": "L.env",
        "mods": [{"path": "@ADSR", "uid": "L.env", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.0]}],
        "oscs": [{"path": "@Sampler", "uid": "L.smp", "multisample": "<)" +
           id + R"(>/A",
                  "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})";
}

void queueNotes(PluginTest::EffectDriver& driver, int block, int notes = kNotes)
{
    if (block >= kNoteLength && (block - kNoteLength) % kNoteEvery == 0 && block - kNoteLength < notes * kNoteEvery)
        driver.noteOff(60);
    if (block % kNoteEvery == 0 && block < notes * kNoteEvery)
        driver.noteOn(60, 100);
}

// The product library of a suite, with the package `Id` (its name, and what its answer takes of
// the main thread besides its script) packed beside it.
template <class Id>
class ArticulationsProduct : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>(Id::kTag);
        if (product->loaded())
            packed = product->pack(Id::kName, Id::kId, packageFiles(Id::kId, Id::kAnswerMs));
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        ASSERT_TRUE(packed);
        host.tempo = 120.0;
    }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline bool packed = false;
};

// The package whose answer takes 40 ms of the main thread.
struct SlowAnswer {
    static constexpr const char* kTag = "script-answer-bounce";
    static constexpr const char* kName = "Articulations";
    static constexpr const char* kId = "ArtX";
    static constexpr int kAnswerMs = 40;
};

class ScriptAnswerBounce : public ArticulationsProduct<SlowAnswer> {
protected:
    static std::unique_ptr<PluginTest::EffectDriver> open(VstInt32 processLevel)
    {
        host.processLevel = processLevel;
        std::unique_ptr<PluginTest::EffectDriver> driver =
            product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state(SlowAnswer::kId));
        if (driver != nullptr)
            driver->reserve(static_cast<std::size_t>(kBlocks) * kBlock);
        return driver;
    }

    static void automate(PluginTest::EffectDriver& driver, int block)
    {
        if (const int value = automationBefore(block); value >= 0)
            driver.effect->setParameter(driver.effect, kArticulation, static_cast<float>(value));
    }

    // The blocks one after the other, as fast as they render.
    static std::vector<float> bounce()
    {
        std::unique_ptr<PluginTest::EffectDriver> driver = open(kVstProcessLevelOffline);
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr)
            return {};
        for (int b = 0; b < kBlocks; ++b) {
            automate(*driver, b);
            queueNotes(*driver, b);
            driver->process(kBlock);
        }
        return driver->left;
    }
};

// The articulation a note at that block plays: 0 ("A", the state's), 1 ("B").
int articulationAt(int block)
{
    int value = 0;
    for (int b = 0; b <= block; ++b)
        if (automationBefore(b) >= 0)
            value = automationBefore(b);
    return value;
}

TEST_F(ScriptAnswerBounce, EachSwitchPlaysFromTheBlockAfterItsAutomationTheSameInEveryBounce)
{
    const std::vector<float> first = bounce();
    ASSERT_EQ(first.size(), static_cast<std::size_t>(kBlocks) * kBlock);
    for (int n = 0; n < kNotes; ++n) {
        const int block = n * kNoteEvery;
        double sum = 0.0;
        for (int i = 16; i < 256; ++i)
            sum += first[static_cast<std::size_t>(block * kBlock + i)];
        const double mean = sum / 240.0;
        const int expected = articulationAt(block);
        EXPECT_GT(expected == 0 ? mean : -mean, 0.01)
            << "the note at block " << block << " plays " << (mean > 0.0 ? "A" : "B") << " (" << mean << ")";
    }
    for (int run = 0; run < 2; ++run)
        EXPECT_TRUE(bounce() == first) << "bounce " << run + 2 << " differs";
}

// Runs alone: it bounds the blocks' time (what a busy machine keeps from them left out).
TEST_F(ScriptAnswerBounce, AtRealTimePaceNoBlockWaitsForTheScriptsAnswer)
{
    std::unique_ptr<PluginTest::EffectDriver> driver = open(kVstProcessLevelRealtime);
    ASSERT_NE(driver, nullptr);
    driver->timesRealTimeBlocks = true;
    driver->renderInRealTime(static_cast<std::size_t>(kBlocks) * kBlock, kBlock, [&](int block) {
        automate(*driver, block);
        queueNotes(*driver, block);
    });
    std::printf("longest block %.2f ms of %.2f ms\n",
                std::chrono::duration<double, std::milli>(driver->longestRealTimeBlock).count(),
                std::chrono::duration<double, std::milli>(kBlockTime).count());
    EXPECT_LT(driver->longestRealTimeBlock, kBlockTime) << "a block waited for the script's 40-ms answer";
    // The answers came all the same: the last note plays the last articulation set.
    const int last = (kNotes - 1) * kNoteEvery;
    double sum = 0.0;
    for (int i = 16; i < 256; ++i)
        sum += driver->left[static_cast<std::size_t>(last * kBlock + i)];
    EXPECT_GT(articulationAt(last) == 0 ? sum : -sum, 0.0);
}

} // namespace

// ---- An export while the host idles ----

namespace {

// The host's calls of its idle rhythm (an open editor's effEditIdle, then effIdle) every 40 ms on
// a thread of their own while it lives (from the end of the first, once it is made), and one more
// as it ends.
class IdleCalls {
public:
    explicit IdleCalls(const PluginTest::EffectDriver& driver)
        : thread_([this, &driver] {
              for (int call = 0;; ++call) {
                  driver.dispatch(call % 2 == 0 ? effEditIdle : effIdle);
                  std::unique_lock lock(mutex_);
                  if (call == 0) {
                      called_ = true;
                      stopped_.notify_all();
                  }
                  if (stop_)
                      return;
                  stopped_.wait_for(lock, std::chrono::milliseconds(40), [this] { return stop_.load(); });
              }
          })
    {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return called_; });
    }
    std::thread::id id() const { return thread_.get_id(); }
    ~IdleCalls()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stopped_.notify_all();
        thread_.join();
    }
    IdleCalls(const IdleCalls&) = delete;
    IdleCalls& operator=(const IdleCalls&) = delete;

private:
    std::atomic<bool> stop_{false};
    bool called_ = false;
    std::mutex mutex_;
    std::condition_variable stopped_;
    std::thread thread_;
};

// The export's blocks: ten seconds of audio, a note every eight blocks.
constexpr int kExportBlocks = 1000;
constexpr int kExportNotes = kExportBlocks / kNoteEvery - 1;

// What the host sets the articulation parameter to before a block: ramped from 0 to 1 over the
// export, or switched every block.
enum class Automation { ramped, switchedEveryBlock };

float automated(Automation automation, int block)
{
    return automation == Automation::ramped ? static_cast<float>(block) / static_cast<float>(kExportBlocks - 1)
                                            : static_cast<float>(block % 2);
}

// The same package whose answer takes no time beside the script's own: every block waits for it
// offline, and the export's speed is that of the main thread's answers.
struct QuickAnswer {
    static constexpr const char* kTag = "script-answer-export";
    static constexpr const char* kName = "Quick Articulations";
    static constexpr const char* kId = "ArtQ";
    static constexpr int kAnswerMs = 0;
};

class ScriptAnswerExport : public ArticulationsProduct<QuickAnswer> {
protected:
    struct Export {
        std::vector<float> sound;
        std::chrono::duration<double> took{};
        // The values the script's answers told the host of, and those told off the thread of the
        // host's idle calls while they came.
        int automations = 0;
        int automationsElsewhere = 0;
    };

    // The export's blocks one after the other, as fast as they render, the host answering
    // `processLevel`, with or without its idle calls.
    static Export bounce(VstInt32 processLevel, Automation automation, bool idling)
    {
        Export exported;
        host.processLevel = processLevel;
        std::unique_ptr<PluginTest::EffectDriver> driver =
            product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state(QuickAnswer::kId));
        EXPECT_NE(driver, nullptr);
        if (driver == nullptr)
            return exported;
        driver->reserve(static_cast<std::size_t>(kExportBlocks) * kBlock);
        std::optional<IdleCalls> idle;
        host.automations = 0;
        host.automationsElsewhere = 0;
        host.automatingThread = std::thread::id();
        if (idling) {
            idle.emplace(*driver);
            host.automatingThread = idle->id();
        }
        const auto start = std::chrono::steady_clock::now();
        for (int b = 0; b < kExportBlocks; ++b) {
            driver->effect->setParameter(driver->effect, kArticulation, automated(automation, b));
            queueNotes(*driver, b, kExportNotes);
            driver->process(kBlock);
        }
        exported.took = std::chrono::steady_clock::now() - start;
        idle.reset();
        host.automatingThread = std::thread::id();
        exported.automations = host.automations;
        exported.automationsElsewhere = host.automationsElsewhere;
        exported.sound = driver->left;
        std::printf("answer %d, %s, %s: %.1f s of audio in %.3f s\n",
                    processLevel,
                    automation == Automation::ramped ? "ramped" : "switched every block",
                    idling ? "idle calls every 40 ms" : "no idle calls",
                    kExportBlocks * kBlock / kRate,
                    exported.took.count());
        return exported;
    }
};

} // namespace

// Runs alone: it compares exports' wall clocks. A host that says it renders offline, its idle
// calls coming every 40 ms (an editor open): every block after a change of the parameter waits for
// the script's notice, which the main thread runs at once, not at the host's next idle call. The
// export runs at least half as fast as the same one without idle calls (before, 0.3 times real
// time against 9 times), and it is the same export. The value each answer tells the host of
// reaches it on its own thread. Each is exported three times, in turn with the other, and the
// fastest of each compared: on a busy machine one export's time swings threefold with the load of
// the moment.
TEST_F(ScriptAnswerExport, WithTheHostIdlingAnExportWaitsForTheScriptsAnswersAsFastAsWithout)
{
    Export without = bounce(kVstProcessLevelOffline, Automation::ramped, false);
    Export with = bounce(kVstProcessLevelOffline, Automation::ramped, true);
    ASSERT_EQ(without.sound.size(), static_cast<std::size_t>(kExportBlocks) * kBlock);
    for (int run = 1; run < 3; ++run) {
        without.took = std::min(without.took, bounce(kVstProcessLevelOffline, Automation::ramped, false).took);
        with.took = std::min(with.took, bounce(kVstProcessLevelOffline, Automation::ramped, true).took);
    }
    EXPECT_LE(with.took.count(), 2.0 * without.took.count())
        << "fastest with idle calls " << with.took.count() << " s, without " << without.took.count() << " s";
    EXPECT_TRUE(with.sound == without.sound);
    // Each answer tells the host of a value; while the host idles, on the host's thread at its
    // next call, never from the thread that served the waiting block.
    EXPECT_EQ(with.automations, kExportBlocks);
    EXPECT_EQ(with.automationsElsewhere, 0);
    // The switch is heard: the ramp passes the middle at the export's half.
    const auto mean = [&](int block) {
        double sum = 0.0;
        for (int i = 16; i < 256; ++i)
            sum += without.sound[static_cast<std::size_t>(block * kBlock + i)];
        return sum / 240.0;
    };
    EXPECT_GT(mean(8), 0.01) << "the first note plays A";
    EXPECT_LT(mean(kExportNotes * kNoteEvery - 8), -0.01) << "the last note plays B";
}

// A host that says nothing of its process level, its idle calls coming every 40 ms, the parameter
// switched at every block: its export is told by its pace, and every block plays the articulation
// of its own value, as in the export of a host that says it renders offline (before, the blocks
// waited at the host's idle rhythm, the render ran at real-time pace and was judged live, and 950
// of 1,000 blocks differed).
TEST_F(ScriptAnswerExport, AHostThatSaysNothingAndIdlesExportsEverySwitchAsOneThatSaysOffline)
{
    const Export offline = bounce(kVstProcessLevelOffline, Automation::switchedEveryBlock, true);
    ASSERT_EQ(offline.sound.size(), static_cast<std::size_t>(kExportBlocks) * kBlock);
    const Export unsaid = bounce(0, Automation::switchedEveryBlock, true);
    ASSERT_EQ(unsaid.sound.size(), offline.sound.size());
    int differing = 0;
    for (int b = 0; b < kExportBlocks; ++b)
        differing += std::equal(unsaid.sound.begin() + b * kBlock,
                                unsaid.sound.begin() + (b + 1) * kBlock,
                                offline.sound.begin() + b * kBlock)
                         ? 0
                         : 1;
    EXPECT_EQ(differing, 0) << "blocks that differ from the offline export";
}
