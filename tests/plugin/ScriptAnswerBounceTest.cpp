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

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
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

PluginTest::PackageFiles packageFiles()
{
    PluginTest::PackageFiles files;
    for (const auto& [name, value] : {std::pair<std::string, double>{"A", 0.25}, {"B", -0.25}}) {
        files.emplace_back("samples/" + name + ".raw", level(24000, value));
        files.emplace_back("samples/" + name + ".krvs",
                           R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 24000, "p": ")" + name + R"(.raw"})");
        files.emplace_back("multisamples/" + name + ".krvm",
                           R"({"name": "<ArtX>/)" + name + R"(", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "S": 0,
                               "E": 24000, "p": "<ArtX>/)" +
                               name + R"(.krvs"}]})");
    }
    files.emplace_back("scripts/articulation.js", R"(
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
            sampler.multisample = value > 0.5 ? "<ArtX>/B" : "<ArtX>/A";
        sleep(40);
    };
})();
)");
    return files;
}

std::string state()
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Articulations",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1.0, 0.5, 0.0, 0.5, 0.5],
        "fxs": {"a": []}, "mainEnv": "L.env",
        "mods": [{"path": "@ADSR", "uid": "L.env", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.0]}],
        "oscs": [{"path": "@Sampler", "uid": "L.smp", "multisample": "<ArtX>/A",
                  "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})";
}

void queueNotes(PluginTest::EffectDriver& driver, int block)
{
    if (block >= kNoteLength && (block - kNoteLength) % kNoteEvery == 0 && block - kNoteLength < kNotes * kNoteEvery)
        driver.noteOff(60);
    if (block % kNoteEvery == 0 && block < kNotes * kNoteEvery)
        driver.noteOn(60, 100);
}

class ScriptAnswerBounce : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("script-answer-bounce");
        if (product->loaded())
            packed = product->pack("Articulations", "ArtX", packageFiles());
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        ASSERT_TRUE(packed);
        host.tempo = 120.0;
    }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    static std::unique_ptr<PluginTest::EffectDriver> open(VstInt32 processLevel)
    {
        host.processLevel = processLevel;
        std::unique_ptr<PluginTest::EffectDriver> driver =
            product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state());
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

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline bool packed = false;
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
