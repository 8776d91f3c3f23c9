// What a context's scripts schedule on the main thread (timer firings, idle hooks) runs under the
// schedule's bounds: one share of the main thread for the process, whatever package and instance
// the work is of, in which the packages take turns and a light one keeps its period; nothing
// starts while a host's call waits for the main lock or inside another entry; a package's timers
// and idle hooks end once they were abandoned at their own deadline a few times, while the other
// packages' go on; and the work a package's function does is that package's, wherever it is
// called from. A host's close stops them at once.
// The share charges what a run held of the main timer's clock and what its deadline counted, here
// both the test's own clock: a script spends it with "spend(ms)", so what each run is charged, and
// when it may run again, is the test's, however busy the machine.
#include "ScriptFixture.h"

#include "sampler/fs/PhysicalFileSystem.h"
#include "script/ScriptLimits.h"
#include "script/ScriptSchedule.h"
#include "script/detail_function.h"
#include "support/TempDir.h"

#include <algorithm>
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
using Krv::ScriptShare;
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
        ScriptBinding::registerFunction(ctx(), "spend", &spend);
    }
    // Moves the test's clock on: what the running script took.
    static void spend(std::int32_t ms) { Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms)); }
    // The milliseconds the share needs to have `need` in hand again, by what it charged.
    static int msUntilInHand(std::chrono::milliseconds need)
    {
        const auto inHand = ScriptSchedule::processShare().inHand(Sunfold::MainThread::now());
        const auto missing = std::chrono::duration_cast<std::chrono::nanoseconds>(need) - inHand;
        return missing <= std::chrono::nanoseconds(0)
                   ? 0
                   : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          missing * ScriptSchedule::kWindow.count() / ScriptSchedule::kBudget.count())
                                          .count()) +
                         1;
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

    // One idle of an editor's frame: the idle hooks of the items.
    void frameIdle(const std::vector<Idler*>& items)
    {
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

// However many timers are due: the first (of a package new to the process) runs outside the share,
// the next from it, given its whole deadline, and when that one runs past what was in hand the
// others do not start until the time passing brings it back; they stay armed, and the user is told
// once what holds them.
TEST_F(ScriptScheduleTest, ARunPastWhatWasInHandHoldsTheRestBackAndTheyStayArmed)
{
    eval("var started = 0; for (var i = 0; i < 20; i++) plugin.createTimer('++started; spend(500); for (;;) {}', 1);");
    const auto begin = firingThreadTime();
    runFor(1000);
    EXPECT_LT(firingThreadTime() - begin, 2 * ScriptLimits::kCallTime + kSanitizerSlack)
        << "not one deadline per timer";
    EXPECT_EQ(number("started"), 2);
    EXPECT_EQ(owner->timerCount(), 18u);
    EXPECT_LE(ScriptSchedule::processShare().inHand(Sunfold::MainThread::now()), -std::chrono::milliseconds(290))
        << "400 ms past what was in hand, a second ago";
    ASSERT_EQ(texts().size(), 3u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(texts()[i],
                  "RangeError: execution timeout: a timer made by the product's own scripts ran longer than "
                  "500 ms and was abandoned");
    EXPECT_EQ(texts()[2],
              "a timer made by the product's own scripts is held back and runs later: the timers and idle hooks of "
              "all packages together may hold the main thread 100 ms of each 1000 ms, taken in turns, and the "
              "product's own scripts used at least an equal part of it lately");
}

// A timer that took more than was in hand runs again only once the time passed has paid it back
// and what is in hand covers what it took (at most what the share holds), to the millisecond of
// what the share reports; the user is told once.
TEST_F(ScriptScheduleTest, TheShareHoldsATimerBackUntilTheTimePassedPaysForIt)
{
    eval("var fired = 0; plugin.createTimer('spend(300); ++fired', 1);");
    runFor(2);
    ASSERT_EQ(number("fired"), 2) << "its first run outside the share, the next from it";
    const int paidAfter = msUntilInHand(ScriptShare::kMostNeeded);
    EXPECT_EQ(paidAfter, 2991);
    int waited = 0;
    for (; number("fired") < 3 && waited < 20000; ++waited)
        runFor(1);
    EXPECT_EQ(number("fired"), 3);
    EXPECT_GE(waited, paidAfter - 1) << "held back until paid for";
    EXPECT_LE(waited, paidAfter + 1);
    EXPECT_EQ(owner->timerCount(), 1u) << "a timer held back is not abandoned";
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0].find("a timer made by the product's own scripts is held back and runs later"), 0u)
        << texts()[0];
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
    for (int turn = 0; turn < 60 && !ended(); ++turn) {
        runFor(1);
        frameIdle(items);
        advance(1 + msUntilInHand(ScriptShare::kMostNeeded));
    }
    const std::vector<std::string> shown = texts();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(),
              "The timers and idle hooks of the package a were abandoned at their deadline 3 times and "
              "are ended (the last made by scripts/a.js)");
    for (const std::string& text : shown) {
        EXPECT_NE(text.find("scripts/a.js"), std::string::npos) << text;
        EXPECT_NE(text.find("package a"), std::string::npos) << text;
        EXPECT_EQ(text.find("package b"), std::string::npos) << text;
    }
    EXPECT_EQ(owner->timerCount(), 1u) << "b's timer alone";

    // Once the share has paid a's last run back, b's timer and idle hook run at every turn, a's
    // never again.
    const int aRuns = number("aRuns");
    const int bRuns = number("bRuns");
    advance(msUntilInHand(ScriptShare::kMostNeeded));
    runFor(1);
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

// Two instances running the same package, and another package beside it: one share of the main
// thread for all of them. A firing that took more than was in hand in one instance holds its
// package back in both instances: neither runs it again until the time passed has brought back
// what it needs (to the millisecond of what the share reports), while the other package, light,
// runs at every turn.
TEST_F(ScriptScheduleTest, InstancesShareOneShareAndAnOverrunIsOwedByItsPackageInEveryInstance)
{
    TestOwner other;
    other.initScript();
    ASSERT_NE(other.getContext(), nullptr);
    ScriptBinding::registerFunction(other.getContext(), "spend", &spend);
    const std::string spin = "var aStarted = 0; plugin.createTimer('++aStarted; spend(400)', 1);";
    runPackage("a", spin);
    runPackage("a", spin, &other);
    runPackage("b", "var bRuns = 0; plugin.createTimer('++bRuns', 1);", &other);
    const auto started = [&] { return number("aStarted") + std::stoi(other.evaluate("aStarted")); };
    const auto bRuns = [&] { return std::stoi(other.evaluate("bRuns")); };

    // a's first run outside the share, in one instance; its next, in the other, from the share,
    // 300 ms past what was in hand.
    runFor(1);
    EXPECT_EQ(started(), 2);
    EXPECT_EQ(ScriptSchedule::processShare().inHand(Sunfold::MainThread::now()), -std::chrono::milliseconds(300));
    const int paidAfter = msUntilInHand(ScriptShare::kMostNeeded);
    int waited = 0;
    int missed = 0;
    for (; started() == 2 && waited < 20000; ++waited) {
        const int before = bRuns();
        runFor(1);
        missed += started() == 2 && bRuns() == before ? 1 : 0;
    }
    EXPECT_EQ(started(), 3) << "in one of the two instances";
    EXPECT_EQ(missed, 0) << "b is light";
    EXPECT_GE(waited, paidAfter - 1);
    EXPECT_LE(waited, paidAfter + 1);
}

// A light package runs at its next chance, however many heavy ones have work waiting, and the
// heavy ones take turns: each runs as the share allows, none twice before the others once.
TEST_F(ScriptScheduleTest, ALightPackageRunsAtItsNextChanceAndHeavyOnesTakeTurns)
{
    // Known as light by a first timer, the light package's timer comes after the heavy ones in
    // every pass.
    runPackage("light", "var light = 0; plugin.createTimer(\"++light; ''\", 1);");
    runFor(1);
    ASSERT_EQ(number("light"), 1);
    constexpr int kHeavy = 6;
    for (int k = 0; k < kHeavy; ++k)
        runPackage("heavy" + std::to_string(k),
                   "var heavy" + std::to_string(k) + " = 0; plugin.createTimer('spend(60); ++heavy" +
                       std::to_string(k) + "', 1);");
    runPackage("light", "plugin.createTimer('++light', 100);");
    std::vector<int> lightAt{0};
    for (int ms = 0; ms < 6000; ++ms) {
        const int before = number("light");
        runFor(1);
        if (number("light") > before)
            lightAt.push_back(ms);
    }
    ASSERT_GE(lightAt.size(), 2u);
    int longest = lightAt.front();
    for (std::size_t i = 1; i < lightAt.size(); ++i)
        longest = std::max(longest, lightAt[i] - lightAt[i - 1]);
    // Its period, and at most the one heavy run under way; behind the heavy ones' turns it would
    // wait seconds.
    EXPECT_LE(longest, 100 + 60) << "the light timer keeps its period";
    int least = number("heavy0");
    int most = least;
    for (int k = 1; k < kHeavy; ++k) {
        least = std::min(least, number("heavy" + std::to_string(k)));
        most = std::max(most, number("heavy" + std::to_string(k)));
    }
    EXPECT_GE(least, 1) << "every heavy package ran";
    EXPECT_LE(most - least, 1) << "they took turns";
}

// While a host's call waits for the main lock nothing scheduled starts (it would wait for that
// too), nor does anything start inside another entry (with less than a whole deadline before it).
TEST_F(ScriptScheduleTest, NothingStartsWhileAHostCallWaitsOrInsideAnotherEntry)
{
    eval("var fired = 0; plugin.createTimer('++fired', 1);");
    std::thread host([] {
        Sunfold::MainThread::lock();
        Sunfold::MainThread::unlock();
    });
    ASSERT_TRUE(eventually([] { return Sunfold::MainThread::isLockAwaited(); }));
    runFor(20);
    EXPECT_EQ(number("fired"), 0) << "the waiting call goes first";
    Sunfold::MainThread::unlock();
    host.join();
    Sunfold::MainThread::lock();
    runFor(1);
    EXPECT_EQ(number("fired"), 1);

    ScriptBinding::registerFunction(
        ctx(), "pumpNow", +[] { Sunfold::MainThread::pump(); });
    advance(5);
    EXPECT_EQ(eval("pumpNow(); fired"), "1") << "not inside the entry that pumped";
    runFor(1);
    EXPECT_EQ(number("fired"), 2);
}

// What a package's function does is that package's wherever native code calls it from: a
// package's hooks on an item of the product run as of that package, so the timers they make are
// its own, their time and their abandonments are charged to it, its hooks end with its timers, and
// the messages name it (the time-out of a hook batch too); no script can pass a function off as
// another's.
TEST_F(ScriptScheduleTest, WorkAPackagesFunctionDoesIsThatPackagesWhereverItIsCalledFrom)
{
    eval("var item = makeIdler(), idles = 0;");
    ASSERT_EQ(idlers().size(), 1u);
    Idler* item = idlers()[0].get();
    runPackage("a",
               "var made = false; item.whenIdle = function () { ++idles;"
               " if (!made) { made = true; plugin.createTimer('for (;;) {}', 1); } for (;;) {} };"
               "item.whenAttached = function () { for (;;) {} };");
    // The hook, its timer's firing and the hook again: three abandonments of the package a (a
    // minute between them pays back what each took, however long a busy machine made it).
    frameIdle({item});
    ASSERT_EQ(owner->timerCount(), 1u);
    advance(60000);
    runFor(1);
    advance(60000);
    frameIdle({item});
    EXPECT_EQ(number("idles"), 2);
    EXPECT_EQ(owner->timerCount(), 0u) << "the package's timers are ended";
    EXPECT_EQ(texts(),
              (std::vector<std::string>{
                  "RangeError: execution timeout: whenIdle of an item of the product (whenIdle: a function "
                  "of scripts/a.js of the package a) ran longer than 500 ms and was abandoned",
                  "RangeError: execution timeout: a timer made by scripts/a.js of the package a ran longer "
                  "than 500 ms and was abandoned",
                  "The timers and idle hooks of the package a were abandoned at their deadline 3 times and "
                  "are ended (the last made by scripts/a.js)"}));
    advance(60000);
    frameIdle({item});
    EXPECT_EQ(number("idles"), 2) << "and its hooks with them";

    owner->beginHookBatch("the editor's opening hooks");
    owner->callHook(item, "whenAttached", std::monostate{});
    owner->endHookBatch();
    ASSERT_EQ(texts().size(), 4u);
    EXPECT_EQ(texts()[3],
              "RangeError: execution timeout: the editor's opening hooks (whenAttached: a function of "
              "scripts/a.js of the package a) ran longer than 500 ms and was abandoned");

    runPackage("b",
               "var refused = ''; try { Object.defineProperty(item.whenIdle, 'fileName', "
               "{value: 'scripts/b.js of the package b'}); } catch (e) { refused = e.name; }");
    EXPECT_EQ(eval("refused"), "TypeError");
}

// What a function makes is of that function's package, whoever calls it: a package's wrapper of
// main(), which the product's text calls, makes the package's timer and item; the product's main()
// that the wrapper calls makes the product's.
TEST_F(ScriptScheduleTest, WhatAFunctionMakesIsOfThatFunctionsPackageWhoeverCallsIt)
{
    eval("function main() { plugin.createTimer('for (;;) {}', 1); }");
    runPackage("a",
               "var productMain = main; main = function () { productMain(); plugin.createTimer('for (;;) {}', 1);"
               " var item = makeIdler(); item.whenIdle = function () { for (;;) {} }; };");
    eval("main();");
    ASSERT_EQ(owner->timerCount(), 2u);
    ASSERT_EQ(idlers().size(), 1u);
    std::vector<std::string> timeouts;
    for (int turn = 0; turn < 10 && timeouts.size() < 3; ++turn) {
        runFor(1);
        frameIdle({idlers()[0].get()});
        advance(60000);
        timeouts.clear();
        for (const std::string& text : texts())
            if (text.find("execution timeout") != std::string::npos)
                timeouts.push_back(text);
    }
    std::sort(timeouts.begin(), timeouts.end());
    EXPECT_EQ(timeouts,
              (std::vector<std::string>{
                  "RangeError: execution timeout: a timer made by scripts/a.js of the package a ran longer than "
                  "500 ms and was abandoned",
                  "RangeError: execution timeout: a timer made by the product's own scripts ran longer than 500 ms "
                  "and was abandoned",
                  "RangeError: execution timeout: whenIdle of an item made by scripts/a.js of the package a ran "
                  "longer than 500 ms and was abandoned"}));
}

// The product's text calling a package's function (the host's parameter notice) finds the function's
// package by its path, through own data properties: no getter of a script runs for it.
TEST_F(ScriptScheduleTest, AFunctionAtAGlobalPathIsKnownByItsPackageWithoutRunningAScript)
{
    runPackage("a",
               "plugin.whenParameterChanged = function () {}; var hooks = {deep: {f: function () {}}}, got = 0;"
               " Object.defineProperty((function () { return this; })(), 'trap',"
               " {get: function () { ++got; return hooks; }});");
    eval("var productFunction = function () {};");
    const Krv::ScriptOriginPtr origin = owner->originOfGlobalFunction("plugin.whenParameterChanged");
    ASSERT_NE(origin, nullptr);
    EXPECT_EQ(origin->describe(), "scripts/a.js of the package a");
    EXPECT_NE(owner->originOfGlobalFunction("hooks.deep.f"), nullptr);
    for (const char* none : {"trap.deep.f", "productFunction", "plugin.missing", "hooks..f", "hooks.deep"})
        EXPECT_EQ(owner->originOfGlobalFunction(none), nullptr) << none;
    EXPECT_EQ(number("got"), 0) << "a getter ran";
}

// The call of a package's function by the product's text is that package's work, named with it; a
// setter a script gave Object.prototype, which the lookup's descriptors meet, ends at the call's
// deadline with the call.
TEST_F(ScriptScheduleTest, TheProductsCallOfAPackagesFunctionIsNamedWithThePackageAndBounded)
{
    runPackage("a", "plugin.whenParameterChanged = function () { for (;;) {} };");
    owner->evaluateCall("plugin.whenParameterChanged(1,0.500000)");
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0],
              "RangeError: execution timeout: plugin.whenParameterChanged (a function of scripts/a.js of the "
              "package a) ran longer than 500 ms and was abandoned");

    runPackage("b",
               "plugin.whenParameterChanged = function () {};"
               " Object.defineProperty(Object.prototype, 'value', {set: function (v) { for (;;) {} }});");
    const auto start = std::chrono::steady_clock::now();
    owner->evaluateCall("plugin.whenParameterChanged(1,0.500000)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(texts().size(), 2u);
    EXPECT_EQ(texts()[1], "RangeError: execution timeout: script ran longer than 500 ms and was abandoned");
}

// A host's close stops the firing that runs (from its own thread, before it waits for the main
// lock) and keeps the others from starting: no message, nothing abandoned, all armed again after.
TEST_F(ScriptScheduleTest, AStopEndsTheRunningFiringAtOnceAndStartsNoOtherUntilTheResume)
{
    eval("var started = 0; for (var i = 0; i < 2; i++) plugin.createTimer('if (++started == 1) for (;;) {}', 1);");
    // Read before the stop can come.
    const auto begin = Clock::now();
    const auto beginProcessor = firingThreadTime();
    std::thread closing([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        owner->stopScheduledWork();
    });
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
    runFor(1);
    EXPECT_EQ(number("started"), 3) << "both run again";
    EXPECT_EQ(boxes(), 0u);
}

// A light package's timer that loops on lent time (what was in hand spent by another package's
// overrun) is stopped where the lent runs' allowance ends, not at its deadline: said, naming its
// package; not an abandonment (no time-out is shown, nothing counts toward ending the package); the
// timer stays armed and fires again. The stop is judged by the package's next run, given a light
// run alone: one that ends within it leaves the package light and unmarked (the stop was of
// something not its own); one that loops again is stopped there too, and that stop marks the
// package, which waits its turn while the mark lasts and is light again once it has faded.
struct LoopOnLentTime {
    const char* name;
    // When the timer's run loops (n counts its runs).
    const char* loopsWhen;
    std::vector<std::string> said;
};

const LoopOnLentTime kLoopsOnLentTime[] = {
    {"Once",
     "++n == 30",
     {"a timer made by scripts/turning.js of the package turning was stopped after 105 ms: it ran past 5 ms on time "
      "lent to short runs, which together may run at most 100 ms past 5 ms in any 10 s; the stop is not held "
      "against it unless the next run of the package turning, given 5 ms, runs past them too, or another of its "
      "runs is stopped within 10 s: then the package turning waits its turn with the others for the next 10 s, "
      "each of its runs then given its whole deadline"}},
    {"Twice",
     "++n == 30 || n == 31",
     {"a timer made by scripts/turning.js of the package turning was stopped after 105 ms: it ran past 5 ms on time "
      "lent to short runs, which together may run at most 100 ms past 5 ms in any 10 s; the stop is not held "
      "against it unless the next run of the package turning, given 5 ms, runs past them too, or another of its "
      "runs is stopped within 10 s: then the package turning waits its turn with the others for the next 10 s, "
      "each of its runs then given its whole deadline",
      "a timer made by scripts/turning.js of the package turning was stopped after 5 ms: it ran past 5 ms again, the "
      "first run of the package turning after a stop; the package turning waits its turn with the others for the "
      "next 10 s, each of its runs then given its whole deadline"}},
};

class LightRunLoopingOnLentTime : public ScriptScheduleTest, public testing::WithParamInterface<LoopOnLentTime> {};

TEST_P(LightRunLoopingOnLentTime, IsStoppedAtTheAllowanceSaidAndJudgedByItsNextRun)
{
    const LoopOnLentTime& c = GetParam();
    const bool twice = c.said.size() == 2;
    runPackage("hog", "plugin.createTimer('spend(400)', 1);");
    runPackage("turning", std::string("var n = 0; plugin.createTimer('if (") + c.loopsWhen + ") for (;;) {}', 10);");
    for (int ms = 0; ms < 1000 && number("n") < 30; ++ms)
        runFor(1);
    ASSERT_EQ(number("n"), 30);
    ASSERT_LT(ScriptSchedule::processShare().inHand(Sunfold::MainThread::now()), std::chrono::milliseconds(0))
        << "it ran lent";
    EXPECT_FALSE(ScriptSchedule::processShare().isMarked("turning", Sunfold::MainThread::now()))
        << "not held against it before its next run";
    EXPECT_TRUE(ScriptSchedule::processShare().isLight("turning", Sunfold::MainThread::now()));
    for (int ms = 0; ms < 10000 && number("n") < 32; ++ms)
        runFor(1);
    EXPECT_GE(number("n"), 32) << "its timer stays armed";
    EXPECT_EQ(ScriptSchedule::processShare().isMarked("turning", Sunfold::MainThread::now()), twice);
    EXPECT_EQ(ScriptSchedule::processShare().isLight("turning", Sunfold::MainThread::now()), !twice);
    runFor(static_cast<int>(std::chrono::milliseconds(ScriptShare::kMarkFor).count()));
    EXPECT_FALSE(ScriptSchedule::processShare().isMarked("turning", Sunfold::MainThread::now()));
    EXPECT_TRUE(ScriptSchedule::processShare().isLight("turning", Sunfold::MainThread::now()))
        << "light again once its mark has faded";
    // The hog, held back having used the most, is told so; the stops of the other each once, and no
    // time-out.
    std::vector<std::string> stopped;
    for (const std::string& text : texts()) {
        EXPECT_EQ(text.find("execution timeout"), std::string::npos) << text;
        if (text.find("turning") != std::string::npos)
            stopped.push_back(text);
    }
    EXPECT_EQ(stopped, c.said);
}

INSTANTIATE_TEST_SUITE_P(Stops, LightRunLoopingOnLentTime, testing::ValuesIn(kLoopsOnLentTime),
                         [](const testing::TestParamInfo<LoopOnLentTime>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace KrvTest
