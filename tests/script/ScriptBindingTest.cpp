/*
 * Exercises the script binding in both directions. From script to native, a fixture registers the
 * methods and properties of a Probe, publishes one instance as the global probe, and lets
 * evaluated script text write to it and read it back through properties or from C++. From native
 * to script, tests put functions on the global plugin and call them by name from C++. A script
 * that catches its own error answers the message as its completion value, while an uncaught one
 * answers empty text and shows a box, so the two outcomes are told apart by eval's text and
 * boxes(). Objects made by scripts stay in a shared list until TearDown invalidates and deletes
 * them.
 */
#include "ScriptFixture.h"

#include "script/detail_constructor.h"
#include "script/detail_function.h"
#include "script/detail_method.h"
#include "script/detail_types.h"
#include "script/public_util.h"
#include "script/register_property.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>

namespace KrvTest {
namespace {

// ---- Bound test classes ----

struct Base {
    // The virtual destructor makes Base polymorphic, so typeid on an object reached through a
    // Base* names its dynamic class. The tests that push a Derived through its base pointer depend
    // on this.
    virtual ~Base() = default;
    std::int32_t getId() const { return id; }
    std::int32_t id = 0;
};
// Adds no state of its own, so the tests can tell it from Base and Other by type alone.
struct Derived : Base {};
struct Other : Base {};
// Polymorphic like Base but not derived from it, so takeBase has to refuse it for its type and not
// for lack of type information.
struct Unrelated {
    virtual ~Unrelated() = default;
};

struct Probe {
    // The starting values of the number fields differ from what the first table rows expect, so a
    // call that stores nothing cannot pass for a conversion to 0.
    std::int32_t lastInt = 12345;
    std::uint8_t lastU8 = 99;
    std::uint32_t lastU32 = 99;
    float lastFloat = 0.0f;
    std::vector<std::string> lastTexts;
    std::string text;
    // Points into this same object, so a copied Probe would still refer to the sentinel of its
    // source. The tests keep a single instance and hand it on by pointer.
    Base* lastBase = &sentinel;
    Base sentinel;

    void takeInt(std::int32_t v) { lastInt = v; }
    void takeU8(std::uint8_t v) { lastU8 = v; }
    void takeU32(std::uint32_t v) { lastU32 = v; }
    // Shares lastInt with takeInt, so scripts read the outcome through the int property: true
    // gives 1.
    void takeBool(bool v) { lastInt = v ? 1 : 0; }
    void takeFloat(float v) { lastFloat = v; }
    void takeTexts(std::vector<std::string> v) { lastTexts = std::move(v); }
    // The array is moved in first and the single text then goes in front of it, so takeTwo('a',
    // ['b']) reads back as a|b. Inserting first would lose that text to the assignment.
    void takeTwo(std::string first, std::vector<std::string> rest)
    {
        lastTexts = std::move(rest);
        lastTexts.insert(lastTexts.begin(), first);
    }
    // Keeps the raw pointer without owning it. What the tests pass are locals of the test body, so
    // baseId must be read before they go out of scope.
    void takeBase(Base* b) { lastBase = b; }
    std::int32_t twice(std::int32_t v) const { return 2 * v; }
    std::string greet(const char* name, const std::string& suffix) { return std::string("hi ") + name + suffix; }
    void fail(std::string why) { throw std::runtime_error(why); }
    // An int is not a std::exception and carries no text, which sends it down another path than
    // the runtime_error thrown by fail.
    void failOther() { throw 7; }

    std::int32_t getInt() const { return lastInt; }
    std::uint32_t getU8() const { return lastU8; }
    std::uint32_t getU32() const { return lastU32; }
    float getFloat() const { return lastFloat; }
    std::vector<std::string> getTexts() const { return lastTexts; }
    // Returns a reference where getTexts returns a copy, so the property bindings meet both kinds
    // of result.
    const std::string& getText() const { return text; }
    void setText(std::string t) { text = std::move(t); }
    // Answers -1 for a null pointer, which differs from the id of 0 that the sentinel has.
    std::int32_t baseId() const { return lastBase ? lastBase->id : -1; }
};

// Made by scripts with `new Made(name, count)`; the native side owns them.
struct Made {
    // Listing happens in the constructor body, so all() shows exactly which script calls got as
    // far as building an object.
    Made(std::string n, std::int32_t c) : name(std::move(n)), count(c) { all().push_back(this); }
    // Relies on this being in the list, because erasing end() is undefined. An implicit copy would
    // never have been listed, so Made objects have to be handled by pointer.
    ~Made() { all().erase(std::find(all().begin(), all().end(), this)); }
    std::string name;
    std::int32_t count;
    std::string describe() const { return name + "*" + std::to_string(count); }
    // The function-local static is built on first use, so the list exists before the first Made is
    // added.
    static std::vector<Made*>& all()
    {
        static std::vector<Made*> made;
        return made;
    }
};

// Gives Probe, Base and Made methods of their own but registers nothing for Derived, Other or
// Unrelated. The base link test starts from that state, so a registration added here for Derived
// would change what it checks.
void bindProbe(duk_context* ctx)
{
    using namespace ScriptBinding;
    registerMethod<Probe>(ctx, "takeInt", &Probe::takeInt);
    registerMethod<Probe>(ctx, "takeU8", &Probe::takeU8);
    registerMethod<Probe>(ctx, "takeU32", &Probe::takeU32);
    registerMethod<Probe>(ctx, "takeBool", &Probe::takeBool);
    registerMethod<Probe>(ctx, "takeFloat", &Probe::takeFloat);
    registerMethod<Probe>(ctx, "takeTexts", &Probe::takeTexts);
    registerMethod<Probe>(ctx, "takeTwo", &Probe::takeTwo);
    registerMethod<Probe>(ctx, "takeBase", &Probe::takeBase);
    registerMethod<Probe>(ctx, "twice", &Probe::twice);
    registerMethod<Probe>(ctx, "greet", &Probe::greet);
    registerMethod<Probe>(ctx, "fail", &Probe::fail);
    registerMethod<Probe>(ctx, "failOther", &Probe::failOther);
    // A null setter makes the property read-only: the table expects a TypeError when a script
    // assigns to it. The null getter of writeOnly gives the same error on reading.
    registerProperty<Probe>(ctx, "int", &Probe::getInt, nullptr);
    registerProperty<Probe>(ctx, "u8", &Probe::getU8, nullptr);
    registerProperty<Probe>(ctx, "u32", &Probe::getU32, nullptr);
    registerProperty<Probe>(ctx, "float", &Probe::getFloat, nullptr);
    registerProperty<Probe>(ctx, "texts", &Probe::getTexts, nullptr);
    registerProperty<Probe>(ctx, "text", &Probe::getText, &Probe::setText);
    registerProperty<Probe>(ctx, "writeOnly", nullptr, &Probe::setText);
    registerMethod<Base>(ctx, "id", &Base::getId);
    // The parameter types are spelled out because C++ has no pointer to a constructor from which
    // they could be deduced.
    registerConstructor<Made, std::string, std::int32_t>(ctx, "Made");
    registerMethod<Made>(ctx, "describe", &Made::describe);
}

class ScriptBindingTest : public ScriptFixture {
protected:
    // The base SetUp goes first because bindProbe and publish both work on ctx().
    void SetUp() override
    {
        ScriptFixture::SetUp();
        bindProbe(ctx());
        publish("probe", &probe);
    }
    void TearDown() override
    {
        // Walks a copy of the list, since each delete erases its entry from the original and would
        // invalidate the iterators of a loop over it.
        for (Made* made : std::vector<Made*>(Made::all())) {
            // Invalidation comes before the delete, so the script object does not keep a pointer
            // to freed memory. It needs the context, which is why the base TearDown is called
            // last.
            ScriptBinding::invalidateObject(ctx(), made);
            delete made;
        }
        ScriptFixture::TearDown();
    }

    // T is the static type of the pointer and so the class the object is pushed as: passing
    // static_cast<Base*>(&derived) pushes a Derived as a Base. The put call pops the pushed value,
    // leaving the value stack balanced.
    template <class T>
    void publish(const char* name, T* object)
    {
        ScriptBinding::pushObject(ctx(), object);
        duk_put_global_string(ctx(), name);
    }

    // GoogleTest builds a new fixture for each test, so every test starts with the initial field
    // values.
    Probe probe;
};

struct BindingCase {
    const char* script;
    const char* answer;
};

// The rows run in order on one context and one probe, so they are not independent. One deletes the
// int property and expects it to survive, and another leaves the global m behind for the checks
// after the loop.
TEST_F(ScriptBindingTest, ArgumentsConvertOrRaiseAsTheTableSays)
{
    // Each answer is the value of the last statement run; for a try statement that failed, this is
    // the last value in the catch block. For example, takeU8(300) keeps 300 - 256 = 44. In
    // takeTwo('a', ['x', 3]) the arguments hold positions 0 and 1, so the bad element is reported
    // as argument 2.
    const BindingCase cases[] = {
        // int32_t: cut toward zero, clamped, NaN is 0; a missing argument is an error.
        {"probe.takeInt(2.9); probe.int", "2"},
        {"probe.takeInt(-2.9); probe.int", "-2"},
        {"probe.takeInt(NaN); probe.int", "0"},
        {"probe.takeInt(1e12); probe.int", "2147483647"},
        {"probe.takeInt(-1e12); probe.int", "-2147483648"},
        {"try { probe.takeInt(); } catch (e) { e.name + ': ' + e.message }",
         "Error: Argument 0: expected int32_t, got undefined"},
        {"try { probe.takeInt('3'); } catch (e) { e.message }", "Argument 0: expected int32_t, got string"},
        // uint8_t keeps the low 8 bits of the unsigned value; uint32_t clamps.
        {"probe.takeU8(256); probe.u8", "0"},
        {"probe.takeU8(300); probe.u8", "44"},
        {"probe.takeU32(-5); probe.u32", "0"},
        {"probe.takeU32(1e12); probe.u32", "4294967295"},
        {"probe.takeFloat(0.5); probe.float", "0.5"},
        {"try { probe.takeFloat(true); } catch (e) { e.message }", "Argument 0: expected float, got boolean"},
        // bool only from a boolean.
        {"try { probe.takeBool(1); } catch (e) { e.name + ': ' + e.message }",
         "Error: Argument 0: expected bool, got number"},
        {"probe.takeBool(true); probe.int", "1"},
        // Arrays of texts; a bad element is named by its stack position, the argument count.
        {"probe.takeTexts(['x', 'y']); probe.texts.join('|')", "x|y"},
        {"probe.takeTexts([]); probe.texts.length", "0"},
        {"try { probe.takeTexts([1, 2]); } catch (e) { e.name + ': ' + e.message }",
         "Error: Argument 1: expected std::string, got number"},
        {"try { probe.takeTwo('a', ['x', 3]); } catch (e) { e.message }",
         "Argument 2: expected std::string, got number"},
        {"try { probe.takeTexts('x'); } catch (e) { e.name + ': ' + e.message }",
         "TypeError: Argument 0: expected array, got string"},
        {"probe.takeTwo('a', ['b']); probe.texts.join('|')", "a|b"},
        // Texts, results, extra arguments.
        {"probe.greet('bob', '!')", "hi bob!"},
        {"try { probe.greet(1, '!'); } catch (e) { e.message }", "Argument 0: expected string, got number"},
        {"try { probe.greet('bob', null); } catch (e) { e.message }", "Argument 1: expected std::string, got null"},
        {"probe.twice(21)", "42"},
        {"probe.takeInt(4, 'extra', {}); probe.int", "4"},
        // `this` must be a live native object.
        {"try { probe.takeInt.call({}, 1); } catch (e) { e.name + ': ' + e.message }",
         "Error: Invalid native object for 'this'"},
        {"try { var f = probe.twice; f(1); } catch (e) { e.message }", "Invalid native object for 'this'"},
        // Accessors.
        {"probe.text = 'abc'; probe.text", "abc"},
        {"try { probe.text = 5; } catch (e) { e.message }", "Argument 0: expected std::string, got number"},
        {"try { probe.int = 5; } catch (e) { e.name + ': ' + e.message }",
         "TypeError: Property does not have getter or setter."},
        {"try { probe.writeOnly; } catch (e) { e.name + ': ' + e.message }",
         "TypeError: Property does not have getter or setter."},
        {"delete Object.getPrototypeOf(probe).int; probe.takeInt(8); probe.int", "8"},
        {"try { Object.defineProperty(Object.getPrototypeOf(probe), 'int', {value: 1}); 'redefined' } "
         "catch (e) { e.name }",
         "TypeError"},
        {"Object.keys(Object.getPrototypeOf(probe)).indexOf('int')", "-1"},
        // Native objects as arguments.
        {"probe.takeBase(null); probe.takeBase(undefined); 'ok'", "ok"},
        {"try { probe.takeBase(5); } catch (e) { e.message }", "Argument 0: expected native object, got number"},
        {"try { probe.takeBase({}); } catch (e) { e.message }", "Argument 0: expected native object (missing type_info)"},
        {"try { probe.takeBase(probe); } catch (e) { e.message }", "Argument 0: wrong type of native object"},
        // Constructors.
        {"try { Made('x', 1); } catch (e) { e.name + ': ' + e.message }",
         "Error: Constructor must be called with new T()."},
        {"var m = new Made('x', 3); (Object.getPrototypeOf(m) === Made.prototype) + ' ' + m.describe()", "true x*3"},
        {"try { new Made(1, 2); } catch (e) { e.message }", "Argument 0: expected std::string, got number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(c.script), c.answer) << c.script;
    // Every failing row catches its own error, so a box here means that an error escaped a script.
    EXPECT_EQ(boxes(), 0u);
    // Three rows use the constructor: one without new, one with a wrong first argument, and new
    // Made('x', 3). Only the last one reaches the C++ constructor.
    ASSERT_EQ(Made::all().size(), 1u) << "a constructor that fails its checks makes nothing";
    // A successful lookup leaves the registered script object on the value stack. The global m is
    // pushed on top of it, the two are compared, and both are popped together.
    ASSERT_TRUE(ScriptBinding::ObjectRegistry::findObject(ctx(), Made::all()[0]));
    duk_get_global_string(ctx(), "m");
    EXPECT_TRUE(duk_strict_equals(ctx(), -1, -2)) << "a constructed object is registered for its native object";
    duk_pop_2(ctx());
}

TEST_F(ScriptBindingTest, ANativeExceptionBecomesAScriptErrorTheScriptCanCatch)
{
    EXPECT_EQ(eval("try { probe.fail('disk full'); 'no' } catch (e) { (e instanceof Error) + ' ' + e.message }"),
              "true disk full");
    // Without a catch the evaluation answers empty text and the error goes to a box. The count of
    // one below also proves that the caught error above showed none.
    EXPECT_EQ(eval("probe.fail('uncaught')"), "");
    ASSERT_EQ(boxes(), 1u);
    EXPECT_EQ(messages.messages()[0].text, "Error: uncaught");
}

TEST_F(ScriptBindingTest, AnyOtherNativeExceptionIsLeftToTheEngine)
{
    // The binding passes it on; the engine stops it at the native call as a TypeError of its own.
    EXPECT_EQ(eval("try { probe.failOther(); 'no' } catch (e) { e.name }"), "TypeError");
    EXPECT_EQ(eval("probe.failOther()"), "");
    ASSERT_EQ(boxes(), 1u);
    // rfind with position 0 can only match at the start, so this is a prefix test. The wording
    // after the name belongs to the engine and is left open.
    EXPECT_EQ(messages.messages()[0].text.rfind("TypeError", 0), 0u) << messages.messages()[0].text;
    EXPECT_EQ(eval("1+1"), "2");
}

TEST_F(ScriptBindingTest, ErrorPathsWithTextsAndArraysKeepNothing)
{
    // Run under LeakSanitizer: the texts read before a failing argument are freed by the unwinding.
    for (int i = 0; i < 50; ++i) {
        // Both texts are already converted when the 7 is refused, so each holds heap memory at
        // that moment. A short text could sit inside the std::string object, and a skipped
        // destructor would then leak nothing to detect.
        eval("try { probe.takeTwo('a long enough text to live on the heap, not inline', "
             "['another long enough text to live on the heap', 7]); } catch (e) {}");
        // Covers the other path, where the conversion succeeds and the bound method itself throws
        // while its by-value parameter is alive.
        eval("try { probe.fail('a long enough text to live on the heap, not inline'); } catch (e) {}");
    }
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptBindingTest, NativeObjectArgumentsFollowBaseLinks)
{
    Derived derived;
    derived.id = 7;
    Other other;
    other.id = 8;
    Unrelated unrelated;
    // The casts matter: without them publish would deduce Other or Derived, and the objects would
    // not be pushed as Base.
    publish("other", static_cast<Base*>(&other));
    publish("unrelated", &unrelated);
    publish("derived", static_cast<Base*>(&derived));
    EXPECT_EQ(eval("Object.getPrototypeOf(derived) === Object.getPrototypeOf(other)"), "true")
        << "a class without a prototype of its own takes the prototype it was pushed as";
    // The second takeBase call overwrites the pointer stored by the first, so baseId answers 7
    // from derived and not 8 from other.
    EXPECT_EQ(eval("probe.takeBase(other); probe.takeBase(derived); derived.id()"), "7");
    EXPECT_EQ(probe.baseId(), 7);
    EXPECT_EQ(eval("try { probe.takeBase(unrelated); } catch (e) { e.message }"),
              "Argument 0: wrong type of native object");

    // Once Derived has a prototype, a Derived pushed through its base pointer gets it.
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx(), typeid(Derived));
    // Only the effect of asking for the prototype is wanted, so the pushed value is dropped at
    // once to keep the stack level.
    duk_pop(ctx());
    Derived second;
    second.id = 9;
    // The same call as for derived, yet the outcome differs because Derived now has a prototype.
    // The earlier object keeps the one it was given.
    publish("second", static_cast<Base*>(&second));
    EXPECT_EQ(eval("Object.getPrototypeOf(second) === Object.getPrototypeOf(derived)"), "false");
    EXPECT_EQ(eval("try { probe.takeBase(second); } catch (e) { e.message }"), "Argument 0: wrong type of native object")
        << "no base link yet";
    // The base comes first in the template arguments. The link also takes effect for second, which
    // was pushed before it was made: id() is now found and takeBase accepts it.
    ScriptBinding::setBaseClass<Base, Derived>(ctx());
    EXPECT_EQ(eval("probe.takeBase(second); second.id()"), "9") << "base methods found, derived accepted as base";
    EXPECT_EQ(probe.baseId(), 9);
}

TEST_F(ScriptBindingTest, AnInvalidatedObjectIsRefusedAsThisAndAsArgument)
{
    Base base;
    publish("base", &base);
    // The C++ object is still alive here, so the refusals below come from the mark on the script
    // side and not from the state of the memory.
    ScriptBinding::invalidateObject(ctx(), &base);
    EXPECT_EQ(eval("try { base.id(); } catch (e) { e.message }"), "Invalid native object for 'this'");
    EXPECT_EQ(eval("try { probe.takeBase(base); } catch (e) { e.message }"), "Argument 0: invalid native object.");
    EXPECT_EQ(eval("base.note = 'plain'; base.note"), "plain") << "plain properties still work";
    // Freezing makes the ordinary properties of an object read-only, so an invalidation that
    // relied on writing to one of them would have no effect.
    EXPECT_EQ(eval("Object.freeze(probe); Object.isFrozen(probe)"), "true");
    ScriptBinding::invalidateObject(ctx(), &probe);
    EXPECT_EQ(eval("try { probe.twice(1); } catch (e) { e.message }"), "Invalid native object for 'this'")
        << "a frozen object loses its native object all the same";
}

// A bound method's function frees its member pointer when it is collected. The collector also
// runs that for what only inherits from the function: an object made on it, or another native
// function given it as prototype. Such an object must free nothing, or the method would call
// through freed memory and the pointer be freed twice with the heap.
TEST_F(ScriptBindingTest, WhatInheritsFromAMethodFreesNothingOfIt)
{
    // Each script makes something inherit from a bound function and then drops the last reference
    // to it, which leaves the inheritor for the collector. The third uses debug, itself a native
    // function, and deletes the global that holds it.
    const char* inheritors[] = {
        "var o = Object.create(probe.twice); o = null;",
        "var getter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(probe), 'int').get;"
        "var o = {}; Object.setPrototypeOf(o, getter); o = getter = null;",
        "Object.setPrototypeOf(debug, probe.twice); delete this.debug;",
    };
    for (const char* inheritor : inheritors) {
        SCOPED_TRACE(inheritor);
        eval(inheritor);
        // Two passes are made because in Duktape an object with a finalizer may outlast the
        // collection that runs the finalizer.
        duk_gc(ctx(), 0);
        duk_gc(ctx(), 0);
        // Calls the method the inheritor was made from, and the next line reads through the int
        // getter, so a member pointer freed too early is used at once.
        EXPECT_EQ(eval("probe.twice(21)"), "42");
        EXPECT_EQ(eval("probe.int"), std::to_string(probe.lastInt));
    }
    EXPECT_EQ(boxes(), 0u);
    // The heap's teardown frees each member pointer once (the sanitizer build sees a second).
    owner->closeScript();
}

// ---- Calls from native code into scripts ----

class ScriptCallTest : public ScriptFixture {};

TEST_F(ScriptCallTest, AMissingHookDoesNothing)
{
    // The counter takes no context and may already hold errors from elsewhere, so only its growth
    // is compared.
    const std::uint64_t droppedBefore = ScriptBinding::droppedErrorCount();
    EXPECT_NO_THROW(owner->callScriptMethod("whenPresetChanged"));
    EXPECT_NO_THROW(owner->callScriptMethod("whenPadLearned", "C3"));
    EXPECT_EQ(boxes(), 0u);
    EXPECT_EQ(ScriptBinding::droppedErrorCount(), droppedBefore) << "an undefined hook is no error";
    // Now the hook exists and throws. callScriptMethod still lets nothing out, but the error is
    // counted, which separates a failing hook from a missing one.
    eval("plugin.whenPresetChanged = function () { throw new Error('hook failed'); };");
    EXPECT_NO_THROW(owner->callScriptMethod("whenPresetChanged"));
    EXPECT_EQ(ScriptBinding::droppedErrorCount() - droppedBefore, 1u);
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptCallTest, HookErrorsComeBackAsTheErrorsStack)
{
    eval("plugin.nothing = null; plugin.number = 5; plugin.thrower = function () { throw new Error('x'); };"
         "plugin.primitive = function () { throw 5; }; plugin.nullish = function () { throw null; };"
         "plugin.answer = function () { return 5; };");
    // Turns a failed call into the text of its exception so that it can be compared. A call that
    // succeeds gives a text that matches none of the expectations below.
    const auto failure = [&](auto call) -> std::string {
        try {
            call();
        } catch (const DukErrorException& e) {
            return e.what();
        }
        return "no exception";
    };
    Krv::DukglueContextOwner* self = owner.get();
    // Taken once before the failing calls, so a value left behind by any one of them shows in the
    // comparison at the end.
    const duk_idx_t depth = duk_get_top(ctx());
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod(ctx(), self, "missing"); }).rfind("ReferenceError: Method does not exist", 0), 0u);
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod(ctx(), self, "nothing"); }).rfind("TypeError: Property is not callable", 0), 0u);
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod(ctx(), self, "number"); }).rfind("TypeError: Property is not callable", 0), 0u);
    const std::string thrown = failure([&] { ScriptBinding::callMethod(ctx(), self, "thrower"); });
    EXPECT_EQ(thrown.rfind("Error: x", 0), 0u) << thrown;
    EXPECT_NE(thrown.find("\n    at "), std::string::npos) << "traceback lines follow: " << thrown;
    // A thrown 5 has no stack property, so the text is undefined. A thrown null gives the same
    // text and must not cause a second error.
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod(ctx(), self, "primitive"); }), "undefined");
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod(ctx(), self, "nullish"); }), "undefined");
    // Here the hook succeeds but its result is a number where a text was asked for. The result
    // lies on top of the value stack, hence position -1 in the message.
    EXPECT_EQ(failure([&] { ScriptBinding::callMethod<std::string>(ctx(), self, "answer"); })
                  .rfind("Error: Argument -1: expected std::string, got number", 0),
              0u);
    EXPECT_EQ(duk_get_top(ctx()), depth) << "failed calls leave the value stack as it was";
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ScriptCallTest, AHookRunsWithItsObjectAsThisAndTypedArguments)
{
    // String() around the sum is needed because results are not converted: a plain number would be
    // refused as a std::string, as in the test above. With 2 and 0.5 the answer is 2.5.
    eval("plugin.sum = function (a, b, c, d) { this.seen = [this === plugin, a, b, c, d].join(); return String(a + b); };");
    Krv::DukglueContextOwner* self = owner.get();
    const duk_idx_t depth = duk_get_top(ctx());
    const std::string result =
        ScriptBinding::callMethod<std::string>(ctx(), self, "sum", std::int32_t(2), 0.5f, std::string("t"), "u");
    EXPECT_EQ(result, "2.5");
    EXPECT_EQ(eval("plugin.seen"), "true,2,0.5,t,u");
    EXPECT_EQ(duk_get_top(ctx()), depth);
    // Return code 0 is Duktape's success value, so there is no error to describe and the exception
    // must leave the stack untouched.
    DukErrorException none(ctx(), 0);
    EXPECT_STREQ(none.what(), "");
    EXPECT_EQ(duk_get_top(ctx()), depth);
}

TEST_F(ScriptCallTest, CallsOffTheMainThreadAreRefused)
{
    eval("var calls = 0; plugin.hook = function () { calls++; };");
    Krv::DukglueContextOwner* self = owner.get();
    const std::uint64_t refusedBefore = ScriptBinding::refusedEntryCount();
    // The test thread gives up the main lock while the other one runs. That thread never takes it,
    // so both calls are refused even though the lock is free.
    Sunfold::MainThread::unlock();
    std::thread other([&] {
        // The two entry points report a refusal differently: the free function throws, while the
        // owner's callMethod answers false. Each adds one to the refused count.
        EXPECT_THROW(ScriptBinding::callMethod(ctx(), self, "hook"), DukException);
        EXPECT_FALSE(owner->callMethod(self, "hook", "x"));
    });
    other.join();
    Sunfold::MainThread::lock();
    EXPECT_EQ(eval("calls"), "0");
    EXPECT_EQ(ScriptBinding::refusedEntryCount() - refusedBefore, 2u);
}

} // namespace
} // namespace KrvTest
