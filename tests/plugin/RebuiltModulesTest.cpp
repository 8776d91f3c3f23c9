// A package's module objects across the rebuilds that make every module again, end to end: the built
// product library, loaded as a host loads it, with a package that takes a module in
// "whenPresetChanged" (its cue to take its modules again) and reads one of its parameters at every
// firing of a timer. A suspended host's block-size change, a resumed host's rate change and a
// package's oversampling switch each remake the modules; every read answers a number.
#include "EffectDriver.h"
#include "ProductLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

using PluginTest::EffectDriver;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

// The clavinet through a stereo delay "echo".
const std::string kState = R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Echo",
    "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
    "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}, {"path": "@Delay", "uid": "echo"}]}, "layers": []})";

// The package: the hook takes the delay (and starts the timer once); each firing reads the delay's
// "Dry/Wet" and writes its counts into the instrument's stash, where the host's state shows them
// ("reads R failed F hooks H oversampling O", then the first failure's message). The host's
// parameter 0 set above 0.9 switches to 2 times the rate.
constexpr const char* kScript =
    "var productHook = plugin.whenPresetChanged, echo = null, timer = null;\n"
    "var reads = 0, failed = 0, hooks = 0, firstFailure = '';\n"
    "plugin.whenPresetChanged = function () {\n"
    "    if (productHook) productHook();\n"
    "    ++hooks;\n"
    "    echo = plugin.getEffect('echo');\n"
    "    if (!timer) timer = plugin.createTimer(\"read(); 'again'\", 10);\n"
    "};\n"
    "function read() {\n"
    "    try {\n"
    "        if (typeof echo.getParameter(3) === 'number') ++reads; else ++failed;\n"
    "    } catch (e) {\n"
    "        if (!failed++) firstFailure = e.message;\n"
    "    }\n"
    "    plugin.stash = 'reads ' + reads + ' failed ' + failed + ' hooks ' + hooks + ' oversampling ' +\n"
    "        plugin.oversampling + ' ' + firstFailure;\n"
    "}\n"
    "plugin.wantParametersNotifications = true;\n"
    "plugin.whenParameterChanged = function (index, value) {\n"
    "    if (index === 0 && value > 0.9) plugin.oversampling = 1;\n"
    "};\n";

// A count the stash shows ("reads 12" for "reads"); -1 when it shows none.
long countIn(const std::string& state, const std::string& name)
{
    const std::size_t at = state.find(name + " ");
    return at == std::string::npos ? -1 : std::strtol(state.c_str() + at + name.size() + 1, nullptr, 10);
}

class RebuiltModules : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("rebuilt-modules");
        // Nothing is asserted here (a failure would skip the cases, which CTest counts as passed):
        // each case's SetUp asserts what this made.
        ready = product->ready();
        if (ready)
            ready = product->pack("Reader", "RdrX", {{"scripts/reader.js", kScript}});
    }
    static void TearDownTestSuite() { product.reset(); }
    void SetUp() override { ASSERT_TRUE(ready); }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline testing::AssertionResult ready = testing::AssertionSuccess();
};

TEST_F(RebuiltModules, APackagesModuleObjectsAnswerAfterEveryRebuild)
{
    host.processLevel = kVstProcessLevelRealtime;
    host.sampleRate = kRate;
    AEffect* effect = product->makeEffect(&PluginTest::TimedHost::callback);
    ASSERT_NE(effect, nullptr);
    EffectDriver driver(effect);
    driver.start(kRate, kBlock, kState);
    std::string state;
    // Plays while the main thread's timer fires, until the reads have gone past the count given
    // (or 10 s); the host's state then.
    const auto playUntilReadsPass = [&](long count) {
        for (int i = 0; i < 40; ++i) {
            driver.renderInRealTime(static_cast<std::size_t>(kRate / 4), kBlock, [&](int block) {
                if (block == 0)
                    driver.noteOn(60);
            });
            state = driver.chunk();
            if (countIn(state, "reads") > count)
                return;
        }
    };
    playUntilReadsPass(10);
    const struct {
        const char* name;
        std::function<void()> change;
        int oversampling;
    } steps[] = {
        {"SuspendedHostsBlockSize",
         [&] {
             driver.dispatch(effMainsChanged, 0, 0);
             driver.dispatch(effSetBlockSize, 0, 2 * kBlock);
             driver.dispatch(effMainsChanged, 0, 1);
         },
         0},
        {"ResumedHostsRate",
         [&] {
             host.sampleRate = 2.0 * kRate;
             driver.dispatch(effSetSampleRate, 0, 0, nullptr, 2.0f * kRate);
         },
         0},
        {"PackagesOversamplingSwitch", [&] { effect->setParameter(effect, 0, 1.0f); }, 1},
    };
    long hooks = countIn(state, "hooks");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const long reads = countIn(state, "reads");
        step.change();
        playUntilReadsPass(reads + 10);
        EXPECT_GT(countIn(state, "reads"), reads + 10) << "the timer reads on";
        EXPECT_EQ(countIn(state, "failed"), 0) << state.substr(std::min(state.size(), state.find("reads ")), 200);
        EXPECT_EQ(countIn(state, "oversampling"), step.oversampling);
        EXPECT_EQ(countIn(state, "hooks"), hooks + 1) << "the hook ran once for the rebuild";
        hooks = countIn(state, "hooks");
    }
    driver.close();
}

} // namespace
