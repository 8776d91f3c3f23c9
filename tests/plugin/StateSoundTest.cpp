// What a state plays, end to end: the built product library loaded as a host loads it, over a
// data folder of its own; the host opens an instance, gives it the state (effSetChunk), resumes it
// and renders blocks.
// - A layer's note count after one key played twice and released once: the layer counts the notes
//   as the instrument does, so its Note Count comes back to 0 once the key is up, and the next
//   note alone is no legato note.
// - A vintage chorus whose state raises its longest line ("maxDelayTime"), read with the patch, from
//   a package's script, or added by a package's script (plugin.addEffect): short notes through it
//   come out where the design's chorus puts them from the first block (the chorus run over the same
//   notes rendered without it), every tap inside its line.
// - A package's script that gives a module a NaN and a value beyond 0..1: held as a state's values
//   are, so the instrument sounds and the saved state reopens with the same sound.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "framework/json/Json.h"
#include "support/ReferenceChorus.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

// The host: it answers its process level and counts the script's marks.
PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// A layer of a single-cycle oscillator under an envelope that holds while the key is down; `mods`
// are more of its modulators.
std::string layer(const std::string& uid, const std::string& mods = std::string())
{
    return R"({"path": "@KrvLayer", "uid": ")" + uid + R"(", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
               "oscs": [{"path": "@SCycle", "uid": ")" +
           uid + R"(.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
               "fxs": {"a": []}, "mods": [{"path": "@ADSR", "uid": ")" +
           uid + R"(.env", "processingLevel": 0})" + mods + R"(], "mainEnv": ")" + uid + R"(.env"})";
}

std::string instrument(const std::string& fxs, const std::string& layers)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "States",
               "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1,
               "mods": [], "midiPlayers": [], "fxs": {"a": [)" +
           fxs + R"(]}, "layers": [)" + layers + "]}";
}

class StateSound : public testing::Test {
protected:
    static void SetUpTestSuite() { product = std::make_unique<PluginTest::ProductLibrary>("state-sound"); }
    static void TearDownTestSuite() { product.reset(); }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override { ASSERT_TRUE(product->ready()); }
    void TearDown() override
    {
        fs::remove(product->productFolder() + "States.krvz");
        host.processLevel = kVstProcessLevelRealtime;
    }

    // An instance as a host sets one up: open, rate, block size, the state, resume.
    static std::unique_ptr<PluginTest::EffectDriver> open(const std::string& state)
    {
        host.marks = 0;
        return product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
};

// ---------------------------------------------------------------------------------------------
// A layer's note count

// The layer's Level follows its Note Count's "Legato" inverted: a note played while another is
// held is silent, a note alone sounds.
std::string noteCountState()
{
    const std::string count = R"(, {"path": "nCnt", "uid": "L1.count", "processingLevel": 1,
        "links": [{"uid": "L1", "p": 3, "s": 2, "k": 1.0, "m": 1.0, "M": 0.0, "t": 0, "e": true, "o": false}]})";
    return instrument("", layer("L1", count));
}

TEST_F(StateSound, ALayersNoteCountEndsAtZeroAfterOneKeyPlayedTwiceAndReleasedOnce)
{
    std::unique_ptr<PluginTest::EffectDriver> driver = open(noteCountState());
    ASSERT_NE(driver, nullptr);
    // Key 60 twice and one note-off (a keyboard or a full event list may send no more), every key
    // up from block 10; key 64 alone from block 30; key 67 with it, legato, from block 50.
    for (int b = 0; b < 70; ++b) {
        if (b == 0 || b == 5)
            driver->noteOn(60);
        if (b == 10)
            driver->noteOff(60);
        if (b == 30)
            driver->noteOn(64);
        if (b == 50)
            driver->noteOn(67);
        driver->process(kBlock);
    }
    const auto blocks = [&](int from, int to) {
        return PluginTest::peak(
            driver->left, static_cast<std::size_t>(from) * kBlock, static_cast<std::size_t>(to) * kBlock);
    };
    const float alone = blocks(0, 4);
    ASSERT_GT(alone, 0.01f) << "the first note sounds";
    EXPECT_LT(blocks(7, 10), 0.01f * alone) << "the key played again is a legato note";
    EXPECT_GT(blocks(34, 50), 0.5f * alone) << "the next note alone sounds: the count came back to 0";
    EXPECT_LT(blocks(54, 70), 0.01f * alone) << "a legato note is silent";
}

// ---------------------------------------------------------------------------------------------
// A chorus whose state raises its longest line

// Every setting of the chorus, with "maxDelayTime" raised from 60 ms.
constexpr const char* kRaisedSettings =
    R"({"minDelayTime": 1.0, "maxDelayTime": 200.0, "minLfoSpeed": 0.1, "maxLfoSpeed": 20.0,
        "minCutoff": 1000.0, "maxCutoff": 11000.0, "dryWetDezipperTime": 50.0})";

// The chorus "chorus" on the instrument, wet only, without cross-mix, at the fastest LFO and the
// deepest sweep, and a layer to play through it.
std::string chorusState(bool on, float intensity, const std::string& settings)
{
    const std::string chorus =
        R"({"path": "@Chorus", "uid": "chorus", "bypassed": )" + std::string(on ? "false" : "true") +
        R"(, "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 1.0, )" + std::to_string(intensity) + ", 1.0, 0.5, 0.0]" +
        (settings.empty() ? std::string() : R"(, "pluginSettings": )" + settings) + "}";
    return instrument(chorus, layer("L1"));
}

struct ChorusRow {
    const char* name;
    // The state the host hands over.
    std::string state;
    // The package's script, run when the host sets the cue; "" for none.
    std::string script;
    // The chorus's "Intensity" once the state is read.
    float intensity;
};

void PrintTo(const ChorusRow& row, std::ostream* os)
{
    *os << row.name;
}

// The product's "Unused" parameter: the host's cue (1) and the script's mark (0), which the timed
// host counts.
constexpr VstInt32 kCueParameter = 0;

std::vector<ChorusRow> chorusRows()
{
    const std::string raise = std::string("var c = plugin.getEffect('chorus'); var s = JSON.parse(c.getProgramState());"
                                          " s.pluginSettings = ") +
                              kRaisedSettings +
                              "; s.parameters[6] = 0.75; c.setProgramState(JSON.stringify(s));"
                              " plugin.setParameterAutomated(0, 0);";
    return {
        {"AsAPatch", chorusState(true, 1.0f, kRaisedSettings), "", 1.0f},
        {"AsAPatchAtHalfIntensity", chorusState(true, 0.5f, kRaisedSettings), "", 0.5f},
        // The state holds the chorus at its own settings; the script gives it its raised state.
        {"FromAScript",
         chorusState(true, 0.5f, ""),
         "var acted = false;\n"
         "plugin.wantParametersNotifications = true;\n"
         "plugin.whenParameterChanged = function (index, value) {\n"
         "    if (index != 0 || value < 0.9 || acted) return;\n"
         "    acted = true;\n    " +
             raise + "\n};\n",
         0.75f},
        // The state has no chorus; the package's script adds it to the instrument by its type id
        // and gives it its state.
        {"AddedByAScript",
         instrument("", layer("L1")),
         "var acted = false;\n"
         "plugin.wantParametersNotifications = true;\n"
         "plugin.whenParameterChanged = function (index, value) {\n"
         "    if (index != 0 || value < 0.9 || acted) return;\n"
         "    acted = true;\n"
         "    var c = plugin.addEffect('@Chorus', 'chorus', '');\n"
         "    var s = JSON.parse(c.getProgramState());\n"
         "    s.pluginSettings = " +
             std::string(kRaisedSettings) +
             ";\n"
             "    s.parameters = [1.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.75, 1.0, 0.5, 0.0];\n"
             "    c.setProgramState(JSON.stringify(s));\n"
             "    plugin.setParameterAutomated(0, 0);\n"
             "};\n",
         0.75f},
    };
}

// Short notes, one every quarter of a second on alternate keys, each 10 ms.
void queueShortNotes(PluginTest::EffectDriver& driver, int block)
{
    const int every = static_cast<int>(kRate / 4 / kBlock);
    if (block % every != 0)
        return;
    const std::uint8_t key = block / every % 2 == 0 ? 72 : 79;
    driver.noteOn(key, 100, 0);
    driver.noteOff(key, 480);
}

// About 1.5 s: the depth reaches its top and the LFO (1.34 Hz) a whole cycle.
constexpr int kChorusBlocks = 141;

class ChorusStateSound : public StateSound, public testing::WithParamInterface<ChorusRow> {
protected:
    // The notes rendered with the chorus bypassed: what reaches it.
    static std::vector<std::vector<float>> dryRender()
    {
        std::unique_ptr<PluginTest::EffectDriver> driver = open(chorusState(false, 1.0f, kRaisedSettings));
        if (driver == nullptr)
            return {};
        for (int b = 0; b < kChorusBlocks; ++b) {
            queueShortNotes(*driver, b);
            driver->process(kBlock);
        }
        return {driver->left, driver->right};
    }
};

TEST_P(ChorusStateSound, EchoesWhereTheChorusPutsThemFromTheFirstBlock)
{
    const ChorusRow& row = GetParam();
    const std::vector<std::vector<float>> dry = dryRender();
    ASSERT_EQ(dry.size(), 2u);
    ASSERT_GT(PluginTest::peak(dry[0], 0, dry[0].size()), 0.01f) << "the notes sound";

    if (!row.script.empty()) {
        ASSERT_TRUE(product->pack("States", "StsX", {{"scripts/states.js", row.script}}));
    }
    std::unique_ptr<PluginTest::EffectDriver> driver = open(row.state);
    ASSERT_NE(driver, nullptr);
    if (!row.script.empty()) {
        driver->effect->setParameter(driver->effect, kCueParameter, 1.0f);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (host.marks.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(host.marks.load(), 0) << "the script did not give the chorus its state";
    }
    for (int b = 0; b < kChorusBlocks; ++b) {
        queueShortNotes(*driver, b);
        driver->process(kBlock);
    }
    EXPECT_NE(driver->chunk().find("200."), std::string::npos) << "the raised setting is the chorus's";

    KrvTest::ReferenceChorus::Settings raised;
    raised.maxDelayTime = 200.0f;
    KrvTest::ReferenceChorus reference(kRate, raised, 1.0f, row.intensity, 1.0f);
    std::vector<float> wantL, wantR;
    reference.process(dry[0].data(), dry[1].data(), dry[0].size(), wantL, wantR);
    ASSERT_EQ(driver->left.size(), wantL.size());
    EXPECT_GT(reference.longestTap(), 0.45 * reference.lineLength(row.intensity)) << "the sweep spans the line";
    EXPECT_EQ(reference.outsideTaps(), 0);
    for (std::size_t i = 0; i < wantL.size(); ++i) {
        ASSERT_NEAR(driver->left[i], wantL[i], 1e-5f) << "left, frame " << i;
        ASSERT_NEAR(driver->right[i], wantR[i], 1e-5f) << "right, frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Reads, ChorusStateSound, testing::ValuesIn(chorusRows()),
                         [](const testing::TestParamInfo<ChorusRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A script's module values

// A package's script gives the layer's oscillator a Pan of NaN and a Level of 2, as a script that
// computes them might. The NaN is refused with a RangeError (it was stored: the layer fell silent
// with no message and the state saved 0) and the Level is held to 1 (it was stored and saved as
// 2, and the project reopened quieter): the instrument sounds, the values read back within 0..1,
// and the saved state, opened by a fresh instance, renders the same samples.
TEST_F(StateSound, AScriptsModuleValuesAreHeldAsAStatesAndTheSavedStateSoundsTheSame)
{
    const std::string script = "var acted = false;\n"
                               "plugin.wantParametersNotifications = true;\n"
                               "plugin.whenParameterChanged = function (index, value) {\n"
                               "    if (index != 0 || value < 0.9 || acted) return;\n"
                               "    acted = true;\n"
                               "    var osc = plugin.getOscillator('L1.osc');\n"
                               "    var pan = 'stored';\n"
                               "    try { osc.setParameter(4, NaN); } catch (e) { pan = e.name; }\n"
                               "    osc.setParameter(3, 2);\n"
                               "    osc.stash = [pan, osc.getParameter(3), osc.getParameter(4)].join(' ');\n"
                               "    plugin.setParameterAutomated(0, 0);\n"
                               "};\n";
    ASSERT_TRUE(product->pack("States", "StsX", {{"scripts/states.js", script}}));
    const auto play = [](PluginTest::EffectDriver& driver) {
        for (int b = 0; b < 60; ++b) {
            queueShortNotes(driver, b);
            driver.process(kBlock);
        }
        return std::vector<float>(driver.left);
    };

    std::unique_ptr<PluginTest::EffectDriver> driver = open(instrument("", layer("L1")));
    ASSERT_NE(driver, nullptr);
    driver->effect->setParameter(driver->effect, kCueParameter, 1.0f);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.marks.load() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(host.marks.load(), 0) << "the script did not run";
    const std::vector<float> scripted = play(*driver);
    EXPECT_TRUE(PluginTest::allFinite(scripted));
    EXPECT_GT(PluginTest::peak(scripted, 0, scripted.size()), 0.01f) << "the instrument sounds";
    const std::string saved = driver->chunk();
    driver->close();

    picojson::value state;
    ASSERT_EQ(picojson::parse(state, saved), "");
    const picojson::value& osc = state.get("layers").get(std::size_t{0}).get("oscs").get(std::size_t{0});
    ASSERT_TRUE(osc.get("stash").is<std::string>()) << saved;
    EXPECT_EQ(osc.get("stash").get<std::string>(), "RangeError 1 0.5") << "the NaN refused, the Level held to 1";
    ASSERT_TRUE(osc.get("parameters").is<picojson::array>());
    EXPECT_EQ(osc.get("parameters").get(std::size_t{3}).to_double(-1.0), 1.0);
    EXPECT_EQ(osc.get("parameters").get(std::size_t{4}).to_double(-1.0), 0.5);

    // The project reopened: the same sound, sample for sample.
    driver = open(saved);
    ASSERT_NE(driver, nullptr);
    const std::vector<float> reopened = play(*driver);
    ASSERT_EQ(reopened.size(), scripted.size());
    for (std::size_t i = 0; i < scripted.size(); ++i)
        ASSERT_EQ(reopened[i], scripted[i]) << "frame " << i;
}

} // namespace
