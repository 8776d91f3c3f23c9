/*
 * Checks when script timers fire, what ends them and what stays behind. Most tests create timers
 * from script through plugin.createTimer, let time pass with runFor and read script variables back
 * through eval. A timer runs its code text or, where that is empty, the script's tick function,
 * and an empty answer ends it. The owner's timerCount() and the shared MainTimer's entries() are
 * checked separately, since a timer must leave both.
 */
#include "ScriptFixture.h"

#include "framework/timer/MainTimer.h"

#include <thread>

namespace KrvTest {
namespace {

using Sunfold::MainTimer;

class ScriptTimerTest : public ScriptFixture {
protected:
    std::size_t entries() { return MainTimer::instance()->entryCount(); }
    int number(const std::string& text) { return std::stoi(eval(text)); }
};

TEST_F(ScriptTimerTest, ATickTimerFiresUntilItsTickAnswersNothing)
{
    // The firings at 10, 20 and 30 ms answer 'a', 'b' and ''. The third ends the timer, though
    // runFor(100) leaves time for more.
    eval("var answers = ['a', 'b', '']; var fired = 0;"
         "var t = plugin.createTimer('', 10);"
         "t.tick = function () { return answers[fired++]; };");
    EXPECT_EQ(owner->timerCount(), 1u);
    runFor(9);
    EXPECT_EQ(number("fired"), 0);
    runFor(1);
    EXPECT_EQ(number("fired"), 1);
    runFor(100);
    EXPECT_EQ(number("fired"), 3);
    EXPECT_EQ(entries(), 0u) << "its entry is gone";
    EXPECT_EQ(owner->timerCount(), 0u);
    EXPECT_EQ(eval("try { t.ms; } catch (e) { e.message }"), "Invalid native object for 'this'");
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptTimerTest, ACodeTimerKeepsRunningWhileItsCodeHasAValue)
{
    // The first x++ has the value 0 and the timer goes on: 0 counts as a value, unlike empty text.
    // In 52 ms it fires at 5, 10 and so on to 50, ten times.
    eval("var x = 0; var t = plugin.createTimer('x++', 5);");
    runFor(52);
    EXPECT_EQ(number("x"), 10);
    EXPECT_EQ(eval("t.code + ' ' + t.ms"), "x++ 5");
    eval("t.code = 'x += 100'");
    runFor(5);
    EXPECT_EQ(number("x"), 110);
    // The code becomes two quote characters, an expression whose value is the empty string, not an
    // empty code text.
    eval("t.code = \"''\"");
    runFor(5);
    EXPECT_EQ(owner->timerCount(), 0u) << "an empty result ends it";
}

TEST_F(ScriptTimerTest, ACodeErrorShowsItsBoxAndEndsTheTimer)
{
    eval("plugin.createTimer('nope()', 5);");
    runFor(20);
    ASSERT_EQ(boxes(), 1u);
    EXPECT_EQ(messages.messages()[0].caption, "Script Error");
    EXPECT_EQ(owner->timerCount(), 0u);
}

TEST_F(ScriptTimerTest, ShorteningThePeriodCountsFromCreation)
{
    eval("var x = 0; var t = plugin.createTimer('x++', 1000); t.ms = 10;");
    EXPECT_EQ(eval("t.ms"), "10");
    runFor(9);
    EXPECT_EQ(number("x"), 0);
    runFor(1);
    EXPECT_EQ(number("x"), 1);
    eval("t.ms = -20");
    EXPECT_EQ(eval("t.ms"), "0") << "a negative period counts as 0";
    // With a period of 0 the timer fires once for each millisecond that passes, so x goes from 1
    // to 4.
    runFor(3);
    EXPECT_EQ(number("x"), 4);
    EXPECT_EQ(eval("try { t.ms = 'fast'; } catch (e) { e.message }"), "Argument 0: expected int32_t, got string");
    EXPECT_EQ(eval("try { t.code = 1; } catch (e) { e.message }"), "Argument 0: expected std::string, got number");
}

TEST_F(ScriptTimerTest, CreateTimerChecksItsArguments)
{
    EXPECT_EQ(eval("try { plugin.createTimer(1, 10); } catch (e) { e.name + ': ' + e.message }"),
              "Error: Argument 0: expected string, got number");
    EXPECT_EQ(eval("try { plugin.createTimer('x', '10'); } catch (e) { e.message }"),
              "Argument 1: expected int32_t, got string");
    EXPECT_EQ(eval("var t = plugin.createTimer('1', -5); t.ms"), "0");
    // The one timer is the one made with -5; the two refused calls left none behind.
    EXPECT_EQ(owner->timerCount(), 1u);
}

TEST_F(ScriptTimerTest, AbortStopsEveryFurtherFiring)
{
    eval("var x = 0; var t = plugin.createTimer('x++', 5);");
    runFor(10);
    EXPECT_EQ(number("x"), 2);
    eval("t.abort()");
    EXPECT_EQ(owner->timerCount(), 0u);
    runFor(50);
    EXPECT_EQ(number("x"), 2);
    // Reads, writes and a second abort must all throw. 'no error' is the answer of a member that
    // does not, and the member's text is added to the failure.
    for (const char* member : {"t.abort()", "t.code", "t.ms", "t.ms = 4", "t.code = 'x'"})
        EXPECT_EQ(eval(std::string("try { ") + member + "; 'no error' } catch (e) { e.message }"),
                  "Invalid native object for 'this'")
            << member;
    EXPECT_EQ(eval("t.tick = 1; t.tick"), "1") << "plain properties of an ended timer still work";
}

// Timers that end in any order leave the others running, and the context's close ends the rest,
// their entries with them.
TEST_F(ScriptTimerTest, TimersEndingInAnyOrderLeaveTheOthersRunning)
{
    // The index is joined into each code text at creation, as i is already 6 when the codes run.
    eval("var fired = [0, 0, 0, 0, 0, 0], t = [];"
         "for (var i = 0; i < 6; i++) t.push(plugin.createTimer('fired[' + i + ']++', 5));");
    runFor(5);
    eval("t[1].abort(); t[4].abort(); t[0].abort();");
    EXPECT_EQ(owner->timerCount(), 3u);
    runFor(5);
    EXPECT_EQ(eval("fired.join(',')"), "1,1,2,2,1,2");
    eval("t[5].abort();");
    runFor(5);
    EXPECT_EQ(eval("fired.join(',')"), "1,1,3,3,1,2");
    owner->closeScript();
    EXPECT_EQ(owner->timerCount(), 0u);
    runFor(10);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ScriptTimerTest, AbortFromInsideTickEndsTheTimerAfterThatFiring)
{
    // The error is caught and kept in during, since a failing tick shows nothing. The non-empty
    // answer would keep a timer going, so the single firing is due to abort.
    eval("var fired = 0; var during = '';"
         "var t = plugin.createTimer('', 5);"
         "t.tick = function () {"
         "  fired++; this.abort();"
         "  try { this.ms; } catch (e) { during = e.message; }"
         "  return 'keep going';"
         "};");
    runFor(50);
    EXPECT_EQ(number("fired"), 1);
    EXPECT_EQ(eval("during"), "Invalid native object for 'this'");
    EXPECT_EQ(owner->timerCount(), 0u);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ScriptTimerTest, AbortFromInsideItsOwnCodeEndsTheTimerAfterThatFiring)
{
    // The code's last value is 1, not empty, so it is abort that ends the timer.
    eval("var fired = 0; var t = plugin.createTimer('fired++; t.abort(); fired', 5);");
    runFor(50);
    EXPECT_EQ(number("fired"), 1);
    EXPECT_EQ(owner->timerCount(), 0u);
}

TEST_F(ScriptTimerTest, NoTimerFiresAfterItsContextClosed)
{
    eval("plugin.createTimer('alert(\"code\")', 5);"
         "plugin.createTimer('', 5).tick = function () { alert('tick'); return 'again'; };");
    runFor(5);
    EXPECT_EQ(boxes(), 2u);
    // The tick answered 'again', so its timer is still running here and a later firing would raise
    // the box count above 2.
    owner->closeScript();
    EXPECT_EQ(owner->timerCount(), 0u);
    runFor(50);
    EXPECT_EQ(boxes(), 2u);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ScriptTimerTest, NoTimerFiresAfterItsOwnerIsGone)
{
    eval("plugin.createTimer('alert(\"code\")', 5);"
         "plugin.createTimer('', 5).tick = function () { alert('tick'); return 'again'; };");
    runFor(5);
    EXPECT_EQ(boxes(), 2u);
    owner.reset();
    runFor(50);
    EXPECT_EQ(boxes(), 2u);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ScriptTimerTest, TimersMadeWithoutAContextEndAtTheirFirstFiringOrWithTheirOwner)
{
    owner->closeScript();
    owner->createTimer("1", 5);
    owner->createTimer("", 5);
    EXPECT_EQ(owner->timerCount(), 2u);
    runFor(5);
    EXPECT_EQ(owner->timerCount(), 0u) << "no context: nothing to run, so they end";
    // This one has not yet fired when its owner goes; the 10 ms then pass the time it was due.
    owner->createTimer("1", 5);
    owner.reset();
    runFor(10);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(ScriptTimerTest, AFailingTickWaitsItsIntervalAndOtherTimersGoOn)
{
    eval("var failures = 0; var x = 0;"
         "var bad = plugin.createTimer('', 10);"
         "bad.tick = function () { failures++; throw new Error('tick failed'); };"
         "plugin.createTimer('x++', 10);");
    runFor(10);
    EXPECT_EQ(number("failures"), 1);
    EXPECT_EQ(number("x"), 1);
    runFor(9);
    EXPECT_EQ(number("failures"), 1) << "not again at every pass";
    runFor(1);
    EXPECT_EQ(number("failures"), 2);
    EXPECT_EQ(number("x"), 2);
    EXPECT_EQ(boxes(), 0u) << "a failing tick shows nothing";

    // A tick that is missing, not callable or answers no text fails the same way.
    eval("delete bad.tick;");
    runFor(10);
    eval("bad.tick = 5;");
    runFor(10);
    eval("bad.tick = function () { failures++; return 7; };");
    runFor(10);
    // failures grows only when the function runs: the firings at 30 and 40 ms find no callable
    // tick, the one at 50 ms makes it 3.
    EXPECT_EQ(number("failures"), 3);
    EXPECT_EQ(owner->timerCount(), 2u);
    EXPECT_EQ(number("x"), 5);
}

TEST_F(ScriptTimerTest, APassWithoutTheMainLockRunsNoTimer)
{
    eval("var x = 0; plugin.createTimer('x++', 5);");
    advance(10);
    const std::uint64_t refusedBefore = ScriptBinding::refusedEntryCount();
    Sunfold::MainThread::unlock();
    std::thread other([] { MainTimer::instance()->fire(); });
    // The pass is over before this thread takes the lock again, so it runs wholly without it.
    other.join();
    Sunfold::MainThread::lock();
    // Two periods of 5 ms have gone by, but one pass tries the timer once.
    EXPECT_EQ(ScriptBinding::refusedEntryCount() - refusedBefore, 1u);
    EXPECT_EQ(number("x"), 0);
    runFor(5); // the refused firing counted as one: the entry waits its interval again
    EXPECT_EQ(number("x"), 1);
}

} // namespace
} // namespace KrvTest
