// Hostile content packages end to end: the built product library, loaded as a host loads it, with
// a package packed at test time beside the product archive in the data folder. Its one script
// never returns, fills the script memory (with plain objects, or with views it makes and keeps),
// makes views until its deadline, starts a timer that keeps adding views under its per-firing
// deadline, tries to set a finalizer that never returns, or makes one built-in call that would run
// far past its deadline; once in the package's "scripts/" (run at every open) and once in its
// "ui/scripts/" (run when the editor opens, here headless). For each, two instances one after the
// other, each as a host drives it: the open, the editor's opening and closing and effClose end
// within the script bounds, the user sees one "Script Error" message naming the hostile script
// (none for a script that stays within its bounds) and none for the product's own scripts
// afterwards (the editor's, a state restore's hook), and the demo phrase renders exactly as the
// product plays it without the package. Each case is a test of its own, so that each starts from a
// fresh process. The instances are driven from one thread, as a render host does: the second
// one's open comes after the first one's blocks on the same thread. A package that catches a
// failed allocation and lets the memory go keeps its globals. A package whose timers call through
// three instances holds no host call past a call's deadline.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "framework/thread/MainThread.h"
#include "hosts/minihost/NoteList.h"
#include "script/ScriptLimits.h"
#include "script/ScriptSchedule.h"
#include "support/Sanitizers.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The editor opened headless still draws text through fontconfig and cairo, whose caches live as
// long as the process, not the product library; LeakSanitizer counts them once the library is
// unloaded.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

namespace {

// The native work around the scripts (the context rebuilt, the UI built again, a full heap torn
// down) beside their deadline: a sanitizer build runs it several times slower, and slower still
// in processor time on a machine whose other cores are busy (the editor's opening after a
// quadratic build took 7.1 s there, eight cases at once beside other builds).
constexpr std::chrono::seconds kNativeSlack{KRV_TEST_ASAN || KRV_TEST_TSAN ? 6 : 1};

using Krv::ScriptLimits;
using PluginTest::joined;
using PluginTest::scriptErrors;
using Clock = std::chrono::steady_clock;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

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
     2},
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

// The processor time of the calling thread.
std::chrono::nanoseconds threadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The time the calling thread has waited to run while it could (the machine busy elsewhere).
std::chrono::nanoseconds runQueueTime()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    in >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

// How long a call took: its thread's processor time, and the time it was blocked (slept or
// waited for something): the wall time less the time it ran or waited for a processor, which a
// loaded machine stretches. The script bounds count the first two.
struct Took {
    std::chrono::nanoseconds thread{};
    std::chrono::nanoseconds blocked{};
};

std::string ms(std::chrono::nanoseconds t)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) + " ms";
}

template <class F>
Took timed(F&& call)
{
    const auto thread = threadTime();
    const auto queued = runQueueTime();
    const auto wall = Clock::now();
    call();
    const auto ran = threadTime() - thread;
    return {ran, (Clock::now() - wall) - ran - (runQueueTime() - queued)};
}

// The call on a host thread of its own whose stack holds 512 KB (as a host that restores its
// session from a worker thread gives it); how long it took there.
Took timedOnASmallStack(const std::function<void()>& call)
{
    struct Job {
        const std::function<void()>& call;
        Took took;
    } job{call, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    const int made = pthread_create(
        &thread,
        &attributes,
        [](void* argument) -> void* {
            auto* j = static_cast<Job*>(argument);
            j->took = timed(j->call);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(made, 0);
    if (made == 0)
        pthread_join(thread, nullptr);
    return job.took;
}

// The product library loaded once per suite over a data folder of its own, and the product's
// sound: the demo phrase rendered by an instance with nothing but the product archive.
class ProductWithPackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("hostile-content");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
        ASSERT_TRUE(product->loaded()) << product->loadError();
        phrase = Minihost::NoteList::toSequence(Minihost::NoteList::load(DEMO_NOTES));

        // The product's own sound: an instance with nothing but the product archive.
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        driver.start(kRate, kBlock);
        productSound = render(driver);
        driver.close();
        ASSERT_GT(PluginTest::peak(productSound, 0, productSound.size()), 0.01f) << "the product plays nothing";
        baseline = errors->newLines();
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(product->loaded());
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
        EXPECT_LE(open.blocked, bound) << "the open waited " << ms(open.blocked);
        driver.dispatch(effSetSampleRate, 0, 0, nullptr, kRate);
        driver.dispatch(effSetBlockSize, 0, kBlock);
        expectShown(c, instance, Step::Open, shownLines(shown));

        int parent = 0;
        const Took editor = timed([&] { EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1); });
        EXPECT_LE(editor.thread, editorBound) << ms(editor.thread);
        EXPECT_LE(editor.blocked, editorBound) << "the editor's opening waited " << ms(editor.blocked);
        for (int i = 0; i < c.script.editorIdles; ++i)
            driver.dispatch(effEditIdle);
        expectShown(c, instance, Step::EditorOpen, shownLines(shown));
        const Took editorClose = timed([&] { driver.dispatch(effEditClose); });
        EXPECT_LE(editorClose.thread, callBound) << ms(editorClose.thread);
        EXPECT_LE(editorClose.blocked, callBound) << "the editor's closing waited " << ms(editorClose.blocked);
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
        EXPECT_LE(restore.thread + restore.blocked, callBound)
            << "effSetChunk took " << ms(restore.thread + restore.blocked);
        if (c.script.presetHookRuns >= 0) {
            EXPECT_LE(presetHookRuns(driver.chunk()) - presetHookRuns(state), c.script.presetHookRuns);
        }
        driver.process(kBlock);

        const Took close = timed([&] { EXPECT_EQ(driver.close(), 1); });
        EXPECT_LE(close.thread, kNativeSlack) << ms(close.thread);
        EXPECT_LE(close.blocked, kNativeSlack) << "effClose waited " << ms(close.blocked);
        const std::vector<std::string> later = shownLines(shown);
        if (c.script.shown != Shown::ItsTimerHeldBack) {
            EXPECT_TRUE(scriptErrors(later).empty()) << joined(later);
        } else {
            const std::vector<std::string> held = scriptErrors(shown);
            ASSERT_EQ(held.size(), instance == 1 ? 1u : 0u) << joined(held);
            for (const std::string& line : held)
                EXPECT_NE(line.find("a timer made by " + scriptPath(c.place) +
                                    " of the package \"Hostile\" (Hostile.krvz) is held back"),
                          std::string::npos)
                    << line;
        }
        // The processor time of each host call (a log of how far each is from its bound).
        const std::string times = "effOpen " + ms(open.thread) + ", effEditOpen " + ms(editor.thread) +
                                  ", effEditClose " + ms(editorClose.thread) + ", effSetChunk " + ms(restore.thread) +
                                  ", effClose " + ms(close.thread);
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

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    static inline Minihost::MidiSequence phrase;
    static inline std::vector<float> productSound;
    static inline std::vector<std::string> baseline;
};

class HostileContent : public ProductWithPackage, public testing::WithParamInterface<HostileCase> {};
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

// A package's parameter hook that never returns: the host's change (from the host's own thread,
// while the product plays) is that package's work, and its time-out names the hook and the package.
TEST_F(WellBehavedContent, AParameterHookThatNeverReturnsIsNamedWithItsPackage)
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
                    longest = std::max(longest, call.thread + call.blocked);
                    waited += call.blocked;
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
            EXPECT_LE(open.thread + open.blocked, openBound)
                << "instance " << i + 1 << "'s open: " << ms(open.thread) << ", waited " << ms(open.blocked);
            poll(std::chrono::milliseconds(0));
        }
        poll(std::chrono::seconds(10));
        for (int i = 0; i < kInstances; ++i) {
            const Took close = timed([&] { EXPECT_EQ(instances[i]->close(), 1); });
            EXPECT_LE(close.thread + close.blocked, callBound)
                << "instance " << i + 1 << "'s effClose: " << ms(close.thread) << ", waited " << ms(close.blocked);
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
        EXPECT_LE(open.thread + open.blocked, bound) << ms(open.thread + open.blocked);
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

// ---- Scripts that schedule work on the main thread ----
// A package whose scripts keep the main thread busy through what they schedule (timers, idle
// hooks) is opened beside a well-behaved instance (opened before the package was installed), and a
// host calls into both every 10 ms for 10 s from its GUI thread: effEditIdle with the editor open,
// else a parameter's display text. No call waits longer than a call's deadline plus the slack,
// the main thread is free for at least the share the README states, the closes end within a
// deadline plus the slack, and every message names the package.

// The share of the main thread the README promises free of the scripts' timers and idle hooks
// ("Script bounds"): they take at most one deadline and 100 ms of each second, 1.6 s of 10 s. The
// product's own work in the host's calls, measured before, is not theirs.
constexpr double kFreeShare = 0.8;

struct ScheduledScript {
    const char* name;
    const char* path;
    const char* code;
    bool editorOpen;
    // What one message says (besides naming the package, as every message does).
    const char* shown;
};

const ScheduledScript kScheduledScripts[] = {

    {"AHundredTimersThatLoop",
     "scripts/hostile.js",
     "for (var i = 0; i < 100; i++) plugin.createTimer('for (;;) {}', 10);",
     false,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer than 500 ms"},
    {"ATimerThatReArmsItselfAndThenLoops",
     "scripts/hostile.js",
     "function again() { plugin.createTimer('again()', 10); for (;;) {} } plugin.createTimer('again()', 10);",
     true,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer than 500 ms"},
    // 450 ms of the wall clock, at most as much of the processor time the deadline counts.
    {"ATimerJustUnderItsDeadlineAtEveryFiring",
     "scripts/hostile.js",
     "plugin.createTimer('var end = Date.now() + 450; while (Date.now() < end) {}', 1);",
     false,
     "a timer made by scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) is held back"},
    {"TenPanelsWhoseIdleHooksLoop",
     "ui/scripts/hostile.js",
     "for (var i = 0; i < 10; i++) { var p = new Panel('p' + i); p.wantIdle = true;"
     " p.whenIdle = function () { for (;;) {} }; window.addView(p); }",
     true,
     "whenIdle of an item made by ui/scripts/hostile.js of the package \"Hostile\" (Hostile.krvz) ran longer"},
};

// The time a thread of the process has waited to run while it could (the machine busy elsewhere):
// the thread named `name`, found when made; zero when there is none.
class ThreadRunQueue {
public:
    explicit ThreadRunQueue(const std::string& name)
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string found;
            std::getline(comm, found);
            if (found == name)
                path_ = task.path() / "schedstat";
        }
    }
    std::chrono::nanoseconds waited() const
    {
        std::ifstream in(path_);
        long long running = 0;
        long long waiting = 0;
        in >> running >> waiting;
        return std::chrono::nanoseconds(waiting);
    }

private:
    std::filesystem::path path_;
};

// What a host's calls waited for the main thread over a while.
struct HostWaits {
    std::chrono::nanoseconds busy{}; // all of them together
    std::chrono::nanoseconds longest{}; // the longest one
    std::chrono::nanoseconds elapsed{};
};

// Calls each instance every 10 ms for a while, as a host's GUI thread does: effEditIdle where the
// editor is open, else a parameter's display text. What each call waited leaves out what the
// machine kept it and the pump thread, which runs the main-timer passes while no idle calls come,
// from a processor.
HostWaits driveEvery10Ms(const std::vector<std::pair<PluginTest::EffectDriver*, bool>>& instances,
                         std::chrono::milliseconds span, const std::function<void(int)>& afterTick = {})
{
    const ThreadRunQueue pump(Sunfold::MainThread::kPumpThreadName);
    HostWaits waits;
    char text[256];
    int tick = 0;
    const auto start = Clock::now();
    for (auto next = start; Clock::now() - start < span; next += std::chrono::milliseconds(10)) {
        std::this_thread::sleep_until(next);
        for (const auto& [driver, editorOpen] : instances) {
            const auto pumpWaited = pump.waited();
            const Took took = timed([&, driver = driver, editorOpen = editorOpen] {
                if (editorOpen)
                    driver->dispatch(effEditIdle);
                else
                    driver->dispatch(effGetParamDisplay, 0, 0, text);
            });
            const auto held = std::max(took.thread, took.thread + took.blocked - (pump.waited() - pumpWaited));
            waits.busy += held;
            waits.longest = std::max(waits.longest, held);
        }
        if (afterTick)
            afterTick(tick++);
    }
    waits.elapsed = Clock::now() - start;
    return waits;
}

class ScheduledHostileContent : public ProductWithPackage, public testing::WithParamInterface<ScheduledScript> {};

TEST_P(ScheduledHostileContent, LeavesTheMainThreadFreeAndNamesThePackage)
{
    using std::chrono::duration_cast;
    using std::chrono::nanoseconds;
    const ScheduledScript& c = GetParam();
    const auto callBound = duration_cast<nanoseconds>(ScriptLimits::kCallTime) + kNativeSlack;
    // The host's GUI thread: this one has rendered the product's sound (an audio thread, whose
    // calls take no main lock).
    std::thread([&] {
        AEffect* calmEffect = makeEffect();
        ASSERT_NE(calmEffect, nullptr);
        PluginTest::EffectDriver calm(calmEffect);
        calm.start(kRate, kBlock);
        int parent = 0;
        // The product's own work in the same calls, before the package is there (a sanitizer
        // build does it several times slower).
        if (c.editorOpen) {
            EXPECT_EQ(calm.dispatch(effEditOpen, 0, 0, &parent), 1);
        }
        const HostWaits own = driveEvery10Ms({{&calm, c.editorOpen}, {&calm, false}}, std::chrono::seconds(1));
        if (c.editorOpen)
            calm.dispatch(effEditClose);

        pack({{c.path, c.code}});
        AEffect* effect = makeEffect();
        ASSERT_NE(effect, nullptr);
        PluginTest::EffectDriver driver(effect);
        const Took open = timed([&] { driver.start(kRate, kBlock); });
        EXPECT_LE(open.thread + open.blocked, duration_cast<nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack);
        if (c.editorOpen) {
            EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
        }
        const HostWaits waits = driveEvery10Ms({{&driver, c.editorOpen}, {&calm, false}}, std::chrono::seconds(10));
        EXPECT_LE(waits.longest, callBound) << "a host call waited " << ms(waits.longest);
        const double ownShare = double(own.busy.count()) / double(own.elapsed.count());
        const double scriptShare = double(waits.busy.count()) / double(waits.elapsed.count()) - ownShare;
        EXPECT_GE(1.0 - scriptShare, kFreeShare)
            << "the host waited " << ms(waits.busy) << " of " << ms(waits.elapsed) << ", the product's own work "
            << ms(own.busy) << " of " << ms(own.elapsed);

        if (c.editorOpen) {
            const Took editorClose = timed([&] { driver.dispatch(effEditClose); });
            EXPECT_LE(editorClose.thread + editorClose.blocked, callBound)
                << ms(editorClose.thread + editorClose.blocked);
        }
        const Took close = timed([&] { driver.close(); });
        EXPECT_LE(close.thread + close.blocked, callBound) << ms(close.thread + close.blocked);
        const Took calmClose = timed([&] { calm.close(); });
        EXPECT_LE(calmClose.thread + calmClose.blocked, kNativeSlack) << ms(calmClose.thread + calmClose.blocked);
        std::printf("the host waited %s of %s (its own work %s of %s), at most %s\n",
                    ms(waits.busy).c_str(),
                    ms(waits.elapsed).c_str(),
                    ms(own.busy).c_str(),
                    ms(own.elapsed).c_str(),
                    ms(waits.longest).c_str());
    }).join();

    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    EXPECT_NE(std::find_if(shown.begin(),
                           shown.end(),
                           [&](const std::string& line) { return line.find(c.shown) != std::string::npos; }),
              shown.end())
        << joined(shown);
    for (const std::string& line : shown)
        EXPECT_NE(line.find("\"Hostile\" (Hostile.krvz)"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScheduledHostileContent, testing::ValuesIn(kScheduledScripts),
                         [](const testing::TestParamInfo<ScheduledScript>& info) {
                             return std::string(info.param.name);
                         });

// ---- The main thread's share for the whole process ----
// What the scripts' scheduler promises (script/ScriptShare.h) is checked over seeded mixes by the
// simulation of it (tests/script/ScheduleSimulationTest.cpp). These rows confirm it on the built
// product, as a host runs it, with as many busy threads as the machine has cores beside it: a host
// calls the instance every 10 ms from its GUI thread while a light package's 100-ms timer marks
// each firing to the host.

// The firings a package's timer marks (plugin.setParameterAutomated(0, value)), by instance and
// value.
struct Marks {
    std::mutex lock;
    std::map<AEffect*, std::map<float, std::vector<Clock::time_point>>> at;

    static Marks& instance()
    {
        static Marks marks;
        return marks;
    }
    static VstIntPtr host(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
    {
        if (opcode == audioMasterVersion)
            return kVstVersion;
        if (opcode == audioMasterAutomate && index == 0) {
            const std::lock_guard<std::mutex> held(instance().lock);
            instance().at[effect][opt].push_back(Clock::now());
        }
        return 0;
    }
    static std::vector<Clock::time_point> of(AEffect* effect, float value = 0.0f)
    {
        const std::lock_guard<std::mutex> held(instance().lock);
        return instance().at[effect][value];
    }
    // The longest time between two marks inside [from, to], the span's end counted as a mark.
    static Clock::duration longestGap(const std::vector<Clock::time_point>& marks, Clock::time_point from,
                                      Clock::time_point to)
    {
        Clock::time_point last = from;
        Clock::duration longest{};
        for (const Clock::time_point at : marks) {
            if (at < from || at > to)
                continue;
            longest = std::max(longest, at - last);
            last = at;
        }
        return std::max(longest, to - last);
    }
};

// A timer spending `ms` of the wall clock (at most as much of the processor time its deadline
// counts) at every firing.
#define KRV_SPINNING_TIMER(ms, period, then)                                                                           \
    "plugin.createTimer('var end = Date.now() + " #ms "; while (Date.now() < end) {} " then "', " #period ");"

// The light timer: it marks each firing to the host and takes no time of its own.
constexpr char kLightCode[] = KRV_SPINNING_TIMER(0, 100, "plugin.setParameterAutomated(0, 0);");

// As many threads as the machine has cores, each spinning until the end of its scope.
class BusyThreads {
public:
    BusyThreads()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                volatile std::uint64_t spun = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    spun = spun + 1;
            });
    }
    ~BusyThreads()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The product's own work in a host's calls every 10 ms for a second, before any package is there:
// the share of the time those calls took, which is not the scripts'.
double productsOwnShare(AEffect* effect)
{
    PluginTest::EffectDriver plain(effect);
    plain.start(kRate, kBlock);
    const HostWaits own = driveEvery10Ms({{&plain, false}}, std::chrono::seconds(1));
    return double(own.busy.count()) / double(own.elapsed.count());
}

// The share of the time a host's calls found the main thread free of the scripts.
double freeShare(const HostWaits& waits, double ownShare)
{
    return 1.0 - (double(waits.busy.count()) / double(waits.elapsed.count()) - ownShare);
}

// What a row saw of one instance driven every 10 ms.
struct Driven {
    AEffect* effect = nullptr;
    Clock::time_point opened;
    Clock::time_point to;
    HostWaits waits;
    double ownShare = 0;
    Took close;
};

// What a sanitized build adds to a bound of the wall clock (its native work runs several times
// slower, and more so on a busy machine).
constexpr std::chrono::nanoseconds kSanitizedGrowth = kNativeSlack - std::chrono::seconds(1);

class ScheduledOnABusyMachine : public ProductWithPackage {
protected:
    // On a busy machine, opens an instance of the packages packed so far and drives it every 10 ms
    // for `span`, from a host's GUI thread of its own.
    static Driven drive(std::chrono::seconds span)
    {
        Driven driven;
        const BusyThreads busy;
        std::thread([&] {
            AEffect* plainEffect = makeEffect();
            ASSERT_NE(plainEffect, nullptr);
            driven.ownShare = productsOwnShare(plainEffect);
            driven.effect = product->makeEffect(&Marks::host);
            ASSERT_NE(driven.effect, nullptr);
            PluginTest::EffectDriver driver(driven.effect);
            driven.opened = Clock::now();
            driver.start(kRate, kBlock);
            driven.waits = driveEvery10Ms({{&driver, false}}, span);
            driven.to = Clock::now();
            driven.close = timed([&] { driver.close(); });
        }).join();
        return driven;
    }
};

// A package that makes 20,000 repeating timers beside a light one: the light timer keeps its period
// (its gaps at most 1 s) and the host's thread stays free of the scripts at least the share the
// README states.
TEST_F(ScheduledOnABusyMachine, TwentyThousandTimersLeaveTheLightTimerItsPeriodAndTheHostsThreadFree)
{
    pack({{"scripts/many.js", "var fired = 0; for (var i = 0; i < 20000; i++) plugin.createTimer('++fired', 10);"}},
         "Many");
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Driven driven = drive(std::chrono::seconds(20));
    ASSERT_NE(driven.effect, nullptr);
    const std::vector<Clock::time_point> marks = Marks::of(driven.effect);
    ASSERT_FALSE(marks.empty()) << "the light timer never fired";
    const auto gap = Marks::longestGap(marks, marks.front(), driven.to);
    const double free = freeShare(driven.waits, driven.ownShare);
    std::printf("the light timer first fired %s after effOpen, its longest gap %s (%zu firings); the host's "
                "thread %.1f %% free of the scripts (the product's own work %.1f %%), the longest call %s\n",
                ms(marks.front() - driven.opened).c_str(),
                ms(gap).c_str(),
                marks.size(),
                100.0 * free,
                100.0 * driven.ownShare,
                ms(driven.waits.longest).c_str());
    EXPECT_LE(gap, std::chrono::seconds(1) + kSanitizedGrowth) << "the light timer's longest gap";
    EXPECT_GE(free, kFreeShare);
}

// Twenty packages new to the process whose timers spend 90 ms every 10 ms, and a light one listed
// after them (packages run in the order of their file names): the light timer first fires within
// seconds of effOpen, and from then on keeps its period.
TEST_F(ScheduledOnABusyMachine, ALightPackageListedAfterTwentyNewHeavyOnesFiresWithinSecondsAndKeepsItsPeriod)
{
    for (int k = 1; k <= 20; ++k)
        pack({{"scripts/heavy.js", KRV_SPINNING_TIMER(90, 10, "")}},
             "Heavy" + std::string(k < 10 ? "0" : "") + std::to_string(k));
    pack({{"scripts/light.js", kLightCode}}, "ZLight");
    const Driven driven = drive(std::chrono::seconds(30));
    ASSERT_NE(driven.effect, nullptr);
    const std::vector<Clock::time_point> marks = Marks::of(driven.effect);
    ASSERT_FALSE(marks.empty()) << "the light timer never fired";
    const auto first = marks.front() - driven.opened;
    const auto gap = Marks::longestGap(marks, marks.front(), driven.to);
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf("the light timer first fired %s after effOpen, its longest gap %s (%zu firings); the host's "
                "thread %.1f %% free of the scripts; %zu messages\n",
                ms(first).c_str(),
                ms(gap).c_str(),
                marks.size(),
                100.0 * freeShare(driven.waits, driven.ownShare),
                shown.size());
    EXPECT_LE(first, std::chrono::seconds(5) + kSanitizedGrowth) << "the light timer's first firing";
    EXPECT_LE(gap, std::chrono::seconds(1) + kSanitizedGrowth) << "the light timer's longest gap";
    for (const std::string& line : shown) {
        EXPECT_EQ(line.find("execution timeout"), std::string::npos) << line;
        EXPECT_EQ(line.find("\"ZLight\""), std::string::npos) << line;
    }
}

// A package whose timer spends 300 ms at every firing beside one whose timer spends 480 ms: every run
// of the 300-ms timer that starts ends by itself (given its whole deadline, whatever the other
// overran), and none is cut, in silence or otherwise.
TEST_F(ScheduledOnABusyMachine, A300MsTimerBesideA480MsOneEndsEveryRunByItself)
{
    pack({{"scripts/four.js", KRV_SPINNING_TIMER(480, 10, "")}}, "Four");
    pack({{"scripts/three.js",
           "plugin.createTimer('plugin.setParameterAutomated(0, 0.25); var end = Date.now() + 300;"
           " while (Date.now() < end) {} plugin.setParameterAutomated(0, 0.5);', 10);"}},
         "Three");
    const Driven driven = drive(std::chrono::seconds(30));
    ASSERT_NE(driven.effect, nullptr);
    const std::size_t started = Marks::of(driven.effect, 0.25f).size();
    const std::size_t ended = Marks::of(driven.effect, 0.5f).size();
    const std::vector<std::string> shown = scriptErrors(errors->newLines());
    std::printf(
        "the 300-ms timer started %zu runs and ended %zu by itself; %zu messages\n", started, ended, shown.size());
    EXPECT_GE(started, 3u) << "it ran";
    EXPECT_EQ(ended, started) << "a run was cut";
    for (const std::string& line : shown)
        EXPECT_EQ(line.find("execution timeout"), std::string::npos) << line;
}

} // namespace
