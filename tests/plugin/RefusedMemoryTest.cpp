// Where memory is short, end to end: the built product library, loaded as a host loads it, in a
// child process whose address space is limited (RLIMIT_AS) a little above what it has, so that the
// limit holds nowhere else. A state too big for the memory a host restores (into a fresh instance,
// into one playing a small state, in place or while blocks render) keeps what plays and what the
// host saves; a host's change of rate that needs more memory than there is keeps the instrument
// playing at a lower oversampling. Each child writes what it found wrong on standard error and
// exits with 0 when nothing was.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "support/AddressSpaceLimit.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using PluginTest::EffectDriver;
using PluginTest::joined;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// What the child's address space has to spare beyond what it has once the instance plays.
constexpr std::size_t kSpare = std::size_t(150) << 20;
// The host parameter of the clavinet's attack.
constexpr VstInt32 kAttack = 2;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// A layer of a single-cycle oscillator under an envelope that holds while the key is down, with the
// effects given.
std::string layer(const std::string& uid, const std::string& effects)
{
    return R"({"path": "@KrvLayer", "uid": ")" + uid + R"(", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
               "oscs": [{"path": "@SCycle", "uid": ")" +
           uid + R"(.osc", "levels": [0, 1], "phases": [0.5, 0.5]}], "fxs": {"a": [)" + effects +
           R"(]}, "mods": [{"path": "@ADSR", "uid": ")" + uid + R"(.env", "processingLevel": 0}], "mainEnv": ")" + uid +
           R"(.env"})";
}

// The clavinet and a layer.
std::string productState(const std::string& name, const std::string& layerUid, const std::string& layerEffects)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": ")" + name + R"(",
               "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [],
               "midiPlayers": [], "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]}, "layers": [)" +
           layer(layerUid, layerEffects) + "]}";
}

// What plays before: no delay, and a layer of a name of its own (a read of the huge state cut
// half-way holds none of it).
const std::string kSmallState = productState("Small", "Small", "");
// A stereo delay per voice of 6.4 s, whose lines hold 8 s: 96 voices' lines take 295 MB at 48 kHz,
// more than the child has to spare.
const std::string kHugeState = productState("Huge", "L1", R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 0,
                             "parameters": [1.0, 0.0, "-", 0.5, "-", 1.0, 1.0],
                             "pluginSettings": {"minDelayTime": 1.0, "maxDelayTime": 6400.0, "dryWetDezipperTime": 50.0}})");
// A stereo delay per voice at its defaults (96 voices of 250.5 ms: 185 MB at 16 times 48 kHz, with
// the clavinet's strings 108 MB more; twice both at 96 kHz).
const std::string kPerVoiceDelayState =
    productState("Per-voice delay", "L1", R"({"path": "@Delay", "uid": "L1.echo", "processingLevel": 0})");

// What a child found wrong, written on standard error as it exits.
class Faults {
public:
    explicit Faults(const PluginTest::ProductLibrary& product) : product_(product) {}
    void expect(bool holds, const std::string& fault)
    {
        if (!holds)
            faults_.push_back(fault);
    }
    [[noreturn]] void exit() { product_.exitChild(faults_); }

private:
    const PluginTest::ProductLibrary& product_;
    std::vector<std::string> faults_;
};

// Notes struck again every 20 blocks (a refused read or a rebuild ends the notes).
std::function<void(int)> strikes(EffectDriver& driver)
{
    return [&driver](int block) {
        if (block % 20 == 0)
            for (std::uint8_t note : {48, 55, 60, 64, 67}) {
                driver.noteOff(note);
                driver.noteOn(note, 100, 1);
            }
    };
}

// The messages that name the memory, of the lines given.
std::size_t namingTheMemory(const std::vector<std::string>& lines, const std::string& also)
{
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&also](const std::string& line) {
        return line.find("not enough memory") != std::string::npos && line.find(also) != std::string::npos;
    }));
}

// The product library loaded once for the suite over a data folder of its own.
class RefusedMemory : public testing::Test {
protected:
    static void SetUpTestSuite() { product = std::make_unique<PluginTest::ProductLibrary>("refused-memory"); }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override
    {
#if KRV_TEST_ASAN || KRV_TEST_TSAN
        GTEST_SKIP() << "a sanitizer's shadow memory takes the address space the test limits";
#endif
        // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
        // counts as passed.
        ASSERT_TRUE(product->ready());
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        host.processLevel = kVstProcessLevelRealtime;
    }

    static AEffect* makeEffect()
    {
        return product->makeEffect(&PluginTest::TimedHost::callback);
    }
    static std::string stderrFile()
    {
        return product->data().file("stderr.txt");
    }

    static void setChunk(const EffectDriver& driver, const std::string& state)
    {
        driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    }

    // A fresh instance: effSetChunk of the huge state, in an address space that cannot hold it,
    // in the host order given (the initial preset loaded by the product before the state, when the
    // host resumes first). The initial preset plays in its place, a message names the memory and
    // says what a save keeps, and the host saves the text it gave, byte for byte, also after it set
    // a value itself (the attack, host parameter 2, set to 0.123, which plays): only the user's
    // change in the editor ends that.
    [[noreturn]] static void restoreIntoAFreshInstance(PluginTest::HostOrder order)
    {
        Faults faults(*product);
        std::vector<std::string> lines;
        {
            PluginTest::StandardErrorCapture errors(stderrFile());
            AEffect* effect = makeEffect();
            if (effect == nullptr)
                faults.exit();
            EffectDriver driver(effect);
            driver.reserve(4 * static_cast<std::size_t>(kRate));
            // The order's steps up to the state, then the limit, then the state and the rest.
            const bool chunkFirst = order == PluginTest::HostOrder::chunkThenResume;
            if (chunkFirst) {
                driver.dispatch(effOpen);
                driver.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
                driver.dispatch(effSetBlockSize, 0, kBlock);
            } else {
                driver.start(kRate, kBlock, std::string(), order);
            }
            faults.expect(KrvTest::limitAddressSpace(kSpare), "the address space was not limited");
            setChunk(driver, kHugeState);
            if (chunkFirst)
                driver.dispatch(effMainsChanged, 0, 1);
            driver.renderInRealTime(static_cast<std::size_t>(kRate), kBlock, strikes(driver));
            faults.expect(PluginTest::peak(driver.left, 0, driver.left.size()) > 0.01f,
                          "the initial preset does not play in the state's place");
            faults.expect(driver.chunk() == kHugeState, "the host would not save the state it gave");
            driver.effect->setParameter(driver.effect, kAttack, 0.123f);
            faults.expect(driver.effect->getParameter(driver.effect, kAttack) == 0.123f,
                          "the host's value does not play");
            faults.expect(driver.chunk() == kHugeState, "the host's value took the place of the state it gave");
            lines = errors.newLines();
        }
        faults.expect(namingTheMemory(lines, "was not restored") == 1,
                      "not one message says the state was not restored for want of memory:\n" + joined(lines));
        faults.expect(namingTheMemory(lines, "until you change the sound in the editor") == 1,
                      "the message does not say what a save keeps:\n" + joined(lines));
        faults.exit();
    }

    // An instance plays the small state; the host restores the huge one in an address space that
    // cannot hold it: suspended, before the resume (read in place), or while blocks render on
    // another thread (read into a spare instrument). The small state plays on, a message names the
    // memory, and the host saves the small state.
    [[noreturn]] static void restoreOverASmallState(bool whileBlocksRender)
    {
        Faults faults(*product);
        std::vector<std::string> lines;
        {
            PluginTest::StandardErrorCapture errors(stderrFile());
            AEffect* effect = makeEffect();
            if (effect == nullptr)
                faults.exit();
            EffectDriver driver(effect);
            driver.start(kRate, kBlock, kSmallState);
            driver.renderInRealTime(static_cast<std::size_t>(kRate / 2), kBlock, strikes(driver));
            const std::string small = driver.chunk();
            faults.expect(small.find("\"Small\"") != std::string::npos, "the small state does not play");
            driver.reserve(4 * static_cast<std::size_t>(kRate));
            faults.expect(KrvTest::limitAddressSpace(kSpare), "the address space was not limited");
            if (whileBlocksRender) {
                std::thread restore([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    setChunk(driver, kHugeState);
                });
                driver.renderInRealTime(static_cast<std::size_t>(kRate), kBlock, strikes(driver));
                restore.join();
            } else {
                driver.dispatch(effMainsChanged, 0, 0);
                setChunk(driver, kHugeState);
                driver.dispatch(effMainsChanged, 0, 1);
            }
            const std::size_t from = driver.left.size();
            driver.renderInRealTime(static_cast<std::size_t>(kRate), kBlock, strikes(driver));
            faults.expect(PluginTest::peak(driver.left, from, driver.left.size()) > 0.01f,
                          "the small state does not play on");
            faults.expect(PluginTest::allFinite(driver.left), "the output is not finite");
            const std::string after = driver.chunk();
            faults.expect(after == small, "the host would not save the small state:\n" + after.substr(0, 300));
            lines = errors.newLines();
        }
        faults.expect(namingTheMemory(lines, "was not restored") == 1,
                      "not one message says the state was not restored for want of memory:\n" + joined(lines));
        faults.exit();
    }

    // The per-voice delay's state at 16 times the rate (a package's preset hook switches once);
    // the host changes from 48 to 96 kHz while resumed, in an address space that holds 16 times
    // 48 kHz and not 16 times 96 kHz. The instrument plays on at 8 times the rate, one message
    // names the memory, the oversampling and where 16 times comes back, and the package reads the
    // oversampling in force back; the host's change back to 48 kHz brings 16 times back.
    [[noreturn]] static void changeTheRateWithTooLittleMemory()
    {
        Faults faults(*product);
        faults.expect(product->pack("Oversampling",
                                    "OvsX",
                                    {{"scripts/oversampling.js",
                                      "var productHook = plugin.whenPresetChanged, switched = false;\n"
                                      "plugin.whenPresetChanged = function () {\n"
                                      "    if (productHook) productHook();\n"
                                      "    if (!switched) { switched = true; plugin.oversampling = 4; }\n"
                                      "};\n"
                                      "plugin.wantParametersNotifications = true;\n"
                                      "plugin.whenParameterChanged = function () {\n"
                                      "    plugin.stash = 'oversampling ' + plugin.oversampling;\n"
                                      "};\n"}}),
                      "the package was not packed");
        std::vector<std::string> lines;
        std::string state;
        std::string stateBack;
        {
            PluginTest::StandardErrorCapture errors(stderrFile());
            AEffect* effect = makeEffect();
            if (effect == nullptr)
                faults.exit();
            EffectDriver driver(effect);
            host.sampleRate = kRate;
            driver.start(kRate, kBlock, kPerVoiceDelayState);
            driver.renderInRealTime(static_cast<std::size_t>(kRate / 2), kBlock, strikes(driver));
            driver.reserve(4 * static_cast<std::size_t>(kRate));
            faults.expect(KrvTest::limitAddressSpace(kSpare), "the address space was not limited");
            host.sampleRate = 2.0 * kRate;
            driver.dispatch(effSetSampleRate, 0, 0, nullptr, 2.0f * kRate);
            const std::size_t from = driver.left.size();
            driver.renderInRealTime(static_cast<std::size_t>(kRate), kBlock, strikes(driver));
            faults.expect(PluginTest::peak(driver.left, from, driver.left.size()) > 0.01f, "it does not play on");
            faults.expect(PluginTest::allFinite(driver.left), "the output is not finite");
            // The package's parameter hook writes the oversampling it reads into the stash.
            const auto oversamplingRead = [&driver](float value, const std::string& expected) {
                driver.effect->setParameter(driver.effect, 0, value);
                std::string read;
                for (int i = 0; i < 200 && read.find(expected) == std::string::npos; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    read = driver.chunk();
                }
                return read;
            };
            state = oversamplingRead(0.5f, "oversampling 3");
            host.sampleRate = kRate;
            driver.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
            const std::size_t back = driver.left.size();
            driver.renderInRealTime(static_cast<std::size_t>(kRate), kBlock, strikes(driver));
            faults.expect(PluginTest::peak(driver.left, back, driver.left.size()) > 0.01f, "it does not play back");
            stateBack = oversamplingRead(0.25f, "oversampling 4");
            lines = errors.newLines();
        }
        faults.expect(state.find("oversampling 3") != std::string::npos,
                      "the package does not read 8 times the rate back:\n" + joined(lines));
        faults.expect(namingTheMemory(lines,
                                      "It plays on at 8 times the host's rate. 16 times the host's rate comes "
                                      "back when the host returns to 48000 Hz with blocks of 512 frames.") == 1,
                      "not one message names the memory, the oversampling now in force and where the chosen one "
                      "comes back:\n" +
                          joined(lines));
        faults.expect(stateBack.find("oversampling 4") != std::string::npos,
                      "the host's change back to 48 kHz does not bring 16 times back:\n" + joined(lines));
        faults.exit();
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
};

TEST_F(RefusedMemory, AStateRestoredIntoAFreshInstanceStaysWhatTheHostSavesInEveryHostOrder)
{
    for (const PluginTest::HostOrder order : PluginTest::kHostOrders) {
        SCOPED_TRACE(describe(order));
        EXPECT_EXIT(restoreIntoAFreshInstance(order), testing::ExitedWithCode(0), "");
    }
}

TEST_F(RefusedMemory, AStateRestoredBeforeTheResumeKeepsTheSmallStatePlaying)
{
    EXPECT_EXIT(restoreOverASmallState(false), testing::ExitedWithCode(0), "");
}

TEST_F(RefusedMemory, AStateRestoredWhileBlocksRenderKeepsTheSmallStatePlaying)
{
    EXPECT_EXIT(restoreOverASmallState(true), testing::ExitedWithCode(0), "");
}

TEST_F(RefusedMemory, AHostsRateChangePlaysOnAtALowerOversampling)
{
    EXPECT_EXIT(changeTheRateWithTooLittleMemory(), testing::ExitedWithCode(0), "");
}

} // namespace
