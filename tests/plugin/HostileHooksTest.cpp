// Hooks and calls of a package's scripts from native code, end to end through the built product
// library: a parameter hook that never returns is that package's work and its time-out names it; a
// function that calls itself through three instances, started by a timer in each, holds no host
// call past a call's deadline.
#include "ProductWithPackage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace PluginTest {
namespace {

using Krv::ScriptLimits;

class HookedContent : public ProductWithPackage {};

// A package's parameter hook that never returns: the host's change (from the host's own thread,
// while the product plays) is that package's work, and its time-out names the hook and the package.
TEST_F(HookedContent, AParameterHookThatNeverReturnsIsNamedWithItsPackage)
{
    pack({{"scripts/hostile.js",
           "plugin.wantParametersNotifications = true; plugin.whenParameterChanged = function () { for (;;) {} };"}});
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(kRate, kBlock);
    std::thread host([&] { effect->setParameter(effect, 0, 0.7f); });
    host.join();
    // The notice runs on the main thread; a host call waits for its entry to end.
    std::vector<std::string> lines;
    for (int i = 0; i < 100 && scriptErrors(lines).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        driver.chunk();
        const std::vector<std::string> more = errors->newLines();
        lines.insert(lines.end(), more.begin(), more.end());
    }
    const std::vector<std::string> shown = scriptErrors(lines);
    ASSERT_EQ(shown.size(), 1u) << joined(lines);
    EXPECT_NE(shown[0].find("plugin.whenParameterChanged (a function of scripts/hostile.js of the package \"Hostile\" "
                            "(Hostile.krvz)) ran longer than 500 ms and was abandoned"),
              std::string::npos)
        << shown[0];
}

// Three instances of a package whose function calls itself in the other instances before it
// works, started by a timer in each: each path through the instances entered one afresh, with a
// deadline of its own, so one firing held the main thread (and every host call of every instance)
// for minutes. A host asks each instance for a parameter's display every 10 ms meanwhile, the
// instances opened one right after the other so that their firings fall due in the same turns of
// the main thread: no host call waits longer than a call's deadline (the firings of a turn share
// one, whichever instance they are of), each firing holds the calls once and is told in a message
// or two, and the instances close within the deadline.
class CrossInstanceContent : public ProductWithPackage {};

TEST_F(CrossInstanceContent, ARecursionThroughThreeInstancesHoldsNoHostCallPastADeadline)
{
    pack(
        {{"scripts/recursion.js",
          "function f() { plugin.runOnAllInstances('f()', 0); var end = Date.now() + 100; while (Date.now() < end) {} }"
          "plugin.createTimer(\"f(); ''\", 2000);"}});
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    constexpr int kInstances = 3;
    const auto callBound = duration_cast<nanoseconds>(ScriptLimits::kCallTime) + kNativeSlack;
    // An open may wait for a firing in another instance first.
    const auto openBound = duration_cast<nanoseconds>(ScriptLimits::kOpenTime) + callBound;
    nanoseconds longest{};
    nanoseconds waited{};
    int calls = 0;
    // The host's GUI thread (the test's own thread rendered the product's sound, and a thread that
    // renders is the audio thread, whose parameter calls never wait for the main thread).
    std::thread gui([&] {
        std::vector<std::unique_ptr<PluginTest::EffectDriver>> instances;
        const auto poll = [&](Clock::duration length) {
            for (const auto end = Clock::now() + length; Clock::now() < end;) {
                for (const auto& driver : instances) {
                    char display[256] = {};
                    const Took call = timed([&] { driver->dispatch(effGetParamDisplay, 0, 0, display); });
                    longest = std::max(longest, call.thread + call.waitedOnItsOwn());
                    waited += call.waitedOnItsOwn();
                    ++calls;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        };
        for (int i = 0; i < kInstances; ++i) {
            AEffect* effect = makeEffect();
            ASSERT_NE(effect, nullptr);
            instances.push_back(std::make_unique<PluginTest::EffectDriver>(effect));
            const Took open = timed([&] { instances.back()->start(kRate, kBlock); });
            EXPECT_LE(open.thread + open.waitedOnItsOwn(), openBound)
                << "instance " << i + 1 << "'s open: " << ms(open.thread) << ", waited " << waits(open);
            poll(std::chrono::milliseconds(0));
        }
        poll(std::chrono::seconds(10));
        for (int i = 0; i < kInstances; ++i) {
            const Took close = timed([&] { EXPECT_EQ(instances[i]->close(), 1); });
            EXPECT_LE(close.thread + close.waitedOnItsOwn(), callBound)
                << "instance " << i + 1 << "'s effClose: " << ms(close.thread) << ", waited " << waits(close);
        }
    });
    gui.join();
    EXPECT_LE(longest, callBound) << "a parameter's display took " << ms(longest);
    EXPECT_LE(waited, kInstances * callBound) << "the calls waited " << ms(waited) << " in all";
    // Each firing shows that its chain went too deep, and the time-out of its own run when the
    // work after it took past its deadline: a few messages, not one per path. The three instances'
    // firings share the package's budget, so each instance may say once that the package's timer
    // is held back. Every time-out names the package (code it sent to another instance too).
    const std::vector<std::string> lines = errors->newLines();
    const std::vector<std::string> shown = scriptErrors(lines);
    const auto count = [&](const char* text) {
        return std::count_if(
            shown.begin(), shown.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto deep = count("calls into other instances nested deeper than");
    const auto late = count("execution timeout");
    const auto held = count("is held back and runs later");
    EXPECT_GE(deep, 1) << joined(lines);
    EXPECT_EQ(deep + late + held, static_cast<std::ptrdiff_t>(shown.size())) << joined(lines);
    EXPECT_LE(deep + late, 2 * kInstances) << joined(lines);
    EXPECT_LE(held, kInstances) << joined(lines);
    EXPECT_EQ(late + held, count("of the package \"Hostile\" (Hostile.krvz)")) << joined(lines);
    std::printf("%d calls, the longest %s, %s waited in all\n", calls, ms(longest).c_str(), ms(waited).c_str());
}

} // namespace
} // namespace PluginTest
