// Bounces through the built product library as a host exports a song: loaded through dlopen, opened,
// given a state (effSetChunk) and resumed, the host answering the offline process level and its
// tempo at every block, the blocks driven one after the other as fast as they render (no pacing),
// while notes sound throughout (a note every 24 blocks, each held 48). Two tables:
// - a state whose stereo delay is synced to the host's tempo, at tempos that need longer lines than
//   the state was read with (a steady 60 or 95 bpm, 120 to 90 and 120 to 60 within the bounce):
//   no note plays a run of exact zeros, two bounces are the same sample for sample, and both are
//   the bounce of the same state opened at the slowest tempo, whose lines had room for every tempo
//   from the start (so the lines grew before the voices played the tempo);
// - a package's script, at a moment the host picks (the host sets the product's unused parameter,
//   and the script's parameter hook acts on the main thread, the block after the change waiting
//   for the hook as every offline block after a host's change a package hears of does): a delay
//   setting that lengthens its lines, a delay added, a layer's state reloaded (the layer holding a
//   per-voice delay with synced times and a chorus), that delay and chorus switched between global
//   and per-voice processing, a layer removed, an oscillator added, the oversampling switched on,
//   and a preset loaded whose preset-change hook (run while the instrument is locked) switches the
//   oversampling on. No block is exact silence while a note sounds (the oversampling's switch ends
//   the notes, so there the silence lasts at most until the next note), and the script's work ends
//   within the bound of an offline wait (the block and the main thread never wait for each other).
//   Only the block after the cue waits through the edits' work (the hook it waits for does it).
// A host that cues a package's preset loads back to back has every change it makes while a preset
// is read reach the script, the one after a preset hook that overran its deadline too.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "framework/thread/OfflineWait.h"
#include "support/CallTime.h"
#include "support/Eventually.h"
#include "support/Sanitizers.h"

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// The tempo the host had when the plug-in was opened and its state read.
constexpr double kOpenTempo = 120.0;
// The product's "Unused" parameter: the host's trigger (1) and the script's mark (0), which the
// timed host counts.
constexpr VstInt32 kCueParameter = 0;
// Processing levels: per voice, after the voices.
constexpr int PerVoice = 0;
constexpr int AfterVoices = 1;

// A note every kNoteEvery blocks at the block's first frame, held kNoteLength blocks: from the
// first block on, a note always sounds.
constexpr int kNoteEvery = 24;
constexpr int kNoteLength = 48;

// The host: offline, at the tempo it has at each block.
PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// The notes of block b (at its first frame).
void queueNotes(PluginTest::EffectDriver& driver, int block)
{
    const auto key = [](int note) { return static_cast<std::uint8_t>(48 + (note * 5) % 25); };
    if (block >= kNoteLength && (block - kNoteLength) % kNoteEvery == 0)
        driver.noteOff(key((block - kNoteLength) / kNoteEvery));
    if (block % kNoteEvery == 0)
        driver.noteOn(key(block / kNoteEvery), 100);
}

bool startsANote(int block)
{
    return block % kNoteEvery == 0;
}

// Where an oversampling switch ends the notes, silence may last until the next note: the silent
// blocks besides one such run (ending right before a note starts, at most kNoteEvery long).
int silentBeyondTheEndedNotes(const std::vector<int>& silent)
{
    int beyond = 0;
    bool endedNotes = false;
    for (std::size_t i = 0; i < silent.size();) {
        std::size_t end = i + 1;
        while (end < silent.size() && silent[end] == silent[end - 1] + 1)
            ++end;
        const int length = static_cast<int>(end - i);
        if (!endedNotes && startsANote(silent[end - 1] + 1) && length <= kNoteEvery)
            endedNotes = true;
        else
            beyond += length;
        i = end;
    }
    return beyond;
}

// The longest run of frames at which both channels are exactly 0.
std::size_t longestSilence(const PluginTest::EffectDriver& driver)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < driver.left.size(); ++i) {
        run = driver.left[i] == 0.0f && driver.right[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// The blocks whose every sample is exactly 0 in both channels.
std::vector<int> silentBlocks(const PluginTest::EffectDriver& driver)
{
    std::vector<int> blocks;
    const std::size_t count = driver.left.size() / kBlock;
    for (std::size_t b = 0; b < count; ++b) {
        bool silent = true;
        for (std::size_t i = b * kBlock; i < (b + 1) * kBlock && silent; ++i)
            silent = driver.left[i] == 0.0f && driver.right[i] == 0.0f;
        if (silent)
            blocks.push_back(static_cast<int>(b));
    }
    return blocks;
}

std::string listed(const std::vector<int>& blocks)
{
    std::string text;
    for (std::size_t i = 0; i < blocks.size() && i < 20; ++i)
        text += (i ? ", " : "") + std::to_string(blocks[i]);
    return text + (blocks.size() > 20 ? ", ... (" + std::to_string(blocks.size()) + ")" : "");
}

// The pad's effects in the rows that reload or switch them, at those levels: a stereo delay, half
// wet, synced (1 1/3 and 1 1/4 beats), with a 1 s maximum time and lines of a quarter more than its
// longer time (0.83 s at 120 bpm: per voice, 96 voices' lines of 31 MB; 0.21 s and 8 MB at
// kSwitchTempo), and a vintage chorus, half wet.
std::string padDelayAndChorus(int delayLevel, int chorusLevel)
{
    return R"({"path": "@Delay", "uid": "padEcho", "processingLevel": )" + std::to_string(delayLevel) +
           R"(, "parameters": [1.0, 1.0, "-", 0.5, "-", 0.55, 0.51, 0.6],
        "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 1000.0, "dryWetDezipperTime": 50.0}},
       {"path": "@Chorus", "uid": "padChorus", "processingLevel": )" +
           std::to_string(chorusLevel) + R"(, "parameters": [1.0, 0.0, "-", 0.5]})";
}

// The clavinet, then a stereo delay ("echo") half wet, synced or not (synced: the longest division,
// 8 beats, on the left and 1 1/4 beats on the right), with the settings given; a layer ("pad") with
// a single-cycle oscillator and the effects given.
std::string stateText(bool synced, const std::string& delaySettings = std::string(),
                      const std::string& padEffects = std::string())
{
    const std::string settings = delaySettings.empty() ? std::string() : R"("pluginSettings": )" + delaySettings + ", ";
    return R"({
  "path": "@KrvInstrument", "uid": "Plinkette", "programName": "Bounce",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                {"path": "@Delay", "uid": "echo", )" +
           settings + R"("parameters": [1.0, )" + (synced ? "1.0" : "0.0") + R"(, "-", 0.5, "-", 1.0, 0.51, 0.6]}]},
  "layers": [{"path": "@KrvLayer", "uid": "pad", "parameters": [0.5, 0.0, 0.0, 0.8, 0.5],
              "oscs": [{"path": "@SCycle", "uid": "osc1"}], "fxs": {"a": [)" +
           padEffects + R"(]}, "mods": []}]
})";
}

// The product library loaded once per suite over a data folder of its own holding the product's
// archive (and, for a case, a package beside it).
class OfflineBounce : public testing::Test {
protected:
    static void SetUpTestSuite() { product = std::make_unique<PluginTest::ProductLibrary>("offline-bounce"); }
    static void TearDownTestSuite() { product.reset(); }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override { ASSERT_TRUE(product->ready()); }
    void TearDown() override { std::filesystem::remove(productFolder() + "Bounce.krvz"); }

    static std::string productFolder() { return product->productFolder(); }

    // A package "Bounce" beside the product's archive with one script.
    static void pack(const std::string& script)
    {
        ASSERT_TRUE(product->pack("Bounce", "BncX", {{"scripts/bounce.js", script}}));
    }

    // An instance as a host sets one up for a bounce: opened at kOpenTempo, the state, resumed.
    // The host answers the process level given (offline unless said).
    static std::unique_ptr<PluginTest::EffectDriver> open(const std::string& state, double tempo = kOpenTempo,
                                                          VstInt32 processLevel = kVstProcessLevelOffline)
    {
        host.tempo = tempo;
        host.processLevel = processLevel;
        host.marks = 0;
        return product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state);
    }

    // open() at kOpenTempo as a function, for the helpers outside the fixture.
    static std::function<std::unique_ptr<PluginTest::EffectDriver>(const std::string&)>
    opener(VstInt32 processLevel = kVstProcessLevelOffline)
    {
        return [processLevel](const std::string& state) { return open(state, kOpenTempo, processLevel); };
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
};

// ---- Tempos that need longer lines ----

struct TempoChange {
    const char* name;
    double from;
    double to; // from kChangeBlock on
};

constexpr int kChangeBlock = 94; // about 1 s in
// About 10 s: the left echo of the first notes comes 8 beats later, 8 s at 60 bpm (where lines that
// kept the room they had at 120 bpm would hold it at 5 s).
constexpr int kTempoBlocks = 940;

const TempoChange kTempoChanges[] = {
    {"Steady60", 60.0, 60.0},
    {"Steady95", 95.0, 95.0},
    {"From120To90", 120.0, 90.0},
    {"From120To60", 120.0, 60.0},
};

// The bounce of a state at a tempo change, opened at a tempo, the host answering the process level
// given; both channels, one after the other (none when the instance did not open).
std::vector<float>
bounceTempoChange(const std::function<std::unique_ptr<PluginTest::EffectDriver>(const std::string&, double)>& open,
                  const std::string& state, double openTempo, const TempoChange& change)
{
    std::unique_ptr<PluginTest::EffectDriver> driver = open(state, openTempo);
    EXPECT_NE(driver, nullptr);
    if (driver == nullptr)
        return std::vector<float>();
    for (int b = 0; b < kTempoBlocks; ++b) {
        host.tempo = b < kChangeBlock ? change.from : change.to;
        queueNotes(*driver, b);
        driver->process(kBlock);
    }
    EXPECT_LT(longestSilence(*driver), 32u) << "a run of exact zeros while notes sound";
    std::vector<float> both = driver->left;
    both.insert(both.end(), driver->right.begin(), driver->right.end());
    return both;
}

TEST_F(OfflineBounce, ATempoThatNeedsLongerLinesBouncesWholeAndTheSameEveryTime)
{
    for (const TempoChange& change : kTempoChanges) {
        SCOPED_TRACE(change.name);
        // Opened at a tempo, the delay's lines have room for its synced times at that tempo.
        const auto bounce = [&](const std::string& state, double openTempo) {
            return bounceTempoChange(
                [](const std::string& s, double tempo) { return open(s, tempo); }, state, openTempo, change);
        };
        const std::vector<float> first = bounce(stateText(true), kOpenTempo);
        const std::vector<float> second = bounce(stateText(true), kOpenTempo);
        // Opened at the slowest tempo of the bounce: room for every tempo from the start.
        const std::vector<float> roomy = bounce(stateText(true), std::min({kOpenTempo, change.from, change.to}));
        const std::vector<float> unsynced = bounce(stateText(false), kOpenTempo);
        ASSERT_EQ(first.size(), std::size_t(2) * kTempoBlocks * kBlock);
        EXPECT_TRUE(first == second) << "two bounces differ";
        EXPECT_TRUE(first == roomy) << "the bounce differs from the one with room for every tempo";
        EXPECT_FALSE(first == unsynced) << "the synced delay is not heard";
    }
}

// ---- A package's script edits the instrument while notes sound ----

struct ScriptAction {
    const char* name;
    // Run by the package's parameter hook when the host sets the cue.
    const char* action;
    // When set, what the preset-change hook that follows the action runs; the mark comes after it.
    const char* inPresetHook;
    // The state afterwards holds this text, or does not.
    const char* kept;
    const char* gone;
    // The action ends the notes that sound (an oversampling switch).
    bool endsNotes;
    // The pad holds the delay and the chorus (padDelayAndChorus) at these levels (-1: neither).
    int padDelayLevel = -1;
    int padChorusLevel = -1;
    // The action's work is making voices (a level switch): it is done while the blocks go on.
    bool makesVoices = false;
    // The action switches the pad's delay and chorus each to the other level: the state afterwards
    // shows both at the other level.
    bool switchesLevels = false;
    // The host's tempo throughout.
    double tempo = kOpenTempo;
};

// The tempo of the level-switch rows: the delay's lines per voice hold a quarter of what they hold
// at 120 bpm (96 voices' lines of 8 MB).
constexpr double kSwitchTempo = 480.0;

// A row that switches the pad's delay and chorus each to the other level from these, the cheap
// switch first.
ScriptAction levelSwitch(const char* name, const char* action, int delayLevel, int chorusLevel, bool makesVoices)
{
    ScriptAction a{name, action, nullptr, nullptr, nullptr, false, delayLevel, chorusLevel, makesVoices};
    a.switchesLevels = true;
    a.tempo = kSwitchTempo;
    return a;
}

// The script's work ends with its mark, or with the message that the hook was abandoned at its
// deadline: the native work of a switch (making 96 voices' lines, rebuilding the patch at a new
// rate) is not cut by the deadline, and where memory's first touch is slow (a virtual machine that
// traps it, 3 ms a megabyte, more while other processes fault too) it can outlast it. The script is
// then abandoned after the switch, before its mark, and the state shows what it did.
const ScriptAction kScriptActions[] = {
    {"ADelaySettingThatLengthensItsLines",
     "plugin.getEffect('echo').settings = '{\"minDelayTime\": 1, \"maxDelayTime\": 20000, "
     "\"dryWetDezipperTime\": 50}';",
     nullptr,
     "20000.",
     nullptr,
     false},
    // Into the layer, at its defaults (full wet): the pad's sound through it is its empty lines
    // until its first echo, as a delay's is; the clavinet goes on.
    {"AddingADelay",
     "if (!plugin.addEffect('@Delay', 'echo2', 'pad')) throw 'no delay';",
     nullptr,
     "\"echo2\"",
     nullptr,
     false},
    // The call ends within its deadline (the mark follows it), and the modules are under the uids
    // the read gives them ("_1_padEcho"), not the old ones.
    {"ReloadingALayersState",
     "var pad = plugin.getLayer('pad'); pad.setProgramState(pad.getProgramState());"
     " if (plugin.getEffect('padEcho') || pad.getProgramState().indexOf('_padEcho\"') < 0) throw 'not read';",
     nullptr,
     "_osc1\"",
     "\"uid\":\"padEcho\"",
     false,
     PerVoice,
     AfterVoices},
    // Both modules, each the other way, notes held throughout; a row for each direction (one call
    // makes one module's per-voice voices).
    levelSwitch("SwitchingALayerDelayToPerVoiceAndItsChorusToGlobal",
                "var e = plugin.getEffect('padEcho'), c = plugin.getEffect('padChorus');"
                " c.processingLevel = 1; e.processingLevel = 0;",
                AfterVoices, PerVoice, true),
    levelSwitch("SwitchingALayerDelayToGlobalAndItsChorusToPerVoice",
                "var e = plugin.getEffect('padEcho'), c = plugin.getEffect('padChorus');"
                " e.processingLevel = 1; c.processingLevel = 0;",
                PerVoice, AfterVoices, false),
    {"RemovingALayer", "plugin.removeModule('pad');", nullptr, nullptr, "\"pad\"", false},
    {"AddingAnOscillator",
     "if (!plugin.addOscillator('@SCycle', 'osc2', 'pad')) throw 'no oscillator';",
     nullptr,
     "\"osc2\"",
     nullptr,
     false},
    {"SwitchingOversamplingOn",
     "plugin.oversampling = 1; if (plugin.oversampling != 1) throw 'not switched';",
     nullptr,
     nullptr,
     nullptr,
     true},
    // The hook holds the instrument while it runs: the next block waits for it when the switch
    // asks for the block's lock.
    {"APresetWhosePresetHookSwitchesOversamplingOn",
     "plugin.getExpansion(0).loadPreset(0);",
     "sleep(50); plugin.oversampling = 1; if (plugin.oversampling != 1) throw 'not switched';",
     nullptr,
     "\"echo\"",
     true},
};

// The package's script: the action once the host sets the cue, then the mark back to the host.
std::string packageScript(const ScriptAction& a)
{
    std::string script = "var acted = false, marked = false;\n"
                         "function mark() { if (!marked) { marked = true; plugin.setParameterAutomated(0, 0); } }\n"
                         "plugin.wantParametersNotifications = true;\n"
                         "plugin.whenParameterChanged = function (index, value) {\n"
                         "    if (index != 0 || value < 0.9 || acted) return;\n"
                         "    acted = true;\n"
                         "    " +
                         std::string(a.action) + "\n";
    if (a.inPresetHook == nullptr)
        return script + "    mark();\n};\n";
    return script +
           "};\n"
           "var productHook = plugin.whenPresetChanged;\n"
           "plugin.whenPresetChanged = function () {\n"
           "    if (productHook) productHook();\n"
           "    if (!acted || marked) return;\n"
           "    " +
           a.inPresetHook +
           "\n"
           "    mark();\n"
           "};\n";
}

constexpr int kCueBlock = 50;
// Blocks that gave their wait for the instrument up while the switch, made from a hook that holds
// the instrument, asked for the processing lock they held: one each time it asks (ending the
// notes, then disabling the blocks), each silent once the tail instruments are gone.
constexpr int kGivenUpBlocks = 2;
// The longest an offline block may take while the script edits (anything but an oversampling
// switch, which holds the blocks back while it rebuilds): a block renders in well under a
// millisecond and the edits hold the instrument for a fraction of one, so this is the slack of a
// loaded machine, far below an offline wait's bound. Where the edit's work is making voices (96
// voices' lines), no block takes half of it: it is done while the blocks go on (made under the
// instrument's lock, one block waited for nearly all of it).
constexpr std::chrono::milliseconds kEditBlockSlack{1000};
// Blocks rendered after the end of the script's work (its mark, or a switch the state shows).
constexpr int kBlocksAfterMark = 150;
// The most blocks a case renders (about 110 s): the script's work waits for no block.
constexpr int kMostBlocks = 10000;

TEST_F(OfflineBounce, NoBlockIsSilencedByTheMainThreadsWorkWhileNotesSound)
{
    for (const ScriptAction& a : kScriptActions) {
        SCOPED_TRACE(a.name);
        pack(packageScript(a));
        std::unique_ptr<PluginTest::EffectDriver> driver = open(
            stateText(
                false, std::string(), a.padDelayLevel >= 0 ? padDelayAndChorus(a.padDelayLevel, a.padChorusLevel) : ""),
            a.tempo);
        ASSERT_NE(driver, nullptr);
        using Clock = std::chrono::steady_clock;
        // The script's messages, read back while the blocks go on.
        PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
        std::vector<std::string> shown;
        // The end of the script's work as the user meets it: its mark, or a message (that the hook
        // was abandoned at its deadline, see kScriptActions, or a failure).
        const auto ended = [&] {
            for (const std::string& line : PluginTest::scriptErrors(errors.newLines()))
                shown.push_back(line);
            return host.marks.load() > 0 || !shown.empty();
        };
        Clock::time_point cued;
        Clock::duration work{};
        // The longest block from the one after the cue's to the end: one that waited for the
        // instrument the script's work held. (The block after the cue waits for the hook, and so
        // for the work the hook does.)
        Clock::duration longestBlock{};
        int markBlock = -1;
        for (int b = 0; b < kMostBlocks && (markBlock < 0 || b < markBlock + kBlocksAfterMark); ++b) {
            if (b == kCueBlock) {
                cued = Clock::now();
                driver->effect->setParameter(driver->effect, kCueParameter, 1.0f);
            }
            if (markBlock < 0 && b >= kCueBlock && ended()) {
                work = Clock::now() - cued;
                markBlock = b;
            }
            queueNotes(*driver, b);
            const Clock::time_point start = Clock::now();
            driver->process(kBlock);
            if (b > kCueBlock && markBlock < 0)
                longestBlock = std::max(longestBlock, Clock::now() - start);
        }
        ASSERT_GE(markBlock, 0) << "the script neither finished its action nor was abandoned";
        const bool abandoned = host.marks.load() == 0;
        for (const std::string& line : shown) {
            EXPECT_NE(line.find("execution timeout"), std::string::npos) << line;
            EXPECT_NE(line.find("scripts/bounce.js of the package \"Bounce\""), std::string::npos) << line;
        }
        EXPECT_LT(work, Sunfold::OfflineWait::kLimit) << "a block and the main thread waited for each other";
        if (!a.endsNotes) {
            EXPECT_LT(longestBlock, kEditBlockSlack) << "a block waited for the edit's work";
        }
        if (a.makesVoices) {
            EXPECT_LT(longestBlock, work / 2) << "a block waited for the voices being made";
        }

        const std::vector<int> silent = silentBlocks(*driver);
        if (!a.endsNotes) {
            EXPECT_TRUE(silent.empty()) << "silent blocks: " << listed(silent);
        } else {
            EXPECT_TRUE(silent.empty() || silent.front() >= kCueBlock) << "silent blocks: " << listed(silent);
            EXPECT_LE(silentBeyondTheEndedNotes(silent), kGivenUpBlocks) << "silent blocks: " << listed(silent);
        }
        const std::string state = driver->chunk();
        if (a.kept != nullptr) {
            EXPECT_NE(state.find(a.kept), std::string::npos) << state;
        }
        if (a.gone != nullptr) {
            EXPECT_EQ(state.find(a.gone), std::string::npos) << state;
        }
        if (a.switchesLevels) {
            EXPECT_EQ(PluginTest::levelIn(state, "padEcho"), 1 - a.padDelayLevel) << "the delay was not switched";
            EXPECT_EQ(PluginTest::levelIn(state, "padChorus"), 1 - a.padChorusLevel) << "the chorus was not switched";
        }
        std::printf(
            "%s: the script's work took %lld ms, %s at block %d, longest block meanwhile %lld us\n",
            a.name,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(work).count()),
            abandoned ? "abandoned after its native work" : "marked",
            markBlock,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(longestBlock).count()));
        driver.reset();
        std::filesystem::remove(productFolder() + "Bounce.krvz");
    }
}

// ---- A host that changes its process level from block to block ----

// How long the package's preset hook holds the instrument after its switch: the blocks that come
// meanwhile find the instrument busy (offline they wait for it).
constexpr int kHookSleepMs = 240;
// After the script's first mark the host waits this long, so that its next block finds the switch
// under way, then renders kRealTimeBlocks in real time, then offline blocks until the switch has
// ended.
constexpr int kIntoTheSwitchMs = 40;
constexpr int kRealTimeBlocks = 4;
constexpr int kOfflineBlocksAfter = 20;
// A real-time block that renders (or skips) runs and waits far less; one that waited for the
// switch was blocked for what is left of the hook's sleep.
constexpr std::chrono::milliseconds kRealTimeBlockBound{80};
static_assert(kHookSleepMs - kIntoTheSwitchMs > 2 * kRealTimeBlockBound.count(), "a wait must stand out");
// Switches whose real-time blocks all came while the switch held the instrument; a busy machine
// can hold the host off until a switch is over, so it switches again, up to kMostSwitches.
constexpr int kSwitches = 3;
constexpr int kMostSwitches = 12;
// The marks of one switch: the cue taken, and the preset hook's end (the instrument held from
// the first to the second).
constexpr int kMarksOfASwitch = 2;

// The package: each cue loads the content's first preset (marking first, so that the host knows
// the switch begins), and the preset hook that follows switches the oversampling on or off, then
// sleeps while it holds the instrument and marks its end (a switch's own rebuild is no preset
// change, so it runs no hook; a mark lost past the call's deadline counts the switch out).
std::string switchingPackage()
{
    return "var productHook = plugin.whenPresetChanged, on = false, cued = false;\n"
           "plugin.whenPresetChanged = function () {\n"
           "    if (productHook) productHook();\n"
           "    if (!cued) return;\n"
           "    cued = false;\n"
           "    on = !on;\n"
           "    plugin.oversampling = on ? 1 : 0;\n"
           "    sleep(" +
           std::to_string(kHookSleepMs) +
           ");\n"
           "    plugin.setParameterAutomated(0, 0);\n"
           "};\n"
           "plugin.wantParametersNotifications = true;\n"
           "plugin.whenParameterChanged = function (index, value) {\n"
           "    if (index != 0 || value < 0.9) return;\n"
           "    plugin.setParameterAutomated(0, 0);\n"
           "    cued = true;\n"
           "    plugin.getExpansion(0).loadPreset(0);\n"
           "};\n";
}

TEST_F(OfflineBounce, ARealTimeBlockRightAfterOfflineOnesNeverWaits)
{
    pack(switchingPackage());
    std::unique_ptr<PluginTest::EffectDriver> driver = open(stateText(false));
    ASSERT_NE(driver, nullptr);
    int block = 0;
    // The next block with its notes, at the level the host tells for it: how long it ran and was
    // blocked (a wait for the switch), leaving out what a busy machine kept it from a processor.
    const auto timedBlock = [&](VstInt32 level) {
        host.processLevel = level;
        queueNotes(*driver, block++);
        const KrvTest::CallTime took = KrvTest::timeCall([&] { driver->process(kBlock); });
        return took.thread + took.blocked;
    };
    std::chrono::nanoseconds longestRealTime{};
    std::chrono::nanoseconds longestOfflineAfter{};
    // The host's thread becomes its audio thread (its parameter changes reach the script on the
    // main thread, not within the call), its last block offline.
    timedBlock(kVstProcessLevelOffline);
    int caught = 0;
    int switches = 0;
    for (; switches < kMostSwitches && caught < kSwitches; ++switches) {
        SCOPED_TRACE("switch " + std::to_string(switches + 1));
        // The host waits for the script to take the cue rather than render meanwhile: a block that
        // came while the hook held the instrument would wait for all of it.
        const int marks = host.marks.load();
        driver->effect->setParameter(driver->effect, kCueParameter, 1.0f);
        ASSERT_TRUE(KrvTest::eventually([&] { return host.marks.load() >= marks + 1; })) << "the script did not switch";
        // The last block was offline; the next ones, in real time, come while the switch runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(kIntoTheSwitchMs));
        for (int i = 0; i < kRealTimeBlocks; ++i) {
            const std::chrono::nanoseconds took = timedBlock(kVstProcessLevelRealtime);
            longestRealTime = std::max(longestRealTime, took);
            EXPECT_LT(took, kRealTimeBlockBound) << "real-time block " << i << " waited";
        }
        // Whether the hook still held the instrument once they had come: it had not marked its end.
        const bool inside = host.marks.load() < marks + kMarksOfASwitch;
        // Offline again: the first block waits for the rest of the switch.
        longestOfflineAfter = std::max(longestOfflineAfter, timedBlock(kVstProcessLevelOffline));
        for (int i = 0; i < kOfflineBlocksAfter; ++i)
            timedBlock(kVstProcessLevelOffline);
        // The host saves its state: the call waits for the main thread to end the switch, so that
        // the marks counted from here on are the next switch's. Counted where the hook did mark
        // its end (one abandoned at its call's deadline leaves no mark, and the host goes on to
        // the next switch).
        driver->chunk();
        if (inside && host.marks.load() >= marks + kMarksOfASwitch)
            ++caught;
    }
    EXPECT_GT(caught, 0) << "every switch was over before the real-time blocks came";
    std::printf("%d switches of %d with the real-time blocks inside; longest real-time block %.1f ms, longest "
                "offline block after them %.1f ms\n",
                caught,
                switches,
                std::chrono::duration<double, std::milli>(longestRealTime).count(),
                std::chrono::duration<double, std::milli>(longestOfflineAfter).count());
}

// ---- The host's changes while a package's script loads presets ----

// The first preset hook the package's cue leads to sleeps past the call's deadline (500 ms).
constexpr int kOverrunMs = 600;
constexpr int kCues = 8;

// The package: each cue marks, then loads the content's first preset, which notes sounding read
// into a spare instrument; the preset hook that follows the first one overruns its deadline and is
// abandoned (with the parameter hook around it).
std::string loadingPackage()
{
    return "var productHook = plugin.whenPresetChanged, cued = false, overran = false;\n"
           "plugin.whenPresetChanged = function () {\n"
           "    if (productHook) productHook();\n"
           "    if (!cued) return;\n"
           "    cued = false;\n"
           "    if (overran) return;\n"
           "    overran = true;\n"
           "    sleep(" +
           std::to_string(kOverrunMs) +
           ");\n"
           "};\n"
           "plugin.wantParametersNotifications = true;\n"
           "plugin.whenParameterChanged = function (index, value) {\n"
           "    if (index != 0 || value < 0.9) return;\n"
           "    plugin.setParameterAutomated(0, 0);\n"
           "    cued = true;\n"
           "    plugin.getExpansion(0).loadPreset(0);\n"
           "};\n";
}

// The host cues again as soon as it sees the script's mark, so its change comes while the preset
// the last cue asked for is read (or its hook runs): every change reaches the script, the one after
// the abandoned hook too.
TEST_F(OfflineBounce, EveryHostChangeReachesTheScriptWhileItLoadsPresets)
{
    pack(loadingPackage());
    std::unique_ptr<PluginTest::EffectDriver> driver = open(stateText(false));
    ASSERT_NE(driver, nullptr);
    PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
    int block = 0;
    const auto nextBlock = [&] {
        queueNotes(*driver, block++);
        driver->process(kBlock);
    };
    // Notes sound from here on: a preset is read into a spare instrument.
    for (int i = 0; i < kNoteEvery; ++i)
        nextBlock();
    for (int cue = 0; cue < kCues; ++cue) {
        SCOPED_TRACE("cue " + std::to_string(cue + 1));
        const int marks = host.marks.load();
        driver->effect->setParameter(driver->effect, kCueParameter, 1.0f);
        ASSERT_TRUE(KrvTest::eventually([&] {
            nextBlock();
            return host.marks.load() > marks;
        })) << "the host's change did not reach the script";
    }
    // The hook did overrun (a busy machine may make another call overrun too).
    driver->chunk();
    const std::vector<std::string> shown = PluginTest::scriptErrors(errors.newLines());
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& line) {
        return line.find("execution timeout: whenPresetChanged") != std::string::npos;
    })) << PluginTest::joined(shown);
    for (const std::string& line : shown)
        EXPECT_NE(line.find("execution timeout"), std::string::npos) << line;
}

// ---- A package that switches the oversampling while notes play ----

constexpr int kToggles = 6;

// Toggles between 1 and 2 times the rate every 300 ms, six times, and keeps how long each
// statement took (the lines after it run only when the switch left the script time). Most of a
// switch up is the first touch of the new rate's memory (the clavinet's strings and the delay's
// lines, 17 MB at 2 times): at 16 times (138 MB), which the edit benchmark measures
// (switchOversampling/4), a machine that traps memory's first touch (3 ms a megabyte, more while
// other processes fault too) takes 0.4-0.5 s for the first switch alone, whatever the product
// does. A switch that rebuilt the patch twice took 2.1 s at 2 times, past the call's deadline; the
// goal of half a deadline is the edit benchmark's, whose figures a busy machine does not blur.
constexpr const char* kTogglingPackage =
    "var on = false, times = [], productHook = plugin.whenPresetChanged, armed = false;\n"
    "plugin.whenPresetChanged = function () {\n"
    "    if (productHook) productHook();\n"
    "    if (armed) return;\n"
    "    armed = true;\n"
    "    plugin.createTimer(\"var t0 = Date.now(); on = !on; plugin.oversampling = on ? 1 : 0; "
    "times.push(Date.now() - t0); plugin.stash = times.join(' '); times.length < 6 ? 'again' : ''\", 300);\n"
    "};\n";

// The times the package's switches took, as it kept them in the state's stash.
std::vector<int> switchTimes(const std::string& state)
{
    std::vector<int> times;
    const std::size_t at = state.find("\"stash\"");
    const std::size_t open = state.find('"', state.find(':', at) + 1);
    if (at == std::string::npos || open == std::string::npos)
        return times;
    const std::string text = state.substr(open + 1, state.find('"', open + 1) - open - 1);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = text.find(' ', i);
        end = end == std::string::npos ? text.size() : end;
        times.push_back(std::atoi(text.substr(i, end - i).c_str()));
        i = end + 1;
    }
    return times;
}

// The state the edit benchmark switches: the clavinet, a stereo delay at its default settings and a
// layer of one oscillator, played in real time while the package toggles between 1 and 2 times the
// rate: each switch leaves the script time to go on.
TEST_F(OfflineBounce, APackagesOversamplingSwitchLeavesItsScriptTimeToGoOn)
{
    ASSERT_TRUE(product->pack("Bounce", "BncX", {{"scripts/bounce.js", kTogglingPackage}}));
    const std::string state = R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Toggle",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}, {"path": "@Delay", "uid": "echo"}]},
  "layers": [{"path": "@KrvLayer", "uid": "pad", "parameters": [0.5, 0.0, 0.0, 0.8, 0.5],
              "oscs": [{"path": "@SCycle", "uid": "osc1"}], "fxs": {"a": []}, "mods": []}]})";
    std::unique_ptr<PluginTest::EffectDriver> driver = open(state);
    ASSERT_NE(driver, nullptr);
    host.processLevel = kVstProcessLevelRealtime;
    PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
    // Half a second at a time until the six toggles, 300 ms apart, are done, or the package's timer
    // is abandoned (a switch that left its script no time ends the toggles). A slow switch holds the
    // package's timers back for a while: its time counts against their share of the main thread,
    // and beside busy threads (memory's first touch slower still) that took more than 20 s of the
    // six; two minutes are what only a hang takes.
    std::vector<int> times;
    std::vector<std::string> abandoned;
    int block = 0;
    for (int part = 0; part < 240 && times.size() < std::size_t(kToggles) && abandoned.empty(); ++part) {
        driver->renderInRealTime(
            static_cast<std::size_t>(kRate / 2), kBlock, [&](int) { queueNotes(*driver, block++); });
        times = switchTimes(driver->chunk());
        for (const std::string& line : PluginTest::scriptErrors(errors.newLines()))
            if (line.find("was abandoned") != std::string::npos)
                abandoned.push_back(line);
    }
    ASSERT_EQ(times.size(), std::size_t(kToggles))
        << "a switch left its script no time to go on: " << PluginTest::joined(abandoned);
    for (std::size_t i = 0; i < times.size(); ++i)
        std::printf("switch %zu %s took %d ms\n", i + 1, i % 2 == 0 ? "to 2x" : "back", times[i]);
}

// ---- Delay times moved past the room the lines hold ----

// Where the delay sits: in the pad per voice (unsynced), or after the voices, synced or not. Its
// uid is the one the product's host parameters 0 and 1 drive (their targets are the clavinet's
// parameters 5 and 6): the host moves its left and right times.
struct DelayPlace {
    const char* name;
    bool perVoice;
    bool synced;
};

const DelayPlace kDelayPlaces[] = {
    {"PerVoice", true, false},
    {"SyncedAfterTheVoices", false, true},
    {"UnsyncedAfterTheVoices", false, false},
};

// The host parameters that drive the delay's left and right times.
constexpr VstInt32 kLeftTimeParameter = 0;
constexpr VstInt32 kRightTimeParameter = 1;
// The times: the state's, and the one the host or the LFO takes them to. The lines hold a quarter
// more than the state's time; the peak lies past that (0.2 s and 0.9 s unsynced).
constexpr float kLowTime = 0.2f;
constexpr float kPeakTime = 0.9f;
// The first note at about 1 s (as the tempo rows' change); a bounce of about 4 s.
constexpr int kFirstNoteBlock = 94;
constexpr int kDelayBlocks = 376;
// The host's moves: before the first note (at 0.1 s), or while notes sound.
constexpr int kEarlyMoveBlock = 9;
constexpr int kLateMoveBlock = 150;
// The reference's time to its peak and back, before the first note.
constexpr int kPeakBlock = 5;
constexpr int kBackBlock = 6;
constexpr int kRuns = 5;

// The pad holds an oscillator and its envelope (and the delay when it is per voice); the delay is half wet with
// feedback, its longest time 1 s. With an LFO, the LFO adds up to 0.7 to both times (a layer's LFO
// per voice for a per-voice delay, the instrument's otherwise), so they sweep from kLowTime to
// kPeakTime.
std::string delayTimeState(const DelayPlace& place, float time, bool lfo)
{
    const std::string t = std::to_string(time);
    const std::string delay = R"({"path": "@Delay", "uid": "clav", "processingLevel": )" +
                              std::string(place.perVoice ? "0" : "1") + R"(, "parameters": [1.0, )" +
                              (place.synced ? "1.0" : "0.0") + R"(, "-", 0.5, "-", )" + t + ", " + t +
                              R"(, 0.6], "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 1000.0,
                                 "dryWetDezipperTime": 50.0}})";
    const std::string link = R"({"uid": "clav", "p": %P, "s": 0, "t": 1, "k": 0.7, "m": 0.5, "M": 1.0, "e": true,
                                 "o": false})";
    // Put together by appending: GCC 12 reports a false overlap (-Wrestrict) in a replace here.
    const std::size_t at = link.find("%P");
    const auto linkTo = [&](const char* parameter) {
        return link.substr(0, at).append(parameter).append(link, at + 2);
    };
    std::string links = linkTo("5");
    links.append(", ").append(linkTo("6"));
    const std::string lfoModule =
        std::string(R"({"path": "lLFO", "uid": "sweep", "processingLevel": )") + (place.perVoice ? "0" : "1") +
        R"(, "parameters": [1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.1, 0.5, 0.0, 1.0],
                                  "links": [)" +
        links + "]}";
    const std::string padMods = lfo && place.perVoice ? lfoModule : std::string();
    const std::string mods = lfo && !place.perVoice ? lfoModule : std::string();
    return R"({
  "path": "@KrvInstrument", "uid": "Plinkette", "programName": "Times",
  "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0],
  "patchFormatVersion": 1, "mods": [)" +
           mods + R"(], "midiPlayers": [],
  "fxs": {"a": [)" +
           (place.perVoice ? std::string() : delay) + R"(]},
  "layers": [{"path": "@KrvLayer", "uid": "pad", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
              "oscs": [{"path": "@SCycle", "uid": "osc1", "levels": [0, 1], "phases": [0.5, 0.5]}],
              "fxs": {"a": [)" +
           (place.perVoice ? delay : std::string()) +
           R"(]}, "mods": [{"path": "@ADSR", "uid": "env", "processingLevel": 0})" +
           (padMods.empty() ? std::string() : ", " + padMods) + R"(], "mainEnv": "env"}]
})";
}

// A host's move of both times at a block.
struct TimeMove {
    int block;
    float time;
};

// Notes from kFirstNoteBlock on (a note every kNoteEvery blocks, each held kNoteLength), the host
// moving the times at the blocks given; both channels, one after the other. `fellBehind`, if
// given, is set when a block started a whole block's audio time or more after the one before it
// (the render then came at real-time pace there, as when the machine held it off a processor).
std::vector<float> bounceTimes(const std::function<std::unique_ptr<PluginTest::EffectDriver>(const std::string&)>& open,
                               const std::string& state, const std::vector<TimeMove>& moves, bool* fellBehind = nullptr)
{
    std::unique_ptr<PluginTest::EffectDriver> driver = open(state);
    EXPECT_NE(driver, nullptr);
    if (driver == nullptr)
        return std::vector<float>();
    const auto blockTime = std::chrono::duration<double>(kBlock / double(kRate));
    auto started = std::chrono::steady_clock::now();
    for (int b = 0; b < kDelayBlocks; ++b) {
        const auto now = std::chrono::steady_clock::now();
        if (fellBehind != nullptr && b > 0 && now - started >= blockTime)
            *fellBehind = true;
        started = now;
        for (const TimeMove& move : moves) {
            if (move.block == b) {
                driver->effect->setParameter(driver->effect, kLeftTimeParameter, move.time);
                driver->effect->setParameter(driver->effect, kRightTimeParameter, move.time);
            }
        }
        if (b >= kFirstNoteBlock)
            queueNotes(*driver, b - kFirstNoteBlock);
        driver->process(kBlock);
    }
    std::vector<float> both = driver->left;
    both.insert(both.end(), driver->right.begin(), driver->right.end());
    return both;
}

// The delay's filter keeps denormals away with offsets of 1e-24 in its feedback path: what that
// floor leaves in the lines depends on the times they had before a move, 400 dB below any sound.
constexpr float kNoiseFloor = 1e-20f;

// Two bounces the same sample for sample, but for differences below kNoiseFloor.
bool sameSound(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= kNoiseFloor))
            return false;
    return true;
}

// The blocks of 512 frames at 48 kHz that come before an export may wait for the main thread's work:
// it waits only while it is 50 ms ahead of the wall clock, from 64-75 ms of audio on.
constexpr std::size_t kBlocksBeforeMainThreadWaits = 7;
static_assert(kBlock == 512 && kRate == 48000.0f);

// The block of the first sample where two renders of the same length differ, if any.
std::optional<std::size_t> firstDifferingBlock(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size() || a.empty())
        return std::nullopt;
    const std::size_t frames = a.size() / 2;
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            first = std::min(first.value_or(frames), i % frames / kBlock);
    return first;
}

// The first frame at which two bounces differ, and by how much there (for a failure's message).
std::string firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    float peak = 0.0f;
    std::size_t first = a.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && first == a.size())
            first = i;
        peak = std::max(peak, std::abs(a[i] - b[i]));
    }
    if (first == a.size())
        return "none";
    const std::size_t frames = a.size() / 2;
    char text[96];
    std::snprintf(text,
                  sizeof text,
                  "first at block %zu, peak difference %g (peak %g)",
                  first % frames / kBlock,
                  static_cast<double>(peak),
                  static_cast<double>(PluginTest::peak(a, 0, a.size())));
    return text;
}

// The host moves both times past the room before any note: the bounce is the one of the state
// holding the new time from the start (but for the noise floor, see kNoiseFloor).
TEST_F(OfflineBounce, AHostsMoveOfADelayTimePastTheLinesRoomBeforeTheNotesPlaysTheNewTime)
{
    for (const DelayPlace& place : kDelayPlaces) {
        SCOPED_TRACE(place.name);
        const std::vector<float> moved =
            bounceTimes(opener(), delayTimeState(place, kLowTime, false), {{kEarlyMoveBlock, kPeakTime}});
        const std::vector<float> held = bounceTimes(opener(), delayTimeState(place, kPeakTime, false), {});
        const std::vector<float> low = bounceTimes(opener(), delayTimeState(place, kLowTime, false), {});
        ASSERT_EQ(moved.size(), std::size_t(2) * kDelayBlocks * kBlock);
        EXPECT_TRUE(sameSound(moved, held))
            << "differs from the state holding the new time: " << firstDifference(moved, held);
        EXPECT_FALSE(sameSound(moved, low)) << "the move is not heard";
    }
}

// The host's move of both times past the room while notes sound, where no LFO sweeps them there.
std::vector<TimeMove> movesWhileNotesSound(bool lfo)
{
    if (lfo)
        return {};
    return {{kLateMoveBlock, kPeakTime}};
}

// The host moves both times past the room while notes sound, or an LFO sweeps them there: five
// bounces are the same sample for sample, and the same as the bounce whose times went to their
// peak and back before the first note (its lines grown before any note played; but for the noise
// floor, see kNoiseFloor).
TEST_F(OfflineBounce, DelayTimesMovedPastTheLinesRoomWhileNotesSoundBounceTheSameEveryTime)
{
    for (const bool lfo : {false, true}) {
        for (const DelayPlace& place : kDelayPlaces) {
            SCOPED_TRACE(std::string(place.name) + (lfo ? ", an LFO" : ", the host"));
            const std::string state = delayTimeState(place, kLowTime, lfo);
            const std::vector<TimeMove> moves = movesWhileNotesSound(lfo);
            std::vector<TimeMove> roomy = {{kPeakBlock, kPeakTime}, {kBackBlock, kLowTime}};
            roomy.insert(roomy.end(), moves.begin(), moves.end());
            const std::vector<float> reference = bounceTimes(opener(), state, roomy);
            ASSERT_EQ(reference.size(), std::size_t(2) * kDelayBlocks * kBlock);
            std::vector<float> first;
            for (int run = 0; run < kRuns; ++run) {
                const std::vector<float> bounce = bounceTimes(opener(), state, moves);
                if (run == 0)
                    first = bounce;
                EXPECT_TRUE(bounce == first)
                    << "run " << run << " differs from the first: " << firstDifference(bounce, first);
                EXPECT_TRUE(sameSound(bounce, reference))
                    << "run " << run << " differs from the bounce with the room made before the notes: "
                    << firstDifference(bounce, reference);
            }
            const std::vector<float> unmoved = bounceTimes(opener(), delayTimeState(place, kLowTime, false), {});
            EXPECT_FALSE(sameSound(reference, unmoved)) << "the move is not heard";
        }
    }
}

// ---- A host that says nothing of its process level ----

// A host that answers 0 to the process level (not supported, as Ardour's VST 2 host at every block
// of an export) bounces as fast as the blocks render: its render is told by its pace from its first
// blocks on, and makes the waits an offline bounce makes. With a tempo that needs longer lines
// from 1 s on, the host's moves of the delay's times past the lines' room while notes sound and an
// LFO sweeping them there, three bounces are each the bounce of a host that says it renders
// offline, sample for sample.
TEST_F(OfflineBounce, AHostThatSaysNothingBouncesTempoChangesAndDelayMovesAsOneThatSaysOffline)
{
    // A sanitizer slows the blocks toward real-time pace, which plays as live (docs/hosts.md): under
    // one each bounce runs once, for what it does to memory and threads, and is not compared.
    constexpr bool kFasterThanRealTime = !(KRV_TEST_ASAN || KRV_TEST_TSAN);
    constexpr int kRunsEach = kFasterThanRealTime ? 3 : 1;
    const auto tempoBounce = [&](const TempoChange& change, VstInt32 processLevel) {
        return bounceTempoChange(
            [processLevel](const std::string& s, double tempo) { return open(s, tempo, processLevel); },
            stateText(true),
            kOpenTempo,
            change);
    };
    for (const TempoChange& change : kTempoChanges) {
        if (change.from != kOpenTempo)
            continue; // a tempo of its own from the first block: see the docs (the first blocks)
        SCOPED_TRACE(change.name);
        const std::vector<float> offline = tempoBounce(change, kVstProcessLevelOffline);
        ASSERT_EQ(offline.size(), std::size_t(2) * kTempoBlocks * kBlock);
        for (int run = 0; run < kRunsEach; ++run) {
            const std::vector<float> unsaid = tempoBounce(change, 0);
            EXPECT_TRUE(unsaid == offline || !kFasterThanRealTime)
                << "run " << run << ": " << firstDifference(unsaid, offline);
        }
    }
    for (const bool lfo : {false, true}) {
        for (const DelayPlace& place : kDelayPlaces) {
            SCOPED_TRACE(std::string(place.name) + (lfo ? ", an LFO" : ", the host"));
            const std::string state = delayTimeState(place, kLowTime, lfo);
            const std::vector<TimeMove> moves = movesWhileNotesSound(lfo);
            const std::vector<float> offline = bounceTimes(opener(), state, moves);
            ASSERT_EQ(offline.size(), std::size_t(2) * kDelayBlocks * kBlock);
            for (int run = 0; run < kRunsEach; ++run) {
                // A run the machine slowed to real-time pace at some block plays that block as in
                // real time, as the product says it does, and so are the blocks before its pace can
                // tell (its first three), and a block before the render is far enough ahead to wait
                // for the main thread's work (at 512 frames, from 64-75 ms of audio on: its first
                // seven) plays without what that work had not made yet, which a busy machine delays
                // (docs/hosts.md): a run that differs from one of those on is played again, a few
                // times.
                std::vector<float> unsaid;
                bool fellBehind = true;
                for (int attempt = 0; attempt < (kFasterThanRealTime ? 4 : 1) && fellBehind && unsaid != offline;
                     ++attempt) {
                    fellBehind = false;
                    unsaid = bounceTimes(opener(0), state, moves, &fellBehind);
                    const std::optional<std::size_t> differs = firstDifferingBlock(unsaid, offline);
                    fellBehind = fellBehind || (differs && *differs < kBlocksBeforeMainThreadWaits);
                }
                EXPECT_TRUE(unsaid == offline || !kFasterThanRealTime)
                    << "run " << run << ": " << firstDifference(unsaid, offline)
                    << (fellBehind ? " (played 4 times: a block came at real-time pace, or "
                                     "it differed before it could wait)"
                                   : "");
            }
        }
    }
}

// The same played at real-time pace, the host answering 0 or 2 (real time): no block waits for the
// main thread's room or tempo (the longest block, its own processor and blocked time, stays within
// its audio time; under a sanitizer, which slows every block, within eight times that, where a
// wait for the main thread's room takes hundreds of milliseconds). Each is played once before as
// fast as it renders, the host answering real time, so that the memory its lines take has been
// touched (the first touch, slowed by the main thread taking more at the same time, is the
// process's, whatever the host answers, not a wait). Runs alone: it bounds the blocks' time.
TEST_F(OfflineBounce, AtRealTimePaceAHostThatSaysNothingOrRealTimeNeverWaits)
{
    const std::chrono::nanoseconds blockTime{static_cast<long long>(1e9 * kBlock / kRate) *
                                             (KRV_TEST_ASAN || KRV_TEST_TSAN ? 8 : 1)};
    const TempoChange& slower = kTempoChanges[3];
    ASSERT_EQ(slower.to, 60.0);
    // The same renders first as a bounce, so that what the first renders pay once (the library's
    // pages, the lines' first allocations) is not timed. Offline: a real-time block rendered as fast
    // as it comes may find the instrument held by the main thread on a busy machine, and plays
    // silence then, as it should.
    bounceTempoChange(
        [](const std::string& s, double tempo) { return open(s, tempo); }, stateText(true), kOpenTempo, slower);
    for (const bool lfo : {false, true})
        for (const DelayPlace& place : kDelayPlaces)
            bounceTimes(opener(), delayTimeState(place, kLowTime, lfo), movesWhileNotesSound(lfo));
    for (const VstInt32 level : {0, static_cast<VstInt32>(kVstProcessLevelRealtime)}) {
        SCOPED_TRACE("answer " + std::to_string(level));
        std::chrono::nanoseconds longest{};
        {
            SCOPED_TRACE(slower.name);
            std::unique_ptr<PluginTest::EffectDriver> driver = open(stateText(true), kOpenTempo, level);
            ASSERT_NE(driver, nullptr);
            driver->timesRealTimeBlocks = true;
            driver->renderInRealTime(std::size_t(2) * kChangeBlock * kBlock, kBlock, [&](int b) {
                host.tempo = b < kChangeBlock ? slower.from : slower.to;
                queueNotes(*driver, b);
            });
            longest = std::max(longest, driver->longestRealTimeBlock);
            EXPECT_LT(driver->longestRealTimeBlock, blockTime);
        }
        for (const bool lfo : {false, true}) {
            for (const DelayPlace& place : kDelayPlaces) {
                SCOPED_TRACE(std::string(place.name) + (lfo ? ", an LFO" : ", the host"));
                std::unique_ptr<PluginTest::EffectDriver> driver =
                    open(delayTimeState(place, kLowTime, lfo), kOpenTempo, level);
                ASSERT_NE(driver, nullptr);
                driver->timesRealTimeBlocks = true;
                driver->renderInRealTime(std::size_t(kLateMoveBlock + kNoteEvery) * kBlock, kBlock, [&](int b) {
                    if (!lfo && b == kLateMoveBlock) {
                        driver->effect->setParameter(driver->effect, kLeftTimeParameter, kPeakTime);
                        driver->effect->setParameter(driver->effect, kRightTimeParameter, kPeakTime);
                    }
                    if (b >= kFirstNoteBlock)
                        queueNotes(*driver, b - kFirstNoteBlock);
                });
                longest = std::max(longest, driver->longestRealTimeBlock);
                EXPECT_LT(driver->longestRealTimeBlock, blockTime);
            }
        }
        std::printf("answer %d at real-time pace: longest block %.2f ms of %.2f ms\n",
                    level,
                    std::chrono::duration<double, std::milli>(longest).count(),
                    std::chrono::duration<double, std::milli>(blockTime).count());
    }
    host.processLevel = kVstProcessLevelOffline;
}

// ---- A host that renders a callback's blocks back to back ----

// The host's callback: four of the product's blocks, 42.7 ms of audio.
constexpr int kBlocksACallback = 4;
constexpr int kCallbacks = 47;

// A host that plays live and renders each instance's blocks four at a time, back to back, at the
// start of each 42.7-ms callback (block by block, every instance's in turn), then its other tracks
// for half the callback (it spins), on a thread of its own; how many callbacks ended past their
// period, and the latest by how much. The instances are opened with their state just before play,
// and the notes start with the first block.
struct BurstPlay {
    int late = 0;
    std::chrono::nanoseconds latest{};
};

BurstPlay playInBursts(const std::vector<std::unique_ptr<PluginTest::EffectDriver>>& drivers,
                       const std::function<void()>& onTheHostsThread)
{
    BurstPlay play;
    const auto period = std::chrono::nanoseconds(std::llround(1e9 * kBlocksACallback * kBlock / kRate));
    std::thread thread([&] {
        onTheHostsThread();
        int block = 0;
        auto begin = std::chrono::steady_clock::now();
        for (int callback = 0; callback < kCallbacks; ++callback, begin += period) {
            std::this_thread::sleep_until(begin);
            for (int k = 0; k < kBlocksACallback; ++k, ++block) {
                for (const auto& driver : drivers) {
                    queueNotes(*driver, block);
                    driver->process(kBlock);
                }
            }
            const auto others = std::chrono::steady_clock::now() + period / 2;
            while (std::chrono::steady_clock::now() < others) {}
            const auto over = std::chrono::steady_clock::now() - (begin + period);
            if (over > std::chrono::nanoseconds::zero()) {
                ++play.late;
                play.latest = std::max(play.latest, std::chrono::duration_cast<std::chrono::nanoseconds>(over));
            }
        }
    });
    thread.join();
    return play;
}

// Answering 0 (not supported) or 3 (prefetch), with a per-voice delay whose times an LFO sweeps past
// its lines' room (which the main thread makes): the host's first burst looks like an export's
// first blocks, but no block waits for the main thread's work, and no callback ends past its
// period; answering 2 (real time) the same. One instance on the host's thread, and four (a wait of
// one would leave the others' next blocks out of the pace). On a quiet machine (it runs alone);
// and, where the host's thread may have a real-time priority, with that priority beside a thread
// that keeps the same processor busy. Before, the third and fourth blocks of the first burst
// waited about 10 ms each for the room, and callbacks ended late.
TEST_F(OfflineBounce, AHostThatRendersItsCallbacksBlocksInABurstIsNeverMadeLate)
{
#if KRV_TEST_ASAN || KRV_TEST_TSAN
    GTEST_SKIP() << "a sanitizer slows the blocks past what the host's period leaves them";
#endif
    const DelayPlace& perVoice = kDelayPlaces[0];
    ASSERT_TRUE(perVoice.perVoice);
    for (const int instances : {1, 4}) {
        for (const bool busy : {false, true}) {
            for (const VstInt32 level : {0,
                                         static_cast<VstInt32>(kVstProcessLevelPrefetch),
                                         static_cast<VstInt32>(kVstProcessLevelRealtime)}) {
                SCOPED_TRACE(std::to_string(instances) + " instances, " + (busy ? "beside a busy thread, " : "") +
                             "answer " + std::to_string(level));
                std::vector<std::unique_ptr<PluginTest::EffectDriver>> drivers;
                for (int i = 0; i < instances; ++i) {
                    drivers.push_back(open(delayTimeState(perVoice, kLowTime, true), kOpenTempo, level));
                    ASSERT_NE(drivers.back(), nullptr);
                }
                std::atomic<bool> spinning{busy};
                std::atomic<bool> realTime{false};
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(sched_getcpu(), &one);
                std::thread busyThread([&] {
                    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                    while (spinning.load(std::memory_order_relaxed)) {}
                });
                const BurstPlay play = playInBursts(drivers, [&] {
                    if (!busy)
                        return;
                    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
                    sched_param priority{};
                    priority.sched_priority = sched_get_priority_min(SCHED_FIFO);
                    realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
                });
                spinning = false;
                busyThread.join();
                if (busy && !realTime) {
                    std::printf(
                        "the host's thread cannot have a real-time priority here: the busy row is not played\n");
                    break;
                }
                std::printf("%d instances, %sanswer %d: %d of %d callbacks late (by %.2f ms at most)\n",
                            instances,
                            busy ? "beside a busy thread, " : "",
                            level,
                            play.late,
                            kCallbacks,
                            std::chrono::duration<double, std::milli>(play.latest).count());
                EXPECT_EQ(play.late, 0);
            }
        }
    }
    host.processLevel = kVstProcessLevelOffline;
}

} // namespace
