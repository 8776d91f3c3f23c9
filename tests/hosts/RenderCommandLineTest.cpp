// The minihost command as a user runs it: renders to WAV files, and clear errors with a non-zero exit.
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"
#include "tests/hosts/TestMidiFile.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace MinihostTest;

namespace {

// Runs the minihost command as a separate program and judges it from outside: by its exit code, by
// the text on its two output streams, and by the files it leaves in a temporary folder. Each test
// builds its inputs in that folder, runs the command, then reads the results back. The tests keep
// three exit codes apart: 0 for success, 1 for a well-formed command that cannot be carried out,
// and 2 for a command line that is refused. Googletest makes a new fixture for every test, so no
// test sees another's files.
class RenderCommandLine : public ::testing::Test {
protected:
    KrvTest::TempDir dir{"minihost-cli"};

    // Every call writes the same notes.txt, so a second call within one test replaces the first
    // list.
    std::string notesFile(const std::string& text)
    {
        writeText(dir.file("notes.txt"), text);
        return dir.file("notes.txt");
    }
};

TEST_F(RenderCommandLine, RendersANoteListToAFloatWav)
{
    // The fields are start, key, velocity and duration, with times in seconds: this note sounds
    // from 0.25 s to 0.75 s. The line starting with # has to be skipped.
    const std::string notes = notesFile("# one A\n0.25 69 100 0.5\n");
    // With --notes there is no MIDI file argument, so the output comes straight after the plug-in.
    // No --rate is given, which makes the 48000 expected below the default rate.
    const RunResult run = runMinihost({"render", TEST_SYNTH_SO, dir.file("out.wav"), "--notes", notes, "--tail",
                                       "0.25"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("wrote " + dir.file("out.wav")), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Test Synth"), std::string::npos) << run.err;

    const WavData wav = readWav(dir.file("out.wav"));
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 48000);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    ASSERT_EQ(wav.frames, 48000); // 0.75 s of notes and 0.25 s of tail
    // The note starts at 0.25 s, and 0.25 * 48000 = 12000.
    EXPECT_EQ(wav.firstSound(), 12000);
    // The expected level is the velocity as a fraction of 127, halved: 100 / 127 * 0.5 is about
    // 0.394, the same in both channels.
    EXPECT_FLOAT_EQ(wav.at(12000, 0), 100 / 127.0f * 0.5f);
    EXPECT_FLOAT_EQ(wav.at(12000, 1), 100 / 127.0f * 0.5f);
    // The note ends at 0.75 s, which is frame 36000, so the whole tail must be exactly zero.
    // ASSERT stops at the first bad frame instead of reporting up to 12000 of them.
    for (int64_t f = 36000; f < wav.frames; ++f)
        ASSERT_EQ(wav.at(f, 0), 0.0f) << "sound after the note-off at frame " << f;

    // No temporary file is left beside the result.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

TEST_F(RenderCommandLine, RendersAMidiFileWithRateBlockAndLengthOptions)
{
    TestMidiFile midi(480);
    midi.tempo(0, 600000).note(240, 240, 60).endOfTrack(960); // 100 bpm: the note at 0.3 s, the end at 1.2 s
    midi.save(dir.file("in.mid"));

    // One option is given as two arguments and another in the --name=value form, so both spellings
    // are covered. Blocks of 100 frames put the note at frame 13230, 30 frames into a block, so an
    // event rounded to a block boundary would show up.
    RunResult run = runMinihost({"render", TEST_SYNTH_SO, dir.file("in.mid"), dir.file("a.wav"), "--rate", "44100",
                                 "--block=100", "--tail", "0.3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    WavData wav = readWav(dir.file("a.wav"));
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.frames, 66150); // 1.5 s
    EXPECT_EQ(wav.firstSound(), 13230);

    // Here the options come before the file names. --length sets the total: 0.5 s at 48000 is
    // 24000 frames, although the MIDI file runs to 1.2 s. The note at 0.3 s falls on frame 14400.
    run = runMinihost({"render", "--length", "0.5", TEST_SYNTH_SO, dir.file("in.mid"), dir.file("b.wav")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    wav = readWav(dir.file("b.wav"));
    EXPECT_EQ(wav.frames, 24000);
    EXPECT_EQ(wav.firstSound(), 14400);
}

TEST_F(RenderCommandLine, FailsClearlyAndLeavesTheOutputAlone)
{
    writeText(dir.file("text.so"), "plain text, not a library\n");
    writeText(dir.file("text.mid"), "plain text, not a MIDI file\n");
    TestMidiFile midi;
    midi.note(0, 96, 60).endOfTrack(96);
    midi.save(dir.file("good.mid"));
    const std::string badNotes = dir.file("bad-notes.txt");
    // Only the second line is bad, so the error must give that line number and name the field at
    // fault.
    writeText(badNotes, "0 60 100 0.5\n0.5 60 100 zero\n");
    const std::string out = dir.file("out.wav");
    // An existing output shows whether a failed run touches it: even opening it for writing too
    // early would empty it.
    writeText(out, "an earlier render");

    // Each case spoils one argument and keeps the others valid, so the expected message can only
    // come from that one fault.
    const struct {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"text file as plug-in", {"render", dir.file("text.so"), dir.file("good.mid"), out}, "is not a plug-in"},
        {"missing plug-in", {"render", dir.file("none.so"), dir.file("good.mid"), out}, "no such file"},
        {"library without entry point", {"render", NO_ENTRY_LIBRARY_SO, dir.file("good.mid"), out},
         "exports neither VSTPluginMain nor main"},
        {"plug-in returning no instance", {"render", REFUSING_PLUGIN_SO, dir.file("good.mid"), out},
         "refused to start"},
        {"plug-in with a bad magic", {"render", BAD_MAGIC_PLUGIN_SO, dir.file("good.mid"), out},
         "is not a VST 2 instance"},
        {"text file as MIDI", {"render", TEST_SYNTH_SO, dir.file("text.mid"), out},
         "is not a readable standard MIDI file"},
        {"missing MIDI file", {"render", TEST_SYNTH_SO, dir.file("none.mid"), out}, "no such file"},
        {"bad note list", {"render", TEST_SYNTH_SO, out, "--notes", badNotes}, "bad-notes.txt:2: the duration"},
        {"output folder missing", {"render", TEST_SYNTH_SO, dir.file("good.mid"), dir.file("no/such/dir/x.wav")},
         "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult run = runMinihost(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("minihost: error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(readText(out), "an earlier render");
    }
}

TEST_F(RenderCommandLine, RejectsAMalformedCommandLineWithUsage)
{
    // The a.mid, b.wav and other short names are never created here. A missing MIDI file gives
    // exit code 1, so the 2 expected below shows that the arguments were refused first.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"play", TEST_SYNTH_SO, "a.mid", "b.wav"},
        {"render", TEST_SYNTH_SO, "a.mid"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--speed", "2"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--rate", "44.1k"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--block", "0"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--length", "-1"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--tail"},
        {"render", TEST_SYNTH_SO, "a.mid", "b.wav", "--notes", "n.txt"},
        {"editor", TEST_SYNTH_SO},
        {"editor", TEST_SYNTH_SO, "a.png", "extra.png"},
        {"editor", TEST_SYNTH_SO, "a.png", "--idle"},
        {"editor", TEST_SYNTH_SO, "a.png", "--idle", "-1"},
        {"editor", TEST_SYNTH_SO, "a.png", "--idle", "3x"},
        {"editor", TEST_SYNTH_SO, "a.png", "--rate", "44100"},
    };
    for (const auto& args : cases) {
        // Calling back() on an empty vector is undefined, so the case without arguments needs a
        // label of its own.
        SCOPED_TRACE(args.empty() ? std::string("(nothing)") : args.back());
        const RunResult run = runMinihost(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("usage: minihost render"), std::string::npos) << run.err;
    }
    // Help that was asked for goes to standard output with code 0, unlike the usage text after an
    // error, which goes to standard error with code 2.
    const RunResult help = runMinihost({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("--notes FILE"), std::string::npos);
    EXPECT_NE(help.out.find("minihost editor PLUGIN.so OUTPUT.png [--idle N | --until-closed]"), std::string::npos);
    EXPECT_NE(help.out.find("--param INDEX=VALUE"), std::string::npos);
}

// Bad values of the parameter and state options stop the command before anything is written: the
// output and the state file keep what they held.
TEST_F(RenderCommandLine, BadParameterAndStateOptionsWriteNothing)
{
    TestMidiFile midi;
    midi.note(0, 96, 60).endOfTrack(96);
    midi.save(dir.file("good.mid"));
    const std::string out = dir.file("out.wav");
    const std::string state = dir.file("saved.state");
    writeText(dir.file("empty.state"), "");
    writeText(dir.file("some.state"), "{}");
    const std::vector<std::string> render = {"render", TEST_SYNTH_SO, dir.file("good.mid"), out};

    // The exit code tells the stage of the refusal: "0=1.5" is out of range and fails with 2 while
    // parsing, whereas "0=0.5" is well formed and fails with 1 only because the synth has no
    // parameter 0. NaN has its own case because it compares false with both ends of a range.
    const struct {
        std::vector<std::string> options;
        int exitCode;
        const char* message;
    } cases[] = {
        // Refused while reading the command line.
        {{"--param", "3"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "=0.5"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "x=0.5"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "-1=0.5"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "0="}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "0=1.5"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "0=-0.1"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "0=nan"}, 2, "--param takes INDEX=VALUE"},
        {{"--param", "0=0.5x"}, 2, "--param takes INDEX=VALUE"},
        {{"--param"}, 2, "--param needs a value"},
        {{"--load-state="}, 2, "--load-state needs a file name"},
        {{"--save-state", out}, 2, "--save-state names the output file"},
        // Refused once the plug-in is known (the test synth has no parameters and keeps no chunks).
        {{"--param", "0=0.5"}, 1, "has 0 parameters"},
        {{"--load-state", dir.file("none.state")}, 1, "cannot read the state file"},
        {{"--load-state", dir.file("empty.state")}, 1, "is empty"},
        {{"--load-state", dir.file("some.state")}, 1, "keeps no state in chunks"},
        {{"--save-state", state}, 1, "keeps no state in chunks"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = render;
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.options.front() + (c.options.size() > 1 ? " " + c.options.back() : std::string()));
        // Both files are written again for each case, so damage done by one case is not blamed on
        // the next.
        writeText(out, "an earlier render");
        writeText(state, "an earlier state");
        const RunResult run = runMinihost(args);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(readText(out), "an earlier render");
        EXPECT_EQ(readText(state), "an earlier state");
        // The five are good.mid, empty.state, some.state, out.wav and saved.state. Adding another
        // input file to this test means changing the count.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
                  5)
            << "no temporary file is left behind";
    }
}

} // namespace
