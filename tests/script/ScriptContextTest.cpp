/*
 * Tests the life of a script context and the entries into it. The tests evaluate text, run script
 * folders and call hooks through an owner, then compare the answer, the boxes captured in messages
 * and the counters of refused and dropped calls. Errors from evaluated text or script files appear
 * as boxes, while errors in hooks are only counted or answered with false. Entries are accepted
 * only on a thread that holds the main lock and is not marked as an audio thread, so tests with a
 * second thread must hand that lock over in the right order.
 */
#include "ScriptFixture.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "script/ScriptLimits.h"
#include "script/detail_method.h"
#include "support/TempDir.h"
#include "support/TestHostPlugin.h"
#include "support/engine/EngineTestModules.h"

#include <filesystem>
#include <fstream>
#include <thread>

namespace KrvTest {
namespace {

using Sunfold::MainThread;

class ScriptContextTest : public ScriptFixture {};

struct EvaluateCase {
    const char* text;
    const char* result;
};

TEST_F(ScriptContextTest, EvaluateAnswersTheCompletionValueAsText)
{
    // The rows share one context, so the third reads the variable declared by the second. That
    // second row answers undefined because a var statement has no completion value of its own.
    const EvaluateCase cases[] = {
        {"1+1", "2"},
        {"var a = 5;", "undefined"},
        {"a", "5"},
        {"''", ""},
        {"'x' + 'y'", "xy"},
        {"0.1 + 0.2", "0.30000000000000004"},
        {"function f() { return 3; } f()", "3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.text), c.result) << c.text;
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptContextTest, EvaluateTakesTheLengthNotATerminator)
{
    // Only the first three characters, 1+1, may be read. The text after them is not valid script,
    // so reading up to the terminator would end in a syntax error.
    const char text[] = "1+1; this is not script";
    EXPECT_EQ(owner->evaluate(text, 3), "2");
}

TEST_F(ScriptContextTest, ASyntaxErrorShowsOneScriptErrorBoxAndAnswersNothing)
{
    EXPECT_EQ(eval("foo("), "");
    const auto shown = messages.messages();
    // An assertion and not an expectation, because the lines below index the first box and must
    // not run without one.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Script Error");
    EXPECT_EQ(shown[0].text.rfind("SyntaxError", 0), 0u) << shown[0].text;
    EXPECT_FALSE(shown[0].warning);
    EXPECT_FALSE(shown[0].yesNo);
}

TEST_F(ScriptContextTest, ARunTimeErrorShowsItsNameAndMessage)
{
    EXPECT_EQ(eval("throw new RangeError('too far')"), "");
    ASSERT_EQ(boxes(), 1u);
    EXPECT_EQ(messages.messages()[0].text, "RangeError: too far");
    EXPECT_EQ(eval("1"), "1") << "the context stays usable";
}

TEST_F(ScriptContextTest, ErrorsOfTheEngineItselfStayInsideTheEvaluation)
{
    const duk_idx_t depth = duk_get_top(ctx());
    // Adding 1 after the inner call keeps it from being a tail call, so each level needs its own
    // frame until the engine's limit raises a RangeError.
    EXPECT_EQ(eval("function down() { return down() + 1; } down()"), "");
    // Fails a second time when the error is turned into text for its box, so that step must be
    // protected as well.
    EXPECT_EQ(eval("throw { toString: function () { throw new Error('no text'); } }"), "");
    EXPECT_EQ(eval("throw null"), "");
    const auto shown = messages.messages();
    // One box for each of the three failures, in order. The text of the second is left open
    // because its value cannot describe itself.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].text.rfind("RangeError", 0), 0u) << shown[0].text;
    EXPECT_EQ(shown[2].text, "null");
    EXPECT_EQ(duk_get_top(ctx()), depth);
    EXPECT_EQ(eval("2*3"), "6");
}

// A closed owner takes every entry quietly. Even the syntax error shows no box here, although the
// same text does while the context is open.
TEST_F(ScriptContextTest, AfterCloseNothingRunsAndNothingShows)
{
    owner->closeScript();
    EXPECT_EQ(owner->getContext(), nullptr);
    EXPECT_EQ(eval("1+1"), "");
    EXPECT_EQ(eval("foo("), "");
    EXPECT_EQ(boxes(), 0u);
    owner->callScriptMethod("anything");
    owner->closeScript(); // a second close does nothing
}

TEST_F(ScriptContextTest, ReopeningBuildsAFreshContext)
{
    eval("var kept = 1;");
    owner->closeScript();
    owner->initScript();
    EXPECT_EQ(eval("typeof kept"), "undefined");
    // The plugin global lived in the old context, so finding its method shows that initScript
    // publishes and binds it again.
    EXPECT_EQ(eval("typeof plugin.createTimer"), "function");
}

TEST_F(ScriptContextTest, BaseGlobalsCheckTheirArgument)
{
    struct Case {
        const char* call;
        const char* error;
    };
    // The last row guards a boundary: createTimer is a method of plugin and must not exist as a
    // global.
    const Case cases[] = {
        {"alert(1)", "Error: Argument 0: expected std::string, got number"},
        {"alert()", "Error: Argument 0: expected std::string, got undefined"},
        {"debug(1)", "Error: Argument 0: expected std::string, got number"},
        {"debug('anything')", "no error"},
        {"sleep('x')", "Error: Argument 0: expected int32_t, got string"},
        {"sleep(0)", "no error"},
        {"sleep(-5000)", "no error"}, // a negative duration returns at once
        {"sleep(1, 'extra')", "no error"},
        {"createTimer('x', 1)", "ReferenceError: identifier 'createTimer' undefined"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.call;
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptContextTest, AlertShowsItsTextUnderTheAlertTitle)
{
    const std::string previous = Krv::alertTitle;
    // The title is a global that outlives the test. It is put back before the first assertion,
    // since a failing ASSERT returns at once and would leave the changed title to later tests.
    Krv::alertTitle = "Plinkette 2";
    eval("alert('hello')");
    Krv::alertTitle = previous;
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Plinkette 2");
    EXPECT_EQ(shown[0].text, "hello");
    EXPECT_FALSE(shown[0].warning);
}

TEST_F(ScriptContextTest, AlertTitleStartsAsTheEngineName)
{
    EXPECT_EQ(Krv::alertTitle, "Korvu");
}

TEST_F(ScriptContextTest, ScriptFolderRunsOnlyItsOwnJsFiles)
{
    TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "scripts";
    std::filesystem::create_directories(folder / "sub");
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // on disk before the folder is run.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(folder / name) << text;
    };
    write("a.js", "ran.push('a');");
    write("b.JS", "ran.push('b');");
    write("c.txt", "ran.push('c');");
    write("a.js.bak", "ran.push('bak');");
    write("sub/d.js", "ran.push('d');");
    // The push before the throw is kept and the one after it never happens, so the list shows how
    // far the file got. The next file must still run.
    write("e.js", "ran.push('e'); throw new Error('e failed'); ran.push('after');");
    write("f.js", "ran.push('f');");
    eval("var ran = [];");

    Krv::PhysicalFileSystem fileSystem(dir.path());
    owner->runScriptFolder(fileSystem, "scripts/");

    // Each absent letter has its own reason: the match is case-sensitive (b), the extension must
    // be exactly .js (c and bak), and subfolders are not entered (d).
    EXPECT_EQ(eval("ran.join(',')"), "a,e,f");
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Error: e failed (scripts/e.js)") << "the failing file is named";
}

// A script file larger than any text a script can be given is refused by its size, named in one
// message, and the files after it run: it was read whole into memory (gigabytes, for a hostile
// package) before the heap refused it.
TEST_F(ScriptContextTest, AScriptFileAboveTheTextBoundIsRefusedUnreadAndTheOthersRun)
{
    TempDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "scripts";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.js") << "ran.push('a');";
    std::ofstream(folder / "b.js") << "ran.push('b');";
    // Grows the file to 3 * 2^30 = 3221225472 bytes without writing them. The cast comes before
    // the shift because that value does not fit in a 32-bit int.
    std::filesystem::resize_file(folder / "b.js", std::uintmax_t(3) << 30);
    std::ofstream(folder / "c.js") << "ran.push('c');";
    eval("var ran = [];");

    Krv::PhysicalFileSystem fileSystem(dir.path());
    owner->runScriptFolder(fileSystem, "scripts/");

    // Files on both sides of the refused one have run, so the refusal skips a single file and does
    // not end the folder.
    EXPECT_EQ(eval("ran.join(',')"), "a,c");
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("scripts/b.js"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[0].text.find("larger than " + std::to_string(Krv::ScriptLimits::kTextBytes) + " bytes"),
              std::string::npos)
        << shown[0].text;
}

TEST_F(ScriptContextTest, MissingScriptFolderRunsNothing)
{
    TempDir dir;
    Krv::PhysicalFileSystem fileSystem(dir.path());
    // The folder was never created in the temporary directory, and its absence is not treated as
    // an error.
    owner->runScriptFolder(fileSystem, "nothing/");
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptContextTest, OwnerDestroyedWhileOpenClosesItsContext)
{
    eval("plugin.createTimer('1', 10); plugin.createTimer('', 20);");
    // Makes sure both timers are alive before the owner goes; otherwise the destruction below
    // would have nothing to clean up.
    EXPECT_EQ(owner->timerCount(), 2u);
    owner.reset(); // leak and double-free checks run under the sanitizers
    // Waits longer than both periods of 10 and 20 ms, so a timer that outlived its owner would
    // come due here.
    runFor(50);
}

// ---- Threads ----

TEST_F(ScriptContextTest, AnAudioThreadRunsNoScript)
{
    const std::uint64_t refusedBefore = ScriptBinding::refusedEntryCount();
    // A starting value that evaluate cannot leave in place: empty text at the end proves the call
    // returned and was refused.
    std::string answer = "not run";
    // The audio thread takes the main lock itself, so the test thread must release it first or the
    // join below would never return.
    MainThread::unlock();
    std::thread audio([&] {
        MainThread::markAudioThread();
        MainThread::Lock lock; // even the main lock does not make an audio thread a script thread
        answer = owner->evaluate("var fromAudio = 1; 'ran'");
        owner->callScriptMethod("hook");
        MainThread::clearAudioThreadMark();
    });
    audio.join();
    // Taken back only after the join, when the other thread has released its own lock. The eval
    // below needs it again.
    MainThread::lock();
    EXPECT_EQ(answer, "");
    EXPECT_EQ(eval("typeof fromAudio"), "undefined");
    EXPECT_EQ(ScriptBinding::refusedEntryCount() - refusedBefore, 2u);
}

TEST_F(ScriptContextTest, AThreadWithoutTheMainLockRunsNoScript)
{
    const std::uint64_t refusedBefore = ScriptBinding::refusedEntryCount();
    std::string answer = "not run";
    // Unlike the audio test, the lock stays with the test thread. The other thread must not ask
    // for it, because the test thread holds it while waiting in join.
    std::thread other([&] {
        answer = owner->evaluate("var fromOther = 1; 'ran'");
        owner->closeScript();
    });
    other.join();
    EXPECT_EQ(answer, "");
    EXPECT_NE(owner->getContext(), nullptr) << "a refused close leaves the context open";
    EXPECT_EQ(eval("typeof fromOther"), "undefined");
    // One refusal is for evaluate and one for closeScript, so closing counts as an entry too.
    EXPECT_EQ(ScriptBinding::refusedEntryCount() - refusedBefore, 2u);
}

TEST_F(ScriptContextTest, NestedEntriesOnTheScriptThreadRun)
{
    // A native function that evaluates, as content import does.
    static TestOwner* current = nullptr;
    // The lambda below has to become a plain function pointer and cannot capture, so the owner
    // reaches it through this static.
    current = owner.get();
    // The unary plus turns the lambda into a function pointer, from which the parameter types can
    // be deduced.
    ScriptBinding::registerFunction(ctx(), "evalNested", +[](std::string text) { current->evaluate(text); });
    // The nested text runs as global code, so its variable is visible to the outer script as soon
    // as the inner call returns.
    EXPECT_EQ(eval("evalNested('var nested = 7;'); nested"), "7");
}

// ---- The module layer's script interface ----

class ScriptedHost : public TestHostPlugin, public Krv::IScriptContextHost {
public:
    explicit ScriptedHost(Krv::IScriptBinding* binding) : binding_(binding) {}
    Krv::IScriptBinding* getScriptBinding() override { return binding_; }

private:
    // Borrowed and not owned: the test passes the fixture's owner, which has to outlive the host.
    Krv::IScriptBinding* binding_;
};

using TestFx = TestModule<Krv::KrvEffect, kTestFx>;

TEST_F(ScriptContextTest, ADetachedModuleLosesItsScriptObject)
{
    registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kTestFx>();
    ScriptBinding::registerMethod<Krv::KrvPlugin>(ctx(), "reference", &Krv::KrvPlugin::getReferenceText);
    // The host, the hub and the registry are declared before the module that uses their addresses,
    // so they are destroyed after it.
    ScriptedHost host(owner.get());
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    auto fx = std::make_unique<TestFx>(&registry, "fx1");
    fx->attachToEvents(&hub);

    // Pushed as KrvPlugin because that is the class the reference method was registered for.
    ScriptBinding::pushObject<Krv::KrvPlugin>(ctx(), fx.get());
    duk_put_global_string(ctx(), "fx");
    const std::string reference = fx->getReferenceText();
    EXPECT_EQ(eval("fx.reference()"), reference);

    // The module itself stays alive after detaching, so the error on the next line comes from the
    // invalidated script object and not from a dead module.
    fx->detachFromEvents();
    EXPECT_EQ(errorOf("fx.reference()"), "Error: Invalid native object for 'this'");
    // Pushing the same module again must not revive the old object: fx stays refused, and only the
    // new one reaches the module.
    ScriptBinding::pushObject<Krv::KrvPlugin>(ctx(), fx.get());
    duk_put_global_string(ctx(), "again");
    EXPECT_EQ(eval("again === fx"), "false") << "the same address gets a fresh script object";
    EXPECT_EQ(eval("again.reference()"), reference);
}

TEST_F(ScriptContextTest, CallMethodWithATextReachesAHookOnTheObject)
{
    Krv::IScriptBinding& binding = *owner;
    eval("var heard = []; plugin.whenNamed = function (s) { heard.push(s + ':' + (this === plugin)); };");
    EXPECT_TRUE(binding.callMethod(owner.get(), "whenNamed", "p1"));
    EXPECT_EQ(eval("heard.join()"), "p1:true");

    EXPECT_FALSE(binding.callMethod(owner.get(), "noSuchHook", "p1"));
    const std::uint64_t droppedBefore = ScriptBinding::droppedErrorCount();
    // An address that was never pushed, so there is no script object to look the hook up on.
    // Unlike whenBroken below, this is not counted as a dropped error.
    int unregistered = 0;
    EXPECT_FALSE(binding.callMethod(&unregistered, "whenNamed", "p1")) << "no script object, no call";
    EXPECT_EQ(ScriptBinding::droppedErrorCount(), droppedBefore) << "and no error either";
    eval("plugin.whenBroken = function () { throw new Error('broken'); };");
    EXPECT_FALSE(binding.callMethod(owner.get(), "whenBroken", "p1"));
    EXPECT_EQ(boxes(), 0u) << "hooks show nothing";
}

TEST_F(ScriptContextTest, HookCallsPassEveryArgumentShape)
{
    Krv::IScriptBinding& binding = *owner;
    int other = 0;
    // Pushed only for its identity: the hook compares what it receives with otherItem, so the
    // class needs no bound methods.
    ScriptBinding::pushObject<int>(ctx(), &other);
    duk_put_global_string(ctx(), "otherItem");
    // Records the argument count, the values and whether this is the plugin. A point of 1.5 and
    // -2.25 arrives as two arguments and is noted as 2:1.5/-2.25:true, while no argument at all
    // leaves the middle empty.
    eval("var heard = []; plugin.whenHeard = function () {"
         "  var a = Array.prototype.slice.call(arguments);"
         "  heard.push(a.length + ':' + a.map(function (v) { return v === otherItem ? 'other' : String(v); }).join('/')"
         "            + ':' + (this === plugin)); };");
    // Has no script object, so it should arrive as null when passed as an argument, and as the
    // target it should stop the call altogether.
    int unmapped = 0;
    const struct {
        Krv::ScriptArgument argument;
        const char* heard;
    } cases[] = {
        {std::monostate{}, "0::true"},
        {Krv::ScriptPoint{1.5, -2.25}, "2:1.5/-2.25:true"},
        {0.5f, "1:0.5:true"},
        {std::int32_t{-7}, "1:-7:true"},
        {std::uint32_t{4000000000u}, "1:4000000000:true"},
        {Krv::ScriptFloatPair{0.25f, 0.75f}, "2:0.25/0.75:true"},
        {static_cast<const char*>("/tmp/a.wav"), "1:/tmp/a.wav:true"},
        {Krv::ScriptObjectArgument{&other}, "1:other:true"},
        {Krv::ScriptObjectArgument{&unmapped}, "1:null:true"},
    };
    for (const auto& c : cases) {
        // Emptied for every case, so the joined text holds the record of one call only.
        eval("heard = [];");
        // The unsigned case uses 4000000000, which is above the int32_t limit of 2147483647 and
        // would come out negative if it were passed as a signed value.
        EXPECT_TRUE(binding.callHook(owner.get(), "whenHeard", c.argument)) << c.heard;
        EXPECT_EQ(eval("heard.join()"), c.heard);
    }

    // Missing, uncallable and throwing hooks are dropped without a box.
    eval("plugin.notAFunction = 3; plugin.whenBroken = function () { throw new Error('broken'); };");
    EXPECT_FALSE(binding.callHook(owner.get(), "noSuchHook", Krv::ScriptPoint{1, 2}));
    EXPECT_FALSE(binding.callHook(owner.get(), "notAFunction", std::monostate{}));
    EXPECT_FALSE(binding.callHook(owner.get(), "whenBroken", 1.0f));
    EXPECT_FALSE(binding.callHook(&unmapped, "whenHeard", std::monostate{})) << "no script object, no call";
    EXPECT_EQ(boxes(), 0u);
}

} // namespace
} // namespace KrvTest
