// The built product library, loaded as a host loads it: through dlopen and its exported entry
// points only.

#include "EffectDriver.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <string>

namespace {

int zeroHostCalls = 0;

VstIntPtr refusingHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    ++zeroHostCalls;
    EXPECT_EQ(opcode, audioMasterVersion);
    return 0;
}

class ProductBinary : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The build's data folder, as the main job uses it.
        setenv("KRV_DATA_ROOT", PLINKETTE2_DATA_ROOT, 1);
        // The drawing library's own start-up tables live until the process ends; unloaded with the
        // product they would count as leaks that are not ours. Held here, they stay reachable.
        dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        handle = dlopen(PLINKETTE2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            loadError = dlerror();
    }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override
    {
        ASSERT_NE(handle, nullptr) << "the product library " << PLINKETTE2_LIBRARY << " does not load: " << loadError;
    }
    static void TearDownTestSuite()
    {
        if (handle != nullptr)
            dlclose(handle);
        handle = nullptr;
    }
    static VstPluginMainProc entry(const char* name)
    {
        return reinterpret_cast<VstPluginMainProc>(dlsym(handle, name));
    }
    static inline void* handle = nullptr;
    static inline std::string loadError;
};

TEST_F(ProductBinary, ExportsTheThreeEntryPoints)
{
    ASSERT_NE(entry("VSTPluginMain"), nullptr);
    ASSERT_NE(entry("main"), nullptr);
    ASSERT_NE(entry("MAIN"), nullptr);
    EXPECT_EQ(entry("main"), entry("VSTPluginMain")); // one function under two names
    EXPECT_EQ(entry("createEffectInstance"), nullptr); // nothing else is visible
}

TEST_F(ProductBinary, EveryEntryPointRefusesAHostThatAnswersZero)
{
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        zeroHostCalls = 0;
        EXPECT_EQ(entry(name)(&refusingHost), nullptr) << name;
        EXPECT_EQ(zeroHostCalls, 1) << name;
    }
}

TEST_F(ProductBinary, EveryEntryPointMakesAPlayableInstrument)
{
    for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
        AEffect* effect = entry(name)(&PluginTest::recordingHost);
        ASSERT_NE(effect, nullptr) << name;
        EXPECT_EQ(effect->magic, kEffectMagic);
        EXPECT_EQ(effect->uniqueID, vstFourCC('P', 'L', '@', 'K'));
        EXPECT_EQ(effect->numInputs, 0);
        EXPECT_EQ(effect->numOutputs, 2);
        EXPECT_NE(effect->flags & effFlagsIsSynth, 0);
        char text[64] = {};
        effect->dispatcher(effect, effGetEffectName, 0, 0, text, 0);
        EXPECT_STREQ(text, "Plinkette 2");

        PluginTest::EffectDriver driver(effect);
        driver.start(48000);
        driver.noteOn(64);
        driver.render(12000);
        EXPECT_TRUE(PluginTest::allFinite(driver.left));
        EXPECT_GT(PluginTest::peak(driver.left, 0, driver.left.size()), 0.01f) << name;
        EXPECT_EQ(driver.close(), 1) << name;
    }
}

// A host restoring a project ten times while it plays: every restore makes a new clavinet, whose
// voice storage must be resident before a block first plays on it. The chord's block, on the thread
// that runs the blocks, takes no page fault. Its keys are the lowest, whose strings reach further
// into their rings than any note played before.
TEST_F(ProductBinary, AChordAfterTenRestoresTakesNoPageFaultOnTheAudioThread)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    const auto chord = [&](std::uint8_t status) {
        for (int n = 0; n < 64; ++n)
            driver.midi(n % 7, status, static_cast<std::uint8_t>(30 + n), 100);
    };
    chord(0x90);
    driver.render(24000);
    chord(0x80);
    driver.render(48000);

    void* data = nullptr;
    const VstIntPtr size = driver.dispatch(effGetChunk, 0, 0, &data);
    ASSERT_GT(size, 0);
    std::vector<char> state(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    for (int restore = 0; restore < 10; ++restore) {
        driver.noteOn(static_cast<std::uint8_t>(40 + restore));
        driver.render(2048);
        driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), state.data());
        driver.render(24000);
        driver.dispatch(effEditIdle);
    }

    PluginTest::EventList list(64);
    for (int n = 0; n < 64; ++n)
        list.add(PluginTest::midiEvent(n % 7, 0x90, static_cast<std::uint8_t>(n), 100));
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    VstEvents* events = list.get();
    rusage before{}, after{};
    getrusage(RUSAGE_THREAD, &before);
    effect->dispatcher(effect, effProcessEvents, 0, 0, events, 0);
    effect->processReplacing(effect, nullptr, outputs, 512);
    getrusage(RUSAGE_THREAD, &after);
    EXPECT_EQ(after.ru_minflt - before.ru_minflt, 0);
    EXPECT_EQ(after.ru_majflt - before.ru_majflt, 0);
    EXPECT_GT(PluginTest::peak(left, 0, left.size()), 0.0f) << "the chord must sound in its block";
    EXPECT_EQ(driver.close(), 1);
}

// A host chasing controllers at the start of playback or after a locate sends hundreds or
// thousands on one frame; the note-off behind them still ends the held note. Blocks on the host's
// audio thread in real time; a note given no note-off is the measure of one still sounding.
TEST_F(ProductBinary, ANoteOffBehindAControllerBurstEndsTheNote)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    constexpr int kRate = 48000;
    driver.start(kRate);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the initial preset is in place
    const struct {
        const char* name;
        int controllers;
        bool noteOff;
    } cases[] = {{"300 controllers", 300, true}, {"3000 controllers", 3000, true}, {"held", 3000, false}};
    std::vector<float> peaks;
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const auto note = static_cast<std::uint8_t>(60 + n);
        const std::size_t from = driver.left.size();
        driver.renderInRealTime(kRate * 7 / 4, 512, [&](int block) {
            if (block == 0)
                driver.noteOn(note);
            if (block != 20) // the burst about 0.2 s in
                return;
            for (int i = 0; i < cases[n].controllers; ++i)
                driver.midi(0, 0xB0, static_cast<std::uint8_t>(16 + i % 4), static_cast<std::uint8_t>(i & 0x7F));
            if (cases[n].noteOff)
                driver.noteOff(note);
        });
        // A second and a quarter after the burst (the clavinet takes 256 events a call, a list a
        // frame while more wait: behind 3000 the note-off comes a dozen frames late).
        peaks.push_back(PluginTest::peak(driver.left, from + kRate * 29 / 20, from + kRate * 7 / 4));
    }
    EXPECT_GT(peaks[2], 0.001f) << "a held note still sounds";
    for (std::size_t n = 0; n < 2; ++n)
        EXPECT_LT(peaks[n], peaks[2] * 0.01f) << cases[n].name << ": the note-off after the burst ended the note";
    EXPECT_EQ(driver.close(), 1);
}

// A host chasing controllers sends thousands on one frame; a short note played in the next blocks
// still sounds, on time. The note lasts two blocks, played once after the burst and once alone.
TEST_F(ProductBinary, ANoteAfterAControllerBurstSoundsOnTime)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    constexpr int kRate = 48000;
    constexpr int kBlock = 512;
    driver.start(kRate, kBlock);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the initial preset is in place
    struct Take {
        std::size_t noteAt = 0; // the note-on's frame in the driver's output
        float peak = 0.0f;
        std::size_t start = 0; // the first frame from the note-on that reaches a tenth of the peak
    };
    const auto play = [&](int controllers) {
        driver.render(kRate / 2, kBlock);
        for (int i = 0; i < controllers; ++i)
            driver.midi(0, 0xB0, static_cast<std::uint8_t>(16 + i % 4), static_cast<std::uint8_t>(i & 0x7F));
        driver.process(kBlock);
        Take take;
        take.noteAt = driver.left.size();
        driver.noteOn(64);
        driver.process(kBlock);
        driver.process(kBlock);
        driver.noteOff(64);
        driver.render(kRate, kBlock);
        take.peak = PluginTest::peak(driver.left, take.noteAt, driver.left.size());
        take.start = take.noteAt;
        while (take.start < driver.left.size() && std::fabs(driver.left[take.start]) < take.peak * 0.1f)
            ++take.start;
        return take;
    };
    const Take alone = play(0);
    const Take behind = play(3000);
    ASSERT_GT(alone.peak, 0.001f);
    EXPECT_GT(behind.peak, alone.peak * 0.5f) << "the note after the burst sounds";
    EXPECT_LT(behind.peak, alone.peak * 2.0f);
    EXPECT_LE(behind.start - behind.noteAt, alone.start - alone.noteAt + kBlock) << "and starts on time";
    EXPECT_EQ(driver.close(), 1);
}

// A host that sets a block size far beyond any block (the largest int, or near it) gets buffers of
// the longest block they are made for; nothing overflows, and the instance plays on, also a block
// longer than those buffers.
TEST_F(ProductBinary, ABlockSizeBeyondTheBuffersLeavesTheInstancePlaying)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    for (const VstIntPtr size : {VstIntPtr{INT_MAX}, VstIntPtr{INT_MAX} - 16}) {
        driver.dispatch(effMainsChanged, 0, 0);
        driver.dispatch(effSetBlockSize, 0, size);
        driver.dispatch(effMainsChanged, 0, 1);
        const std::size_t from = driver.left.size();
        driver.noteOn(64);
        driver.render(12000);
        driver.noteOff(64);
        driver.process(70000);
        EXPECT_TRUE(PluginTest::allFinite(driver.left)) << size;
        EXPECT_GT(PluginTest::peak(driver.left, from, from + 12000), 0.01f) << size;
    }
    EXPECT_EQ(driver.close(), 1);
}

// A host that announces blocks of 1 frame and renders longer ones gets each note at its frame: the
// block is cut into many short pieces, which take the block's events in turn.
TEST_F(ProductBinary, ABlockFarLongerThanTheHostAnnouncedPlaysItsNotesAtTheirFrames)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000, 1);
    for (const VstInt32 at : {1000, 2999, 17, 6000}) {
        const std::size_t from = driver.left.size();
        driver.noteOn(64, 100, at);
        driver.noteOff(64, at + 1500);
        driver.process(8192);
        driver.render(48000, 8192); // the note rings out
        EXPECT_EQ(PluginTest::peak(driver.left, from, from + static_cast<std::size_t>(at)), 0.0f) << at;
        EXPECT_GT(PluginTest::peak(
                      driver.left, from + static_cast<std::size_t>(at), from + static_cast<std::size_t>(at) + 480),
                  0.001f)
            << at;
    }
    EXPECT_EQ(driver.close(), 1);
}

// A host that sets a rate near 0 (a mistake) gets silence, and the instance plays once the host
// sets a rate it renders at; nothing on the way divides its way out of range (the undefined
// behaviour sanitizer stopped the clavinet's rate before).
TEST_F(ProductBinary, ARateNearZeroIsSilentAndTheNextRatePlays)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    driver.dispatch(effMainsChanged, 0, 0);
    driver.dispatch(effSetSampleRate, 0, 0, nullptr, 0.001f);
    driver.dispatch(effMainsChanged, 0, 1);
    driver.noteOn(64);
    driver.render(4096);
    EXPECT_EQ(PluginTest::peak(driver.left, 0, driver.left.size()), 0.0f);
    driver.dispatch(effMainsChanged, 0, 0);
    driver.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
    driver.dispatch(effMainsChanged, 0, 1);
    const std::size_t from = driver.left.size();
    driver.noteOn(64);
    driver.render(12000);
    EXPECT_TRUE(PluginTest::allFinite(driver.left));
    EXPECT_GT(PluginTest::peak(driver.left, from, driver.left.size()), 0.01f);
    EXPECT_EQ(driver.close(), 1);
}

// The context switches of the library's pump thread ("Sunfold pump") so far: each wake from its
// sleep is one. -1 when the thread is not found.
long pumpThreadSwitches()
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Sunfold pump")
            continue;
        std::ifstream status(task.path() / "status");
        long switches = 0;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                switches += std::stol(line.substr(line.find(':') + 1));
        }
        return switches;
    }
    return -1;
}

// An open, resumed instance with no editor and no blocks leaves the pump thread asleep; a change
// from the audio thread still reaches the main thread, which wakes for it.
TEST_F(ProductBinary, AnIdleInstanceLeavesThePumpAsleepUntilTheAudioThreadHandsItSomething)
{
    AEffect* effect = entry("VSTPluginMain")(&PluginTest::recordingHost);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    // What the open left to do, however long a busy machine takes over it: until the pump thread
    // has been still for 200 ms.
    long before = pumpThreadSwitches();
    ASSERT_GE(before, 0) << "no pump thread";
    ASSERT_TRUE(KrvTest::eventually([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = pumpThreadSwitches();
        return std::exchange(before, now) == now;
    })) << "the pump thread never rested";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(pumpThreadSwitches() - before, 5) << "the pump thread polls while nothing is due";

    // One block marks the thread as the audio thread; its parameter change is left for the main
    // thread, which wakes for it.
    std::thread audio([&] {
        driver.process(64);
        const long asleep = pumpThreadSwitches();
        effect->setParameter(effect, 1, 0.25f);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (pumpThreadSwitches() == asleep && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_GT(pumpThreadSwitches(), asleep) << "the pump never woke for the audio thread's change";
    });
    audio.join();
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), 0.25f);
    EXPECT_EQ(driver.close(), 1);
}

// A host whose answer to the process-level query, while armed, comes only once the test lets it go
// (a host that answers late); it answers the version and real time, and nothing else.
struct LateLevelQuery {
    std::atomic<bool> armed{false};
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};

    static LateLevelQuery& instance()
    {
        static LateLevelQuery query;
        return query;
    }
    static VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
    {
        if (opcode == audioMasterVersion)
            return kVstVersion;
        if (opcode != audioMasterGetCurrentProcessLevel)
            return 0;
        LateLevelQuery& query = instance();
        if (query.armed.exchange(false)) {
            query.entered = true;
            // Bounded (longer than the test's own waits), so that a fault shows as a failed
            // expectation rather than a hang.
            for (int i = 0; i < 60000 && !query.released.load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return kVstProcessLevelRealtime;
    }
    void arm()
    {
        entered = false;
        released = false;
        armed = true;
    }
    bool awaitEntered() const
    {
        for (int i = 0; i < 20000 && !entered.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return entered.load();
    }
};

// A host that closes the product on its GUI thread while its audio thread is held in the host's own
// process-level query, the first thing a block asks: the close returns only once the block has
// left, and the block leaves with silence, touching nothing of the closed instance (the sanitizer
// build watches it).
TEST_F(ProductBinary, ACloseWaitsForABlockHeldInTheHostsProcessLevelQuery)
{
    LateLevelQuery& query = LateLevelQuery::instance();
    AEffect* effect = entry("VSTPluginMain")(&LateLevelQuery::host);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    driver.noteOn(60);
    driver.render(4096);

    std::vector<float> left(512, 123.0f), right(512, 123.0f);
    query.arm();
    std::thread block([&] {
        float* outputs[2] = {left.data(), right.data()};
        effect->processReplacing(effect, nullptr, outputs, 512);
    });
    if (!query.awaitEntered()) {
        query.released = true;
        block.join();
        FAIL() << "the block never asked for the process level";
    }
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(driver.dispatch(effClose), 1);
        EXPECT_TRUE(query.released.load()) << "the close returned while the block was inside";
        closed = true;
    });
    for (int i = 0; i < 200 && !closed.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(closed.load());
    query.released = true;
    block.join();
    closer.join();
    driver.effect = nullptr; // closed
    EXPECT_EQ(left, std::vector<float>(512, 0.0f));
}

// A host's new render thread automates before its first block while the host's GUI thread is inside
// a call of its own (here held in the host's answer to the level query that effStartProcess makes,
// with the plug-in's main lock): the parameter call returns at once, and the host reads the value
// back, and finds it in the state it saves.
TEST_F(ProductBinary, AParameterFromANewThreadReturnsWhileTheMainThreadIsBusy)
{
    LateLevelQuery& query = LateLevelQuery::instance();
    AEffect* effect = entry("VSTPluginMain")(&LateLevelQuery::host);
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(48000);
    const float before = effect->getParameter(effect, 1);
    const float value = before < 0.5f ? 0.875f : 0.125f;
    const std::string saved = driver.chunk();

    query.arm();
    std::thread hostGui([&] { driver.dispatch(effStartProcess); });
    if (!query.awaitEntered()) {
        hostGui.join();
        FAIL() << "effStartProcess asked no process level";
    }
    std::atomic<bool> returned{false};
    std::thread render([&] {
        effect->setParameter(effect, 1, value);
        returned = true;
    });
    for (int i = 0; i < 20000 && !returned.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(returned.load()) << "the parameter call waited for the host's GUI thread";
    query.released = true;
    render.join();
    hostGui.join();
    EXPECT_FLOAT_EQ(effect->getParameter(effect, 1), value);
    const std::string now = driver.chunk();
    EXPECT_FALSE(now.empty());
    EXPECT_NE(now, saved) << "the saved state holds the change";
    EXPECT_EQ(driver.close(), 1);
}

} // namespace
