// What docs/content.md tells an author of an orchestral section ("A sampled instrument": a
// controller of the mod wheel, one voice with glide and legato, articulations switched by a host
// parameter, what a package does not hear), tried with the docs' own scripts and states, read from
// the doc and played through the built product library in a package of the test's own ("STRG").
// Each of its samples is a tone of its own frequency, so the output tells which plays, and how
// loud:
// - the mod wheel (controller 1, "CC" 1 / 127) crossfades the two dynamic layers of a sustain,
//   built by the docs' script or read from the docs' state row; the displays the docs quote;
// - the docs' one-voice preset: a legato note glides in 103 ms and the note before it is gone, the
//   key held before comes back at its pitch, a note played after every key is up starts at its own
//   pitch (without the note counter's link it glides);
// - the docs' articulation script: the first note after a project's load plays the articulation
//   the project saved, in every order hosts hand a project over, with the host's saved values set
//   after the state or before it or not at all; the first note after each preset's load plays the
//   preset's own, whatever the host's parameter was; a note sounding at a switch plays on, its
//   release samples of the new articulation; host parameter 0 is "Unused", and a preset without
//   the layer leaves it where it was (0.5 after the Clavinet);
// - no MIDI player type answers a package.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "SampledTones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using PluginTest::joined;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// Every sample: 2 s, so a note sounds whole through what a case plays of it.
constexpr int kFrames = 96000;
// A tenth of a second, whole periods of every tone below (multiples of 10 Hz).
constexpr std::size_t kWindow = 4800;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// ---------------------------------------------------------------------------------------------
// The doc

// The code block of docs/content.md that follows the first line holding `words` ("" when none).
std::string docBlock(const std::string& words)
{
    std::istringstream doc(PluginTest::readText(CONTENT_DOC));
    std::string line;
    while (std::getline(doc, line) && line.find(words) == std::string::npos) {}
    while (std::getline(doc, line) && line.rfind("```", 0) != 0) {}
    std::string block;
    while (std::getline(doc, line) && line != "```")
        block += line + "\n";
    return block;
}

// ---------------------------------------------------------------------------------------------
// The package

// The tone of each multisample; an articulation's release samples play a tone of their own.
struct Tone {
    const char* multisample;
    double hz;
    double releaseHz; // 0: no release samples
};
constexpr Tone kTones[] = {
    {"Sustain pp", 350.0, 0.0},
    {"Sustain ff", 650.0, 0.0},
    {"Sustain", 300.0, 1100.0},
    {"Staccato", 500.0, 1300.0},
    {"Pizzicato", 700.0, 1500.0},
    {"Solo", 300.0, 0.0},
};
constexpr double kArticulationHz[] = {300.0, 500.0, 700.0};
constexpr double kArticulationReleaseHz[] = {1100.0, 1300.0, 1500.0};

void addSample(PluginTest::PackageFiles& files, const std::string& name, double hz)
{
    files.emplace_back("samples/" + name + ".raw", PluginTest::toneBytes(kFrames, hz, 0.5, kRate));
    files.emplace_back("samples/" + name + ".krvs",
                       R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": )" + std::to_string(kFrames) +
                           R"(, "p": ")" + name + R"(.raw"})");
}

std::string region(const std::string& sample, bool release)
{
    return R"({"l": 0, "L": 127, "v": 0, "V": 127, "S": 0, "E": )" + std::to_string(kFrames) +
           (release ? R"(, "g": 1)" : "") + R"(, "p": "<STRG>/)" + sample + R"(.krvs"})";
}

// The instrument of an articulation preset: the layer "Strings" under an envelope that holds while
// the key does and releases in 0.68 s, its sampler playing the multisample; `stash` is the layer's.
std::string articulationPreset(const std::string& multisample, const char* stash)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": ")" + multisample +
           R"(", "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "tags": [], "mods": [],
        "midiPlayers": [], "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "Strings",)" +
           (stash ? std::string(R"( "stash": ")") + stash + "\"," : std::string()) +
           R"( "fxs": {"a": []}, "mainEnv": "Strings.envelope",
        "mods": [{"path": "@ADSR", "uid": "Strings.envelope", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.3]}],
        "oscs": [{"path": "@Sampler", "uid": "Strings.sampler", "multisample": "<STRG>/)" +
           multisample + R"("}]}]})";
}

// The test's own script, after the docs' (its name sorts last): host parameter 1 loads the preset
// of the package named by k / 10, the k-th of `presets`; each load of the sustain says what its
// controller's "CC" shows for the values the docs quote and its own, and what MIDI players of a
// few types a package gets.
const char* const kTestScript = R"(
(function () {
    var presets = ["Fresh.krvp", "Pizzicato.krvp", "Staccato.krvp", "Strings.krvp", "Sustain.krvp"];
    var previousChange = plugin.whenParameterChanged;
    plugin.whenParameterChanged = function (index, value) {
        if (previousChange)
            previousChange.apply(this, arguments);
        if (index != 1)
            return;
        var strg = plugin.getExpansionById("STRG");
        var name = presets[Math.round(value * 10) - 1];
        for (var i = 0; i < strg.numPresets; i++)
            if (strg.getPreset(i) == name)
                strg.loadPreset(i);
    };
    var previousPreset = plugin.whenPresetChanged;
    plugin.whenPresetChanged = function () {
        if (previousPreset)
            previousPreset.apply(this, arguments);
        var wheel = plugin.getModulator("Sustain.wheel");
        if (!wheel)
            return;
        alert("CC shows " + [1 / 127, 0.0078, 1.0, wheel.getParameter(10)].map(function (v) {
            return wheel.getParameterDisplay(10, v);
        }).join(", "));
        alert("MIDI players " + ["Arpeggiator", "@Sampler", "nCC", ""].map(function (type) {
            return String(plugin.addMidiPlayer(type, "STRG.player", "Sustain"));
        }).join(", "));
    };
})();
)";

// The package "Strings" (id "STRG"), and what of the doc it holds; "" when the doc lacks a part.
std::string packageFiles(PluginTest::PackageFiles& files)
{
    for (const Tone& tone : kTones) {
        addSample(files, tone.multisample, tone.hz);
        std::string regions = region(tone.multisample, false);
        if (tone.releaseHz > 0.0) {
            const std::string release = std::string(tone.multisample) + " release";
            addSample(files, release, tone.releaseHz);
            regions += ", " + region(release, true);
        }
        files.emplace_back(std::string("multisamples/") + tone.multisample + ".krvm",
                           std::string(R"({"name": "<STRG>/)") + tone.multisample + R"(", "r": [)" + regions + "]}");
    }
    const std::string sustain = docBlock("`scripts/sustain.js`:");
    const std::string articulations = docBlock("`scripts/articulations.js`:");
    const std::string solo = docBlock("`presets/Solo.krvp`:");
    if (sustain.empty() || articulations.empty() || solo.empty())
        return "docs/content.md lacks a script or preset of \"A sampled instrument\"";
    files.emplace_back("scripts/sustain.js", sustain);
    files.emplace_back("scripts/articulations.js", articulations);
    files.emplace_back("scripts/test.js", kTestScript);
    files.emplace_back("presets/Solo.krvp", solo);
    files.emplace_back("presets/Strings.krvp", R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName":
        "Strings", "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "tags": ["<STRG>"],
        "mods": [], "midiPlayers": [], "fxs": {"a": []}, "layers": []})");
    files.emplace_back("presets/Sustain.krvp", articulationPreset("Sustain", "0"));
    files.emplace_back("presets/Staccato.krvp", articulationPreset("Staccato", "1"));
    files.emplace_back("presets/Pizzicato.krvp", articulationPreset("Pizzicato", "2"));
    files.emplace_back("presets/Fresh.krvp", articulationPreset("Sustain", nullptr));
    return std::string();
}

// ---------------------------------------------------------------------------------------------
// Listening

// The amplitude of the tone in the window of the left channel that starts `after` frames past
// `from`.
double amplitude(const PluginTest::EffectDriver& driver, double hz, std::size_t from, std::size_t after = 0)
{
    return PluginTest::amplitudeAt(driver.left, hz, from + after, from + after + kWindow, kRate);
}

// Which articulation plays in the window (-1 when none stands out: each other below a tenth of it).
int articulationIn(const PluginTest::EffectDriver& driver, std::size_t from, std::size_t after)
{
    double levels[3];
    for (int i = 0; i < 3; ++i)
        levels[i] = amplitude(driver, kArticulationHz[i], from, after);
    for (int i = 0; i < 3; ++i)
        if (levels[i] > 0.01 && levels[(i + 1) % 3] < 0.1 * levels[i] && levels[(i + 2) % 3] < 0.1 * levels[i])
            return i;
    return -1;
}

// A note of key 60: the articulation its first tenths of a second play.
int noteAt60(PluginTest::EffectDriver& driver)
{
    const std::size_t from = driver.left.size();
    driver.noteOn(60, 100);
    driver.render(3 * kWindow);
    driver.noteOff(60);
    driver.render(10 * kWindow);
    return articulationIn(driver, from, kWindow);
}

float hostValue(const PluginTest::EffectDriver& driver, VstInt32 index)
{
    return driver.effect->getParameter(driver.effect, index);
}

// The articulation the host's parameter 0 chooses: its third.
int thirdOf(float value)
{
    return std::min(2, static_cast<int>(std::floor(value * 3.0f)));
}

class OrchestralAuthor : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("orchestral-author");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
        PluginTest::PackageFiles files;
        docFault = packageFiles(files);
        if (product->loaded() && docFault.empty())
            packed = product->pack("Strings", "STRG", files);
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
        ASSERT_EQ(docFault, "");
        ASSERT_TRUE(packed);
        // A bounce: the block after a host's change waits for the script's answer.
        host.processLevel = kVstProcessLevelOffline;
        errors->newLines();
    }
    void TearDown() override
    {
        host.processLevel = kVstProcessLevelRealtime;
        const std::vector<std::string> lines = errors->newLines();
        EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    }

    static std::unique_ptr<PluginTest::EffectDriver> open(const std::string& state)
    {
        return product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state);
    }
    // The package's preset of that file name loaded as the user loads one, by the test's script.
    static void loadPreset(PluginTest::EffectDriver& driver, const std::string& name)
    {
        const std::vector<std::string> presets = {
            "Fresh.krvp", "Pizzicato.krvp", "Staccato.krvp", "Strings.krvp", "Sustain.krvp"};
        for (std::size_t k = 0; k < presets.size(); ++k)
            if (presets[k] == name)
                driver.effect->setParameter(driver.effect, 1, static_cast<float>(k + 1) / 10.0f);
        driver.process(kBlock);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    static inline std::string docFault;
    static inline bool packed = false;
};

// ---------------------------------------------------------------------------------------------
// The mod wheel

// The sustain's layer, its two samplers and envelope, with the controller's row given.
std::string sustainState(const std::string& wheelRow)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Sustain",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "tags": [], "mods": [],
        "midiPlayers": [], "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "Sustain", "fxs": {"a": []},
        "mainEnv": "Sustain.envelope",
        "oscs": [{"path": "@Sampler", "uid": "Sustain.soft", "multisample": "<STRG>/Sustain pp"},
                 {"path": "@Sampler", "uid": "Sustain.loud", "multisample": "<STRG>/Sustain ff"}],
        "mods": [{"path": "@ADSR", "uid": "Sustain.envelope", "processingLevel": 0}, )" +
           wheelRow + "]}]}";
}

struct WheelRow {
    const char* name;
    std::string state;
};

void PrintTo(const WheelRow& row, std::ostream* os)
{
    *os << row.name;
}

class ModWheel : public OrchestralAuthor, public testing::WithParamInterface<WheelRow> {};

// A note held while the wheel moves: before the wheel's first message and with the wheel down the
// soft layer plays alone, half-way each at half its level, up the loud one alone; controller 127
// (the controller's default) moves nothing, the wheel on another channel does.
TEST_P(ModWheel, TheWheelCrossfadesTheTwoDynamicLayers)
{
    const WheelRow& row = GetParam();
    ASSERT_FALSE(row.state.empty()) << "docs/content.md lacks the controller's state row";
    auto driver = open(row.state);
    ASSERT_NE(driver, nullptr);
    driver->noteOn(60, 100);
    driver->render(2 * kWindow);
    // The soft layer's level before the wheel's first message.
    const double full = amplitude(*driver, 350.0, kWindow);
    ASSERT_GT(full, 0.01) << "the soft layer plays";
    EXPECT_LT(amplitude(*driver, 650.0, kWindow) / full, 0.01) << "the loud layer, before the wheel's first message";
    // After each message: the soft and the loud layer's levels, as fractions of the soft one's
    // before the wheel moved.
    const auto after = [&](int channel, std::uint8_t controller, std::uint8_t value) {
        const std::size_t from = driver->left.size();
        driver->midi(0, static_cast<std::uint8_t>(0xB0 | channel), controller, value);
        driver->render(2 * kWindow);
        return std::vector<double>{amplitude(*driver, 350.0, from, kBlock * 2) / full,
                                   amplitude(*driver, 650.0, from, kBlock * 2) / full};
    };
    const std::vector<double> down = after(0, 1, 0);
    EXPECT_NEAR(down[0], 1.0, 0.02) << "the wheel down";
    EXPECT_LT(down[1], 0.01) << "the wheel down";
    const std::vector<double> half = after(0, 1, 64);
    EXPECT_NEAR(half[0], 63.0 / 127.0, 0.02) << "half-way";
    EXPECT_NEAR(half[1], 64.0 / 127.0, 0.02) << "half-way";
    const std::vector<double> up = after(0, 1, 127);
    EXPECT_LT(up[0], 0.01) << "the wheel up";
    EXPECT_NEAR(up[1], 1.0, 0.02) << "the wheel up";
    const std::vector<double> other = after(0, 127, 0);
    EXPECT_LT(other[0], 0.01) << "controller 127";
    EXPECT_NEAR(other[1], 1.0, 0.02) << "controller 127";
    const std::vector<double> channel = after(3, 1, 0);
    EXPECT_NEAR(channel[0], 1.0, 0.02) << "the wheel on channel 4";
    EXPECT_LT(channel[1], 0.01) << "the wheel on channel 4";
    driver->noteOff(60);
    driver->render(kWindow);
    const std::vector<std::string> lines = errors->newLines();
    if (std::string(row.name) != "Script")
        return;
    for (const char* said : {"Plinkette 2: CC shows 1 - Mod Wheel, 000, 127, 1 - Mod Wheel",
                             "Plinkette 2: MIDI players null, null, null, null"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << said << "\n" << joined(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    OrchestralAuthor, ModWheel,
    testing::Values(WheelRow{"Script", R"({"internalPresetPath": "<STRG>/Strings.krvp"})"},
                    WheelRow{"StateRow",
                             docBlock("In a state (a preset that holds the layer), the controller is").empty()
                                 ? std::string()
                                 : sustainState(docBlock("In a state (a preset that holds the layer), the "
                                                         "controller is"))}),
    [](const testing::TestParamInfo<WheelRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// One voice, glide and legato

// The fundamental of the window of 1024 frames that starts `after` frames past `from`.
double pitch(const PluginTest::EffectDriver& driver, std::size_t from, std::size_t after)
{
    return PluginTest::estimateFrequency(driver.left, from + after, 1024, kRate, 150.0, 1500.0);
}

constexpr std::size_t ms(int milliseconds)
{
    return static_cast<std::size_t>(milliseconds) * 48;
}

struct SoloRow {
    const char* name;
    std::string state;
    // Whether a note played after every key is up glides from the last one.
    bool detachedGlides;
};

void PrintTo(const SoloRow& row, std::ostream* os)
{
    *os << row.name;
}

class OneVoice : public OrchestralAuthor, public testing::WithParamInterface<SoloRow> {};

// The docs' preset (key 60 plays 300 Hz, 72 600 Hz, 67 449.5 Hz): the first note starts at its
// pitch; a key pressed while it is held glides there from it in 103 ms, and the first note is gone
// within 128 frames; let go, the held key's note comes back at its own pitch; a key pressed once
// every key is up starts at its own pitch, and glides from the last note when the preset's note
// counter is not linked.
TEST_P(OneVoice, ALegatoNoteGlidesAndTheNoteBeforeItIsGone)
{
    const SoloRow& row = GetParam();
    ASSERT_FALSE(row.state.empty()) << "docs/content.md lacks the preset";
    auto driver = open(row.state);
    ASSERT_NE(driver, nullptr);
    driver->noteOn(60, 100);
    driver->render(ms(300));
    EXPECT_NEAR(pitch(*driver, 0, ms(20)), 300.0, 2.0) << "the first note does not glide";

    std::size_t from = driver->left.size();
    driver->noteOn(72, 100);
    driver->render(ms(300));
    const double early = pitch(*driver, from, ms(10));
    EXPECT_GT(early, 305.0) << "the legato note glides from the first one";
    EXPECT_LT(early, 400.0) << "the legato note glides from the first one";
    EXPECT_LT(pitch(*driver, from, ms(60)), 590.0) << "still gliding";
    EXPECT_NEAR(pitch(*driver, from, ms(120)), 600.0, 2.0) << "there in 103 ms";
    EXPECT_LT(amplitude(*driver, 300.0, from, ms(150)), 0.001) << "one voice: the first note is gone";

    from = driver->left.size();
    driver->noteOff(72);
    driver->render(ms(300));
    EXPECT_NEAR(pitch(*driver, from, ms(20)), 300.0, 2.0) << "the held key's note comes back at its pitch";
    EXPECT_LT(amplitude(*driver, 600.0, from, ms(50)), 0.001) << "the legato note is gone";

    driver->noteOff(60);
    driver->render(ms(1500));
    from = driver->left.size();
    driver->noteOn(67, 100);
    driver->render(ms(300));
    if (row.detachedGlides)
        EXPECT_GT(pitch(*driver, from, ms(10)), 500.0) << "glides from the last note started, 72";
    else
        EXPECT_NEAR(pitch(*driver, from, ms(10)), 449.5, 2.0) << "a note after every key is up does not glide";
    EXPECT_NEAR(pitch(*driver, from, ms(200)), 449.5, 2.0);
}

// The docs' preset without its note counter.
std::string withoutTheCounter(std::string preset)
{
    const std::size_t counter = preset.find(R"(,
             {"path": "nCnt")");
    const std::size_t end = preset.find("}]}]", counter);
    if (counter == std::string::npos || end == std::string::npos)
        return std::string();
    return preset.erase(counter, end + 3 - counter);
}

INSTANTIATE_TEST_SUITE_P(
    OrchestralAuthor, OneVoice,
    testing::Values(SoloRow{"AsTheDocsGiveIt", docBlock("`presets/Solo.krvp`:"), false},
                    SoloRow{"WithoutItsNoteCounter", withoutTheCounter(docBlock("`presets/Solo.krvp`:")), true}),
    [](const testing::TestParamInfo<SoloRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Articulations

// A project saved with the pizzicato (the host set its parameter 0 to 0.9 over the sustain's
// preset), handed to a new instance in every order hosts use, with the values the host saved set
// after the state, before it or not at all: its first note plays the pizzicato, and the host's
// parameter is in the pizzicato's third. The host lists the parameter as "Unused", and may automate
// it.
TEST_F(OrchestralAuthor, AProjectsFirstNotePlaysTheArticulationItSaved)
{
    auto saving = open(articulationPreset("Sustain", "0"));
    ASSERT_NE(saving, nullptr);
    char name[64] = {};
    saving->dispatch(effGetParamName, 0, 0, name);
    EXPECT_STREQ(name, "Unused");
    EXPECT_EQ(saving->dispatch(effCanBeAutomated, 0), 1) << "the host automates it";
    ASSERT_EQ(noteAt60(*saving), 0);
    saving->effect->setParameter(saving->effect, 0, 0.9f);
    saving->process(kBlock);
    ASSERT_EQ(noteAt60(*saving), 2) << "the switch";
    const std::string project = saving->chunk();
    std::vector<float> values;
    for (VstInt32 i = 0; i < saving->effect->numParams; ++i)
        values.push_back(hostValue(*saving, i));
    saving->close();

    enum class Values { after, before, none };
    const struct {
        PluginTest::HostOrder order;
        Values values;
    } rows[] = {
        {PluginTest::HostOrder::chunkThenResume, Values::after},
        {PluginTest::HostOrder::resumeThenChunk, Values::after},
        {PluginTest::HostOrder::resumeIdlesThenChunk, Values::after},
        {PluginTest::HostOrder::chunkThenResume, Values::before},
        {PluginTest::HostOrder::chunkThenResume, Values::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(PluginTest::describe(row.order)) +
                     (row.values == Values::after    ? ", the host's values after it"
                      : row.values == Values::before ? ", the host's values before it"
                                                     : ", no values"));
        AEffect* effect = product->makeEffect(&PluginTest::TimedHost::callback);
        ASSERT_NE(effect, nullptr);
        auto driver = std::make_unique<PluginTest::EffectDriver>(effect);
        const auto setValues = [&] {
            for (VstInt32 i = 0; i < effect->numParams; ++i)
                effect->setParameter(effect, i, values[static_cast<std::size_t>(i)]);
        };
        if (row.values == Values::before) {
            driver->dispatch(effOpen);
            driver->dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
            driver->dispatch(effSetBlockSize, 0, kBlock);
            setValues();
            driver->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(project.size()), const_cast<char*>(project.data()));
            driver->dispatch(effMainsChanged, 0, 1);
        } else {
            driver->start(kRate, kBlock, project, row.order);
            if (row.values == Values::after)
                setValues();
        }
        EXPECT_EQ(noteAt60(*driver), 2) << "the first note";
        EXPECT_EQ(thirdOf(hostValue(*driver, 0)), 2) << hostValue(*driver, 0);
        driver->close();
    }
}

// After the product's Clavinet the host's parameter 0 is 0.5, and a preset of the package without
// the layer leaves it there. Each preset's first note plays the articulation the preset saved,
// whatever the parameter was, and the parameter is set to it; one that saved none plays the
// sustain.
TEST_F(OrchestralAuthor, APresetsFirstNotePlaysTheArticulationItSaved)
{
    auto driver = open(std::string());
    ASSERT_NE(driver, nullptr);
    driver->process(kBlock);
    EXPECT_EQ(hostValue(*driver, 0), 0.5f) << "after the Clavinet";
    loadPreset(*driver, "Strings.krvp");
    EXPECT_EQ(hostValue(*driver, 0), 0.5f) << "a preset without the layer";
    const struct {
        const char* preset;
        float before; // the host's value of parameter 0 set before the load (-1: none)
        int plays;
    } rows[] = {
        {"Pizzicato.krvp", -1.0f, 2},
        {"Staccato.krvp", 0.9f, 1},
        {"Sustain.krvp", 0.5f, 0},
        {"Pizzicato.krvp", 0.1f, 2},
        {"Fresh.krvp", 0.9f, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.preset) + ", the host's value before it " + std::to_string(row.before));
        if (row.before >= 0.0f) {
            driver->effect->setParameter(driver->effect, 0, row.before);
            driver->process(kBlock);
        }
        loadPreset(*driver, row.preset);
        EXPECT_EQ(noteAt60(*driver), row.plays) << "the first note";
        EXPECT_EQ(thirdOf(hostValue(*driver, 0)), row.plays) << hostValue(*driver, 0);
    }
}

// A note sounding while the host switches the articulation plays on with the one it started with;
// its release samples, at its note-off, are the new one's; the next note plays the new one.
TEST_F(OrchestralAuthor, ANoteSoundingAtASwitchPlaysOnAndReleasesWithTheNewArticulation)
{
    auto driver = open(articulationPreset("Sustain", "0"));
    ASSERT_NE(driver, nullptr);
    driver->noteOn(60, 100);
    driver->render(2 * kWindow);
    std::size_t from = driver->left.size();
    driver->effect->setParameter(driver->effect, 0, 0.9f);
    driver->render(4 * kWindow);
    EXPECT_EQ(articulationIn(*driver, from, kBlock), 0) << "the note plays on";
    EXPECT_EQ(articulationIn(*driver, from, 3 * kWindow), 0) << "the note plays on";
    from = driver->left.size();
    driver->noteOff(60);
    driver->render(3 * kWindow);
    const double sustain = amplitude(*driver, kArticulationReleaseHz[0], from, kBlock);
    const double pizzicato = amplitude(*driver, kArticulationReleaseHz[2], from, kBlock);
    EXPECT_GT(pizzicato, 0.01) << "the new articulation's release samples";
    EXPECT_LT(sustain, 0.1 * pizzicato) << "the old articulation's release samples";
    driver->render(10 * kWindow);
    EXPECT_EQ(noteAt60(*driver), 2) << "the next note";
}

} // namespace
