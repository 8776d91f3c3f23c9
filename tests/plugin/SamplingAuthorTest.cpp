// What docs/content.md tells an author of sampled instruments, tried through the built product
// library with a package of the test's own: velocity changes a note's level only through a note
// velocity modulator ("nVel") linked to the sampler's Level; the sustain pedal holds the notes and
// plays their release samples at pedal-up; a script's multisample name that does not load is said
// once, naming it; a sample that cannot be opened is said on standard error once per sample and
// load, not at each of the regions' publications.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "SampledTones.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
constexpr int kSampleFrames = 24000;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

std::string tone(int frames, double hz, double amplitude)
{
    return PluginTest::toneBytes(frames, hz, amplitude, kRate);
}

std::string description(const std::string& raw, int frames)
{
    return R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": )" + std::to_string(frames) + R"(, "p": ")" + raw +
           R"("})";
}

// The package "SmpA": a tone and a release sample, the multisample "Piano" of both, and
// "Broken", whose three regions name two samples the package does not hold. Its script switches
// the sampler to a multisample no package holds at each cue of the host (parameter 0 set to 1).
PluginTest::PackageFiles packageFiles()
{
    return {
        {"samples/tone.raw", tone(kSampleFrames, 300.0, 0.5)},
        {"samples/tone.krvs", description("tone.raw", kSampleFrames)},
        {"samples/release.raw", tone(kSampleFrames, 700.0, 0.5)},
        {"samples/release.krvs", description("release.raw", kSampleFrames)},
        {"multisamples/Piano.krvm", R"({"name": "<SmpA>/Piano", "r": [
            {"l": 0, "L": 127, "v": 0, "V": 127, "S": 0, "E": 24000, "p": "<SmpA>/tone.krvs"},
            {"l": 0, "L": 127, "v": 0, "V": 127, "S": 0, "E": 24000, "g": 1, "p": "<SmpA>/release.krvs"}]})"},
        {"multisamples/Broken.krvm", R"({"name": "<SmpA>/Broken", "r": [
            {"l": 0, "L": 59, "v": 0, "V": 127, "p": "<SmpA>/gone.krvs"},
            {"l": 60, "L": 127, "v": 0, "V": 63, "p": "<SmpA>/gone.krvs"},
            {"l": 60, "L": 127, "v": 64, "V": 127, "p": "<SmpA>/lost.krvs"}]})"},
        {"scripts/switch.js", R"(
(function () {
    plugin.wantParametersNotifications = true;
    var previous = plugin.whenParameterChanged;
    plugin.whenParameterChanged = function (index, value) {
        if (previous)
            previous.apply(this, arguments);
        var sampler = plugin.getOscillator("L.smp");
        if (index == 0 && value > 0.5 && sampler)
            sampler.multisample = "<SmpA>/Nope";
    };
})();
)"},
    };
}

// A layer whose sampler plays the multisample under an envelope that holds while the key (or the
// pedal) does; with `velocity`, an "nVel" modulator linked to the sampler's Level (3).
std::string state(const std::string& multisample, bool velocity)
{
    const std::string link = velocity ? R"(, {"path": "nVel", "uid": "L.vel", "processingLevel": 0,
        "links": [{"uid": "L.smp", "p": 3, "s": 0, "k": 1.0, "m": 0.0, "M": 1.0, "t": 0, "e": true}]})"
                                      : "";
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Author",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
        "fxs": {"a": []}, "mainEnv": "L.env",
        "mods": [{"path": "@ADSR", "uid": "L.env", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.0]})" +
           link + R"(],
        "oscs": [{"path": "@Sampler", "uid": "L.smp", "multisample": ")" +
           multisample + R"(",
                  "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})";
}

// The peak of frames [begin, end) of the left channel.
float peakOf(const PluginTest::EffectDriver& driver, std::size_t begin, std::size_t end)
{
    return PluginTest::peak(driver.left, begin, end);
}

class SamplingAuthor : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("sampling-author");
        if (product->loaded())
            packed = product->pack("Author", "SmpA", packageFiles());
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        ASSERT_TRUE(packed);
        host.processLevel = kVstProcessLevelOffline;
    }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    static std::unique_ptr<PluginTest::EffectDriver> open(const std::string& state)
    {
        return product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline bool packed = false;
};

// A soft and a hard note play at one level without the link; with it the soft one is quieter, in
// proportion to its velocity.
TEST_F(SamplingAuthor, VelocityChangesTheLevelOnlyThroughALinkedVelocityModulator)
{
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        std::unique_ptr<PluginTest::EffectDriver> driver = open(state("<SmpA>/Piano", linked));
        ASSERT_NE(driver, nullptr);
        std::vector<float> peaks;
        for (const std::uint8_t velocity : {40, 120}) {
            const std::size_t from = driver->left.size();
            driver->noteOn(60, velocity);
            driver->render(kBlock * 8);
            driver->noteOff(60);
            driver->render(kBlock * 8);
            peaks.push_back(peakOf(*driver, from, from + kBlock * 8));
        }
        ASSERT_GT(peaks[1], 0.01f) << "the note plays";
        if (linked)
            EXPECT_NEAR(peaks[0] / peaks[1], 40.0f / 120.0f, 0.05f);
        else
            EXPECT_NEAR(peaks[0] / peaks[1], 1.0f, 0.01f);
    }
}

// The amplitude of the frequency in frames [begin, end) of the left channel.
double amplitudeAt(const PluginTest::EffectDriver& driver, double hz, std::size_t begin, std::size_t end)
{
    return PluginTest::amplitudeAt(driver.left, hz, begin, end, kRate);
}

// With the pedal down a note-off neither ends the note nor plays its release sample; at pedal-up
// the note ends and its release sample plays, within the envelope's release (a release sample
// sounds as long as its voice's envelope lets it: here 0.68 s).
TEST_F(SamplingAuthor, ThePedalHoldsTheNoteAndPlaysItsReleaseSampleAtPedalUp)
{
    std::string text = state("<SmpA>/Piano", false);
    const std::string shortRelease = "1.0, 0.0]}";
    text.replace(text.find(shortRelease), shortRelease.size(), "1.0, 0.3]}");
    std::unique_ptr<PluginTest::EffectDriver> driver = open(text);
    ASSERT_NE(driver, nullptr);
    driver->midi(0, 0xB0, 64, 127);
    driver->noteOn(60, 100);
    driver->render(kBlock * 4);
    driver->noteOff(60);
    driver->render(kBlock * 8);
    const std::size_t held = driver->left.size();
    driver->render(kBlock * 8);
    driver->midi(0, 0xB0, 64, 0);
    const std::size_t up = driver->left.size();
    driver->render(kBlock * 8);
    // The tone at 300 Hz, the release sample at 700 Hz.
    EXPECT_GT(amplitudeAt(*driver, 300.0, held, up), 0.01) << "the note is held";
    EXPECT_LT(amplitudeAt(*driver, 700.0, held, up), 0.001) << "no release sample before pedal-up";
    EXPECT_GT(amplitudeAt(*driver, 700.0, up, up + kBlock * 8), 0.01) << "the release sample plays at pedal-up";
}

// The script's name that does not load is said once however often it is set; the samples that
// cannot be opened are said once each for the load of the state, in every instance that loads it.
TEST_F(SamplingAuthor, WhatDoesNotPlayIsSaidOnce)
{
    PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
    for (int instance = 0; instance < 2; ++instance) {
        SCOPED_TRACE("instance " + std::to_string(instance));
        std::unique_ptr<PluginTest::EffectDriver> driver = open(state("<SmpA>/Broken", false));
        ASSERT_NE(driver, nullptr);
        for (int cue = 0; cue < 3; ++cue) {
            driver->effect->setParameter(driver->effect, 0, 1.0f);
            driver->render(kBlock * 2);
            driver->effect->setParameter(driver->effect, 0, 0.0f);
            driver->render(kBlock * 2);
        }
        driver.reset();
        const std::vector<std::string> lines = errors.newLines();
        int nope = 0;
        int gone = 0;
        int lost = 0;
        for (const std::string& line : lines) {
            nope += line.find("The multisample <SmpA>/Nope is missing") != std::string::npos ? 1 : 0;
            gone += line.find("can't open sample file: <SmpA>/gone.krvs") != std::string::npos ? 1 : 0;
            lost += line.find("can't open sample file: <SmpA>/lost.krvs") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(nope, 1) << PluginTest::joined(lines);
        EXPECT_EQ(gone, 1) << PluginTest::joined(lines);
        EXPECT_EQ(lost, 1) << PluginTest::joined(lines);
    }
}

} // namespace
