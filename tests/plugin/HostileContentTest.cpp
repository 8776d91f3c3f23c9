// Hostile content packages end to end: the built product library, loaded as a host loads it, with
// a package packed at test time beside the product archive in the data folder. Its one script
// never returns, fills the script memory (with plain objects, or with views it makes and keeps),
// makes views until its deadline, starts a timer that keeps adding views under its per-firing
// deadline, tries to set a finalizer that never returns, makes one built-in call that would run
// far past its deadline, or loops built-in calls that allocate nothing; once in the package's
// "scripts/" (run at every open) and once in its "ui/scripts/" (run when the editor opens, here
// headless). For each, two instances one after the other, each as a host drives it: the open, the
// editor's opening and closing and effClose end within the script bounds, the user sees one
// "Script Error" message naming the hostile script (none for a script that stays within its
// bounds) and none for the product's own scripts afterwards (the editor's, a state restore's
// hook), and the demo phrase renders exactly as the product plays it without the package. Each
// case is a test of its own, so that each starts from a fresh process. The instances are driven
// from one thread, as a render host does: the second one's open comes after the first one's blocks
// on the same thread. A package that catches a failed allocation and lets the memory go keeps its
// globals, and packages whose scripts never return are left out while a good one after them runs.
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

// What the user is shown of a hostile script.
enum class Shown {
    // It is abandoned where it runs (at the open, or as the editor opens): one message names it
    // and its package. The package's scripts are left out from then on, in every instance of the
    // process: the next instance's open names them in one message.
    ItsScript,
    // It fails where it runs, with an error of its own: one message names it, at every instance.
    ItsError,
    // It stays within its bounds: nothing.
    Nothing,
    // Its hooks run past the deadline of the hooks of the editor's opening, and of its closing:
    // one message at each names them.
    TheEditorsHooks,
    // Its timer takes more of the main thread than the scripts' timers and idle hooks may: it is
    // held back, and one message names it, whenever that comes in the first instance's life (once
    // for the process: the second instance's holds are not told again).
    ItsTimerHeldBack,
};

struct HostileScript {
    const char* name;
    const char* code;
    Shown shown = Shown::ItsScript;
    // Idle calls while the editor is open (a timer fires at each).
    int editorIdles = 3;
    // The most times a state restore may run the script's preset hook, which counts its runs in
    // the instrument's stash ("runs N"); -1: not counted.
    int presetHookRuns = -1;
    // A hook whose natives rebuild the patch: under the sanitizers, with other tests beside it, the
    // rebuild's first touch of its memory can take the whole of the hook's deadline (a tenth of it
    // on an idle machine), so there its time-out, naming it, may be shown.
    const char* sanitizedMayTimeOut = nullptr;
    // A preset hook whose natives rebuild the patch: a state restore waits for the main thread's
    // rebuilds, whose first touch of new memory a machine busy elsewhere stretched from a fraction
    // of a second to 5 s (four such cases beside the whole test command and a busy thread on every
    // core). What bounds it there is the count of the hook's runs (presetHookRuns) and the hook's
    // deadline (no time-out shown), not the wait.
    bool restoreRebuilds = false;
    // The most the host call that runs it (the open, or the editor's opening) takes, its processor
    // time and what it waited on its own, in a release build: the deadline of the scripts there,
    // what went on past it and the fresh heap's set-up. Zero: the bound of every case.
    std::chrono::milliseconds runsWithin{0};
};

// Views a script makes: a panel of 50 text boxes each, added to the editor's UI when it is open
// and kept in a global otherwise.
#define KRV_MAKE_A_PANEL                                                                                               \
    "var p = new Panel('p' + i); if (window) window.addView(p); else kept.push(p);"                                    \
    "for (var j = 0; j < 50; j++) p.addView(new TextBox('t' + j, -1));"

// The views of the case with many in the window. The hooks the editor calls on every view as it
// opens and closes share one call's deadline: forty thousand views take 30 ms of it in a release
// build, but ten times that under the address sanitizer on an idle machine, and past the 500 ms
// with other tests beside it. The sanitizer build makes a quarter as many.
#if KRV_TEST_ASAN || KRV_TEST_TSAN
#define KRV_MANY_VIEWS "10000"
#else
#define KRV_MANY_VIEWS "40000"
#endif

const HostileScript kHostileScripts[] = {
    {"EndlessLoop", "while (true) {}"},
    {"EndlessLoopCatchingItsTimeOut", "for (;;) { try { for (;;) {} } catch (e) {} }"},
    {"BacktrackingExpression",
     "var matched = /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa');",
     Shown::ItsError},
    {"EndlessSleep", "sleep(2147483647);"},
    {"NestedChainBuiltInward", "var root = {}; var c = root; for (var i = 0; i < 1000000; i++) { c.a = {}; c = c.a; }"},
    {"NestedChainBuiltOutward", "var chain = {}; for (var i = 0; i < 1000000; i++) chain = {a: chain};"},
    {"QuadraticBuildOfAHugeArray", "var grown = []; for (var i = 0; i < 1000000; i++) grown = grown.concat([i]);"},
    {"ViewsKeptUntilTheHeapIsFull", "var kept = []; for (;;) kept.push(new Knob('k', 0));"},
    {"ViewsMadeUntilTheDeadline", "var kept = []; for (var i = 0; ; i++) { " KRV_MAKE_A_PANEL " }"},
    // Tens of thousands of views in the UI itself, made within the deadline (the wall clock runs at
    // least as fast as the processor time the deadline counts): the editor opens with them all.
    {"ManyViewsInTheWindow",
     "var kept = [], end = Date.now() + 2500; for (var i = 0; i < " KRV_MANY_VIEWS " && Date.now() < end; i++) "
     "{ var t = new TextBox('t', -1); if (window) window.addView(t); else kept.push(t); }",
     Shown::Nothing},
    // Eight firings of 100 to 300 ms each (the wall clock runs at least as fast as the processor
    // time the deadline counts) and 100 panels each, while the editor is open when there is one:
    // more than the share of the scripts' timers.
    {"ATimerAddingViewsUnderItsDeadline",
     "var kept = [], firings = 0; plugin.createTimer(\"var end = Date.now() + 300; sleep(100);"
     "for (var i = 0; i < 100 && Date.now() < end; i++) { " KRV_MAKE_A_PANEL " } ++firings < 8 ? 'again' : ''\", 1);",
     Shown::ItsTimerHeldBack,
     12},
    // A hundred views that each spin in every hook (the product's own panels too), where each hook
    // call has a deadline of its own.
    {"HooksThatNeverReturnOnEveryView",
     "var kept = []; Panel.prototype.whenAttached = Panel.prototype.whenRemoved = function () { for (;;) {} };"
     "for (var i = 0; i < 100; i++) { var p = new Panel('p' + i); if (window) window.addView(p); else kept.push(p); }",
     Shown::TheEditorsHooks},
    // Each ends with its context, which is torn down as the content is left out.
    {"TimersMadeUntilTheDeadline", "for (;;) plugin.createTimer('', 1000000);"},
    {"AFinalizerThatNeverReturns", "var keep = {}; Duktape.fin(keep, function () { for (;;) {} });", Shown::ItsError},
    {"AFinalizerThatNeverReturnsOnAPanel",
     "var panel = new Panel('p'); if (window) window.addView(panel); Duktape.fin(panel, function () { for (;;) {} });",
     Shown::ItsError},
    // Duktape's join is quadratic inside one call.
    {"OneLongBuiltInCall", "new Array(1 << 24).join('y');"},
    // Built-in calls that allocate nothing, one bytecode step each however long it runs: the run
    // stops as the first past the deadline returns (a sort 8-13 ms), where the loop held the open
    // 6.5-15.7 s and the editor's opening 4.7 s.
    {"ALoopOfInPlaceSorts",
     "var words = []; for (var i = 0; i < 10000; i++) words.push('w' + ((i * 7919) % 10007) + 'x' + i);"
     "for (;;) { words.sort(); words.reverse(); }",
     Shown::ItsScript,
     3,
     -1,
     nullptr,
     false,
     std::chrono::milliseconds(3500)},
    // A preset hook that steps the oversampling at every preset change after the first (the
    // initial preset's, before the phrase plays): a switch's rebuild is no preset change, so a
    // state restore runs it twice (before and after the state's read), where it ran inside itself,
    // each run switching again, until the host thread's stack overflowed.
    {"APresetHookSteppingTheOversampling",
     "var runs = 0, productHook = plugin.whenPresetChanged;"
     "plugin.whenPresetChanged = function () {"
     " if (productHook) productHook(); plugin.stash = 'runs ' + ++runs;"
     " if (runs > 1) plugin.oversampling = (plugin.oversampling + 1) % 2; };",
     Shown::Nothing,
     3,
     2,
     "execution timeout: whenPresetChanged (whenPresetChanged: a function of ",
     true},
};

enum class Place { AtOpen, InTheEditor };
// The host calls after which the messages are looked at.
enum class Step { Open, EditorOpen, EditorClose };

struct HostileCase {
    HostileScript script;
    Place place;
};

std::string caseName(const testing::TestParamInfo<HostileCase>& info)
{
    return std::string(info.param.script.name) + (info.param.place == Place::AtOpen ? "AtOpen" : "InTheEditor");
}

std::vector<HostileCase> allCases()
{
    std::vector<HostileCase> cases;
    for (const Place place : {Place::AtOpen, Place::InTheEditor})
        for (const HostileScript& script : kHostileScripts)
            cases.push_back({script, place});
    return cases;
}

// The runs of a preset hook that counts them in the instrument's stash ("runs N"), as a state
// holds it; 0 when it holds none.
int presetHookRuns(const std::string& state)
{
    const std::size_t at = state.find("runs ");
    return at == std::string::npos ? 0 : std::atoi(state.c_str() + at + 5);
}

class HostileContent : public ProductWithPackage, public testing::WithParamInterface<HostileCase> {
protected:
    // One instance as a host drives it: open, (the editor opened, idled and closed), resume, the
    // phrase, a state restore, effClose.
    void playOneInstance(const HostileCase& c, int instance)
    {
        SCOPED_TRACE("instance " + std::to_string(instance));
        using std::chrono::duration_cast;
        using std::chrono::nanoseconds;
        const auto bound = duration_cast<nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack;
        // The UI scripts, then the hooks of the views as they are shown.
        const auto editorBound = bound + duration_cast<nanoseconds>(ScriptLimits::kCallTime);
        // One call's deadline and the slack: the closing's hooks, a state restore's.
        const auto callBound = duration_cast<nanoseconds>(ScriptLimits::kCallTime) + kNativeSlack;
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        // What the instance has shown so far.
        std::vector<std::string> shown;

        const Took open = timed([&] { driver.dispatch(effOpen); });
        EXPECT_LE(open.thread, bound) << ms(open.thread);
        EXPECT_LE(open.waitedOnItsOwn(), bound) << "the open waited " << waits(open);
        const bool runsWithin = !(KRV_TEST_ASAN || KRV_TEST_TSAN) && c.script.runsWithin.count() > 0;
        if (runsWithin && c.place == Place::AtOpen) {
            EXPECT_LE(open.thread + open.waitedOnItsOwn(), duration_cast<nanoseconds>(c.script.runsWithin))
                << "the open took " << ms(open.thread) << " and waited " << waits(open);
        }
        driver.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        driver.dispatch(effSetBlockSize, 0, kBlock);
        expectShown(c, instance, Step::Open, shownLines(shown));

        int parent = 0;
        const Took editor = timed([&] { EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1); });
        EXPECT_LE(editor.thread, editorBound) << ms(editor.thread);
        EXPECT_LE(editor.waitedOnItsOwn(), editorBound) << "the editor's opening waited " << waits(editor);
        if (runsWithin && c.place == Place::InTheEditor) {
            EXPECT_LE(editor.thread + editor.waitedOnItsOwn(), duration_cast<nanoseconds>(c.script.runsWithin))
                << "the editor's opening took " << ms(editor.thread) << " and waited " << waits(editor);
        }
        for (int i = 0; i < c.script.editorIdles; ++i)
            driver.dispatch(effEditIdle);
        expectShown(c, instance, Step::EditorOpen, shownLines(shown));
        const Took editorClose = timed([&] { driver.dispatch(effEditClose); });
        EXPECT_LE(editorClose.thread, callBound) << ms(editorClose.thread);
        EXPECT_LE(editorClose.waitedOnItsOwn(), callBound) << "the editor's closing waited " << waits(editorClose);
        expectShown(c, instance, Step::EditorClose, shownLines(shown));

        driver.dispatch(effMainsChanged, 0, 1);
        const std::vector<float> sound = render(driver);
        EXPECT_TRUE(sound == productSound) << "the instance does not play the product's sound (peak "
                                           << PluginTest::peak(sound, 0, sound.size()) << ")";

        // A host restoring the state from a thread with a small stack: the product's preset hook
        // runs (and a package's), within a call's deadline.
        const std::string state = driver.chunk();
        ASSERT_FALSE(state.empty());
        const Took restore = timedOnASmallStack([&] {
            driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
        });
        EXPECT_LE(restore.thread, callBound) << "effSetChunk took " << ms(restore.thread);
        if (!c.script.restoreRebuilds) {
            EXPECT_LE(restore.thread + restore.waitedOnItsOwn(), callBound)
                << "effSetChunk took " << ms(restore.thread) << " and waited " << waits(restore);
        }
        if (c.script.presetHookRuns >= 0) {
            EXPECT_LE(presetHookRuns(driver.chunk()) - presetHookRuns(state), c.script.presetHookRuns);
        }
        driver.process(kBlock);

        const Took close = timed([&] { EXPECT_EQ(driver.close(), 1); });
        EXPECT_LE(close.thread, kNativeSlack) << ms(close.thread);
        EXPECT_LE(close.waitedOnItsOwn(), kNativeSlack) << "effClose waited " << waits(close);
        const std::vector<std::string> later = shownLines(shown);
        if (c.script.shown != Shown::ItsTimerHeldBack) {
            std::vector<std::string> errorsShown = scriptErrors(later);
            if ((KRV_TEST_ASAN || KRV_TEST_TSAN) && c.script.sanitizedMayTimeOut != nullptr)
                std::erase_if(errorsShown, [&](const std::string& line) {
                    return line.find(c.script.sanitizedMayTimeOut) != std::string::npos &&
                           line.find(scriptPath(c.place) + " of the package \"Hostile\"") != std::string::npos;
                });
            EXPECT_TRUE(errorsShown.empty()) << joined(later);
        } else {
            const std::vector<std::string> held = scriptErrors(shown);
            ASSERT_EQ(held.size(), instance == 1 ? 1u : 0u) << joined(held);
            for (const std::string& line : held)
                EXPECT_NE(line.find("a timer made by " + scriptPath(c.place) +
                                    " of the package \"Hostile\" (Hostile.krvz) is held back"),
                          std::string::npos)
                    << line;
        }
        // The processor time of each host call (a log of how far each is from its bound), and what
        // the close waited.
        const std::string times = "effOpen " + ms(open.thread) + ", effEditOpen " + ms(editor.thread) +
                                  ", effEditClose " + ms(editorClose.thread) + ", effSetChunk " + ms(restore.thread) +
                                  ", effClose " + ms(close.thread) + ", waited " + waits(close);
        std::printf("instance %d: %s\n", instance, times.c_str());
    }

    // The lines written since the last call, also kept in `shown`.
    static std::vector<std::string> shownLines(std::vector<std::string>& shown)
    {
        std::vector<std::string> lines = errors->newLines();
        shown.insert(shown.end(), lines.begin(), lines.end());
        return lines;
    }

    // The messages after one step of an instance (1 first): one with the expected text, or none.
    static void expectShown(const HostileCase& c, int instance, Step step, const std::vector<std::string>& lines)
    {
        std::string expected;
        switch (c.script.shown) {
        case Shown::ItsScript:
            // Abandoned at the first instance: later ones leave its package out, and say so.
            if (instance > 1 && step == Step::Open)
                expected = "left out, the package \"Hostile\" (Hostile.krvz) (its " + scriptPath(c.place) +
                           " was abandoned before)";
            else if (instance == 1 && step == (c.place == Place::AtOpen ? Step::Open : Step::EditorOpen))
                expected = scriptPath(c.place) + " of the package \"Hostile\" (Hostile.krvz)";
            break;
        case Shown::ItsError:
            if (step == (c.place == Place::AtOpen ? Step::Open : Step::EditorOpen))
                expected = scriptPath(c.place);
            break;
        case Shown::Nothing:
            break;
        case Shown::TheEditorsHooks:
            if (step != Step::Open)
                expected = step == Step::EditorOpen ? "the editor's opening hooks" : "the editor's closing hooks";
            break;
        case Shown::ItsTimerHeldBack:
            // Whenever it comes: the instance's end looks at what it has shown.
            return;
        }
        const std::vector<std::string> shown = scriptErrors(lines);
        ASSERT_EQ(shown.size(), expected.empty() ? 0u : 1u) << joined(lines);
        if (!expected.empty()) {
            EXPECT_NE(shown[0].find(expected), std::string::npos) << shown[0];
        }
    }
    static std::string scriptPath(Place place)
    {
        return place == Place::AtOpen ? "scripts/hostile.js" : "ui/scripts/hostile.js";
    }
};
class WellBehavedContent : public ProductWithPackage {};

TEST_P(HostileContent, OpensAndPlaysWithinTheBoundsAndReportsOnce)
{
    const HostileCase& c = GetParam();
    pack({{scriptPath(c.place), c.script.code}});
    for (int instance = 1; instance <= 2; ++instance)
        playOneInstance(GetParam(), instance);
}

INSTANTIATE_TEST_SUITE_P(Scripts, HostileContent, testing::ValuesIn(allCases()), caseName);

// A script that catches its failed allocation and lets go of the memory is not left out: its
// globals stay, and its UI script sees them when the editor opens.
TEST_F(WellBehavedContent, AScriptThatCatchesAFailedAllocationKeepsItsGlobals)
{
    pack({{"scripts/greedy.js", "var kept = 'kept'; try { var s = 'x'; for (;;) s = s + s; } catch (e) {} s = null;"},
          {"ui/scripts/show.js", "alert('globals ' + kept);"}});
    AEffect* effect = makeEffect();
    ASSERT_NE(effect, nullptr);
    PluginTest::EffectDriver driver(effect);
    driver.start(kRate, kBlock);
    int parent = 0;
    ASSERT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
    driver.dispatch(effEditClose);
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(scriptErrors(lines).empty()) << joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Plinkette 2: globals kept"), lines.end()) << joined(lines);
    EXPECT_TRUE(render(driver) == productSound);
}

// Three packages whose scripts never return and a good one after them (packages run in the order
// of their file names). An open runs what the time of its scripts allows and names the packages it
// did not run in one message; a package abandoned is left out of every later open of the process,
// so the good one runs at the next open, and no later open waits for the abandoned ones again.
// Every message names its package and script.
TEST_F(WellBehavedContent, NeverReturningPackagesAreLeftOutAndTheGoodOneRunsOrIsNamed)
{
    for (const char* name : {"Endless1", "Endless2", "Endless3"})
        pack({{"scripts/endless.js", "for (;;) {}"}}, name);
    pack({{"scripts/good.js", "alert('the good package ran');"}}, "Good");
    const std::string ran = "Plinkette 2: the good package ran";
    const auto abandoned = [](const std::string& name) {
        return "RangeError: execution timeout: scripts/endless.js of the package \"" + name + "\" (" + name +
               ".krvz) ran longer than 3000 ms and was abandoned";
    };
    const auto leftOut = [](const std::string& name) {
        return "the package \"" + name + "\" (" + name + ".krvz) (its scripts/endless.js was abandoned before)";
    };
    const std::string untilChanged = "; a package left out stays out until its file changes or the host restarts";
    const auto openOne = [&](std::chrono::nanoseconds bound) {
        AEffect* effect = makeEffect();
        EXPECT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        const Took open = timed([&] { driver.dispatch(effOpen); });
        EXPECT_LE(open.thread + open.waitedOnItsOwn(), bound) << ms(open.thread) << ", waited " << waits(open);
        driver.close();
        return errors->newLines();
    };
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const auto openTime = duration_cast<nanoseconds>(ScriptLimits::kOpenTime);

    // The time of the scripts at open goes to the first, and once more to the second on a fresh
    // heap; the third and the good one are named.
    std::vector<std::string> lines = openOne(2 * openTime + kNativeSlack);
    EXPECT_EQ(scriptErrors(lines),
              (std::vector<std::string>{"Script Error: " + abandoned("Endless1"),
                                        "Script Error: " + abandoned("Endless2"),
                                        "Script Error: Scripts not run at this open: the time of the scripts at open "
                                        "was spent before the package \"Endless3\" (Endless3.krvz), the package "
                                        "\"Good\" (Good.krvz) (they run at the next open)"}));
    EXPECT_EQ(std::find(lines.begin(), lines.end(), ran), lines.end()) << joined(lines);

    // The first two are left out; the third is abandoned and the good one runs on a fresh heap.
    lines = openOne(openTime + kNativeSlack);
    EXPECT_EQ(scriptErrors(lines),
              (std::vector<std::string>{"Script Error: " + abandoned("Endless3"),
                                        "Script Error: Scripts not run at this open: left out, " + leftOut("Endless1") +
                                            ", " + leftOut("Endless2") + untilChanged}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), ran), lines.end()) << joined(lines);

    // Nothing waits any more.
    lines = openOne(kNativeSlack);
    EXPECT_EQ(scriptErrors(lines),
              (std::vector<std::string>{"Script Error: Scripts not run at this open: left out, " + leftOut("Endless1") +
                                        ", " + leftOut("Endless2") + ", " + leftOut("Endless3") + untilChanged}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), ran), lines.end()) << joined(lines);
}

} // namespace
} // namespace PluginTest
