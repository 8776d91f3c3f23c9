// Edits made while the product plays, end to end: the built product library, loaded as a host
// loads it, over a data folder of its own with a package beside the product archive. The
// package's script makes one edit during the render (a timer it starts when the host's state
// arrives), as a content's script or its editor does: lengthening a stereo delay's lines through
// its settings, adding a stereo delay, reloading a layer's state (one holding a per-voice delay
// with synced times and a chorus), switching that delay and chorus between global and per-voice
// processing, removing a layer, adding an oscillator, switching to 16 times the rate with a
// per-voice delay; one row is the host's own edit, a tempo change that needs longer delay lines. The host holds notes from a moment after the state arrived
// to the end of the render, so every block from there on sounds: a block of exact zeros is one
// the edit silenced (a block that found the instrument busy, or sound the edit cut). A full-wet
// delay added at the end of the chain is the one exception, as a delay is: its empty lines give
// silence (its filter's anti-denormal offsets alone) until its first echo, and no longer.
//
// Rows render in real time (blocks paced at the sample rate on a thread of their own, the process
// level real time): an edit costs at most one block. The table takes offline rows as well (the
// host answers the offline process level and renders unpaced): an offline bounce loses no block.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "ProductWithPackage.h"
#include "support/AddressSpaceLimit.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using KrvTest::limitAddressSpace;
using PluginTest::levelIn;
using PluginTest::statusBytes;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// The render: the edit lands about 0.4 s in, and the rest shows what follows it.
constexpr std::size_t kFrames = static_cast<std::size_t>(kRate * 1.6f);
constexpr int kEditAfterMs = 400;
// The host plays this many blocks of silence before the notes, as a user presses play a moment
// after the state was loaded: the state's arrival runs the scripts' "whenPresetChanged" on the main
// thread under the instrument's lock, and a block that comes meanwhile is skipped, as the blocks
// of a load are (a sanitizer build on a busy machine takes longer than a block for it). The edit's
// time still counts from the state's arrival.
constexpr int kSettleBlocks = 16;
constexpr std::size_t kNotesFrom = kSettleBlocks * static_cast<std::size_t>(kBlock);
constexpr std::size_t kSecond = static_cast<std::size_t>(kRate);

enum class Pace { RealTime, Offline };

// The host: it sends its tempo with every block and tells the process level of the row.
PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// A layer of a single-cycle oscillator under an envelope that holds while the key is down, with
// the effects given (module objects of its "fxs").
std::string layer(const std::string& uid, const std::string& effects = std::string())
{
    return R"({"path": "@KrvLayer", "uid": ")" + uid + R"(", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
               "oscs": [{"path": "@SCycle", "uid": ")" +
           uid + R"(.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
               "fxs": {"a": [)" +
           effects + R"(]}, "mods": [{"path": "@ADSR", "uid": ")" + uid +
           R"(.env", "processingLevel": 0}], "mainEnv": ")" + uid + R"(.env"})";
}

// L1's effects in the rows that reload or switch them, at those levels: a stereo delay, half wet,
// synced (1 1/3 and 1 1/4 beats), with a 1 s maximum time and lines of 0.83 s (a quarter more than
// its longer time at 120 bpm: per voice, 96 voices' lines of 31 MB), and a vintage chorus, half
// wet.
std::string layerDelayAndChorus(int delayLevel, int chorusLevel)
{
    return R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": )" + std::to_string(delayLevel) +
           R"(, "parameters": [1.0, 1.0, "-", 0.5, "-", 0.55, 0.51, 0.6],
        "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 1000.0, "dryWetDezipperTime": 50.0}},
       {"path": "@Chorus", "uid": "L1.chorus", "processingLevel": )" +
           std::to_string(chorusLevel) + R"(, "parameters": [1.0, 0.0, "-", 0.5]})";
}

// The clavinet and two layers (L1 with the effects given), through a stereo delay "echo" half
// wet, synced to the tempo (1 1/3 and 1 1/4 beats) with room for 4 s of unsynced time.
std::string productState(const std::string& l1Effects)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Edits",
               "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1,
               "mods": [], "midiPlayers": [],
               "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                             {"path": "@Delay", "uid": "echo", "parameters": [1.0, 1.0, "-", 0.5, "-", 0.55, 0.51, 0.6],
                              "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 4000.0, "dryWetDezipperTime": 50.0}}]},
               "layers": [)" +
           layer("L1", l1Effects) + ", " + layer("L2") + "]}";
}

// A full-wet stereo delay at its defaults (250.5 ms) plays nothing but its empty lines until its
// ring of int(0.2505 x 48000) = 12024 samples gives back its first sample.
constexpr std::size_t kFirstEcho = 12023;

struct EditRow {
    const char* name;
    Pace pace;
    // The package script's edit ("" for none).
    const char* edit;
    // A text the host's state holds after the render when the edit was made (with `lacks`, a text
    // it no longer holds).
    const char* stateAfter;
    // The tempo the host changes to at the edit's time (0: none).
    double tempo = 0.0;
    // Silent blocks the row may cost.
    int silentBlocks = 1;
    bool lacks = false;
    // L1 holds the delay and the chorus (layerDelayAndChorus) at these levels (-1: neither).
    int layerDelayLevel = -1;
    int layerChorusLevel = -1;
    // A text the state no longer holds after the render (the edit's old uids), and one more it
    // holds.
    const char* gone = nullptr;
    const char* alsoAfter = nullptr;
    // The longest run of frames in which the output is near silence (below 1e-6 on both
    // channels) may be this long, and must be at least quietAtLeast (a full-wet delay added at the
    // end of the chain).
    std::size_t quietFrames = kBlock;
    std::size_t quietAtLeast = 0;
    // The edit switches L1's delay and chorus each to the other level: the state after the render
    // holds them there.
    bool switchesLayerLevels = false;
    // The host's state (null: productState with L1's effects above).
    const char* state = nullptr;
    // The process's resident memory stays below this at its peak (0: not looked at).
    std::size_t peakBytes = 0;
    // The state after the render is the one after the host changed a parameter (askTheScript).
    bool asksTheScript = false;
    // The edit ends the notes and holds the blocks silent while it touches the memory it makes:
    // the host strikes the notes again every 20 blocks and plays on until a second has sounded
    // after the hold. From the notes' first block on, the silent blocks are one run (the hold, which
    // may come before the notes), no longer than silentBlocks and the time this machine takes to
    // touch that memory for the first time.
    bool holdsWhileTouching = false;
    // Fresh memory the edit makes (bytes), whose first touch is not the main thread's work: the
    // main thread's page faults over the render are fewer than a quarter of its pages.
    std::size_t touchedElsewhere = 0;
};

// A row whose edit switches L1's delay and chorus from the levels given, each to the other one, and
// goes on after them.
EditRow levelSwitchRow(const char* name, const char* edit, int delayLevel, int chorusLevel)
{
    EditRow row{name, Pace::RealTime, edit, "went on"};
    row.layerDelayLevel = delayLevel;
    row.layerChorusLevel = chorusLevel;
    row.switchesLayerLevels = true;
    return row;
}

// A switch to 16 times the rate. The script goes on after it (the first touch of the strings' and
// the lines' memory is made by threads of their own, which its deadline does not count), and reads
// the oversampling back when the host changes a parameter after the render (askTheScript).
constexpr const char* kSwitchTo16Times = "plugin.wantParametersNotifications = true;"
                                         " plugin.whenParameterChanged = function () {"
                                         " plugin.stash = plugin.stash + ' oversampling ' + plugin.oversampling; };"
                                         " plugin.oversampling = 4; plugin.stash = 'went on';";

// The state of the edit benchmark's 16-times switch (switchOversampling): the clavinet and a layer
// of one oscillator through a stereo delay per voice at its defaults (96 voices of 250.5 ms).
const std::string kPerVoiceDelayState =
    R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Oversampling",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
        "layers": [)" +
    layer("L1", R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 0})") + "]}";

// A package switching to 16 times the rate while that state plays: the blocks are silent while
// the patch is made again at that rate (the clavinet's strings and the delay's lines, 108 and
// 185 MB), at most 100 of them beyond the first touch of that memory (which on a virtual machine
// that traps it takes 3 to 14 ms a megabyte, seconds under load), and the process stays under
// 1 GB (where room for the delay's longest synced time took 3 GB and 4 s). The switch ends the
// notes, as a change of rate does.
EditRow oversamplingRow()
{
    EditRow row{"SwitchTo16TimesTheRateWithAPerVoiceDelay", Pace::RealTime, kSwitchTo16Times, "oversampling 4"};
    row.silentBlocks = 100;
    row.state = kPerVoiceDelayState.c_str();
    row.asksTheScript = true;
    row.holdsWhileTouching = true;
#if !KRV_TEST_ASAN && !KRV_TEST_TSAN
    row.peakBytes = std::size_t(1) << 30;
#endif
    return row;
}

// A stereo delay added at its defaults, full wet, after the echo: the chain plays the new delay's
// empty lines alone, silent until its first echo (about 23 blocks) and no longer.
EditRow addDelayRow()
{
    EditRow row{"AddDelay", Pace::RealTime, "plugin.addEffect('@Delay', 'added', '');", "\"added\""};
    row.silentBlocks = static_cast<int>(kFirstEcho / kBlock) + 1;
    row.quietFrames = kFirstEcho + kBlock;
    row.quietAtLeast = kFirstEcho;
    return row;
}

// The reload's script goes on after the call (the state holds the stash only when it did: the
// call ended within its deadline), and finds no module under the old uid.
constexpr const char* kReloadL1 = "var l = plugin.getLayer('L1'); l.setProgramState(l.getProgramState());"
                                  " l.stash = 'reloaded ' + plugin.getEffect('L1.echo');";
// Both modules switched, each the other way, and the script goes on after them (the state holds
// the stash only when it did): the first touch of the delay's 96 voices' lines per voice (184 MB),
// which on a virtual machine that traps it took 0.4-0.5 s, is not the script's time. The state tells
// the levels both modules have.
#define KRV_SWITCH_L1(first, firstLevel, second, secondLevel)                                                          \
    "var e = plugin.getEffect('L1.echo'), c = plugin.getEffect('L1.chorus');"                                          \
    " " #first ".processingLevel = " #firstLevel "; " #second ".processingLevel = " #secondLevel ";"                   \
    " plugin.stash = 'went on';"

// The clavinet and a layer "L1" through the delay given.
std::string longDelayState(const std::string& delay)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Refused lines",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
        "layers": [)" +
           layer("L1", delay) + "]}";
}

// A stereo delay of 3.2 s after the voices: lines of 4 s, 1.5 MB (per voice, 96 voices' lines take
// 147 MB).
const std::string kLongDelayAfterTheVoices = longDelayState(
    R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 1, "parameters": [1.0, 0.0, "-", 0.5, "-", 1.0, 1.0],
        "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 3200.0, "dryWetDezipperTime": 50.0}})");

// That delay switched to per voice, and the script goes on after it (the state holds the stash only
// when it did): the first touch of its 96 voices' lines (147 MB), which on a virtual machine that
// traps it took 0.3-0.5 s of the main thread and more while other processes touched memory too, is
// not the script's time.
EditRow longDelayToPerVoiceRow()
{
    EditRow row{"SwitchALongDelayToPerVoice",
                Pace::RealTime,
                "plugin.getEffect('L1.echo').processingLevel = 0; plugin.stash = 'went on';",
                "went on"};
    row.state = kLongDelayAfterTheVoices.c_str();
    row.touchedElsewhere = std::size_t(147) << 20;
    return row;
}

const EditRow kRows[] = {
    // Its times no longer synced, the longer one 4.95 s of the new maximum.
    {"LengthenDelayLines",
     Pace::RealTime,
     "var e = plugin.getEffect('echo');"
     " e.settings = '{\"minDelayTime\": 1, \"maxDelayTime\": 9000, \"dryWetDezipperTime\": 50}'; e.setParameter(1, 0);",
     "9000.0"},
    // 120 to 90 bpm: the longest synced time needs more room than the lines were given at 120.
    {"SlowerTempoGrowsTheLines", Pace::RealTime, "", nullptr, 90.0, 0},
    addDelayRow(),
    // The modules under the uids the read gives them ("_1_L1.echo"), the old ones gone.
    {"ReloadLayerState",
     Pace::RealTime,
     kReloadL1,
     "reloaded null",
     0.0,
     1,
     false,
     0,
     1,
     "\"uid\":\"L1.echo\"",
     "_L1.echo\""},
    levelSwitchRow("SwitchLayerDelayToPerVoiceAndChorusToGlobal", KRV_SWITCH_L1(c, 1, e, 0), 1, 0),
    levelSwitchRow("SwitchLayerDelayToGlobalAndChorusToPerVoice", KRV_SWITCH_L1(e, 1, c, 0), 0, 1),
    longDelayToPerVoiceRow(),
    {"RemoveLayer", Pace::RealTime, "plugin.removeModule('L2');", "\"L2\"", 0.0, 1, true},
    {"AddOscillator", Pace::RealTime, "plugin.addOscillator('@SCycle', 'added', 'L1');", "\"added\""},
    oversamplingRow(),
};

// The row's name in a failure's message.
void PrintTo(const EditRow& row, std::ostream* os)
{
    *os << row.name;
}

std::string rowName(const testing::TestParamInfo<EditRow>& info)
{
    return std::string(info.param.name) + (info.param.pace == Pace::RealTime ? "InRealTime" : "Offline");
}

// The product library loaded once for the suite over a data folder of its own.
class EditsWhilePlaying : public testing::TestWithParam<EditRow> {
protected:
    static void SetUpTestSuite() { product = std::make_unique<PluginTest::ProductLibrary>("edits-while-playing"); }
    static void TearDownTestSuite() { product.reset(); }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override { ASSERT_TRUE(product->ready()); }
    void TearDown() override
    {
        fs::remove(productFolder() + "Edits.krvz");
        host.tempo = 120.0;
        host.processLevel = kVstProcessLevelRealtime;
    }

    static std::string productFolder() { return product->productFolder(); }

    // A package whose script makes the edit kEditAfterMs after the host's state has arrived.
    static void pack(const std::string& edit)
    {
        std::string quoted;
        for (char c : edit)
            quoted += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        const std::string script = "var productHook = plugin.whenPresetChanged, armed = false;\n"
                                   "plugin.whenPresetChanged = function () {\n"
                                   "    if (productHook) productHook();\n"
                                   "    if (armed) return;\n"
                                   "    armed = true;\n"
                                   "    plugin.createTimer(\"" +
                                   quoted + " ''\", " + std::to_string(kEditAfterMs) +
                                   ");\n"
                                   "};\n";
        ASSERT_TRUE(product->pack("Edits", "EdtX", {{"scripts/edit.js", script}}));
    }

    static AEffect* makeEffect() { return product->makeEffect(&PluginTest::TimedHost::callback); }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
};

// The state once the package's parameter hook has written the oversampling it reads into the
// stash: the host changes a parameter, and the hook runs on the main thread (at once, or when its
// queue drains); "" when it did not within 10 s.
std::string askTheScript(const PluginTest::EffectDriver& driver)
{
    driver.effect->setParameter(driver.effect, 0, 0.5f);
    for (int i = 0; i < 200; ++i) {
        const std::string state = driver.chunk();
        if (state.find("oversampling ") != std::string::npos)
            return state;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

// The blocks from `from` on in which both channels are exact zeros.
int silentBlocks(const PluginTest::EffectDriver& driver, std::size_t from)
{
    int silent = 0;
    for (std::size_t at = from; at + kBlock <= driver.left.size(); at += kBlock) {
        bool zero = true;
        for (std::size_t i = at; i < at + kBlock && zero; ++i)
            zero = driver.left[i] == 0.0f && driver.right[i] == 0.0f;
        silent += zero ? 1 : 0;
    }
    return silent;
}

// The runs of blocks from `from` on in which both channels are exact zeros: how many, the longest
// (in blocks) and where the first begins (a frame; the end of the signal when there is none).
struct SilentRuns {
    int count = 0;
    int longest = 0;
    std::size_t firstAt = 0;
};

SilentRuns silentRuns(const PluginTest::EffectDriver& driver, std::size_t from)
{
    SilentRuns runs;
    runs.firstAt = driver.left.size();
    int run = 0;
    for (std::size_t at = from; at + kBlock <= driver.left.size(); at += kBlock) {
        bool zero = true;
        for (std::size_t i = at; i < at + kBlock && zero; ++i)
            zero = driver.left[i] == 0.0f && driver.right[i] == 0.0f;
        if (zero && run == 0) {
            ++runs.count;
            runs.firstAt = std::min(runs.firstAt, at);
        }
        run = zero ? run + 1 : 0;
        runs.longest = std::max(runs.longest, run);
    }
    return runs;
}

// The blocks this machine takes to touch `bytes` of fresh memory for the first time, rounded up.
int firstTouchBlocks(std::size_t bytes)
{
    if (bytes == 0)
        return 0;
    const auto begin = std::chrono::steady_clock::now();
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return 0;
    std::memset(memory, 1, bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    munmap(memory, bytes);
    return static_cast<int>(std::ceil(seconds * kRate / kBlock));
}

// The longest run of frames from `from` on in which both channels are below 1e-6.
std::size_t longestQuiet(const PluginTest::EffectDriver& driver, std::size_t from)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (std::size_t i = from; i < driver.left.size(); ++i) {
        run = std::abs(driver.left[i]) < 1e-6f && std::abs(driver.right[i]) < 1e-6f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_P(EditsWhilePlaying, CostsAtMostOneBlock)
{
    const EditRow& row = GetParam();
    pack(row.edit);
    host.processLevel = row.pace == Pace::RealTime ? kVstProcessLevelRealtime : kVstProcessLevelOffline;
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(kRate, kBlock);
    const std::string text =
        row.state != nullptr
            ? std::string(row.state)
            : productState(row.layerDelayLevel >= 0 ? layerDelayAndChorus(row.layerDelayLevel, row.layerChorusLevel)
                                                    : "");
    driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), const_cast<char*>(text.data()));

    const std::size_t residentBefore = statusBytes("VmRSS:");
    const int editBlock = static_cast<int>(kRate * kEditAfterMs / 1000 / kBlock);
    int block = 0;
    // Counted here: a real-time render of several calls numbers the blocks of each from 0.
    const auto beforeBlock = [&](int) {
        const bool strike = row.holdsWhileTouching ? block >= kSettleBlocks && (block - kSettleBlocks) % 20 == 0
                                                   : block == kSettleBlocks;
        if (strike)
            for (std::uint8_t note : {48, 55, 60, 64, 67}) {
                if (block > kSettleBlocks)
                    driver.noteOff(note);
                driver.noteOn(note, 100, block > kSettleBlocks ? 1 : 0);
            }
        if (block == editBlock && row.tempo > 0.0)
            host.tempo = row.tempo;
        ++block;
    };
    // What the product's threads waited for a processor meanwhile (the machine busy elsewhere): a
    // block the audio thread could not run in, or the main thread's edit held up past, is the
    // machine's.
    const auto queuedBefore = PluginTest::othersRunQueueTime();
    const std::optional<std::uint64_t> mainFaultsBefore = PluginTest::mainThreadPageFaults();
    if (row.pace == Pace::RealTime) {
        driver.renderInRealTime(kNotesFrom + kFrames, kBlock, beforeBlock);
        // A second at a time until a whole second has sounded, or 30 s.
        for (int s = 0; row.holdsWhileTouching && s < 30 && silentBlocks(driver, driver.left.size() - kSecond) > 0; ++s)
            driver.renderInRealTime(kSecond, kBlock, beforeBlock);
    } else {
        for (int block = 0; driver.left.size() < kNotesFrom + kFrames; ++block) {
            beforeBlock(block);
            driver.process(kBlock);
        }
    }

    const auto queued = PluginTest::othersRunQueueTime() - queuedBefore;
    if (row.touchedElsewhere > 0) {
        const auto pages = row.touchedElsewhere / static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::optional<std::uint64_t> mainFaults = PluginTest::mainThreadPageFaults();
        EXPECT_TRUE(mainFaultsBefore && mainFaults) << "no main thread to count the page faults of";
        if (mainFaultsBefore && mainFaults) {
            EXPECT_LT(*mainFaults - *mainFaultsBefore, pages / 4) << "the main thread touched the edit's fresh memory";
        }
    }
    const int keptOff =
        row.pace == Pace::RealTime
            ? static_cast<int>(std::ceil(std::chrono::duration<double>(queued).count() * kRate / kBlock))
            : 0;
    // Read before the row touches memory of its own.
    const std::size_t peak = statusBytes("VmHWM:");
    if (row.holdsWhileTouching) {
        // What the edit made and touched, and this machine's time to touch as much.
        const std::size_t made = peak - std::min(residentBefore, peak);
        const int touching = firstTouchBlocks(made);
        const SilentRuns runs = silentRuns(driver, kNotesFrom);
        EXPECT_LE(runs.count, 1) << "silence beside the hold";
        EXPECT_LE(runs.longest, row.silentBlocks + touching + keptOff)
            << made / (1 << 20) << " MB made, touched here in " << touching << " blocks; the product's threads waited "
            << PluginTest::ms(queued) << " for a processor";
        EXPECT_EQ(silentBlocks(driver, driver.left.size() - kSecond), 0) << "silent after the switch";
        // The notes' first block sounds unless the hold began before it.
        if (runs.firstAt > kNotesFrom) {
            EXPECT_NE(PluginTest::peak(driver.left, kNotesFrom, kNotesFrom + kBlock), 0.0f);
        }
    } else {
        // The notes' first block sounds already (they start at its first frame).
        EXPECT_NE(PluginTest::peak(driver.left, kNotesFrom, kNotesFrom + kBlock), 0.0f);
        EXPECT_LE(silentBlocks(driver, kNotesFrom), row.silentBlocks + keptOff)
            << "the product's threads waited " << PluginTest::ms(queued) << " for a processor";
        const std::size_t quiet = longestQuiet(driver, kNotesFrom);
        EXPECT_LE(quiet, row.quietFrames + static_cast<std::size_t>(keptOff) * kBlock)
            << "the product's threads waited " << PluginTest::ms(queued) << " for a processor";
        EXPECT_GE(quiet, row.quietAtLeast) << "the delay's lines, not its dry input";
    }
    const std::string state = row.asksTheScript ? askTheScript(driver) : driver.chunk();
    if (row.stateAfter != nullptr) {
        EXPECT_EQ(state.find(row.stateAfter) == std::string::npos, row.lacks) << "the edit was not made";
    }
    if (row.gone != nullptr) {
        EXPECT_EQ(state.find(row.gone), std::string::npos);
    }
    if (row.alsoAfter != nullptr) {
        EXPECT_NE(state.find(row.alsoAfter), std::string::npos);
    }
    if (row.switchesLayerLevels) {
        EXPECT_EQ(levelIn(state, "L1.echo"), 1 - row.layerDelayLevel) << "the delay was not switched";
        EXPECT_EQ(levelIn(state, "L1.chorus"), 1 - row.layerChorusLevel) << "the chorus was not switched";
    }
    EXPECT_TRUE(PluginTest::allFinite(driver.left));
    if (row.peakBytes > 0) {
        EXPECT_LT(peak, row.peakBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditsWhilePlaying, testing::ValuesIn(kRows), rowName);

// ---- A switch whose memory is refused ----

// The clavinet and a layer through a stereo delay per voice of 3.2 s, whose lines hold 4 s: 96
// voices' lines take 147 MB at the host's rate and 2.4 GB at 16 times it.
const std::string kLongPerVoiceDelayState =
    R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Long lines",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
        "layers": [)" +
    layer("L1", R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 0,
                   "parameters": [1.0, 0.0, "-", 0.5, "-", 1.0, 1.0],
                   "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 3200.0, "dryWetDezipperTime": 50.0}})") +
    "]}";

// The package of the refused switch: the host's parameter 0 set below 0.3 makes it switch to 16
// times the rate (once); any other value, write the oversampling it reads into the stash
// (askTheScript).
constexpr float kAskForTheSwitch = 0.25f;
constexpr const char* kSwitchTo16TimesWhenAsked =
    "var switched = false;\n"
    "plugin.wantParametersNotifications = true;\n"
    "plugin.whenParameterChanged = function (index, value) {\n"
    "    if (index === 0 && value < 0.3 && !switched) { switched = true; plugin.oversampling = 4; }\n"
    "    else plugin.stash = 'oversampling ' + plugin.oversampling;\n"
    "};\n";

class RefusedOversampling : public EditsWhilePlaying {
protected:
    // The child's side: the package switches to 16 times the rate while the state plays in real
    // time, in an address space that has 200 MB to spare. The host plays a second at a time (the
    // notes struck again every 20 blocks) until the message has come and a whole second has
    // sounded after it, or 30 s. The switch is refused from what the lines would need, before
    // anything is rebuilt: a refusal found by touching memory until an allocation failed (twice,
    // at the oversampling's rate event and again at its block-size event) and the old rate's
    // memory again held the blocks silent for tens of seconds on a busy machine, from before the
    // notes to past the render. The host's parameter set once the address space is limited asks
    // for the switch: one asked for by a timer from the state's arrival came before the limit
    // where the state's read took seconds (its lines' first touch on a busy machine), and was
    // made, and refused only by the limit, as memory ran out half-way. What it finds wrong it
    // writes on standard error; it exits with 0 when nothing was.
    [[noreturn]] static void switchWithTooLittleMemory()
    {
        std::vector<std::string> faults;
        const auto expect = [&faults](bool holds, const std::string& fault) {
            if (!holds)
                faults.push_back(fault);
        };
        const bool packed = product->pack("Edits", "EdtX", {{"scripts/edit.js", kSwitchTo16TimesWhenAsked}});
        expect(packed, "the package was not packed");
        host.processLevel = kVstProcessLevelRealtime;
        std::vector<std::string> lines;
        std::string state;
        std::unique_ptr<PluginTest::EffectDriver> driver;
        bool soundedAfter = false;
        {
            PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
            AEffect* effect = makeEffect();
            if (effect != nullptr) {
                driver = std::make_unique<PluginTest::EffectDriver>(effect);
                driver->start(kRate, kBlock);
                const std::string text = kLongPerVoiceDelayState;
                driver->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), const_cast<char*>(text.data()));
                driver->reserve(kNotesFrom + 32 * kSecond);
                lines.reserve(256);
                expect(limitAddressSpace(std::size_t(200) << 20), "the address space was not limited");
                driver->effect->setParameter(driver->effect, 0, kAskForTheSwitch);
                int block = 0;
                const auto strike = [&](int) {
                    if (block >= kSettleBlocks && (block - kSettleBlocks) % 20 == 0)
                        for (std::uint8_t note : {48, 55, 60, 64, 67}) {
                            driver->noteOff(note);
                            driver->noteOn(note, 100, 1);
                        }
                    ++block;
                };
                const auto told = [&lines, &errors] {
                    for (std::string& line : errors.newLines())
                        lines.push_back(std::move(line));
                    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.find("oversampling") != std::string::npos;
                    });
                };
                const auto second = static_cast<std::size_t>(kRate);
                driver->renderInRealTime(kNotesFrom + second, kBlock, strike);
                for (int s = 0; s < 30 && !soundedAfter; ++s) {
                    const bool toldBefore = told();
                    const std::size_t from = driver->left.size();
                    driver->renderInRealTime(second, kBlock, strike);
                    soundedAfter = toldBefore && silentBlocks(*driver, from) == 0;
                }
                state = askTheScript(*driver);
                told();
            }
        }
        expect(driver != nullptr, "no instance");
        if (driver) {
            expect(state.find("oversampling 0") != std::string::npos,
                   "the script did not read the old oversampling back:\n" + PluginTest::joined(lines));
            expect(soundedAfter,
                   "the old rate did not play on after the switch (" + std::to_string(silentBlocks(*driver, 0)) +
                       " silent blocks of " + std::to_string(driver->left.size() / kBlock) + "):\n" +
                       PluginTest::joined(lines));
            expect(PluginTest::allFinite(driver->left), "the output is not finite");
        }
        const auto named = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("oversampling") != std::string::npos && line.find("memory") != std::string::npos;
        });
        expect(named == 1, "not one message names the oversampling and the memory:\n" + PluginTest::joined(lines));
        product->exitChild(faults);
    }
};

// A 16-times switch whose memory the patch cannot have (in a child process whose address space is
// limited, so that the limit holds nowhere else): the old rate plays on through the render, the
// script reads the old oversampling back, and one message names the oversampling and the memory.
TEST_F(RefusedOversampling, KeepsTheOldRateAndSaysSo)
{
#if KRV_TEST_ASAN || KRV_TEST_TSAN
    GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the test limits";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(switchWithTooLittleMemory(), testing::ExitedWithCode(0), "");
}

// ---- Line memory refused ----

// The clavinet and a layer through a stereo delay whose lines are long: after the voices, 3.2 s
// (lines of 4 s, 1.5 MB; per voice 96 voices' lines take 147 MB), or per voice, synced to 2 beats
// (1 s at 120 bpm: lines of 1.25 s, 46 MB; at 20 bpm 276 MB). What the address space has to spare
// is well below what either change asks for: with 100 MB the switch to per voice fitted in some
// runs.
constexpr std::size_t kLineSpare = std::size_t(50) << 20;

const std::string kSyncedDelayPerVoice = longDelayState(
    R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 0, "parameters": [1.0, 1.0, "-", 0.5, "-", 0.72, 0.72]})");

struct RefusedLinesRow {
    const char* name;
    const std::string* state;
    // The package's edit (none: the host's tempo drop to 20 bpm).
    const char* edit;
    // The level the state shows for the delay afterwards.
    int level;
};

const RefusedLinesRow kRefusedLinesRows[] = {
    {"ALevelSwitchToPerVoice", &kLongDelayAfterTheVoices, "plugin.getEffect('L1.echo').processingLevel = 0;", 1},
    {"ATempoDrop", &kSyncedDelayPerVoice, nullptr, 0},
};

class RefusedLineMemory : public EditsWhilePlaying {
protected:
    // The child's side: the state plays in real time in an address space that has 50 MB to
    // spare, and the package switches the delay to per-voice processing or the host's tempo falls
    // to 20 bpm, either asking for more line memory than there is. The host plays a second at a
    // time (the notes struck again every 20 blocks) until the message has come and a whole second
    // has sounded after it, or 30 s. What it finds wrong it writes on standard error; it exits
    // with 0 when nothing was.
    [[noreturn]] static void refuseLineMemory(const RefusedLinesRow& row)
    {
        std::vector<std::string> faults;
        const auto expect = [&faults](bool holds, const std::string& fault) {
            if (!holds)
                faults.push_back(fault);
        };
        if (row.edit != nullptr)
            pack(row.edit);
        host.processLevel = kVstProcessLevelRealtime;
        host.tempo = 120.0;
        std::vector<std::string> lines;
        std::string state;
        std::unique_ptr<PluginTest::EffectDriver> driver;
        bool soundedAfter = false;
        {
            PluginTest::StandardErrorCapture errors(product->data().file("stderr.txt"));
            AEffect* effect = makeEffect();
            if (effect != nullptr) {
                driver = std::make_unique<PluginTest::EffectDriver>(effect);
                driver->start(kRate, kBlock);
                const std::string text = *row.state;
                driver->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), const_cast<char*>(text.data()));
                // The host's memory for the whole render is taken first: while the product's line
                // growth holds all there is, until its refusal lets it go, an allocation of the
                // host's would be refused.
                driver->reserve(kNotesFrom + 32 * kSecond);
                lines.reserve(256);
                int block = 0;
                const std::function<void(int)> strikes = [&](int) {
                    if (block >= kSettleBlocks && (block - kSettleBlocks) % 20 == 0)
                        for (std::uint8_t note : {48, 55, 60, 64, 67}) {
                            driver->noteOff(note);
                            driver->noteOn(note, 100, 1);
                        }
                    if (row.edit == nullptr && block == kSettleBlocks + 20)
                        host.tempo = 20.0;
                    ++block;
                };
                // The render's hook is made before the limit (it holds more than a function's
                // own room).
                expect(limitAddressSpace(kLineSpare), "the address space was not limited");
                // Read between renders, while the product's growth may hold all there is: a read
                // refused memory is made again after the next render.
                const auto told = [&lines, &errors] {
                    try {
                        for (std::string& line : errors.newLines())
                            lines.push_back(std::move(line));
                    } catch (const std::bad_alloc&) {
                    }
                    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                        return line.find("memory") != std::string::npos;
                    });
                };
                const auto second = static_cast<std::size_t>(kRate);
                driver->renderInRealTime(kNotesFrom + second, kBlock, strikes);
                for (int s = 0; s < 30 && !soundedAfter; ++s) {
                    const bool toldBefore = told();
                    const std::size_t from = driver->left.size();
                    driver->renderInRealTime(second, kBlock, strikes);
                    soundedAfter = toldBefore && silentBlocks(*driver, from) == 0;
                }
                state = driver->chunk();
                told();
            }
        }
        expect(driver != nullptr, "no instance");
        if (driver) {
            expect(levelIn(state, "L1.echo") == row.level,
                   "the delay's level is " + std::to_string(levelIn(state, "L1.echo")));
            expect(soundedAfter,
                   "the sound did not go on after the refusal (" + std::to_string(silentBlocks(*driver, kNotesFrom)) +
                       " silent blocks of " + std::to_string(driver->left.size() / kBlock) + ")");
            expect(PluginTest::allFinite(driver->left), "the output is not finite");
        }
        const auto memory = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("memory") != std::string::npos;
        });
        const auto named = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("memory") != std::string::npos && line.find("\"L1.echo\"") != std::string::npos;
        });
        expect(memory == 1 && named == 1,
               "not one message names the delay and the memory:\n" + PluginTest::joined(lines));
        product->exitChild(faults);
    }
};

// A level switch or a tempo drop whose lines' memory is refused (std::bad_alloc as the lines are
// made, in a child process whose address space is limited): the delay keeps its level, or its
// times held at the room its lines have, the instrument sounds on, and one message names the
// delay and the memory.
TEST_F(RefusedLineMemory, KeepsTheSoundAndSaysSoOnce)
{
#if KRV_TEST_ASAN || KRV_TEST_TSAN
    GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the test limits";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const RefusedLinesRow& row : kRefusedLinesRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EXIT(refuseLineMemory(row), testing::ExitedWithCode(0), "");
        fs::remove(productFolder() + "Edits.krvz");
    }
}

// ---- Automation while a package switches the oversampling ----

// The host's time requests, counted: a block asks for the time only once it holds the processing
// lock, so a block that returns without asking stood aside for a rebuild of the patch.
std::atomic<int> timeAsks{0};

VstIntPtr countingHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterGetTime)
        timeAsks.fetch_add(1);
    return PluginTest::TimedHost::callback(effect, opcode, index, value, ptr, opt);
}

using AutomationDuringASwitch = EditsWhilePlaying;

// A package switches to 16 times the rate (after marking the moment through the host); the host's
// audio thread sets parameter 0 right after a block that stood aside for the switch. The host reads
// the value back at once and after the render, the package's parameter hook hears of it once the
// switch has ended, and the rebuilt instrument holds it (the clavinet's parameter 5 in the state).
TEST_F(AutomationDuringASwitch, ReachesTheRebuiltInstrumentAndTheScripts)
{
    const std::string script =
        "var productHook = plugin.whenPresetChanged, armed = false, seen = '';\n"
        "plugin.wantParametersNotifications = true;\n"
        "plugin.whenParameterChanged = function (i, v) {\n"
        "    seen += ' ' + i + '=' + v.toFixed(2); plugin.stash = 'seen' + seen;\n"
        "};\n"
        "plugin.whenPresetChanged = function () {\n"
        "    if (productHook) productHook();\n"
        "    if (armed) return;\n"
        "    armed = true;\n"
        "    plugin.createTimer(\"plugin.setParameterAutomated(0, 0); plugin.oversampling = 4; ''\", " +
        std::to_string(kEditAfterMs) +
        ");\n"
        "};\n";
    ASSERT_TRUE(product->pack("Edits", "EdtX", {{"scripts/edit.js", script}}));
    host.processLevel = kVstProcessLevelRealtime;
    AEffect* effect = product->makeEffect(&countingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(kRate, kBlock);
    const std::string text = kPerVoiceDelayState;
    driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(text.size()), const_cast<char*>(text.data()));
    const int marksBefore = host.marks.load();

    int asksBefore = 0;
    bool sent = false;
    float readBack = -1.0f;
    const std::size_t second = static_cast<std::size_t>(kRate);
    // Blocks until the value is sent after a block that stood aside (or 20 s of them).
    for (int s = 0; s < 20 && !sent; ++s)
        driver.renderInRealTime(second, kBlock, [&](int block) {
            const int asks = timeAsks.load();
            if (!sent && block > 0 && host.marks.load() > marksBefore && asks == asksBefore) {
                effect->setParameter(effect, 0, 0.25f);
                readBack = effect->getParameter(effect, 0);
                sent = true;
            }
            asksBefore = asks;
        });
    ASSERT_TRUE(sent) << "no block stood aside for the switch";
    EXPECT_FLOAT_EQ(readBack, 0.25f) << "read back at once";
    driver.renderInRealTime(second / 4, kBlock, [](int) {});
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 0), 0.25f);

    // The hook runs on the main thread when its notice comes out of the queue.
    std::string state;
    for (int i = 0; i < 200 && state.find("0=0.25") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = driver.chunk();
    }
    EXPECT_NE(state.find("seen 0=0.00 0=0.25"), std::string::npos) << state.substr(0, 400);
    const std::size_t clav = state.find("\"uid\":\"clav\"");
    ASSERT_NE(clav, std::string::npos);
    const std::size_t from = state.rfind('{', clav);
    const std::size_t parameters = state.find("\"parameters\":[", from);
    ASSERT_NE(parameters, std::string::npos);
    std::vector<double> values;
    for (std::size_t at = parameters + 14; at < state.size() && state[at] != ']';) {
        char* end = nullptr;
        const double value = std::strtod(state.c_str() + at, &end);
        if (end == state.c_str() + at)
            break;
        values.push_back(value);
        at = static_cast<std::size_t>(end - state.c_str());
        if (at < state.size() && state[at] == ',')
            ++at;
    }
    ASSERT_GT(values.size(), 5u) << state.substr(from, 400);
    EXPECT_NEAR(values[5], 0.25, 1e-6) << "the rebuilt instrument has the value";
}

} // namespace
