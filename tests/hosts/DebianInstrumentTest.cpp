// The render host speaks the standard interface: it renders a VST 2 instrument that Debian ships
// (amsynth), where that package is installed.
#include "hosts/minihost/NoteList.h"
#include "hosts/minihost/OfflineRenderer.h"
#include "hosts/minihost/PluginInstance.h"

#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"
#include "tests/hosts/TestMidiFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace MinihostTest;

namespace {

// The first path that exists wins; an empty string means not installed, which SetUp turns into a
// skip.
std::string findAmsynth()
{
    for (const char* path : {"/usr/lib/vst/amsynth_vst.so", "/usr/lib/x86_64-linux-gnu/vst/amsynth_vst.so"})
        if (std::filesystem::exists(path))
            return path;
    return {};
}

class DebianInstrument : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = findAmsynth();
        // A skip in SetUp keeps the test body from running, so the tests can rely on plugin naming
        // an existing file.
        if (plugin.empty())
            GTEST_SKIP() << "amsynth is not installed (Debian package amsynth)";
    }

    // The instrument keeps settings in the home folder: give it one of its own.
    std::vector<std::string> environment() const
    {
        return {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config"),
                "XDG_DATA_HOME=" + home.file("data")};
    }

    // Loudness is the root mean square over the samples of both channels. A failed ASSERT leaves
    // just this method, not the test that called it.
    void expectSound(const WavData& wav, int64_t frames, int64_t firstFrame)
    {
        EXPECT_EQ(wav.channels, 2);
        ASSERT_EQ(wav.frames, frames);
        double energy = 0.0;
        for (float v : wav.samples) {
            // One NaN or infinity would make the whole sum useless, so it is caught before it is
            // added.
            ASSERT_TRUE(std::isfinite(v));
            energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(std::sqrt(energy / static_cast<double>(wav.samples.size())), 1e-3) << "silent";
        const int64_t first = wav.firstSound();
        EXPECT_GE(first, firstFrame) << "sound before the first note";
        // 480 frames are 10 ms at 48000 Hz, slack for the instrument's onset.
        EXPECT_LT(first, firstFrame + 480) << "the first note starts late";
    }

    std::string plugin;
    KrvTest::TempDir home{"amsynth-home"};
    KrvTest::TempDir dir{"amsynth-render"};
};

TEST_F(DebianInstrument, RendersANoteList)
{
    // Each line holds start, note, velocity and length, the times in seconds: the last note ends
    // at 1.5 + 0.5 = 2 s.
    writeText(dir.file("chord.txt"), "0.5 48 100 1\n0.5 55 100 1\n0.5 60 100 1\n0.5 64 100 1\n1.5 67 90 0.5\n");
    const RunResult run =
        runMinihost({"render", plugin, dir.file("out.wav"), "--notes", dir.file("chord.txt"), "--tail", "1"},
                    environment());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("amsynth"), std::string::npos) << run.err;
    // With the tail, 3 s * 48000 = 144000 frames; the chord starts at 0.5 * 48000 = 24000.
    expectSound(readWav(dir.file("out.wav")), 144000, 24000);
}

TEST_F(DebianInstrument, RendersAMidiFileAt44100InOddBlocks)
{
    // 96 ticks make a quarter note of 0.5 s, so the first note at tick 96 starts at frame 22050,
    // halfway through a block of 300 (22050 / 300 = 73.5). The track ends at tick 384, which is 2
    // s.
    TestMidiFile midi(96);
    midi.tempo(0, 500000);
    for (int i = 0; i < 8; ++i)
        midi.note(96 + i * 24, 20, 57 + (i % 4) * 3, 110);
    midi.endOfTrack(384);
    midi.save(dir.file("in.mid"));
    const RunResult run = runMinihost(
        {"render", plugin, dir.file("in.mid"), dir.file("out.wav"), "--rate", "44100", "--block", "300"},
        environment());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectSound(readWav(dir.file("out.wav")), 176400, 22050); // 2 s of file and 2 s of tail
}

} // namespace
