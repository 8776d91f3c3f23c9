// Sampled content end to end: the product library in the render host (which renders offline, as
// fast as it can) with an expansion the test packs into the data folder: a looped sample, one
// played reversed and a long plain one, mapped by a state that puts them in a layer's sampler.
// A chord and single notes render with no silent run inside any note, every note sounds within
// 64 frames of its note-on, and two renders are the same sample for sample. Skipped while the build
// has no product library.
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace MinihostTest;

namespace {

constexpr int kExpansionRate = 48000;

struct Note {
    double start;
    int key;
    double duration;
};

// A chord over every region, and a note of each region alone (each in a render of its own, since
// the layer has no envelope: a note sounds as long as its data).
const std::vector<Note> kChord = {{0.5, 40, 3.0}, {0.5, 52, 3.0}, {0.5, 60, 3.0},
                                  {0.5, 64, 3.0}, {0.5, 67, 3.0}, {0.5, 72, 3.0}};
const std::vector<Note> kSingles = {{0.25, 45, 1.0}, {0.25, 55, 1.0}, {0.25, 62, 1.0}};

class SampledExpansion : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(PRODUCT_LIBRARY_SO))
            GTEST_SKIP() << "no product library at " << PRODUCT_LIBRARY_SO;
        writeExpansion();
    }

    // 16-bit mono data at 48 kHz that is never 0: a tone over an offset.
    static std::string pcm16(std::size_t frames, double hz)
    {
        std::string bytes;
        bytes.reserve(frames * 2);
        for (std::size_t i = 0; i < frames; ++i) {
            const auto v = static_cast<int16_t>(
                std::lround(6000.0 + 4000.0 * std::sin(6.283185307179586 * hz * i / kExpansionRate)));
            bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
            bytes.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
        }
        return bytes;
    }

    void addSample(const std::string& folder, const std::string& name, std::size_t frames, int root,
                   const std::string& extra)
    {
        writeText(folder + "/samples/" + name + ".raw", pcm16(frames, 220.0 + root));
        writeText(folder + "/samples/" + name + ".krvs",
                  "{\"k\":" + std::to_string(root) + ",\"r\":48000,\"f\":1,\"d\":16,\"c\":1,\"e\":" +
                      std::to_string(frames) + extra + ",\"p\":\"" + name + ".raw\"}");
    }

    // The expansion "SmpX" packed into the data folder, and the state that plays it.
    void writeExpansion()
    {
        const std::string folder = dir.file("expansion");
        std::filesystem::create_directories(folder + "/samples");
        std::filesystem::create_directories(folder + "/multisamples");
        writeText(folder + "/contentDescription.json",
                  R"({"name": "Sampled", "vendor": "Wrenfield", "vstid": "PL@K", "expansionID": "SmpX"})");
        // Looped from its first frame over a loop of 6000 frames; reversed, 5 s; plain, 10 s.
        addSample(folder, "looped", 12000, 45, ",\"l\":[{\"s\":0,\"l\":6000,\"x\":0,\"m\":0}]");
        addSample(folder, "reversed", 240000, 55, "");
        addSample(folder, "plain", 480000, 62, "");
        writeText(folder + "/multisamples/Kit.krvm",
                  R"({"name": "Kit", "r": [
  {"l": 0, "L": 47, "v": 0, "V": 127, "li": 0, "p": "<SmpX>/looped.krvs"},
  {"l": 48, "L": 59, "v": 0, "V": 127, "i": true, "p": "<SmpX>/reversed.krvs"},
  {"l": 60, "L": 127, "v": 0, "V": 127, "p": "<SmpX>/plain.krvs"}]})");
        const std::string dataFolder = data.path() + "/Wrenfield/Plinkette 2";
        std::filesystem::create_directories(dataFolder);
        std::string output;
        ASSERT_EQ(KrvTest::runCommand("'" + std::string(KRVZPACK_EXE) + "' '" + folder + "' '" + dataFolder +
                                          "/Sampled.krvz' 2>&1",
                                      output),
                  0)
            << output;
        writeText(dir.file("sampled.state"), R"({
  "path": "@KrvInstrument", "uid": "Sampled", "programName": "Sampled", "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "mods": [], "midiPlayers": [], "fxs": {"a": []},
  "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
    "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": "<SmpX>/Kit",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}],
    "fxs": {"a": []}, "mods": []}]
})");
    }

    // The notes rendered through the product library by the render host, with the options given.
    WavData render(const std::string& name, const std::vector<Note>& notes, double length,
                   const std::vector<std::string>& options = {})
    {
        std::string text;
        for (const Note& n : notes)
            text += std::to_string(n.start) + " " + std::to_string(n.key) + " 100 " + std::to_string(n.duration) + "\n";
        writeText(dir.file(name + ".txt"), text);
        std::vector<std::string> args = {"render",
                                         PRODUCT_LIBRARY_SO,
                                         dir.file(name + ".wav"),
                                         "--notes",
                                         dir.file(name + ".txt"),
                                         "--rate",
                                         std::to_string(kExpansionRate),
                                         "--length",
                                         std::to_string(length),
                                         "--load-state",
                                         dir.file("sampled.state")};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult run = runMinihost(args, {"KRV_DATA_ROOT=" + data.path()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readWav(dir.file(name + ".wav"));
    }

    // Silent until the notes start, sounding within 64 frames of their note-on, and without a
    // silent run until their note-off.
    static void expectWhole(const WavData& wav, const Note& note)
    {
        SCOPED_TRACE(note.key);
        ASSERT_EQ(wav.channels, 2);
        const auto silent = [&](int64_t f) { return wav.at(f, 0) == 0.0f && wav.at(f, 1) == 0.0f; };
        const auto on = static_cast<int64_t>(std::llround(note.start * kExpansionRate));
        const auto off = static_cast<int64_t>(std::llround((note.start + note.duration) * kExpansionRate));
        ASSERT_LE(off, wav.frames);
        EXPECT_EQ(wav.firstSound(), std::min<int64_t>(wav.firstSound(), on + 64)) << "silent too long";
        EXPECT_GE(wav.firstSound(), on) << "sounds before its note";
        int64_t run = 0;
        int64_t longest = 0;
        for (int64_t f = wav.firstSound(); f >= 0 && f < off; ++f) {
            run = silent(f) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 16) << "a silent run of " << longest << " frames";
    }

    KrvTest::TempDir dir{"minihost-sampled"};
    KrvTest::TempDir data{"minihost-sampled-data"};
};

TEST_F(SampledExpansion, NotesSoundFromTheirStartWithoutHolesAndRendersRepeat)
{
    const WavData chord = render("chord", kChord, 4.0);
    ASSERT_EQ(chord.frames, 4 * kExpansionRate);
    expectWhole(chord, kChord.front());
    for (const Note& n : kSingles)
        expectWhole(render("single" + std::to_string(n.key), {n}, 1.5), n);

    const WavData again = render("again", kChord, 4.0);
    ASSERT_EQ(again.frames, chord.frames);
    EXPECT_TRUE(again.samples == chord.samples) << "two renders differ";
}

// The render host answering 0 to the process level, as a host that does not say it renders offline
// (Ardour's VST 2 host): the render, as fast as the machine renders, is told by its pace, and its
// players wait for the disk as they do when the host says it renders offline; the render is the
// same sample for sample. (Alone: the pace is the wall clock's.)
TEST_F(SampledExpansion, ARenderWhoseHostSaysNothingOfItsProcessLevelIsTheSame)
{
    const WavData offline = render("offline", kChord, 4.0);
    for (const char* level : {"0", "1"}) {
        SCOPED_TRACE(level);
        const WavData unsaid = render(std::string("unsaid") + level, kChord, 4.0, {"--process-level", level});
        ASSERT_EQ(unsaid.frames, offline.frames);
        expectWhole(unsaid, kChord.front());
        EXPECT_TRUE(unsaid.samples == offline.samples) << "the render differs";
    }
}

} // namespace
