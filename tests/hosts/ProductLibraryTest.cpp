// The product library through the render host, as the main job renders it: the demo phrase becomes
// stereo audio that is silent until its first note, sounds after it at the clavinet's own pitch, and
// a render's state carries over to a render in another process. Skipped while the build has no
// product library.
#include "hosts/minihost/MidiSequence.h"
#include "hosts/minihost/NoteList.h"
#include "plugin/clavinet/MyVsti.h"
#include "support/TempDir.h"
#include "tests/hosts/MinihostRun.h"
#include "tests/hosts/TestMidiFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

using namespace MinihostTest;

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 512; // the render host's default

VstIntPtr clavinetHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// The frequency (1 Hz steps from lo to hi) with the largest magnitude in the Hann-windowed spectrum
// of the signal.
double peakFrequency(const std::vector<float>& signal, double rate, double lo, double hi)
{
    const double twoPi = 6.283185307179586;
    const size_t n = signal.size();
    std::vector<double> windowed(n);
    for (size_t i = 0; i < n; ++i)
        windowed[i] = (0.5 - 0.5 * std::cos(twoPi * double(i) / double(n))) * signal[i];
    double best = -1.0;
    double bestFrequency = lo;
    for (double f = lo; f <= hi; f += 1.0) {
        // The phasor turns by a fixed step; summing with it avoids a sine and a cosine a sample.
        const double stepRe = std::cos(twoPi * f / rate), stepIm = -std::sin(twoPi * f / rate);
        double pRe = 1.0, pIm = 0.0, re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i) {
            re += windowed[i] * pRe;
            im += windowed[i] * pIm;
            const double next = pRe * stepRe - pIm * stepIm;
            pIm = pRe * stepIm + pIm * stepRe;
            pRe = next;
        }
        if (re * re + im * im > best) {
            best = re * re + im * im;
            bestFrequency = f;
        }
    }
    return bestFrequency;
}

// The left channel of the notes that start before `end` seconds, played by the clavinet alone at
// the render host's rate and block size, with the note offs on the render host's frames.
std::vector<float> clavinetAlone(const std::vector<Minihost::NoteListEntry>& notes, double end)
{
    const int64_t frames = Minihost::frameAt(end, kRate);
    struct Timed {
        int64_t frame;
        VstMidiEvent event;
    };
    std::vector<Timed> timed;
    for (const Minihost::NoteListEntry& n : notes) {
        if (n.start >= end)
            continue;
        const auto make = [&](double at, int status, int velocity) {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.midiData[0] = static_cast<char>(status | (n.channel - 1));
            e.midiData[1] = static_cast<char>(n.note);
            e.midiData[2] = static_cast<char>(velocity);
            timed.push_back({Minihost::frameAt(at, kRate), e});
        };
        make(n.start, 0x90, n.velocity);
        make(n.start + n.duration, 0x80, 0);
    }
    std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });

    MyVsti clavinet(&clavinetHost);
    clavinet.setSampleRate(static_cast<float>(kRate));
    clavinet.setBlockSize(kBlock);
    clavinet.resume();
    std::vector<float> left(kBlock), right(kBlock), out;
    float* channels[2] = {left.data(), right.data()};
    struct {
        VstInt32 numEvents;
        VstIntPtr reserved;
        VstEvent* events[64];
    } list{};
    for (int64_t start = 0; start < frames; start += kBlock) {
        list.numEvents = 0;
        for (Timed& t : timed)
            if (t.frame >= start && t.frame < start + kBlock && list.numEvents < 64) {
                t.event.deltaFrames = static_cast<VstInt32>(t.frame - start);
                list.events[list.numEvents++] = reinterpret_cast<VstEvent*>(&t.event);
            }
        if (list.numEvents > 0)
            clavinet.processEvents(reinterpret_cast<VstEvents*>(&list));
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        clavinet.processReplacing(channels, channels, kBlock);
        out.insert(out.end(), left.begin(), left.end());
    }
    out.resize(static_cast<size_t>(frames));
    return out;
}

class ProductLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(PRODUCT_LIBRARY_SO))
            GTEST_SKIP() << "no product library at " << PRODUCT_LIBRARY_SO;
    }

    // A render in a process of its own, over a data folder of its own (the product then reads the
    // archive beside its library).
    RunResult render(const std::vector<std::string>& args)
    {
        std::vector<std::string> all = {"render", PRODUCT_LIBRARY_SO};
        all.insert(all.end(), args.begin(), args.end());
        return runMinihost(all, {"KRV_DATA_ROOT=" + data.path()});
    }

    KrvTest::TempDir dir{"minihost-product"};
    KrvTest::TempDir data{"minihost-product-data"};
};

TEST_F(ProductLibrary, RendersTheDemoPhraseSilentUntilItsFirstNoteAtTheClavinetsPitch)
{
    const RunResult run = render({dir.file("demo.wav"), "--notes", DEMO_NOTES, "--rate", std::to_string(kRate)});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const WavData wav = readWav(dir.file("demo.wav"));
    ASSERT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, kRate);
    EXPECT_EQ(wav.frames, 564480); // the phrase ends at 10.8 s, then 2 s of tail
    for (float v : wav.samples)
        ASSERT_TRUE(std::isfinite(v));

    const std::vector<Minihost::NoteListEntry> notes = Minihost::NoteList::load(DEMO_NOTES);
    ASSERT_FALSE(notes.empty());
    double first = notes.front().start, second = 1e9;
    for (const auto& n : notes)
        first = std::min(first, n.start);
    for (const auto& n : notes)
        if (n.start > first)
            second = std::min(second, n.start);
    const int64_t firstFrame = Minihost::frameAt(first, kRate);
    const int64_t secondFrame = Minihost::frameAt(second, kRate);

    const std::vector<float> alone = clavinetAlone(notes, second);
    ASSERT_EQ(alone.size(), static_cast<size_t>(secondFrame - firstFrame));

    // Silent before the first note, and sounding from the frame on which the clavinet alone starts.
    const auto aloneOnset = std::find_if(alone.begin(), alone.end(), [](float v) { return v != 0.0f; });
    ASSERT_NE(aloneOnset, alone.end());
    const int64_t sound = wav.firstSound();
    ASSERT_GE(sound, 0) << "silent";
    EXPECT_GE(sound, firstFrame);
    EXPECT_EQ(sound, firstFrame + (aloneOnset - alone.begin()));

    // Above -60 dBFS (RMS) over the first note and over the whole phrase after it.
    const auto rmsDb = [&](int64_t from, int64_t to) {
        double energy = 0.0;
        for (int64_t f = from; f < to; ++f)
            for (int c = 0; c < wav.channels; ++c)
                energy += double(wav.at(f, c)) * wav.at(f, c);
        return 10.0 * std::log10(energy / double((to - from) * wav.channels) + 1e-30);
    };
    EXPECT_GT(rmsDb(firstFrame, secondFrame), -60.0);
    EXPECT_GT(rmsDb(firstFrame, Minihost::frameAt(notes.back().start, kRate)), -60.0);

    // The first note's spectrum peaks where the clavinet alone puts it at this rate; an instrument
    // left at another rate would shift every partial (by about 9 % between 44.1 and 48 kHz).
    std::vector<float> product;
    for (int64_t f = firstFrame; f < secondFrame; ++f)
        product.push_back(wav.at(f, 0));
    ASSERT_EQ(alone.size(), product.size());
    const double expected = peakFrequency(alone, kRate, 60.0, 2000.0);
    const double found = peakFrequency(product, kRate, 60.0, 2000.0);
    EXPECT_NEAR(found, expected, 2.0);
    std::printf("first note's spectral peak: %.0f Hz, clavinet alone %.0f Hz\n", found, expected);
}

// Parameter changes and a saved state carry over to a render in another process, sample for
// sample; the state that render saves is the same bytes.
TEST_F(ProductLibrary, StateSavedAfterParameterChangesRendersTheSameInANewProcess)
{
    const std::vector<std::string> phrase = {"--notes", DEMO_NOTES, "--length", "2"};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), phrase.begin(), phrase.end());
        return args;
    };

    RunResult run = render(with({dir.file("changed.wav"), "--param", "4=0.9", "--param=5=0.05", "--param", "12=0.8",
                                 "--save-state", dir.file("changed.state")}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = render(with({dir.file("restored.wav"), "--load-state", dir.file("changed.state"), "--save-state",
                       dir.file("restored.state")}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = render(with({dir.file("plain.wav")}));
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const WavData changed = readWav(dir.file("changed.wav"));
    const WavData restored = readWav(dir.file("restored.wav"));
    const WavData plain = readWav(dir.file("plain.wav"));
    ASSERT_EQ(changed.channels, 2);
    ASSERT_EQ(changed.frames, 96000);
    ASSERT_GE(changed.firstSound(), 0) << "silent";
    EXPECT_TRUE(restored.samples == changed.samples) << "the restored render differs";
    EXPECT_EQ(plain.frames, changed.frames);
    EXPECT_FALSE(plain.samples == changed.samples) << "the parameter changes did not change the sound";

    const std::string state = readText(dir.file("changed.state"));
    EXPECT_FALSE(state.empty());
    EXPECT_EQ(readText(dir.file("restored.state")), state);
}

// A bounce of a MIDI file with tempo changes, through a state whose tempo-synced delay follows the
// host's tempo: two renders are the same sample for sample, the tempo changes are heard, and before
// them the render is the one at a steady tempo.
TEST_F(ProductLibrary, AnOfflineRenderWithATempoChangeIsTheSameEveryTime)
{
    // The clavinet, then a stereo delay synced to the tempo (1 1/3 and 1 1/4 beats), half wet.
    writeText(dir.file("synced.state"), R"({
  "path": "@KrvInstrument", "uid": "Plinkette", "programName": "Synced delay",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                {"path": "@Delay", "uid": "echo", "parameters": [1.0, 1.0, "-", 0.5, "-", 0.55, 0.51, 0.6]}]},
  "layers": []
})");
    // 96 pulses a quarter note; a note every quarter; 120 bpm, then from 1 s (192 pulses) a new
    // tempo every quarter note.
    const auto file = [&](const std::string& name, bool change) {
        TestMidiFile midi;
        midi.tempo(0, 500000);
        const int bpms[] = {100, 110, 104, 116, 100};
        for (int n = 0; change && n < 5; ++n)
            midi.tempo(192 + 96 * n, 60000000 / bpms[n]);
        for (int q = 0; q < 8; ++q)
            midi.note(q * 96, 40, 48 + 5 * q);
        midi.endOfTrack(8 * 96);
        midi.save(dir.file(name));
        return dir.file(name);
    };
    const std::string changing = file("change.mid", true);
    const std::string steady = file("steady.mid", false);
    const auto bounce = [&](const std::string& midi, const std::string& wav, bool synced) {
        std::vector<std::string> args = {midi, dir.file(wav), "--length", "4.5"};
        if (synced)
            args.insert(args.end(), {"--load-state", dir.file("synced.state")});
        const RunResult run = render(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("not restored"), std::string::npos) << run.err;
        return readWav(dir.file(wav)).samples;
    };
    const std::vector<float> first = bounce(changing, "first.wav", true);
    const std::vector<float> second = bounce(changing, "second.wav", true);
    const std::vector<float> atSteadyTempo = bounce(steady, "steady.wav", true);
    const std::vector<float> dry = bounce(changing, "dry.wav", false);
    ASSERT_EQ(first.size(), std::size_t(2 * 48000 * 9 / 2));
    ASSERT_EQ(second.size(), first.size());
    EXPECT_TRUE(first != dry) << "the state's delay is heard";
    const auto firstDifference = [](const std::vector<float>& a, const std::vector<float>& b) {
        const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        return at.first == a.end() ? -1L : static_cast<long>(at.first - a.begin()) / 2;
    };
    EXPECT_EQ(firstDifference(first, second), -1L) << "the two bounces differ from this frame on";
    const long change = firstDifference(first, atSteadyTempo);
    EXPECT_GE(change, 48000L) << "the tempo change was heard before it came";
    EXPECT_LT(change, 48000L * 3) << "the tempo change was not heard";
}

// Bounces at tempos that need longer delay lines than the state was read with (at the render
// host's 120 bpm): a steady 60 or 95 bpm, and 120 to 90 or 120 to 60 after the first second. The
// state's delay is synced to the longest division (8 beats) on the left; its lines hold its times
// at the tempo it is read at, and grow for a slower one. Two bounces are the same sample for sample
// (the product library's offline-bounce test also finds them the same as a bounce whose lines had
// room from the start: a host there can open at the slowest tempo), and no note plays a run of
// exact zeros.
TEST_F(ProductLibrary, AnOfflineRenderAtATempoThatNeedsLongerLinesIsWholeAndTheSameEveryTime)
{
    const auto state = [&](const std::string& name, const std::string& settings) {
        writeText(dir.file(name),
                  R"({
  "path": "@KrvInstrument", "uid": "Plinkette", "programName": "Synced delay",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                {"path": "@Delay", "uid": "echo", )" +
                      settings +
                      R"("parameters": [1.0, 1.0, "-", 0.5, "-", 1.0, 0.51, 0.6]}]},
  "layers": []
})");
        return dir.file(name);
    };
    const std::string synced = state("synced.state", "");

    struct TempoMap {
        const char* name;
        int first; // bpm until pulse kChange
        int second; // from it
    };
    const TempoMap maps[] = {
        {"steady 60", 60, 60}, {"steady 95", 95, 95}, {"120 to 90", 120, 90}, {"120 to 60", 120, 60}};
    constexpr int kChange = 192;
    constexpr int kQuarter = 96;
    constexpr int kNotes = 10;
    for (const TempoMap& map : maps) {
        SCOPED_TRACE(map.name);
        // A note every quarter, each held two: from the first note to the last note's end one sounds.
        TestMidiFile midi;
        midi.tempo(0, 60000000 / map.first);
        if (map.second != map.first)
            midi.tempo(kChange, 60000000 / map.second);
        for (int q = 0; q < kNotes; ++q)
            midi.note(q * kQuarter, 2 * kQuarter, 48 + 5 * (q % 5));
        const int end = (kNotes + 1) * kQuarter;
        midi.endOfTrack(end);
        midi.save(dir.file("tempo.mid"));
        const double endSeconds =
            (std::min(end, kChange) * 60.0 / map.first + std::max(end - kChange, 0) * 60.0 / map.second) / kQuarter;

        const auto bounce = [&](const std::string& stateFile, const std::string& wav) {
            const RunResult run = render({dir.file("tempo.mid"),
                                          dir.file(wav),
                                          "--length",
                                          std::to_string(endSeconds + 0.5),
                                          "--load-state",
                                          stateFile});
            EXPECT_EQ(run.exitCode, 0) << run.err;
            return readWav(dir.file(wav));
        };
        const WavData first = bounce(synced, "first.wav");
        const WavData second = bounce(synced, "second.wav");
        ASSERT_EQ(first.channels, 2);
        EXPECT_TRUE(first.samples == second.samples) << "two bounces differ";

        const int64_t lastNoteEnd = Minihost::frameAt(endSeconds, first.sampleRate);
        int64_t run = 0;
        int64_t longest = 0;
        for (int64_t f = 0; f < lastNoteEnd && f < first.frames; ++f) {
            run = first.at(f, 0) == 0.0f && first.at(f, 1) == 0.0f ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 32) << "a run of exact zeros while notes sound";
    }
}

// A state the product refuses (here not even JSON) at the project load: the render plays the
// initial preset, the refusal is on standard error, and the state saved after it is the one given,
// byte for byte, not an empty one nor the initial preset's the host would save over the user's.
TEST_F(ProductLibrary, ARefusedStatePlaysTheInitialPresetAndSavesTheStateGiven)
{
    const std::vector<std::string> phrase = {"--notes", DEMO_NOTES, "--length", "2"};
    {
        std::FILE* bad = std::fopen(dir.file("bad.state").c_str(), "wb");
        ASSERT_NE(bad, nullptr);
        std::fputs("garbage", bad);
        std::fclose(bad);
    }
    std::vector<std::string> args = {dir.file("refused.wav"), "--load-state", dir.file("bad.state"), "--save-state",
                                     dir.file("after.state")};
    args.insert(args.end(), phrase.begin(), phrase.end());
    RunResult run = render(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("not restored: it is not JSON"), std::string::npos) << run.err;
    args = {dir.file("plain.wav"), "--save-state", dir.file("plain.state")};
    args.insert(args.end(), phrase.begin(), phrase.end());
    run = render(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const WavData refused = readWav(dir.file("refused.wav"));
    ASSERT_GE(refused.firstSound(), 0) << "silent";
    EXPECT_TRUE(refused.samples == readWav(dir.file("plain.wav")).samples);
    EXPECT_EQ(readText(dir.file("after.state")), "garbage");
}

// The mini host's questions through the binary: the product names its data folder below the data
// root the render host was started with, and its colour scheme is its content's look (the front
// end's style files), not the defaults.
TEST_F(ProductLibrary, InfoPrintsTheDataFolderAndTheContentsColours)
{
    const RunResult run = runMinihost({"info", PRODUCT_LIBRARY_SO}, {"KRV_DATA_ROOT=" + data.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("name: Plinkette 2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("data folder: " + data.path() + "/Wrenfield/Plinkette 2/\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("colours (sCol): foreground #F2E6D0, second foreground #9C8E7A, background #1A1614\n"),
              std::string::npos)
        << run.out;
}

} // namespace
