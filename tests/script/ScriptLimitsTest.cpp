// The bounds every script runs under: a hostile text, hook or timer is abandoned at its deadline
// with one report naming it and the context goes on; a regular expression cannot backtrack for
// seconds; the heap's caps hold and a deep object chain leaves a short collection and teardown.
#include "ScriptFixture.h"

#include "engine/script/ScriptHooks.h"
#include "framework/thread/WaitBound.h"
#include "script/ScriptLimits.h"
#include "support/CallTime.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace KrvTest {
namespace {

using Krv::ScriptLimits;
using Clock = std::chrono::steady_clock;

// What a sanitizer build may add to a bound of the time a script takes.
constexpr auto kSlack = std::chrono::seconds(1);
// The bounds count the processor time of the thread running the script plus its sleeps, so a
// loaded machine stretches them on the wall clock: a run that ends at all ends long before this.
constexpr auto kWallBound = std::chrono::seconds(15);

// What a call took: on the wall clock, of the calling thread's processor time, and on the wall clock
// less the time a busy machine kept the thread waiting for a processor.
struct Cost {
    Clock::duration wall;
    std::chrono::nanoseconds processor;
    std::chrono::nanoseconds held;
};

// The global "waitForNothing(ms)" waits outside the scripts, as a fetch waits for a server: up to
// ms for a pipe nobody writes to, and answers whether it came.
class ScriptLimitsTest : public ScriptFixture {
protected:
    void SetUp() override
    {
        ScriptFixture::SetUp();
        ASSERT_EQ(::pipe(pipeEnds), 0);
        silentEnd() = pipeEnds[0];
        duk_push_c_function(ctx(), &waitForNothing, 1);
        duk_put_global_string(ctx(), "waitForNothing");
    }
    void TearDown() override
    {
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ScriptFixture::TearDown();
    }
    static int& silentEnd()
    {
        static int end = -1;
        return end;
    }
    static duk_ret_t waitForNothing(duk_context* c)
    {
        Sunfold::BoundedWait wait(std::chrono::milliseconds(duk_require_int(c, 0)), "the silent pipe did not answer");
        duk_push_boolean(c, wait.forDescriptor(silentEnd(), POLLIN));
        return 1;
    }

    // The texts of the boxes shown so far.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& m : messages.messages())
            texts.push_back(m.caption + " | " + m.text);
        return texts;
    }
    template <class F>
    static Cost timed(F&& f)
    {
        const auto start = Clock::now();
        const auto startProcessor = threadTime();
        const auto startQueued = runQueueTime();
        f();
        const Clock::duration wall = Clock::now() - start;
        return {wall, threadTime() - startProcessor, wall - (runQueueTime() - startQueued)};
    }

    int pipeEnds[2] = {-1, -1};
};

TEST_F(ScriptLimitsTest, AHostileTextEndsWithinItsBoundAndTheContextGoesOn)
{
    struct Case {
        const char* code;
        const char* shown; // part of the one box's text
    };
    const std::string timeout = "RangeError: execution timeout: script ran longer than 500 ms and was abandoned";
    const Case cases[] = {
        {"while (true) {}", timeout.c_str()},
        // Catching the time-out gains nothing: the catch is abandoned too.
        {"for (;;) { try { while (true) {} } catch (e) {} }", timeout.c_str()},
        {"sleep(2147483647)", timeout.c_str()},
        // Few steps between the waits: "sleep" itself ends the run.
        {"while (true) sleep(1)", timeout.c_str()},
        {"for (;;) { try { sleep(100000) } catch (e) {} }", timeout.c_str()},
        // Backtracking gives up after its steps, long before any deadline.
        {"/(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa')", "RangeError"},
        // The heap's caps: one huge block, and a growth that never stops.
        {"'x'.repeat(1 << 28)", "Error"},
        {"var all = []; for (;;) all.push('' + Math.random() + Math.random())", "script"},
        // Catching the refusals gains nothing either.
        {"var all = []; for (;;) { try { all.push('' + Math.random() + Math.random()) } catch (e) {} }", "script"},
        // One built-in call that runs long inside one step (Duktape's join copies its growing
        // result at every slice): past the deadline its next allocation fails.
        {"new Array(1 << 24).join('y')", timeout.c_str()},
    };
    for (const auto& c : cases) {
        messages.clear();
        std::string result = "unset";
        const Cost took = timed([&] { result = eval(c.code); });
        EXPECT_LT(took.processor, ScriptLimits::kCallTime + kSlack) << c.code;
        EXPECT_LT(took.wall, kWallBound) << c.code;
        EXPECT_EQ(result, "") << c.code;
        const auto texts = boxTexts();
        ASSERT_EQ(texts.size(), 1u) << c.code;
        EXPECT_NE(texts[0].find(std::string("Script Error | ")), std::string::npos) << c.code;
        EXPECT_NE(texts[0].find(c.shown), std::string::npos) << c.code << ": " << texts[0];
        EXPECT_LE(ScriptLimits::heldBytes(ctx()), ScriptLimits::kHeapBytes) << c.code;
        eval("all = null");
        messages.clear();
        EXPECT_EQ(eval("1+1"), "2") << "after " << c.code;
        EXPECT_EQ(boxes(), 0u) << "after " << c.code;
    }
}

// A loop of built-in calls that allocate nothing (each one bytecode step, however long it runs):
// the run stops as the first call past its deadline returns, within that call and a few ms of it,
// also when the script catches the time-out, and when the calls are made by a built-in rather than
// by script steps. (Before, Duktape asked the deadline only every 8192 steps, and an allocation
// past it: the sorting loop ran 7-11 s past its 500 ms, the search 0.4-1.2 s, the forEach to its
// end.) One call of each is measured first, under a deadline long enough for any machine.
TEST_F(ScriptLimitsTest, ALoopOfBuiltInCallsStopsWithinOneCallOfItsDeadline)
{
    // What the stop itself takes past the call (unwinding, the report). The call it was in is
    // allowed twice the longest measured: a busy machine slows one now and then.
    constexpr auto kStopSlack = std::chrono::milliseconds(50);
    const std::string timeout = "Script Error | RangeError: execution timeout: script ran longer than 500 ms and was "
                                "abandoned";
    {
        // Time enough for a sanitizer's build.
        ScriptLimits::Run setUp(ctx(), std::chrono::seconds(30), "the set-up");
        eval("var words = []; for (var i = 0; i < 10000; i++) words.push('w' + ((i * 7919) % 10007) + 'x' + i);"
             "var numbers = []; for (var i = 0; i < 100000; i++) numbers.push(i);"
             "var many = []; for (var i = 0; i < 200000; i++) many.push(i);"
             "var reverseWords = Array.prototype.reverse.bind(words);");
    }
    ASSERT_EQ(boxes(), 0u);
    const struct {
        const char* code;
        const char* oneCall; // the longest built-in call of one turn of the loop
    } cases[] = {
        {"for (;;) { words.sort(); words.reverse(); }", "words.sort()"},
        {"for (;;) { try { words.sort(); words.reverse(); } catch (e) {} }", "words.sort()"},
        {"var hits = 0; for (var k = 0; k < 20000; k++) if (numbers.indexOf(-k) >= 0) hits++;", "numbers.indexOf(-1)"},
        // No script step between the calls: forEach makes them.
        {"many.forEach(reverseWords)", "reverseWords()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::chrono::nanoseconds oneCall{};
        {
            ScriptLimits::Run measure(ctx(), std::chrono::seconds(30), "the measure");
            for (int i = 0; i < 5; ++i)
                oneCall = std::max(oneCall, timed([&] { eval(c.oneCall); }).processor);
        }
        messages.clear();
        const Cost took = timed([&] { eval(c.code); });
        std::printf("%s: stopped after %s of processor time, one call %.2f ms\n",
                    c.code,
                    milliseconds(took.processor).c_str(),
                    std::chrono::duration<double, std::milli>(oneCall).count());
        EXPECT_LT(took.processor, ScriptLimits::kCallTime + 2 * oneCall + kStopSlack)
            << milliseconds(took.processor) << ", one call " << milliseconds(oneCall);
        EXPECT_GE(took.processor, ScriptLimits::kCallTime);
        EXPECT_LT(took.wall, kWallBound);
        EXPECT_EQ(boxTexts(), std::vector<std::string>{timeout});
        messages.clear();
        EXPECT_EQ(eval("words.length + numbers.length"), "110000") << "the context goes on";
        EXPECT_EQ(boxes(), 0u);
    }
}

// A chain of nested objects as deep as the heap allows (built outward, the way a quadratic
// collector suffers most): collecting it and tearing the heap down stay short.
TEST_F(ScriptLimitsTest, ADeepObjectChainLeavesAShortCollectionAndTeardown)
{
    {
        // Time enough for any machine; the chain stays below the heap's cap.
        ScriptLimits::Run build(ctx(), std::chrono::seconds(30), "the build");
        eval("var depth = 0; var root = {}; var c = root;"
             "for (var i = 0; i < 200000; i++) { c.a = {}; c = c.a; depth++; }");
    }
    ASSERT_EQ(eval("depth"), "200000") << "deep enough that a quadratic collection would take many seconds";
    EXPECT_LT(timed([&] { duk_gc(ctx(), 0); }).processor, kSlack);
    {
        // The walk over the chain is not what is measured: time enough for a sanitizer build.
        ScriptLimits::Run walk(ctx(), std::chrono::seconds(30), "the walk");
        EXPECT_EQ(eval("var n = 0; for (var o = root; o; o = o.a) n++; n === depth + 1"), "true") << "nothing reachable was freed";
    }
    EXPECT_EQ(boxes(), 0u);
    EXPECT_LT(timed([&] { owner->closeScript(); }).processor, kSlack);
}

TEST_F(ScriptLimitsTest, AHookThatNeverReturnsIsAbandonedAndShownOnceByName)
{
    eval("plugin.spin = function () { while (true) {} }; plugin.count = 0;"
         "plugin.tally = function () { plugin.count++; }");
    for (int call = 0; call < 2; ++call) {
        const Cost took = timed([&] { owner->callScriptMethod("spin"); });
        EXPECT_LT(took.processor, ScriptLimits::kCallTime + kSlack);
        EXPECT_LT(took.wall, kWallBound);
    }
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u) << "shown the first time only";
    EXPECT_EQ(texts[0], "Script Error | RangeError: execution timeout: spin ran longer than 500 ms and was abandoned");
    owner->callScriptMethod("tally");
    EXPECT_EQ(eval("plugin.count"), "1") << "other hooks still run";
}

TEST_F(ScriptLimitsTest, ATimerAbandonedAtItsDeadlineEnds)
{
    eval("var fired = 0; var t = plugin.createTimer('', 10);"
         "t.tick = function () { fired++; while (true) {} }");
    runFor(50);
    EXPECT_EQ(eval("fired"), "1");
    EXPECT_EQ(owner->timerCount(), 0u);
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("a timer made by the product's own scripts ran longer than 500 ms"), std::string::npos)
        << texts[0];
}

// A host's close that must not wait for what runs stops it from another thread: a loop ends at its
// next check, a sleep or a wait outside the scripts within its step, neither as a time-out the user
// is told about.
TEST_F(ScriptLimitsTest, AStoppedEntryEndsAtOnceAndIsNotReported)
{
    for (const char* code :
         {"for (;;) {}", "sleep(100000)", "for (;;) { try { for (;;) {} } catch (e) {} }", "waitForNothing(100000)"}) {
        SCOPED_TRACE(code);
        std::atomic<bool> stop{false};
        bool stopped = false;
        const Cost took = timed([&] {
            std::thread stopper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                stop.store(true);
            });
            {
                ScriptLimits::Run run(ctx(), ScriptLimits::kCallTime, "the stopped");
                run.stopWhen(stop);
                eval(code);
                stopped = run.stopped();
                EXPECT_FALSE(run.cutInWait());
            }
            stopper.join();
        });
        EXPECT_TRUE(stopped);
        EXPECT_GE(took.wall, std::chrono::milliseconds(100));
        EXPECT_LT(took.processor, ScriptLimits::kCallTime / 2) << "not at its deadline";
        EXPECT_LT(took.wall, kWallBound) << "the sleep woke";
    }
    EXPECT_EQ(boxes(), 0u);
    // The next entry is not stopped.
    ScriptLimits::Run run(ctx(), ScriptLimits::kCallTime, "the next");
    EXPECT_EQ(eval("1 + 1"), "2");
    EXPECT_FALSE(run.expired());
}

// Scripts have no "Duktape" object: they can set no finalizer, which the collector would run in
// whatever native call frees its object and at the heap's teardown, under no deadline; nor an
// error hook, run as errors are made.
TEST_F(ScriptLimitsTest, AScriptCanSetNoFinalizerNorErrorHook)
{
    EXPECT_EQ(eval("typeof Duktape"), "undefined");
    EXPECT_EQ(eval("Object.getOwnPropertyNames(this).indexOf('Duktape')"), "-1");
    EXPECT_EQ(errorOf("Duktape.fin({}, function () { for (;;) {} })"),
              "ReferenceError: identifier 'Duktape' undefined");
    EXPECT_EQ(boxes(), 0u);
    // The engine's own finalizers still run at the teardown (the sanitizer build sees any holder
    // left behind).
    owner->closeScript();
}

// The engine's finalizers free what its bound functions hold also when the heap is torn down full
// (a script kept all it could): they allocate nothing, since an allocation would fail (the
// sanitizer build sees anything left).
TEST_F(ScriptLimitsTest, TheEngineFinalizersRunAtTheTeardownOfAFullHeap)
{
    {
        // Time enough to fill it on any machine.
        ScriptLimits::Run fill(ctx(), std::chrono::seconds(30), "the filling");
        // Large blocks first, then small objects to the brim.
        eval("var all = [], head = null; try { for (var i = 0; ; i++) all.push('x'.repeat(1 << 16) + i) } catch (e) {}"
             "for (;;) head = {next: head}");
    }
    ASSERT_EQ(boxTexts(),
              std::vector<std::string>{"Script Error | RangeError: out of memory: script asked for more "
                                       "than the 32 MiB of script memory"});
    EXPECT_GT(ScriptLimits::heldBytes(ctx()) + ScriptLimits::kHeapReserve, ScriptLimits::kHeapBytes) << "full";
    owner->closeScript();
}

// The hooks of one batch (a native walk over many items) share one call's deadline: a hook that
// never returns on every item holds the walk that long once, and is shown once, naming the batch.
TEST_F(ScriptLimitsTest, TheHooksOfABatchShareOneDeadline)
{
    eval("plugin.spin = function () { while (true) {} }; plugin.count = 0;"
         "plugin.tally = function () { plugin.count++; }");
    const Cost took = timed([&] {
        const Krv::ScriptHookBatch batch(owner.get(), "the walk");
        for (int item = 0; item < 20; ++item)
            owner->callScriptMethod("spin");
    });
    EXPECT_LT(took.processor, ScriptLimits::kCallTime + kSlack) << "not one deadline per hook";
    EXPECT_LT(took.wall, kWallBound);
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "Script Error | RangeError: execution timeout: the walk ran longer than 500 ms and was abandoned");
    {
        const Krv::ScriptHookBatch batch(owner.get(), "the next walk");
        owner->callScriptMethod("tally");
    }
    EXPECT_EQ(eval("plugin.count"), "1") << "the next batch has a deadline of its own";
}

// Entries nested in a running one (a native function that calls back into scripts) keep the outer
// deadline: a hook called from a script cannot lengthen the script's run.
TEST_F(ScriptLimitsTest, ANestedEntryKeepsTheOuterDeadline)
{
    eval("plugin.spin = function () { while (true) {} }");
    const Cost took = timed([&] {
        ScriptLimits::Run outer(ctx(), std::chrono::milliseconds(100), "outer");
        owner->callScriptMethod("spin");
    });
    EXPECT_LT(took.processor, std::chrono::milliseconds(600)) << "not the hook's own 500 ms after the outer 100";
    EXPECT_GE(took.processor, std::chrono::milliseconds(100));
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("outer ran longer than 100 ms"), std::string::npos) << texts[0];
}

// A wait far longer than the deadline ends at it, the script does not go on past the call, and its
// time-out names what did not answer (with what follows, where the entry says so). Short waits in a
// loop count toward the deadline as sleeps do (a loop of waits once ran on for ever: the processor
// time barely moved). No wait reaches far past the deadline.
TEST_F(ScriptLimitsTest, AWaitOutsideTheScriptsEndsAtTheDeadlineAndNamesWhatDidNotAnswer)
{
    const std::string cut = "Script Error | RangeError: execution timeout: script ran longer than 500 ms and was "
                            "abandoned: the silent pipe did not answer in time";
    const struct {
        const char* code;
        const char* note;
        std::string shown; // the start of the one box
    } cases[] = {
        {"var came = waitForNothing(100000); plugin.after = 'went on'", "", cut},
        {"waitForNothing(100000)", "it runs again", cut + " (it runs again)"},
        {"for (;;) waitForNothing(10)",
         "",
         "Script Error | RangeError: execution timeout: script ran longer than 500 ms and was abandoned"},
        {"for (;;) { try { waitForNothing(100000) } catch (e) {} }", "", cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        messages.clear();
        bool cutInWait = false;
        const Cost took = timed([&] {
            ScriptLimits::Run run(ctx(), ScriptLimits::kCallTime, "script");
            run.noteWhenCutInWait(c.note);
            eval(c.code);
            cutInWait = run.cutInWait();
        });
        // The deadline counts the waits and the processor time of the calls that wait; each wait is
        // timed around its call, whose own processor time it holds too (a busy virtual machine's
        // stolen time counts in both: the deadline came after 396 ms of the wall clock once), so
        // the two together reach what the deadline counted.
        EXPECT_GE(took.wall + took.processor, ScriptLimits::kCallTime * 9 / 10)
            << "wall " << milliseconds(took.wall) << ", processor " << milliseconds(took.processor);
        EXPECT_LT(took.wall, kWallBound);
        EXPECT_EQ(eval("plugin.after"), "undefined");
        const auto texts = boxTexts();
        ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
        EXPECT_EQ(texts[0].rfind(c.shown, 0), 0u) << texts[0];
        EXPECT_EQ(cutInWait, texts[0].find("did not answer") != std::string::npos);
    }
}

// Between entries, and in an entry with time enough, a wait outside the scripts has its own
// time-out and no more, and is not told as cut.
TEST_F(ScriptLimitsTest, AWaitWithTimeEnoughHasItsOwnTimeOut)
{
    for (const bool inEntry : {false, true}) {
        SCOPED_TRACE(inEntry ? "in an entry" : "between entries");
        std::optional<ScriptLimits::Run> run;
        if (inEntry)
            run.emplace(ctx(), std::chrono::seconds(30), "a long one");
        Sunfold::BoundedWait wait(std::chrono::milliseconds(50), "the silent pipe did not answer");
        const Cost waited = timed([&] { EXPECT_FALSE(wait.forDescriptor(silentEnd(), POLLIN)); });
        EXPECT_FALSE(wait.cut());
        EXPECT_GE(waited.wall, std::chrono::milliseconds(50));
        EXPECT_LT(waited.wall, kWallBound);
    }
    EXPECT_EQ(boxes(), 0u);
}

// Heaps that call into each other as plug-in instances do: each has the global "others(code)",
// which evaluates the code in every other heap of the set, one after the other; nested deeper than
// kMaxNesting, as the engine's calls into other instances, it evaluates nothing.
class HeapSetTest : public ScriptLimitsTest {
protected:
    void SetUp() override
    {
        ScriptLimitsTest::SetUp();
        set().push_back(owner.get());
        for (int i = 0; i < 2; ++i) {
            extra.push_back(std::make_unique<TestOwner>());
            extra.back()->initScript();
            set().push_back(extra.back().get());
        }
        for (TestOwner* member : set()) {
            duk_context* c = member->getContext();
            ASSERT_NE(c, nullptr);
            duk_push_c_function(c, &others, 1);
            duk_put_global_string(c, "others");
        }
    }
    void TearDown() override
    {
        set().clear();
        extra.clear();
        ScriptLimitsTest::TearDown();
    }
    void evalEverywhere(const std::string& text)
    {
        for (TestOwner* member : set())
            member->evaluate(text);
    }

    static std::vector<TestOwner*>& set()
    {
        static std::vector<TestOwner*> members;
        return members;
    }
    static constexpr int kMaxNesting = 8;
    static duk_ret_t others(duk_context* c)
    {
        static int nesting = 0;
        const std::string code = duk_require_string(c, 0);
        if (nesting >= kMaxNesting)
            return 0;
        ++nesting;
        const Krv::DukglueContextOwner* caller = Krv::DukglueContextOwner::ownerOf(c);
        for (TestOwner* member : set())
            if (member != caller)
                member->evaluate(code);
        --nesting;
        return 0;
    }

    std::vector<std::unique_ptr<TestOwner>> extra;
};

// A function that calls itself in the other heaps and then works: every path through the heaps
// is a call, so each heap entered afresh with a deadline of its own took the whole chain minutes.
// The first entry's deadline bounds it all, and only that entry shows its time-out.
TEST_F(HeapSetTest, ACallThroughOtherHeapsKeepsTheFirstEntrysDeadline)
{
    evalEverywhere("function f() { others('f()'); var end = Date.now() + 100; while (Date.now() < end) {} }");
    ASSERT_EQ(boxes(), 0u);
    const Cost took = timed([&] {
        ScriptLimits::Run outer(ctx(), std::chrono::milliseconds(100), "outer");
        EXPECT_EQ(eval("f()"), "");
    });
    EXPECT_LT(took.processor, std::chrono::milliseconds(600)) << "not 500 ms more in each other heap";
    EXPECT_LT(took.wall, kWallBound);
    std::size_t timeOuts = 0;
    for (const std::string& text : boxTexts())
        timeOuts += text.find("execution timeout") != std::string::npos;
    EXPECT_EQ(timeOuts, 1u) << testing::PrintToString(boxTexts());
    messages.clear();
    for (TestOwner* member : set())
        EXPECT_EQ(member->evaluate("1+1"), "2") << "each heap goes on";
    EXPECT_EQ(boxes(), 0u);
}

// What a call into another heap sleeps counts against the deadline of the entry it came from:
// sleeping there cannot stretch the caller's run, and the caller's script is abandoned as the call
// returns past that deadline (it is the one time-out shown, naming the caller's script at the
// outer entry's 300 ms).
TEST_F(HeapSetTest, ASleepInAnotherHeapCountsAgainstTheCallersDeadline)
{
    constexpr int kCalls = 50;
    constexpr auto kEach = std::chrono::milliseconds(100);
    const Cost took = timed([&] {
        ScriptLimits::Run outer(ctx(), std::chrono::milliseconds(300), "outer");
        eval("var calls = 0; for (var i = 0; i < " + std::to_string(kCalls) + "; i++) { others('sleep(" +
             std::to_string(kEach.count()) + ")'); calls++; }");
    });
    EXPECT_LT(took.held, kCalls * kEach / 2) << "the other heaps slept on";
    EXPECT_EQ(boxTexts(),
              std::vector<std::string>{
                  "Script Error | RangeError: execution timeout: script ran longer than 300 ms and was abandoned"});
    messages.clear();
    EXPECT_EQ(eval("calls < 4"), "true") << "the caller's loop went on past its deadline";
}

// A heap entered from another with more time left than its own deadline keeps its own.
TEST_F(HeapSetTest, AnEntryIntoAnotherHeapHasNoMoreThanItsOwnDeadline)
{
    set()[1]->evaluate("var spins = 0; function spin() { spins++; while (true) {} }");
    const Cost took = timed([&] {
        ScriptLimits::Run outer(ctx(), std::chrono::seconds(30), "outer");
        eval("others('if (typeof spin == \\'function\\') spin()'); var after = 'ran'");
    });
    EXPECT_EQ(eval("after"), "ran") << "the caller's run goes on";
    EXPECT_LT(took.processor, ScriptLimits::kCallTime + kSlack);
    const auto texts = boxTexts();
    ASSERT_EQ(texts.size(), 1u) << testing::PrintToString(texts);
    EXPECT_NE(texts[0].find("script ran longer than 500 ms"), std::string::npos) << texts[0];
}

} // namespace
} // namespace KrvTest
