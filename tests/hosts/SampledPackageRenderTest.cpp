// Sampled packages through the render host, as an author renders them: the render host, the
// product library and the streaming worker on one processor (the test's affinity, which the host
// inherits), and a package packed by the test into the data folder.
// - One key repeated 120 times at 30 notes a second over two round robins with a release sample,
//   on samples longer than the preloaded head and shorter: two renders are the same sample for
//   sample, and every note's attack and release sounds. (Alone: the worker's pace is the machine's.)
// - A package whose script switches its multisample in answer to a host parameter, the parameter
//   given with "--param": three renders are the same, and the first note plays the multisample
//   the parameter chose.
// Skipped while the build has no product library.
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace MinihostTest;

namespace {

constexpr int kRate = 48000;
constexpr int kKey = 60;
constexpr int kNotes = 120;
constexpr double kNoteEvery = 1.0 / 30.0;
// Bursts at the start of each sample, then silence: a note's window holds its own burst alone.
constexpr int kOnBurst = 600;
constexpr int kOffBurst = 400;

// 16-bit mono frames: a burst of a tone at the amplitude given, then silence (or a constant
// level all along).
std::string pcm16(int frames, int burstFrames, double hz, double amplitude)
{
    std::string bytes;
    for (int i = 0; i < frames; ++i) {
        const double v = hz == 0.0         ? amplitude
                         : i < burstFrames ? amplitude * std::sin(6.283185307179586 * hz * i / kRate)
                                           : 0.0;
        const auto s = static_cast<int16_t>(std::lround(32767.0 * v));
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xff));
        bytes.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
    }
    return bytes;
}

// While it lives, this process and the processes it starts run on one processor.
class OneProcessor {
public:
    OneProcessor()
    {
        sched_getaffinity(0, sizeof all_, &all_);
        cpu_set_t one;
        CPU_ZERO(&one);
        const int cpu = sched_getcpu();
        CPU_SET(cpu >= 0 ? cpu : 0, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof all_, &all_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t all_{};
    bool pinned_ = false;
};

class SampledPackageRender : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(PRODUCT_LIBRARY_SO))
            GTEST_SKIP() << "no product library at " << PRODUCT_LIBRARY_SO;
    }

    void addSample(const std::string& folder, const std::string& name, int frames, int burstFrames, double hz,
                   double amplitude)
    {
        writeText(folder + "/samples/" + name + ".raw", pcm16(frames, burstFrames, hz, amplitude));
        writeText(folder + "/samples/" + name + ".krvs",
                  std::string(R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": )") + std::to_string(frames) +
                      R"(, "p": ")" + name + R"(.raw"})");
    }

    // The package folder of that id, with its description, packed into the data folder once
    // `fill` has written its files.
    template <class Fill>
    void pack(const std::string& id, Fill&& fill)
    {
        const std::string folder = dir.file(id);
        std::filesystem::create_directories(folder + "/samples");
        std::filesystem::create_directories(folder + "/multisamples");
        std::filesystem::create_directories(folder + "/scripts");
        writeText(folder + "/contentDescription.json",
                  std::string(R"({"name": ")") + id + R"(", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": ")" +
                      id + R"("})");
        fill(folder);
        const std::string dataFolder = data.path() + "/Wrenfield/Plinkette 2";
        std::filesystem::create_directories(dataFolder);
        std::string output;
        std::string command = "'";
        command += KRVZPACK_EXE;
        command += "' '" + folder + "' '" + dataFolder + "/" + id + ".krvz' 2>&1";
        ASSERT_EQ(KrvTest::runCommand(command, output), 0) << output;
    }

    // A state of one layer whose sampler plays the multisample under an envelope that holds while
    // the key does and closes in 26 ms.
    void writeState(const std::string& name, const std::string& multisample)
    {
        writeText(dir.file(name + ".state"),
                  R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Sampled",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
    "pluginSettings": {"polyphony": 64}, "fxs": {"a": []}, "mainEnv": "L.env",
    "mods": [{"path": "@ADSR", "uid": "L.env", "processingLevel": 0,
              "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.1]}],
    "oscs": [{"path": "@Sampler", "uid": "L.smp", "multisample": ")" +
                      multisample + R"(",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})");
    }

    // The note list rendered with the state, and the options given.
    WavData render(const std::string& name, const std::string& notes, const std::string& state, double length,
                   const std::vector<std::string>& options = {})
    {
        writeText(dir.file(name + ".txt"), notes);
        std::vector<std::string> args = {"render",
                                         PRODUCT_LIBRARY_SO,
                                         dir.file(name + ".wav"),
                                         "--notes",
                                         dir.file(name + ".txt"),
                                         "--rate",
                                         std::to_string(kRate),
                                         "--length",
                                         std::to_string(length),
                                         "--load-state",
                                         dir.file(state + ".state")};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = runMinihost(args, {"KRV_DATA_ROOT=" + data.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        lastErrors = run.err;
        return readWav(dir.file(name + ".wav"));
    }

    KrvTest::TempDir dir{"minihost-sampled-package"};
    KrvTest::TempDir data{"minihost-sampled-package-data"};
    std::string lastErrors;
};

// The root mean square of the left channel over frames [begin, end).
double rms(const WavData& wav, int64_t begin, int64_t end)
{
    double sum = 0.0;
    for (int64_t f = begin; f < end; ++f)
        sum += static_cast<double>(wav.at(f, 0)) * wav.at(f, 0);
    return std::sqrt(sum / static_cast<double>(end - begin));
}

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

TEST_F(SampledPackageRender, ARepeatedNoteWithReleaseSamplesRendersWholeAndTheSameEveryTime)
{
    pack("RepH", [this](const std::string& folder) {
        for (const bool streamed : {true, false}) {
            const std::string length = streamed ? "long" : "short";
            const int onFrames = streamed ? 96000 : 3000;
            const int offFrames = streamed ? 48000 : 2000;
            addSample(folder, length + "On1", onFrames, kOnBurst, 300.0, 0.5);
            addSample(folder, length + "On2", onFrames, kOnBurst, 350.0, 0.5);
            addSample(folder, length + "Off", offFrames, kOffBurst, 500.0, 0.3);
            const auto region = [&](const std::string& name, int frames, const std::string& extra) {
                return std::string(R"({"l": 60, "L": 60, "v": 0, "V": 127, "S": 0, "E": )") + std::to_string(frames) +
                       R"(, "p": "<RepH>/)" + name + R"(.krvs")" + extra + "}";
            };
            const std::string on = region(length + "On1", onFrames, R"(, "rr": "A")") + ", " +
                                   region(length + "On2", onFrames, R"(, "rr": "A")");
            writeText(folder + "/multisamples/" + length + ".krvm",
                      std::string(R"({"name": "<RepH>/)") + length + R"(", "roundRobins": {"A": 1}, "r": [)" + on +
                          "]}");
            writeText(folder + "/multisamples/" + length + "Release.krvm",
                      std::string(R"({"name": "<RepH>/)") + length + R"(Release", "roundRobins": {"A": 1}, "r": [)" +
                          on + ", " + region(length + "Off", offFrames, R"(, "g": 1)") + "]}");
        }
    });
    std::string notes;
    for (int n = 0; n < kNotes; ++n)
        notes += std::to_string(n * kNoteEvery) + " 60 100 " + std::to_string(kNoteEvery / 2) + "\n";
    const double seconds = kNotes * kNoteEvery + 1.0;
    OneProcessor oneProcessor;
    ASSERT_TRUE(oneProcessor.pinned());
    for (const char* multisample : {"longRelease", "long", "shortRelease", "short"}) {
        SCOPED_TRACE(multisample);
        const bool release = std::string(multisample).find("Release") != std::string::npos;
        writeState(multisample, std::string("<RepH>/") + multisample);
        const WavData first = render(std::string(multisample) + "1", notes, multisample, seconds, {"--tail", "0"});
        const WavData second = render(std::string(multisample) + "2", notes, multisample, seconds, {"--tail", "0"});
        ASSERT_EQ(first.channels, 2);
        ASSERT_EQ(second.frames, first.frames);
        EXPECT_TRUE(second.samples == first.samples) << "two renders differ";
        std::vector<double> attacks;
        std::vector<double> releases;
        for (int n = 0; n < kNotes; ++n) {
            const auto on = static_cast<int64_t>(std::llround(n * kNoteEvery * kRate));
            const auto off = static_cast<int64_t>(std::llround((n + 0.5) * kNoteEvery * kRate));
            attacks.push_back(rms(first, on + 16, on + kOnBurst - 16));
            releases.push_back(rms(first, off + 16, off + kOffBurst - 16));
        }
        const double attack = median(attacks);
        const double released = median(releases);
        ASSERT_GT(attack, 0.05) << "the notes play";
        int silentAttacks = 0;
        int silentReleases = 0;
        for (int n = 0; n < kNotes; ++n) {
            silentAttacks += attacks[static_cast<std::size_t>(n)] < attack / 2 ? 1 : 0;
            silentReleases += release && releases[static_cast<std::size_t>(n)] < released / 2 ? 1 : 0;
        }
        EXPECT_EQ(silentAttacks, 0);
        EXPECT_EQ(silentReleases, 0);
        EXPECT_EQ(lastErrors.find("did not play"), std::string::npos) << lastErrors;
        // The pools' reports, if any take found one empty.
        std::printf("%s: %s",
                    multisample,
                    lastErrors.find("*** Sampler:") == std::string::npos ? "no take found a pool empty\n"
                                                                         : lastErrors.c_str());
    }
}

TEST_F(SampledPackageRender, AScriptsAnswerToTheParameterGivenPlaysFromTheFirstBlock)
{
    pack("ArtH", [this](const std::string& folder) {
        for (const auto& [name, value] : {std::pair<std::string, double>{"A", 0.25}, {"B", -0.25}}) {
            addSample(folder, name, 24000, 0, 0.0, value);
            writeText(folder + "/multisamples/" + name + ".krvm",
                      std::string(R"({"name": "<ArtH>/)") + name +
                          R"(", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "S": 0, "E": 24000, "p": "<ArtH>/)" + name +
                          R"(.krvs"}]})");
        }
        writeText(folder + "/scripts/articulation.js", R"(
(function () {
    plugin.wantParametersNotifications = true;
    var previous = plugin.whenParameterChanged;
    plugin.whenParameterChanged = function (index, value) {
        if (previous)
            previous.apply(this, arguments);
        var sampler = plugin.getOscillator("L.smp");
        if (index == 0 && sampler)
            sampler.multisample = value > 0.5 ? "<ArtH>/B" : "<ArtH>/A";
        sleep(40);
    };
})();
)");
    });
    writeState("articulations", "<ArtH>/A");
    const std::string notes = "0 60 100 0.1\n0.2 60 100 0.1\n";
    const WavData first = render("param1", notes, "articulations", 0.4, {"--param", "0=1"});
    ASSERT_EQ(first.channels, 2);
    double sum = 0.0;
    for (int64_t f = 16; f < 256; ++f)
        sum += first.at(f, 0);
    EXPECT_LT(sum / 240.0, -0.01) << "the first note plays the articulation the parameter chose (B)";
    for (int run = 2; run <= 3; ++run) {
        const WavData again =
            render(std::string("param") + std::to_string(run), notes, "articulations", 0.4, {"--param", "0=1"});
        EXPECT_TRUE(again.samples == first.samples) << "render " << run << " differs";
    }
}

} // namespace
