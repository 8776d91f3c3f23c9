// The shell as a real plug-in library, rendered end to end by the render host: it loads through
// its entry point, plays the test instrument (DC 0.25 and an impulse of velocity / 127 at each
// note-on) at the notes' frames and closes cleanly.
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace MinihostTest;

TEST(ShellLibrary, RenderHostPlaysTheTestInstrument)
{
    KrvTest::ScopedDataRoot root; // the render host inherits it
    std::filesystem::create_directories(root.path() + "/Wrenfield/Shell Test");
    std::ofstream(root.path() + "/Wrenfield/Shell Test/config.properties") << "x = 1\n";
    KrvTest::TempDir work("shell-minihost");
    writeText(work.file("notes.txt"), "0.0 60 127 0.1\n0.25 64 127 0.1\n");

    const RunResult run = runMinihost({"render", SHELL_TEST_LIBRARY, work.file("out.wav"), "--notes",
                                       work.file("notes.txt"), "--rate", "48000", "--block", "256", "--tail",
                                       "0.5"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.find("Unable to load configuration"), std::string::npos) << run.err;

    const WavData wav = readWav(work.file("out.wav"));
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000);
    ASSERT_GT(wav.frames, 24000);
    const int64_t impulses[] = {0, 12000}; // 0 s and 0.25 s at 48000 Hz
    for (int64_t frame = 0; frame < wav.frames; ++frame) {
        const bool impulse = frame == impulses[0] || frame == impulses[1];
        ASSERT_NEAR(wav.at(frame, 0), impulse ? 1.25f : 0.25f, 1e-6f) << frame;
        ASSERT_NEAR(wav.at(frame, 1), impulse ? 1.25f : 0.25f, 1e-6f) << frame;
    }
}

} // namespace
