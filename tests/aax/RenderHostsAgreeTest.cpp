// `minihost render` and `aax_testhost render` take the same options with the same limits: each
// option, good and bad values, through both hosts' command lines; and a state and a parameter
// given to either host play the same.
#include "hosts/MinihostRun.h"
#include "hosts/TestMidiFile.h"
#include "hosts/aaxtesthost/AaxTestHostCommand.h"
#include "hosts/minihost/CommandLine.h"
#include "support/TempDir.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace {

using AaxTestHost::AaxTestHostCommand;
using Minihost::CommandLine;
using Minihost::RenderOptions;

// A parameter of the product that changes the phrase's sound, as INDEX=VALUE.
constexpr const char* kSoundParameter = "4=0.9"; // Brightness

// Both hosts' verdicts on one set of options: the options read, or the reason they were refused.
struct Verdict {
    bool accepted = false;
    std::string reason;
    RenderOptions options;
};

std::string reasonOf(const Poco::Exception& e)
{
    return e.message();
}

std::string reasonOf(const std::invalid_argument& e)
{
    return e.what();
}

// A host's parse of its render command with these file arguments and the options after them; each
// host throws the type its main() catches.
template <class Refusal, class Parse>
Verdict verdictOf(Parse parse, std::vector<std::string> args, const std::vector<std::string>& options)
{
    args.insert(args.end(), options.begin(), options.end());
    Verdict v;
    try {
        v.options = parse(args).render;
        v.accepted = true;
    } catch (const Refusal& e) {
        v.reason = reasonOf(e);
    }
    return v;
}

Verdict minihostVerdict(const std::vector<std::string>& options)
{
    return verdictOf<Poco::Exception>(CommandLine::parse, {"render", "p.so", "in.mid", "out.wav"}, options);
}

Verdict aaxVerdict(const std::vector<std::string>& options)
{
    return verdictOf<std::invalid_argument>(AaxTestHostCommand::parse, {"render", "p.so", "out.wav", "in.mid"}, options);
}

TEST(RenderHostsAgree, OnEveryOptionTheSameVerdictAndMessage)
{
    const struct {
        std::vector<std::string> options;
        const char* refusal; // empty: accepted
    } cases[] = {
        {{"--rate", "8000"}, ""},
        {{"--rate", "384000"}, ""},
        {{"--rate=44100"}, ""},
        {{"--rate", "7999"}, "--rate takes a whole number from 8000 to 384000, got \"7999\""},
        {{"--rate", "384001"}, "--rate takes a whole number from 8000 to 384000"},
        {{"--rate", "44100.0"}, "--rate takes a whole number from 8000 to 384000"},
        {{"--rate"}, "--rate needs a value"},
        {{"--block", "1"}, ""},
        {{"--block", "16384"}, ""},
        {{"--block", "16385"}, "--block takes a whole number from 1 to 16384, got \"16385\""},
        {{"--block", "65536"}, "--block takes a whole number from 1 to 16384"},
        {{"--block", "0"}, "--block takes a whole number from 1 to 16384"},
        {{"--length", "0"}, ""},
        {{"--length", "86400"}, ""},
        {{"--length", "86400.5"}, "--length takes seconds from 0 to 86400, got \"86400.5\""},
        {{"--length", "-1"}, "--length takes seconds from 0 to 86400"},
        {{"--length", "1e3"}, "--length takes seconds from 0 to 86400"},
        {{"--tail", "0.25"}, ""},
        {{"--tail", "nan"}, "--tail takes seconds from 0 to 86400"},
        {{"--param", "3=0.5", "--param", "0=1"}, ""},
        {{"--param", "3"}, "--param takes INDEX=VALUE"},
        {{"--param", "-1=0.5"}, "--param takes INDEX=VALUE"},
        {{"--param", "0=1.5"}, "--param takes INDEX=VALUE"},
        {{"--load-state", "a.state", "--save-state", "b.state"}, ""},
        {{"--load-state="}, "--load-state needs a file name"},
        {{"--save-state", "out.wav"}, "--save-state names the output file"},
        {{"--speed", "2"}, "unknown option --speed"},
        {{"--", "extra"}, ""}, // a fourth file argument: each host names its own order
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& o : c.options)
            shown += o + " ";
        SCOPED_TRACE(shown);
        const Verdict mini = minihostVerdict(c.options);
        const Verdict aax = aaxVerdict(c.options);
        EXPECT_EQ(mini.accepted, aax.accepted) << mini.reason << " | " << aax.reason;
        if (c.options.front() == "--") {
            EXPECT_FALSE(mini.accepted);
            continue;
        }
        EXPECT_EQ(mini.accepted, std::string(c.refusal).empty()) << mini.reason;
        EXPECT_NE(mini.reason.find(c.refusal), std::string::npos) << mini.reason;
        EXPECT_EQ(mini.reason, aax.reason);
        const RenderOptions& m = mini.options;
        const RenderOptions& a = aax.options;
        EXPECT_EQ(m.sampleRate, a.sampleRate);
        EXPECT_EQ(m.blockSize, a.blockSize);
        EXPECT_EQ(m.length, a.length);
        EXPECT_EQ(m.tail, a.tail);
        EXPECT_EQ(m.parameters, a.parameters);
        EXPECT_EQ(m.loadState, a.loadState);
        EXPECT_EQ(m.saveState, a.saveState);
    }
}

// The answer to a VST 2 plug-in's process-level question is the VST 2 render host's own, a test
// tool: minihost answers 0 to 4 when told, 4 (offline) otherwise; aax_testhost, whose plug-ins are
// never asked, refuses the option.
TEST(RenderHostsAgree, OnlyTheVst2HostAnswersTheProcessLevelItIsGiven)
{
    EXPECT_FALSE(minihostVerdict({}).options.processLevel.has_value());
    for (const char* level : {"0", "2", "4"}) {
        const Verdict mini = minihostVerdict({"--process-level", level});
        ASSERT_TRUE(mini.accepted) << mini.reason;
        EXPECT_EQ(mini.options.processLevel, std::atoi(level));
        const Verdict aax = aaxVerdict({"--process-level", level});
        EXPECT_FALSE(aax.accepted);
        EXPECT_EQ(aax.reason, "--process-level is a VST 2 host's answer; an AAX host reports no process level");
    }
    for (const char* level : {"5", "-1", "x", "2.0"}) {
        const Verdict mini = minihostVerdict({"--process-level", level});
        EXPECT_FALSE(mini.accepted);
        EXPECT_EQ(mini.reason, std::string("--process-level takes a whole number from 0 to 4, got \"") + level + "\"");
    }
}

// What the executables print for a refused option: the same line after each program's name, and
// both list the same options in their usage text.
TEST(RenderHostsAgree, TheCommandsPrintTheSameRefusalAndOptions)
{
    for (const char* option : {"--block=65536", "--param=7", "--length=-2"}) {
        SCOPED_TRACE(option);
        const auto mini = MinihostTest::runProgram(MINIHOST_EXE, {"render", "p.so", "in.mid", "out.wav", option});
        const auto aax = MinihostTest::runProgram(AAX_TESTHOST_EXE, {"render", "p.so", "out.wav", "in.mid", option});
        EXPECT_EQ(mini.exitCode, 2);
        EXPECT_EQ(aax.exitCode, 2);
        const std::string line = mini.err.substr(0, mini.err.find('\n'));
        ASSERT_EQ(line.rfind("minihost: ", 0), 0u) << mini.err;
        EXPECT_EQ(aax.err.substr(0, aax.err.find('\n')), "aax_testhost: " + line.substr(10));
    }
    const std::string miniHelp = MinihostTest::runProgram(MINIHOST_EXE, {"--help"}).out;
    const std::string aaxHelp = MinihostTest::runProgram(AAX_TESTHOST_EXE, {"--help"}).out;
    for (const char* option : {"--rate HZ", "--block FRAMES", "--length SECONDS", "--tail SECONDS", "--notes FILE",
                               "--param INDEX=VALUE", "--load-state FILE", "--save-state FILE"}) {
        EXPECT_NE(miniHelp.find(option), std::string::npos) << option;
        EXPECT_NE(aaxHelp.find(option), std::string::npos) << option;
    }
}

// The product through both hosts: a parameter set by either host sounds the same, and a state saved
// by either host after such a render plays the same through the other.
TEST(RenderHostsAgree, AParameterAndASavedStatePlayTheSameThroughBothHosts)
{
    KrvTest::ScopedDataRoot dataRoot;
    KrvTest::TempDir dir("render-hosts-agree");
    const std::string parameter = "--param=" + std::string(kSoundParameter);
    const auto render = [&](const char* program, const std::string& wav, std::vector<std::string> options) {
        std::vector<std::string> args = {"render", PRODUCT_LIBRARY_SO, dir.file(wav), "--notes", PHRASE_NOTES};
        args.insert(args.end(), options.begin(), options.end());
        const auto run = MinihostTest::runProgram(program, args);
        EXPECT_EQ(run.exitCode, 0) << program << ' ' << wav << ": " << run.err;
        return MinihostTest::readWav(dir.file(wav)).samples;
    };
    const auto vst = render(MINIHOST_EXE, "vst.wav", {parameter, "--save-state", dir.file("vst.state")});
    const auto aax = render(AAX_TESTHOST_EXE, "aax.wav", {parameter, "--save-state", dir.file("aax.state")});
    const auto plain = render(MINIHOST_EXE, "plain.wav", {});
    ASSERT_FALSE(vst.empty());
    EXPECT_TRUE(vst != plain) << "the parameter changes the sound";
    EXPECT_TRUE(aax == vst) << "the hosts set the parameter alike";
    EXPECT_TRUE(render(AAX_TESTHOST_EXE, "aax-from-vst.wav", {"--load-state", dir.file("vst.state")}) == vst)
        << "the render host's state plays the same through the AAX test host";
    EXPECT_TRUE(render(MINIHOST_EXE, "vst-from-aax.wav", {"--load-state", dir.file("aax.state")}) == vst)
        << "the AAX test host's state plays the same through the render host";
}

// A MIDI file whose note-off comes behind a controller chase of 300 or 3000 events on one tick:
// through either host the note has ended a second or so later, as it has with no chase at all,
// while a note given no note-off still sounds.
TEST(RenderHostsAgree, ANoteOffBehindAControllerBurstInAMidiFileEndsTheNoteThroughBothHosts)
{
    KrvTest::ScopedDataRoot dataRoot;
    KrvTest::TempDir dir("render-hosts-burst");
    // 96 pulses a quarter note at 120 bpm: the chase and the note-off at 0.25 s.
    const auto file = [&](const std::string& name, int controllers, bool noteOff) {
        MinihostTest::TestMidiFile midi;
        midi.message(0, {0x90, 60, 100});
        for (int i = 0; i < controllers; ++i)
            midi.message(48, {0xB0, 16 + i % 4, i & 0x7F});
        if (noteOff)
            midi.message(48, {0x80, 60, 0});
        midi.endOfTrack(48);
        midi.save(dir.file(name));
        return dir.file(name);
    };
    const struct {
        const char* name;
        std::string midi;
    } cases[] = {
        {"no chase", file("plain.mid", 0, true)},
        {"300 controllers", file("chase300.mid", 300, true)},
        {"3000 controllers", file("chase3000.mid", 3000, true)},
        {"held", file("held.mid", 3000, false)},
    };
    // The loudest sample from 1.5 s to 1.75 s, a second and a quarter after the note-off (the
    // clavinet takes 256 events a block: behind 3000 the note-off comes 12 blocks late).
    const auto lateness = [](const std::vector<float>& interleaved) {
        float peak = 0.0f;
        for (std::size_t i = 2 * 72000; i < interleaved.size() && i < 2 * 84000; ++i)
            peak = std::max(peak, std::fabs(interleaved[i]));
        return peak;
    };
    for (const char* program : {MINIHOST_EXE, AAX_TESTHOST_EXE}) {
        const bool aax = std::string(program) == AAX_TESTHOST_EXE;
        std::vector<float> late;
        for (const auto& c : cases) {
            const std::string wav = dir.file(std::string(c.name) + (aax ? ".aax.wav" : ".vst.wav"));
            std::vector<std::string> args = {"render", PRODUCT_LIBRARY_SO};
            if (aax)
                args.insert(args.end(), {wav, c.midi});
            else
                args.insert(args.end(), {c.midi, wav});
            args.insert(args.end(), {"--length", "1.75"});
            const auto run = MinihostTest::runProgram(program, args);
            ASSERT_EQ(run.exitCode, 0) << program << ' ' << c.name << ": " << run.err;
            const MinihostTest::WavData out = MinihostTest::readWav(wav);
            ASSERT_EQ(out.frames, 84000) << program << ' ' << c.name;
            late.push_back(lateness(out.samples));
        }
        EXPECT_GT(late.back(), 0.001f) << program << ": a held note still sounds";
        for (std::size_t n = 0; n + 1 < late.size(); ++n)
            EXPECT_LT(late[n], late.back() * 0.01f) << program << ' ' << cases[n].name << ": the note ended";
    }
}

} // namespace
