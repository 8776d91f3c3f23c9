// The product library through the test host, loaded as an AAX host loads it: registration, the
// same sound as through VST 2, master bypass, state carried by chunks, and a clean unload.
#include "hosts/aaxtesthost/AaxInstance.h"
#include "hosts/aaxtesthost/AaxTestHostCommand.h"
#include "hosts/aaxtesthost/AaxPluginLibrary.h"
#include "aax/AaxTestSupport.h"
#include "hosts/MinihostRun.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <thread>

using namespace AaxTestHost;

namespace {

// Starts the program named by args[0] and waits for it to end. posix_spawn does not search PATH,
// so args[0] has to be a path, and args may not be empty. The result is the exit code, or -1 when
// the program did not start or was ended by a signal.
int run(const std::vector<std::string>& args)
{
    // argv needs pointers to writable characters, which the const strings of the caller cannot
    // give. The copy must not be changed once its pointers are taken.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    // The new process finds the end of its arguments by this null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tests look at the exit code alone, so the output of the child is thrown away and does
    // not mix with the test log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Stays -1 when the start fails. Its low seven bits are then set, so WIFEXITED is false and
    // the function returns -1 rather than a made-up exit code.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Loads the product library afresh for each test and takes it down again afterwards, so every test
// using the fixture also checks a clean unload. The helpers assume 48000 Hz and blocks of 1024
// frames; the block counts in the tests are chosen for that.
class AaxProduct : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Load, startup, registration: the order matters, since effect() is filled by the
        // registration. A failed ASSERT here keeps the test body from running.
        library_ = std::make_unique<AaxPluginLibrary>(PRODUCT_LIBRARY_SO);
        ASSERT_EQ(library_->startup(), 0);
        ASSERT_EQ(library_->registerPlugin(), 0);
    }
    void TearDown() override
    {
        // The instances hold objects made by library code, so they have to go before the library
        // is asked whether it can unload, and well before its code leaves the process.
        instances_.clear();
        if (library_) {
            EXPECT_EQ(library_->canUnloadNow(), 0);
            EXPECT_EQ(library_->shutdown(), 0);
            library_.reset(); // unloads
        }
    }
    // Adds an instance of component 0 and returns a reference to it. The reference stays valid
    // when a test makes more instances, because the vector moves only the owning pointers, not the
    // instances.
    AaxInstance& instance()
    {
        instances_.push_back(std::make_unique<AaxInstance>(library_->effect(), 0, 48000.0f, 4096));
        return *instances_.back();
    }
    // Renders `blocks` blocks of 1024 frames with a note-on at the start; the peak of each block.
    static std::vector<float> play(AaxInstance& i, int blocks, bool noteOn = true)
    {
        std::vector<float> peaks;
        for (int b = 0; b < blocks; ++b) {
            std::vector<AAX_CMidiPacket> packets;
            // The note-on goes out with the first block and no note-off follows, so key 60 is
            // still held when play returns. Tests rely on this to carry a sounding note into a
            // bypass.
            if (b == 0 && noteOn) {
                // The braces zero the packet, so its timestamp is 0 and the note starts on the
                // first frame of the block.
                AAX_CMidiPacket p{};
                p.mLength = 3;
                p.mData[0] = 0x90;
                p.mData[1] = 60;
                p.mData[2] = 100;
                packets.push_back(p);
            }
            i.render(1024, packets);
            // One peak over all channels. It starts again at 0 for each block, so element n tells
            // about block n alone.
            float peak = 0;
            for (int c = 0; c < i.numOutputs(); ++c)
                for (int f = 0; f < 1024; ++f)
                    peak = std::max(peak, std::fabs(i.output(c)[f]));
            peaks.push_back(peak);
        }
        return peaks;
    }
    // Returns the exact samples of channel 0, blocks * 1024 of them, for comparing two instances
    // value by value. Like play, it strikes a note in the first block and leaves it held.
    static std::vector<float> samples(AaxInstance& i, int blocks)
    {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            std::vector<AAX_CMidiPacket> packets;
            if (b == 0) {
                AAX_CMidiPacket p{};
                p.mLength = 3;
                p.mData[0] = 0x90;
                p.mData[1] = 64;
                p.mData[2] = 90;
                packets.push_back(p);
            }
            i.render(1024, packets);
            out.insert(out.end(), i.output(0), i.output(0) + 1024);
        }
        return out;
    }

    // Declared before instances_: members are destroyed in reverse order, so the instances go
    // first even where TearDown has not cleared them.
    std::unique_ptr<AaxPluginLibrary> library_;
    std::vector<std::unique_ptr<AaxInstance>> instances_;
};

TEST_F(AaxProduct, RegistersOneStereoEffect)
{
    const EffectRecord& e = library_->effect();
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the id begins with the prefix.
    EXPECT_EQ(e.id.rfind("com.", 0), 0u);
    EXPECT_EQ(e.id.substr(e.id.size() - 8), ".vst2aax");
    ASSERT_EQ(e.components.size(), 1u);
    EXPECT_EQ(e.components[0].property(AAX_eProperty_OutputStemFormat), AAX_eStemFormat_Stereo);
    // Whether the product has an editor is not fixed here. What must hold is that the component
    // property and the GUI procedure agree.
    const bool editor = !e.components[0].hasProperty(AAX_eProperty_NoEditor);
    EXPECT_EQ(e.procs.count(kAaxProcEffectGUI), editor ? 1u : 0u);
    EXPECT_EQ(e.procs.count(kAaxProcEffectParameters), 1u);
    EXPECT_EQ(library_->canUnloadNow(), 0); // the temporary effect is gone
}

TEST_F(AaxProduct, MasterBypassSilencesAndReleases)
{
    auto& i = instance();
    // The second block is the one measured, which gives the note 1024 frames to get going.
    EXPECT_GT(play(i, 2)[1], 0.001f);
    i.parameters()->SetParameterNormalizedValue("MasterBypassID", 1.0);
    // The call above is only a request to the host. The new value comes back to the effect when
    // the host echoes it in idle(), so each change of the bypass needs this second step.
    i.idle();
    // No new note is struck, but the one from the first play is still held. Exact zeros therefore
    // show that the bypass silences a sounding note.
    for (float peak : play(i, 2, false))
        EXPECT_EQ(peak, 0.0f);
    i.parameters()->SetParameterNormalizedValue("MasterBypassID", 0.0);
    i.idle();
    EXPECT_GT(play(i, 2)[1], 0.001f);
}

// A note given while the master bypass is on never sounds later; a note held into the bypass and
// released during it does not hang once the bypass ends.
TEST_F(AaxProduct, MasterBypassNeverReplaysANoteAndLetsAHeldNoteEnd)
{
    const auto packet = [](uint8_t status, uint8_t note, uint8_t velocity) {
        AAX_CMidiPacket p{};
        p.mLength = 3;
        p.mData[0] = status;
        p.mData[1] = note;
        p.mData[2] = velocity;
        return p;
    };
    // Reads the output buffers as the last render left them, so it has to follow a render of 1024
    // frames on the same instance.
    const auto peakOf = [](AaxInstance& i) {
        float peak = 0;
        for (int c = 0; c < i.numOutputs(); ++c)
            for (int f = 0; f < 1024; ++f)
                peak = std::max(peak, std::fabs(i.output(c)[f]));
        return peak;
    };
    const auto bypass = [](AaxInstance& i, bool on) {
        i.parameters()->SetParameterNormalizedValue("MasterBypassID", on ? 1.0 : 0.0);
        i.idle();
    };

    auto& swallowed = instance();
    play(swallowed, 4, false);
    bypass(swallowed, true);
    // This note gets no note-off. Were it kept and handed over after the bypass, it would go on
    // sounding and show in the blocks below.
    swallowed.render(1024, {packet(0x90, 60, 100)});
    bypass(swallowed, false);
    for (int b = 0; b < 4; ++b) {
        swallowed.render(1024, {});
        EXPECT_EQ(peakOf(swallowed), 0.0f) << "block " << b << " after the bypass";
    }

    // The same note held through a bypass by two instances; one of them gets its note-off during
    // the bypass, a block before the bypass ends.
    auto& released = instance();
    auto& held = instance();
    // Both instances go through the same blocks and bypass changes. The note-off is the only
    // difference, so the peaks at the end can be compared directly.
    for (AaxInstance* i : {&released, &held}) {
        EXPECT_GT(play(*i, 2)[1], 0.001f);
        bypass(*i, true);
        i->render(1024, i == &released ? std::vector<AAX_CMidiPacket>{packet(0x80, 60, 0)}
                                       : std::vector<AAX_CMidiPacket>{});
        i->render(1024, {});
        bypass(*i, false);
    }
    float releasedPeak = 0.0f, heldPeak = 0.0f;
    // 48 blocks of 1024 frames are 49152 frames, just over a second at 48000 Hz. The peaks are
    // overwritten on each turn, so only the last block counts.
    for (int b = 0; b < 48; ++b) {
        released.render(1024, {});
        held.render(1024, {});
        releasedPeak = peakOf(released);
        heldPeak = peakOf(held);
    }
    EXPECT_GT(heldPeak, 0.001f) << "a held note still sounds a second later";
    // The limit is 1% of the held note's peak instead of a fixed level, so it follows whatever
    // loudness the sound still has after a second.
    EXPECT_LT(releasedPeak, heldPeak * 0.01f) << "the note released during the bypass ended";
}

// A host chasing controllers sends hundreds or thousands on one frame, also while the master
// bypass is on (a long bypass with wheel movement); the note-off behind them still ends the held
// note: at once, or when the bypass is released. The clavinet takes at most 256 events a call, a
// list a frame while more wait, so behind 3000 the note-off comes a dozen frames late; a second and
// a quarter after the burst the note has ended.
TEST_F(AaxProduct, ANoteOffBehindAControllerBurstEndsTheNoteAlsoDuringABypass)
{
    // The last row must stay last: it has no note-off and serves as the reference that the other
    // rows are measured against.
    const struct {
        const char* name;
        int controllers;
        bool bypassed;
        bool noteOff;
    } cases[] = {
        {"300 controllers", 300, false, true},
        {"3000 controllers", 3000, false, true},
        {"5000 controllers during a bypass", 5000, true, true},
        {"held through a bypass", 5000, true, false},
    };
    const auto bypass = [](AaxInstance& i, bool on) {
        i.parameters()->SetParameterNormalizedValue("MasterBypassID", on ? 1.0 : 0.0);
        i.idle();
    };
    std::vector<float> peaks;
    for (const auto& c : cases) {
        AaxInstance& i = instance();
        EXPECT_GT(play(i, 2)[1], 0.001f) << c.name;
        if (c.bypassed)
            bypass(i, true);
        std::vector<AAX_CMidiPacket> packets;
        for (int n = 0; n < c.controllers; ++n) {
            AAX_CMidiPacket p{};
            p.mLength = 3;
            p.mData[0] = 0xB0;
            // The controllers run through 16 to 19 and the value stays within seven bits. For n =
            // 130 this gives controller 18 with value 2.
            p.mData[1] = static_cast<uint8_t>(16 + n % 4);
            p.mData[2] = static_cast<uint8_t>(n & 0x7F);
            packets.push_back(p);
        }
        if (c.noteOff) {
            // All packets of the burst share timestamp 0, so only the place in the list puts the
            // note-off behind the controllers.
            AAX_CMidiPacket off{};
            off.mLength = 3;
            off.mData[0] = 0x80;
            off.mData[1] = 60;
            packets.push_back(off);
        }
        i.render(1024, packets);
        if (c.bypassed) {
            i.render(1024, {});
            bypass(i, false);
        }
        // 60 blocks are 61440 frames, or 1.28 seconds. No new note is struck, since that would
        // hide whether the old one ended.
        std::vector<float> after = play(i, 60, false);
        peaks.push_back(after.back());
    }
    EXPECT_GT(peaks.back(), 0.001f) << "a held note still sounds a second later";
    // Stops before the last entry, which is the reference. peaks gets one entry per row in order,
    // so n names the same case in both.
    for (std::size_t n = 0; n + 1 < peaks.size(); ++n)
        EXPECT_LT(peaks[n], peaks.back() * 0.01f) << cases[n].name << ": the note ended";
}

// Keys held into a long bypass while thousands of notes are played on other keys: the note-off of
// one held key, after all of them, still ends its note once the bypass is off. Three instances get
// the same notes: "released" holds 60 and 72 and gets 72's note-off, "held" never gets it, and
// "alone" never played 72. Once 72's release has rung out, "released" sounds as "alone" does.
TEST_F(AaxProduct, ANoteOffAfterTenThousandNotesPlayedThroughABypassEndsItsNote)
{
    const auto packet = [](uint32_t at, uint8_t status, uint8_t note, uint8_t velocity) {
        AAX_CMidiPacket p{};
        p.mTimestamp = at;
        p.mLength = 3;
        p.mData[0] = status;
        p.mData[1] = note;
        p.mData[2] = velocity;
        return p;
    };
    const auto bypass = [](AaxInstance& i, bool on) {
        i.parameters()->SetParameterNormalizedValue("MasterBypassID", on ? 1.0 : 0.0);
        i.idle();
    };
    // 126 keys remain. 60 and 72 are left out so that no note-off among the many notes can end one
    // of the held keys.
    std::vector<uint8_t> otherKeys;
    for (int key = 0; key < 128; ++key)
        if (key != 60 && key != 72)
            otherKeys.push_back(static_cast<uint8_t>(key));
    // Ten blocks of 1000 pairs. The total has to be a multiple of the block's share, because the
    // inner loop below runs a full share each time.
    constexpr int kPairs = 10000;
    constexpr int kPairsPerBlock = 1000;

    struct Run {
        AaxInstance* instance;
        bool plays72;
        bool releases72;
        std::vector<float> after; // channel 0 from the bypass's end on
    };
    // The order is released, held, alone, and the comparison below picks the runs by these
    // indexes.
    std::vector<Run> runs = {
        {&instance(), true, true, {}}, {&instance(), true, false, {}}, {&instance(), false, false, {}}};
    for (Run& run : runs) {
        AaxInstance& i = *run.instance;
        std::vector<AAX_CMidiPacket> chord{packet(0, 0x90, 60, 100)};
        if (run.plays72)
            chord.push_back(packet(0, 0x90, 72, 100));
        i.render(1024, chord);
        i.render(1024);
        bypass(i, true);
        for (int first = 0; first < kPairs; first += kPairsPerBlock) {
            std::vector<AAX_CMidiPacket> notes;
            for (int n = first; n < first + kPairsPerBlock; ++n) {
                // Spreads the pairs over the block: the first lands on frame 0, pair 500 on 512
                // and pair 999 on 1022, so all stay below 1024.
                const auto at = static_cast<uint32_t>((n - first) * 1024 / kPairsPerBlock);
                // Walks through the keys and wraps: pair 71 plays key 73, as 60 and 72 are missing
                // from the list, and pair 126 starts again at key 0.
                const uint8_t key = otherKeys[static_cast<size_t>(n) % otherKeys.size()];
                notes.push_back(packet(at, 0x90, key, 100));
                notes.push_back(packet(at, 0x80, key, 0));
            }
            i.render(1024, notes);
        }
        // Rendered in every run, with an empty list where 72 is not released. This keeps the three
        // timelines equally long, which the comparison frame by frame needs.
        i.render(1024,
                 run.releases72 ? std::vector<AAX_CMidiPacket>{packet(0, 0x80, 72, 0)}
                                : std::vector<AAX_CMidiPacket>{});
        bypass(i, false);
        for (int b = 0; b < 144; ++b) { // three seconds
            i.render(1024);
            run.after.insert(run.after.end(), i.output(0), i.output(0) + 1024);
        }
    }
    // The last second, against the instance that never played 72.
    const auto differenceFromAlone = [&](const Run& run) {
        double sum = 0.0;
        // run.after holds 147456 frames, so the sum starts at frame 99456. That leaves the release
        // of 72 about two seconds to ring out.
        for (size_t f = run.after.size() - 48000; f < run.after.size(); ++f) {
            const double d = double(run.after[f]) - double(runs[2].after[f]);
            sum += d * d;
        }
        return sum;
    };
    const double released = differenceFromAlone(runs[0]);
    const double held = differenceFromAlone(runs[1]);
    EXPECT_GT(held, 1e-3) << "72 still sounds where it was never released";
    // These are sums of squares, so a ratio of 1e-4 means about 1% in amplitude.
    EXPECT_LT(released, held * 1e-4) << "72's note-off after the notes played through the bypass ended it";
}

TEST_F(AaxProduct, ControlsChunkCarriesTheSoundToAnotherInstance)
{
    auto& first = instance();
    // A host request, echoed by the host from another thread, as hosts do.
    first.parameters()->SetParameterNormalizedValue("ctl0004", 0.9);
    first.parameters()->SetParameterNormalizedValue("ctl0005", 0.1);
    // The echo comes from a second thread, and join() makes sure it is done before the value is
    // read.
    std::thread([&] { first.idle(); }).join();
    double value = 0;
    first.parameters()->GetParameterNormalizedValue("ctl0004", &value);
    EXPECT_FLOAT_EQ(static_cast<float>(value), 0.9f);

    // The size is asked for first, because the caller provides the memory that GetChunk fills.
    uint32_t size = 0;
    ASSERT_EQ(first.parameters()->GetChunkSize(kAaxControlsChunkId, &size), 0);
    AaxTest::ChunkBuffer chunk(size);
    chunk.get()->fChunkID = kAaxControlsChunkId;
    ASSERT_EQ(first.parameters()->GetChunk(kAaxControlsChunkId, chunk.get()), 0);

    auto& second = instance();
    // The control of the test: it gets no chunk. If it sounded like the first, the equality of the
    // other two would prove nothing about the chunk.
    auto& plain = instance();
    // Set to the opposite of the expected answer, so the comparison has to write its result. At
    // the second call it holds false for the same reason.
    bool equal = true;
    second.parameters()->CompareActiveChunk(chunk.get(), &equal);
    EXPECT_FALSE(equal);
    ASSERT_EQ(second.parameters()->SetChunk(kAaxControlsChunkId, chunk.get()), 0);
    second.idle();
    second.parameters()->CompareActiveChunk(chunk.get(), &equal);
    EXPECT_TRUE(equal);
    int32_t chunks = 0;
    first.parameters()->GetNumberOfChunks(&chunks);
    // Starts at 1 because the controls chunk has been carried over above. With a single chunk the
    // loop does not run.
    for (int32_t n = 1; n < chunks; ++n) { // the plug-in chunk, when the effect has one
        uint32_t id = 0, pluginSize = 0;
        first.parameters()->GetChunkIDFromIndex(n, &id);
        ASSERT_EQ(first.parameters()->GetChunkSize(id, &pluginSize), 0);
        AaxTest::ChunkBuffer pluginChunk(pluginSize);
        ASSERT_EQ(first.parameters()->GetChunk(id, pluginChunk.get()), 0);
        ASSERT_EQ(second.parameters()->SetChunk(id, pluginChunk.get()), 0);
    }

    const auto a = samples(first, 8);
    const auto b = samples(second, 8);
    const auto c = samples(plain, 8);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(AaxProductRender, SameWavAsTheRenderHost)
{
    KrvTest::TempDir dir("aax-render");
    const std::string aax = dir.file("aax.wav");
    const std::string vst = dir.file("vst.wav");
    // The two hosts use different block sizes on purpose: the adapter renders long blocks in
    // pieces of 1024 frames, so 4096 here should give the same samples as 1024 through VST 2.
    ASSERT_EQ(run({AAX_TESTHOST_EXE, "render", PRODUCT_LIBRARY_SO, aax, "--notes", PHRASE_NOTES, "--block", "4096",
                   "--rate", "48000"}),
              0);
    ASSERT_EQ(run({MINIHOST_EXE, "render", PRODUCT_LIBRARY_SO, vst, "--notes", PHRASE_NOTES, "--block", "1024",
                   "--rate", "48000"}),
              0);
    const auto a = MinihostTest::readWav(aax);
    const auto b = MinihostTest::readWav(vst);
    ASSERT_EQ(a.channels, 2);
    ASSERT_EQ(a.frames, b.frames);
    EXPECT_GT(a.frames, 48000);
    // Two silent files would also be equal, so the render has to contain sound.
    EXPECT_GE(a.firstSound(), 0);
    EXPECT_TRUE(a.samples == b.samples) << "the two renders differ";
}

TEST(AaxTestHostCommandLine, ParsesBothInputsAndRefusesBadOptions)
{
    using Command = AaxTestHostCommand;
    // The list starts with the command; the program's own name is not part of it.
    const auto notes = Command::parse({"render", "p.so", "o.wav", "--notes", "n.txt", "--block", "4096", "--rate",
                                       "44100", "--tail", "0.5", "--length", "3"});
    EXPECT_EQ(notes.action, Command::Action::Render);
    EXPECT_TRUE(notes.render.notes);
    EXPECT_EQ(notes.render.input, "n.txt");
    EXPECT_EQ(notes.render.output, "o.wav");
    EXPECT_EQ(notes.render.blockSize, 4096);
    EXPECT_EQ(notes.render.sampleRate, 44100);
    EXPECT_EQ(notes.render.tail, 0.5);
    EXPECT_EQ(notes.render.length, 3.0);
    const auto midi = Command::parse({"render", "p.so", "o.wav", "in.mid"});
    EXPECT_FALSE(midi.render.notes);
    EXPECT_EQ(midi.render.input, "in.mid");
    EXPECT_EQ(Command::parse({"describe", "p.so"}).plugin, "p.so");
    EXPECT_EQ(Command::parse({}).action, Command::Action::Help);
    // Each row breaks one rule, such as a missing input, an option without its value or an unknown
    // command. A row may not be empty: that is valid and asks for help, and args.back() below
    // needs an element.
    const std::vector<std::vector<std::string>> bad = {
        {"render", "p.so", "o.wav"},
        {"render", "p.so", "o.wav", "--notes"},
        {"render", "p.so", "o.wav", "in.mid", "--block", "0"},
        {"render", "p.so", "o.wav", "in.mid", "--rate", "fast"},
        {"render", "p.so", "o.wav", "in.mid", "--tail", "-1"},
        {"render", "p.so", "o.wav", "in.mid", "--loud"},
        {"describe"},
        {"play", "p.so"},
    };
    for (const auto& args : bad)
        EXPECT_THROW(Command::parse(args), std::invalid_argument) << args.back();
}

TEST(AaxProductRender, DescribeNamesTheEffect)
{
    // Three outcomes a script can tell apart: 0 for success, 2 for an incomplete command line and
    // 1 for a library that cannot be loaded.
    EXPECT_EQ(run({AAX_TESTHOST_EXE, "describe", PRODUCT_LIBRARY_SO}), 0);
    EXPECT_EQ(run({AAX_TESTHOST_EXE, "render", PRODUCT_LIBRARY_SO}), 2);
    EXPECT_EQ(run({AAX_TESTHOST_EXE, "describe", "/nonexistent.so"}), 1);
}

} // namespace
