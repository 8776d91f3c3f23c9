#pragma once
// The built product library loaded once per test suite over a data folder of its own, with
// packages packed at test time beside the product archive, and the product's own sound (the demo
// phrase rendered with nothing but the product archive), for the tests of hostile and scheduled
// content; and how long a host's call took, as the script bounds count it.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "hosts/minihost/NoteList.h"
#include "script/ScriptLimits.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace PluginTest {

// The native work around the scripts (the context rebuilt, the UI built again, a full heap torn
// down) beside their deadline: a sanitizer build runs it several times slower, and slower still
// in processor time on a machine whose other cores are busy (the editor's opening after a
// quadratic build took 7.1 s there, eight cases at once beside other builds).
constexpr std::chrono::seconds kNativeSlack{KRV_TEST_ASAN || KRV_TEST_TSAN ? 6 : 1};

using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

// The processor time of the calling thread.
std::chrono::nanoseconds threadTime();
// The time the calling thread has waited to run while it could (the machine busy elsewhere).
std::chrono::nanoseconds runQueueTime();
// The same, of every other thread of the process together (those that ended meanwhile leave the
// sum: a difference over a call is a floor of what they waited then, unless it is negative).
std::chrono::nanoseconds othersRunQueueTime();
// The page faults the product's main thread (the pump thread, which runs the scripts' timers) has
// taken so far that needed no disk: the first touches of memory, among them. None when there is no
// such thread.
std::optional<std::uint64_t> mainThreadPageFaults();

// How long a call took: its thread's processor time, and the time it was blocked (slept or
// waited for something): the wall time less the time it ran or waited for a processor, which a
// loaded machine stretches. The script bounds count the first two. A call that waits for another
// thread of the process (a close for the main lock the pump thread holds) is also kept waiting
// while that thread waits for a processor: othersQueued is what the process's other threads waited
// so during the call, and waitedOnItsOwn() what is left of the block when it is taken off.
struct Took {
    std::chrono::nanoseconds thread{};
    std::chrono::nanoseconds blocked{};
    std::chrono::nanoseconds othersQueued{};

    std::chrono::nanoseconds waitedOnItsOwn() const
    {
        return std::max(blocked - othersQueued, std::chrono::nanoseconds::zero());
    }
};

// What a call waited, and what the other threads waited for a processor meanwhile.
std::string waits(const Took& took);

std::string ms(std::chrono::nanoseconds t);

template <class F>
Took timed(F&& call)
{
    const auto othersQueued = othersRunQueueTime();
    const auto thread = threadTime();
    const auto queued = runQueueTime();
    const auto wall = Clock::now();
    call();
    const auto ran = threadTime() - thread;
    const auto blocked = (Clock::now() - wall) - ran - (runQueueTime() - queued);
    return {ran, blocked, std::max(othersRunQueueTime() - othersQueued, std::chrono::nanoseconds::zero())};
}

// The call on a host thread of its own whose stack holds 512 KB (as a host that restores its
// session from a worker thread gives it); how long it took there.
Took timedOnASmallStack(const std::function<void()>& call);

// The product library loaded once per suite over a data folder of its own, and the product's
// sound: the demo phrase rendered by an instance with nothing but the product archive.
class ProductWithPackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("hostile-content");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
        // Nothing is asserted here (a failure would skip the cases, which CTest counts as passed):
        // each case's SetUp asserts what this made.
        ready = product->ready();
        if (!ready)
            return;
        phrase = Minihost::NoteList::toSequence(Minihost::NoteList::load(DEMO_NOTES));

        // The product's own sound: an instance with nothing but the product archive.
        AEffect* effect = makeEffect();
        if (effect == nullptr) {
            ready = testing::AssertionFailure() << "the product library " << PLINKETTE2_LIBRARY << " gives no instance";
            return;
        }
        PluginTest::EffectDriver driver(effect);
        driver.start(kRate, kBlock);
        productSound = render(driver);
        driver.close();
        if (!(PluginTest::peak(productSound, 0, productSound.size()) > 0.01f))
            ready = testing::AssertionFailure() << "the product plays nothing";
        baseline = errors->newLines();
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(ready);
        ASSERT_TRUE(scriptErrors(baseline).empty()) << joined(baseline);
        errors->newLines();
    }
    void TearDown() override
    {
        for (const auto& entry : std::filesystem::directory_iterator(productFolder()))
            if (entry.path().extension() == ".krvz" && entry.path().filename() != "Plinkette 2.krvz")
                std::filesystem::remove(entry.path());
    }

    static std::string productFolder() { return product->productFolder(); }

    static AEffect* makeEffect() { return product->makeEffect(&PluginTest::recordingHost); }

    // The demo phrase, both channels one after the other.
    static std::vector<float> render(PluginTest::EffectDriver& driver)
    {
        const std::int64_t end = Minihost::frameAt(phrase.endSeconds + 0.5, kRate);
        std::size_t next = 0;
        for (std::int64_t at = 0; at < end; at += kBlock) {
            for (; next < phrase.events.size(); ++next) {
                const Minihost::TimedMidiEvent& e = phrase.events[next];
                const std::int64_t frame = Minihost::frameAt(e.seconds, kRate);
                if (frame >= at + kBlock)
                    break;
                driver.midi(static_cast<VstInt32>(frame - at), e.data[0], e.data[1], e.data[2]);
            }
            driver.process(kBlock);
        }
        std::vector<float> both = driver.left;
        both.insert(both.end(), driver.right.begin(), driver.right.end());
        driver.left.clear();
        driver.right.clear();
        return both;
    }

    // A package of the product beside its archive, "<name>.krvz" named `name`, holding the files
    // (path, text).
    static void pack(const PluginTest::PackageFiles& files, const std::string& name = "Hostile")
    {
        ASSERT_TRUE(product->pack(name, name, files));
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    static inline Minihost::MidiSequence phrase;
    static inline std::vector<float> productSound;
    static inline std::vector<std::string> baseline;
    static inline testing::AssertionResult ready = testing::AssertionSuccess();
};

} // namespace PluginTest
