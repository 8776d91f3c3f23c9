// What a context's scripts schedule on the main thread (timer firings, idle hooks) runs under the
// schedule's bounds: one call's deadline for a turn's firings and hooks together, a budget of
// main-thread time for every second, and the end of a package's timers and idle hooks once they
// were abandoned a few times, while the other packages' go on. A host's close stops them at once.
#include "ScriptFixture.h"

#include "framework/timer/ScheduledTurn.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "script/ScriptLimits.h"
#include "script/ScriptSchedule.h"
#include "script/detail_function.h"
#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace KrvTest {
namespace {

using Krv::ScriptLimits;
using Krv::ScriptSchedule;
using Clock = std::chrono::steady_clock;

// What a sanitizer build may add to a bound of the time a script takes.
constexpr auto kSanitizerSlack = std::chrono::seconds(1);

std::chrono::nanoseconds firingThreadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A panel item's stand-in: made by scripts through "makeIdler()", listed with the context that
// made it (so it belongs to the package whose script made it), owned by the test.
struct Idler final : Krv::IScriptMadeObject {
    bool isHeldElsewhere() const override { return true; }
    void forgetMaker() override {}
    void destroyUnheld() override {}
};

class ScriptScheduleTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        maker() = owner.get();
        ScriptBinding::registerFunction(ctx(), "makeIdler", &makeIdler);
    }
    void TearDown() override
    {
        for (const auto& idler : idlers()) {
            owner->forgetMadeObject(idler.get());
            owner->invalidateObject(idler.get());
        }
        idlers().clear();
        maker() = nullptr;
        ScriptFixture::TearDown();
    }

    static Krv::DukglueContextOwner*& maker()
    {
        static Krv::DukglueContextOwner* owner = nullptr;
        return owner;
    }
    static std::vector<std::unique_ptr<Idler>>& idlers()
    {
        static std::vector<std::unique_ptr<Idler>> made;
        return made;
    }
    static Idler* makeIdler()
    {
        idlers().push_back(std::make_unique<Idler>());
        maker()->listMadeObject(idlers().back().get());
        return idlers().back().get();
    }

    // Runs the script as the file "scripts/<name>.js" of the package <name>, in the fixture's
    // context or another's.
    void runPackage(const std::string& name, const std::string& code, Krv::DukglueContextOwner* in = nullptr)
    {
        const std::filesystem::path folder = std::filesystem::path(dir_.path()) / name / "scripts";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / (name + ".js")) << code;
        Krv::PhysicalFileSystem fileSystem(dir_.file(name));
        (in ? in : owner.get())->runScriptFolder(fileSystem, "scripts/", name);
    }

    // One idle of an editor's frame: the idle hooks of the items, in one turn.
    void frameIdle(const std::vector<Idler*>& items)
    {
        const Sunfold::ScheduledTurn turn;
        for (Idler* item : items)
            owner->callIdleHook(item, item, "whenIdle");
    }

    int number(const std::string& text) { return std::stoi(eval(text)); }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> all;
        for (const auto& m : messages.messages())
            all.push_back(m.text);
        return all;
    }

    TempDir dir_;
};

// However many timers are due, one pass runs them under one call's deadline: the one running at
// the deadline is abandoned (and ends, as a timer abandoned at its deadline does), the others do
// not start and stay armed.
TEST_F(ScriptScheduleTest, TheFiringsOfOnePassShareOneDeadlineAndTheRestStayArmed)
{
    eval("var started = 0; for (var i = 0; i < 20; i++) plugin.createTimer('++started; for (;;) {}', 1);");
    const auto begin = firingThreadTime();
    runFor(1);
    EXPECT_LT(firingThreadTime() - begin, ScriptLimits::kCallTime + kSanitizerSlack) << "not one deadline per timer";
    EXPECT_EQ(number("started"), 1);
    EXPECT_EQ(owner->timerCount(), 19u);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0], "RangeError: execution timeout: a timer ran longer than 500 ms and was abandoned");
}

// A timer that takes more than the budget runs again only once the time passed has paid for it,
// and the first time it is held back the user is told, once.
TEST_F(ScriptScheduleTest, TheBudgetHoldsATimerBackUntilTheTimePassedPaysForIt)
{
    eval("var fired = 0; plugin.createTimer('sleep(300); ++fired', 1);");
    runFor(1);
    ASSERT_EQ(number("fired"), 1);
    // Paid at kBudget a kWindow down to the budget: (took - budget) * window / budget, and it took
    // at least the 300 ms it slept.
    const auto slept = std::chrono::milliseconds(300);
    const auto paidAfter =
        (slept - ScriptSchedule::kBudget) * ScriptSchedule::kWindow.count() / ScriptSchedule::kBudget.count();
    int waited = 0;
    for (; number("fired") < 2 && waited < 20000; ++waited)
        runFor(1);
    EXPECT_EQ(number("fired"), 2);
    EXPECT_GE(std::chrono::milliseconds(waited), paidAfter - std::chrono::milliseconds(2))
        << "held back until paid for";
    runFor(1000);
    EXPECT_EQ(number("fired"), 2) << "and held back again";
    EXPECT_EQ(owner->timerCount(), 1u) << "a timer held back is not abandoned";
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0],
              "The timers and idle hooks of the scripts took their 100 ms of each 1000 ms of the main "
              "thread: a timer is held back and runs later");
}

// A package whose timers and idle hooks are abandoned three times has them all ended, those its
// firings made too; the other package's timers and idle hooks go on.
TEST_F(ScriptScheduleTest, APackageAbandonedThreeTimesHasItsTimersAndIdleHooksEndedAndTheOthersGoOn)
{
    runPackage("a",
               "var aRuns = 0; function spin() { ++aRuns; plugin.createTimer('++aRuns', 1000000); for (;;) {} }"
               "for (var i = 0; i < 4; i++) plugin.createTimer('spin()', 1);"
               "var a = makeIdler(); a.whenIdle = function () { ++aRuns; for (;;) {} };");
    runPackage("b",
               "var bRuns = 0; plugin.createTimer('++bRuns', 1);"
               "var b = makeIdler(); b.whenIdle = function () { ++bRuns; };");
    ASSERT_EQ(idlers().size(), 2u);
    const std::vector<Idler*> items{idlers()[0].get(), idlers()[1].get()};
    ASSERT_EQ(owner->timerCount(), 5u);
    const auto ended = [&] {
        const std::vector<std::string> shown = texts();
        return !shown.empty() && shown.back().find("are ended") != std::string::npos;
    };
    for (int second = 0; second < 30 && !ended(); ++second) {
        runFor(1);
        frameIdle(items);
        advance(999);
    }
    const std::vector<std::string> shown = texts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(),
              "The timers and idle hooks of the package a were abandoned at their deadline 3 times and "
              "are ended (the last made by scripts/a.js)");
    for (const std::string& text : shown) {
        EXPECT_NE(text.find("scripts/a.js"), std::string::npos) << text;
        EXPECT_NE(text.find("package a"), std::string::npos) << text;
    }
    EXPECT_EQ(owner->timerCount(), 1u) << "b's timer alone";

    // b's budget is its own (a's runs were charged to a), so b's timer and idle hook run at every
    // turn once a turn has time for them, a's never again.
    const int aRuns = number("aRuns");
    const int bRuns = number("bRuns");
    for (int second = 0; second < 60 && number("bRuns") == bRuns; ++second) {
        advance(1000);
        runFor(1);
    }
    const int bPaid = number("bRuns");
    EXPECT_GT(bPaid, bRuns);
    runFor(20);
    frameIdle(items);
    EXPECT_EQ(number("aRuns"), aRuns);
    EXPECT_GT(number("bRuns"), bPaid + 10);
    // A timer a's script makes now ends at its first firing.
    runPackage("a", "plugin.createTimer('++aRuns', 1);");
    runFor(5);
    EXPECT_EQ(number("aRuns"), aRuns);
    EXPECT_EQ(owner->timerCount(), 1u);
}

// Two instances running the same package, and another package beside it: the firings due in one
// turn share one deadline whichever instance they are of (a host call waits for one deadline, not
// one per instance), and one package's runs in every instance are charged to one budget, which
// holds that package's timers back in both while the other package's go on.
TEST_F(ScriptScheduleTest, InstancesShareATurnsDeadlineAndEachPackagesBudget)
{
    TestOwner other;
    other.initScript();
    ASSERT_NE(other.getContext(), nullptr);
    const std::string spin = "var aStarted = 0; plugin.createTimer('++aStarted; for (;;) {}', 1);";
    runPackage("a", spin);
    runPackage("a", spin, &other);
    runPackage("b", "var bRuns = 0; plugin.createTimer('++bRuns', 1);", &other);
    const auto started = [&] { return number("aStarted") + std::stoi(other.evaluate("aStarted")); };

    const auto begin = firingThreadTime();
    runFor(1);
    EXPECT_LT(firingThreadTime() - begin, ScriptLimits::kCallTime + kSanitizerSlack) << "not one deadline per instance";
    EXPECT_EQ(started(), 1);
    EXPECT_EQ(other.evaluate("bRuns"), "0") << "the turn had no time left";

    runFor(5);
    EXPECT_EQ(started(), 1) << "package a's budget is spent, in both instances";
    EXPECT_GE(std::stoi(other.evaluate("bRuns")), 4) << "package b's is its own";
}

// A host's close stops the firing that runs (from its own thread, before it waits for the main
// lock) and keeps the others from starting: no message, nothing abandoned, all armed again after.
TEST_F(ScriptScheduleTest, AStopEndsTheRunningFiringAtOnceAndStartsNoOtherUntilTheResume)
{
    eval("var started = 0; for (var i = 0; i < 2; i++) plugin.createTimer('++started; for (;;) {}', 1);");
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        owner->stopScheduledWork();
    });
    const auto begin = Clock::now();
    const auto beginProcessor = firingThreadTime();
    runFor(1);
    const auto took = Clock::now() - begin;
    closing.join();
    EXPECT_GE(took, std::chrono::milliseconds(100));
    EXPECT_LT(firingThreadTime() - beginProcessor, ScriptLimits::kCallTime / 2) << "not at its deadline";
    EXPECT_EQ(number("started"), 1);
    runFor(10);
    EXPECT_EQ(number("started"), 1) << "none starts while stopped";
    EXPECT_EQ(owner->timerCount(), 2u);
    EXPECT_EQ(boxes(), 0u);

    owner->resumeScheduledWork();
    // Once the budget has paid for the stopped firing's time.
    advance(1000);
    runFor(1);
    EXPECT_EQ(number("started"), 2);
}

} // namespace
} // namespace KrvTest
