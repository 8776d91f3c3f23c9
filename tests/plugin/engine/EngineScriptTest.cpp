// The engine plug-in's script side, opened through its C interface on fixture product archives:
// the set-up (parameter globals, the content scripts), the "plugin" object's members, the hooks
// the engine calls, and the confinement of the file, network and cross-instance powers.
#include "plugin/engine/EngineVst.h"

#include "engine/effect/KrvEffect.h"
#include "engine/instrument/KrvInstrument.h"
#include "engine/layer/KrvLayer.h"
#include "engine/project/KrvProject.h"
#include "framework/thread/MainThread.h"
#include "plugin/product/Plinkette.h"
#include "plugin/product/PlinkettePanel.h"
#include "sampler/content/KrvExpansion.h"
#include "sampler/engine/SamplerVoicePool.h"
#include "sampler/fs/UserHandedPaths.h"
#include "script/public_util.h"
#include "support/CallTime.h"
#include "support/TempDir.h"
#include "tests/plugin/shell/ShellTestSupport.h"

#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

using namespace ShellTest;
using Krv::EngineVst;

// Fixture for the script tests: it prepares a product folder under the temporary data root, opens
// real plug-in instances on it, and checks them mostly by evaluating script text and comparing the
// completion value as a string. What a test puts into the folder has to be there before
// openEngine(), since the archive and its scripts are read while the engine opens.
class EngineScriptTest : public ShellFixture {
protected:
    // The base set-up goes first because productFolder(), used by the steps after it, reads
    // dataRoot_, a member inherited from the base fixture.
    void SetUp() override
    {
        ShellFixture::SetUp();
        // The process's players (256 rings, their heads touched) come with its first sampler: a
        // script call adding one would pay for them, which a sanitizer build on a busy machine
        // can stretch past the call's deadline.
        Krv::SamplerVoicePool::instance();
        // The handed paths are static, shared by the whole process. They are cleared here and
        // again in TearDown(), so a path one test hands over cannot widen what the scripts of
        // another test may open.
        Krv::UserHandedPaths::clear();
        std::filesystem::create_directories(productFolder());
        // The unnamed stream creates an empty settings file and closes it at the end of the
        // statement.
        std::ofstream(productFolder() + "config.properties");
        installArchive(SCRIPT_FIXTURE_ARCHIVE);
    }
    // Clears the handed paths before the base fixture ends, the reverse of the order in SetUp().
    void TearDown() override
    {
        Krv::UserHandedPaths::clear();
        ShellFixture::TearDown();
    }

    std::string productFolder() const { return dataRoot_->path() + "/Wrenfield/Plinkette 2/"; }
    // Puts the archive under the one name the product is opened by. SetUp() has already installed
    // the script fixture there, so a test wanting another archive calls this again before
    // openEngine(); without overwrite_existing the second copy would throw.
    void installArchive(const char* archive)
    {
        std::filesystem::copy_file(archive, productFolder() + "Plinkette 2.krvz",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // An opened product plug-in with its initial preset loaded.
    EngineVst* openEngine()
    {
        EngineVst* engine = nullptr;
        {
            // The lock covers just the construction. Its scope ends before start(), which is
            // called without it.
            Sunfold::MainThread::Lock lock;
            engine = new Krv::Plinkette(&testHost);
        }
        open_.push_back(engine->getAeffect());
        start(engine->getAeffect());
        return engine;
    }

    // The completion value of the code as text, on the main thread.
    static std::string eval(EngineVst* engine, const std::string& code)
    {
        // The lock is taken here for the one call, so the tests close their own lock scopes before
        // they use eval().
        Sunfold::MainThread::Lock lock;
        return engine->evaluate(code);
    }

    // The script errors shown so far, each distinct text once with its count (for failure output).
    std::string scriptErrorTexts() const
    {
        // Keyed by text, so repeats fold into a count and the output comes sorted: the same error
        // shown twice gives one line, "2 x " and the text.
        std::map<std::string, int> seen;
        for (const auto& m : messages_->messages())
            if (m.caption == "Script Error")
                ++seen[m.text];
        std::string texts;
        for (const auto& [text, count] : seen)
            texts += "\n  " + std::to_string(count) + " x " + text;
        return texts;
    }

    // Counts every message captioned "Script Error", repeats included. Nothing resets the count,
    // so an expected 0 at the end of a test also covers the opening of the engine.
    std::size_t scriptErrors() const
    {
        std::size_t n = 0;
        for (const auto& m : messages_->messages())
            n += m.caption == "Script Error" ? 1 : 0;
        return n;
    }

    // Moves the injected clock forward and then pumps, so that timers falling due in the span can
    // run without any real waiting.
    static void advance(int ms)
    {
        Sunfold::MainThread::advanceManualTime(std::chrono::milliseconds(ms));
        pump();
    }

    // Dereferences the instrument and its registry unchecked, so the engine must already have an
    // instrument, as one from openEngine() does.
    static Sunfold::InternalPluginRegistry& registry(EngineVst* engine)
    {
        return *engine->getInstrument()->getPluginsRegistry();
    }
};

// ---- Set-up ----

TEST_F(EngineScriptTest, EveryHostParameterIdNamesAGlobalHoldingItsIndex)
{
    EngineVst* engine = openEngine();
    EXPECT_EQ(eval(engine, "[lvl, sw, fixed].join()"), "0,1,2");
    // The && yields the typeof text just when window is null; any other value of window would make
    // the result "false". An undeclared window would raise instead, so this also shows that the
    // global exists.
    EXPECT_EQ(eval(engine, "window === null && typeof plugin"), "object");
    EXPECT_EQ(eval(engine, "plugin.wantParametersNotifications"), "false");
    EXPECT_EQ(eval(engine, "plugin.getVersion() + ' ' + plugin.isTrellisor"), "1.0.0.6380 false");
    EXPECT_EQ(scriptErrors(), 0u);
}

// The editor classes have to be usable by content scripts that run with no window open, so this
// test never opens an editor and builds the views straight from script.
TEST_F(EngineScriptTest, TheEditorsClassesAreThereBeforeAnyEditorOpens)
{
    EngineVst* engine = openEngine();
    EXPECT_EQ(eval(engine, "[Knob, Fader, Button, KickButton, TextBox, DropDown, ParameterDisplayer, ScrollingPanel, Panel,"
                           " TabbedPanel, Waveform].map(function (c) { return typeof c; }).join()"),
              "function,function,function,function,function,function,function,function,function,function,function");
    // Made and never added: listed by the engine, freed when the host closes the plug-in.
    EXPECT_EQ(eval(engine, "var lone = new Knob('lone', 1); var box = new Panel('box'); box.addView(new Fader('f', 2));"
                           "lone.vstParameter + ',' + lone.vstParameterOffset"),
              "-1,2");
    // Three objects were made: the knob, the panel and the fader. The fader counts although it was
    // added to the panel, so adding a view to a parent does not take it off the engine's list.
    EXPECT_EQ(engine->madeObjectCount(), 3u);
    {
        Sunfold::MainThread::Lock lock;
        // Closing the script has to release the listed objects, including the fader that sits
        // inside the panel: a double release or a leftover would show here or in the count below.
        engine->closeScript();
    }
    EXPECT_EQ(engine->madeObjectCount(), 0u);
    EXPECT_EQ(scriptErrors(), 0u);
}

TEST_F(EngineScriptTest, AContentWithItsOwnParamsScriptGetsNoParameterGlobals)
{
    // Replaces the archive from SetUp() before the engine opens; after the opening it would be too
    // late, as the globals are set up then.
    installArchive(SCRIPT_PARAMS_FIXTURE_ARCHIVE);
    EngineVst* engine = openEngine();
    // typeof gives "undefined" for a name that was not declared, where reading lvl directly would
    // raise an error.
    EXPECT_EQ(eval(engine, "typeof lvl + ' ' + typeof fixed"), "undefined undefined");
    EXPECT_EQ(eval(engine, "paramsScriptRan"), "true") << "the content's scripts still run";
}

TEST_F(EngineScriptTest, ContentScriptsRunAtOpenAndOnlyTheirJsFiles)
{
    EngineVst* engine = openEngine();
    EXPECT_EQ(eval(engine, "typeof beginEdit + ' ' + typeof endEdit"), "function function");
    // The fixture's scripts log into the global array calls. The text file would add this entry if
    // it were run, so -1 means it was not.
    EXPECT_EQ(eval(engine, "calls.indexOf('a text file must not run')"), "-1");
}

// The script's edit calls run on the main thread only: from another thread the script hears
// nothing, and the host still gets its begin and end of the edit.
TEST_F(EngineScriptTest, EditsFromAnotherThreadReachOnlyTheHost)
{
    EngineVst* engine = openEngine();
    // Drops the host calls recorded while the engine opened, so the counts below start from zero.
    resetHost();
    // Joined at once: both edits are finished before the checks read the recorded calls, and the
    // thread cannot outlive the engine pointer it captured.
    std::thread([engine] {
        EXPECT_TRUE(engine->beginEdit(2));
        EXPECT_TRUE(engine->endEdit(2));
    }).join();
    // Counts any entry starting with "begin" or "end", whatever its index, so an edit reported
    // under a wrong parameter would be noticed too.
    EXPECT_EQ(eval(engine, "calls.filter(function (c) { return c.indexOf('begin') == 0 || c.indexOf('end') == 0; }).length"),
              "0");
    ASSERT_EQ(hostCalls(audioMasterBeginEdit).size(), 1u);
    EXPECT_EQ(hostCalls(audioMasterBeginEdit)[0].index, 2);
    ASSERT_EQ(hostCalls(audioMasterEndEdit).size(), 1u);
    EXPECT_EQ(hostCalls(audioMasterEndEdit)[0].index, 2);

    // On the main thread the script hears both, and the host too.
    {
        Sunfold::MainThread::Lock lock;
        EXPECT_TRUE(engine->beginEdit(2));
        EXPECT_TRUE(engine->endEdit(2));
    }
    EXPECT_EQ(eval(engine, "calls.filter(function (c) { return c == 'begin:2' || c == 'end:2'; }).join()"),
              "begin:2,end:2");
    // The host's record was not reset in between, so 2 is one call from the other thread plus one
    // from the main thread.
    EXPECT_EQ(hostCalls(audioMasterBeginEdit).size(), 2u);
    EXPECT_EQ(hostCalls(audioMasterEndEdit).size(), 2u);
}

// A script's automation tells the host what the plug-in took: a value held to 0..1, a NaN nothing
// (the host would record a value it can never send back).
TEST_F(EngineScriptTest, AScriptsAutomationTellsTheHostTheValueThePluginTook)
{
    EngineVst* engine = openEngine();
    resetHost();
    // Four calls lead to three host notifications: 2 is held to 1, NaN is dropped, -0.5 is held to
    // 0, and 0.25 passes unchanged. The closing '' merely gives the script text a plain completion
    // value.
    eval(engine,
         "plugin.setParameterAutomated(1, 2); plugin.setParameterAutomated(1, NaN);"
         "plugin.setParameterAutomated(1, -0.5); plugin.setParameterAutomated(1, 0.25); ''");
    const std::vector<HostCall> automated = hostCalls(audioMasterAutomate);
    // Asserted rather than expected, because the lines below index the first three entries.
    ASSERT_EQ(automated.size(), 3u);
    EXPECT_EQ(automated[0].opt, 1.0f);
    EXPECT_EQ(automated[1].opt, 0.0f);
    EXPECT_EQ(automated[2].opt, 0.25f);
    // The last accepted value stays in the plug-in, equal to what the host was told last.
    EXPECT_EQ(engine->getParameter(1), 0.25f);
}

TEST_F(EngineScriptTest, TheProductContentDefinesTheEditGlobalsSoHostEditsRaiseNoError)
{
    // The real product archive, with its own scripts, and its module, as the library's entry
    // registers it.
    installArchive(PRODUCT_ARCHIVE);
    {
        Sunfold::MainThread::Lock lock;
        // The class has to be registered before the engine opens the archive, so that the
        // product's module can be made when its preset loads.
        Krv::PlinkettePanel::registerClass();
    }
    EngineVst* engine = openEngine();
    {
        Sunfold::MainThread::Lock lock;
        EXPECT_TRUE(engine->beginEdit(1));
    }
    // isEditing is a global of the product's own scripts. It turning true and then false shows
    // that the host's begin and end of the edit reached those scripts, beyond merely raising no
    // error.
    EXPECT_EQ(eval(engine, "isEditing(1)"), "true");
    {
        Sunfold::MainThread::Lock lock;
        EXPECT_TRUE(engine->endEdit(1));
    }
    EXPECT_EQ(eval(engine, "isEditing(1)"), "false");
    // The product's module answers as an effect module.
    EXPECT_EQ(eval(engine, "var clav = plugin.getEffect('clav'); clav !== null && clav.uid"), "clav");
    EXPECT_EQ(eval(engine, "clav.bypassed = true; clav.bypassed"), "true");
    {
        Sunfold::MainThread::Lock lock;
        // The script context is used directly here, so the main-thread lock is held for the whole
        // block.
        duk_context* ctx = engine->getContext();
        // On success the prototype is left on top of the script stack: requireRecord() reads it at
        // index -1 and the pop restores the balance. The record is still read after the pop, so it
        // must not depend on the stack value.
        ASSERT_TRUE(ScriptBinding::PrototypeRegistry::findPrototype(ctx, typeid(Krv::PlinkettePanel)));
        const ScriptBinding::TypeRecord* record = ScriptBinding::PrototypeRegistry::requireRecord(ctx, -1);
        duk_pop(ctx);
        EXPECT_TRUE(record->canReadAs(typeid(Krv::KrvEffect))) << "the module's class links to the effect class";
        EXPECT_TRUE(record->canReadAs(typeid(Krv::KrvPlugin)));
    }
    EXPECT_EQ(scriptErrors(), 0u);
}

// ---- Modules and layers ----

TEST_F(EngineScriptTest, FindModulesMatchesASuffixWithSomethingBeforeItOrOneWholeName)
{
    EngineVst* engine = openEngine();
    // The expected answer for "*" is built from the registry itself, so the test holds whatever
    // modules the fixture preset has, and it checks the order as well as the names.
    std::vector<std::string> every;
    registry(engine).forEach([&](const std::string& name, Sunfold::InternalPlugin*) { every.push_back(name); });
    std::string everyText;
    // Joined with commas and no trailing one, the same text that join() gives on the script side.
    for (const std::string& name : every)
        everyText += (everyText.empty() ? "" : ",") + name;

    // The fixture holds both "abc" and "xabc". The star needs at least one character in front of
    // the suffix, so "*abc" finds "xabc" alone, while "abc" without a star finds the exact name
    // alone.
    const std::pair<const char*, std::string> cases[] = {
        {"*abc", "xabc"},   // "abc" itself is shorter than the pattern
        {"abc", "abc"},     // exact
        {"xab", ""},        // no prefix match without the star
        {"*", everyText},   // every non-empty name, in registry order
        {"", ""},           // an empty pattern finds nothing
        {"*zzz", ""},
    };
    for (const auto& [pattern, expected] : cases)
        EXPECT_EQ(eval(engine, std::string("plugin.findModules('") + pattern + "').join()"), expected) << pattern;
}

TEST_F(EngineScriptTest, TypedLookupsAnswerNullForAModuleOfAnotherKind)
{
    EngineVst* engine = openEngine();
    // In the fixture "xabc" is an oscillator, "abc" a modulator, "gain1" an effect and "L1" a
    // layer. A lookup of the wrong kind answers null just as an unknown name does. The === row
    // shows that the typed and the untyped lookup hand out the same script object.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.getEffect('xabc')", "null"},
        {"plugin.getOscillator('xabc') !== null", "true"},
        {"plugin.getModule('xabc') === plugin.getOscillator('xabc')", "true"},
        {"plugin.getEffect('gain1') !== null", "true"},
        {"plugin.getModulator('abc') !== null", "true"},
        {"plugin.getModulator('gain1')", "null"},
        {"plugin.getLayer('L1') !== null", "true"},
        {"plugin.getLayer('xabc')", "null"},
        {"plugin.getMidiPlayer('L1')", "null"},
        {"plugin.getModule('nothing')", "null"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
}

TEST_F(EngineScriptTest, AddOscillatorOnAnUnknownLayerCreatesNothing)
{
    EngineVst* engine = openEngine();
    // The size is taken first so that the refused call can be checked for leftovers: an oscillator
    // made and registered before the layer was looked up would raise it by one.
    const std::size_t before = registry(engine).size();
    EXPECT_EQ(eval(engine, "plugin.addOscillator('@SCycle', 'o2', 'noLayer')"), "null");
    EXPECT_EQ(registry(engine).size(), before);
    EXPECT_EQ(eval(engine, "plugin.addOscillator('@SCycle', 'o2', 'L1') === plugin.getOscillator('o2')"), "true");
    auto* layer = dynamic_cast<Krv::KrvLayer*>(registry(engine).find("L1"));
    ASSERT_NE(layer, nullptr);
    EXPECT_NE(layer->getOscillators().findByUid("o2"), nullptr);
    // "gain1" is an effect, yet its name blocks an oscillator: names are unique across the kinds
    // of module, not just within one.
    EXPECT_EQ(eval(engine, "plugin.addOscillator('@SCycle', 'gain1', 'L1')"), "null") << "a name in use";
}

TEST_F(EngineScriptTest, AddEffectWithANameRegistersItUnderThatName)
{
    EngineVst* engine = openEngine();
    // An empty layer name puts the effect into the instrument's own effect list, where the next
    // lines look for it. Naming a layer, as with 'g2' further down, puts it into that layer's list
    // instead.
    EXPECT_EQ(eval(engine, "var g = plugin.addEffect('@Gain', 'myGain', ''); g === plugin.getEffect('myGain')"), "true");
    Krv::KrvEffect* effect = engine->getInstrument()->getEffects().findByUid("myGain");
    ASSERT_NE(effect, nullptr) << "the uid follows the name";
    EXPECT_EQ(effect->getInstanceName(), "myGain");
    EXPECT_EQ(eval(engine, "plugin.findModules('myGain').length"), "1");

    EXPECT_EQ(eval(engine, "plugin.addEffect('@Gain', 'g2', 'L1') === plugin.getEffect('g2')"), "true");
    auto* layer = dynamic_cast<Krv::KrvLayer*>(registry(engine).find("L1"));
    ASSERT_NE(layer, nullptr);
    Krv::KrvEffect* inLayer = layer->getEffects().findByUid("g2");
    ASSERT_NE(inLayer, nullptr);
    // The effect also points back to its layer, so the link has to be right in both directions.
    EXPECT_EQ(inLayer->getLayer(), layer);
    // An unknown type and an unknown layer both answer null without a script error, so scripts
    // have to test the result before using it.
    EXPECT_EQ(eval(engine, "plugin.addEffect('@NoSuchType', 'x', '')"), "null");
    EXPECT_EQ(eval(engine, "plugin.addEffect('@Gain', 'x', 'noLayer')"), "null");
}

// The layer is made empty by script, so the first modulator added to it takes the place of its
// envelope. In the fixture's own layer "L1" that place is already held by "abc".
TEST_F(EngineScriptTest, AModulatorAddedToALayerWithoutEnvelopeBecomesItsMainEnvelope)
{
    EngineVst* engine = openEngine();
    eval(engine, "var l2 = plugin.addLayer(0, 'L2')");
    auto* layer = dynamic_cast<Krv::KrvLayer*>(registry(engine).find("L2"));
    ASSERT_NE(layer, nullptr);
    // The registry and the instrument's layer list must give the same object, not two layers of
    // one name.
    EXPECT_EQ(engine->getInstrument()->getLayers().findByUid("L2"), layer);
    EXPECT_NE(registry(engine).find(std::string("L2") + Krv::KrvLayer::LayerGlobalOscParameters::kUidSuffix), nullptr)
        << "the layer's oscillator parameters follow its new name";
    EXPECT_EQ(eval(engine, "plugin.addModulator('@ADSR', 'env2', 'L2') === plugin.getModulator('env2')"), "true");
    ASSERT_NE(layer->getMainEnvelope(), nullptr);
    EXPECT_EQ(layer->getMainEnvelope()->getUid(), "env2");
}

TEST_F(EngineScriptTest, RemoveModuleTakesItOutAndItsScriptObjectGoesInvalid)
{
    EngineVst* engine = openEngine();
    // g is taken before the removal and keeps its script object afterwards; reading it later tests
    // the cut between that object and the dead module.
    eval(engine, "var g = plugin.getEffect('gain1'); plugin.removeModule('gain1')");
    EXPECT_EQ(registry(engine).find("gain1"), nullptr);
    EXPECT_EQ(eval(engine, "plugin.getEffect('gain1')"), "null");
    // The completion value is the uid if the read works and the error text if it raises, so one
    // string comparison tells the two cases apart.
    EXPECT_EQ(eval(engine, "try { g.uid } catch (e) { e.message }"), "Invalid native object for 'this'");
    // A preset loaded in place (the instrument is silent) replaces every module: objects of the
    // old ones are cut off too.
    for (int i = 0; i < 4; ++i)
        process(engine->getAeffect(), 512);
    // The four blocks of 512 frames, 2048 in all, are processed first so that the instrument is
    // idle. The load below then replaces it in place and no tail instrument remains, which the 0
    // confirms.
    ASSERT_TRUE(engine->getInstrument()->isIdle());
    eval(engine, "var osc = plugin.getOscillator('xabc'); plugin.getExpansion(0).loadPreset(0)");
    EXPECT_EQ(engine->getNumTailInstruments(), 0);
    // The name exists again after the load, but it belongs to a new module with a new script
    // object. Scripts that keep modules across a preset load have to look them up again.
    EXPECT_EQ(eval(engine, "osc === plugin.getOscillator('xabc')"), "false");
    EXPECT_EQ(eval(engine, "try { osc.uid } catch (e) { e.message }"), "Invalid native object for 'this'");
    EXPECT_EQ(eval(engine, "plugin.getOscillator('xabc').uid"), "xabc");
}

// Every member of every script class, called with a `this` of an unrelated class: each raises the
// one error and reads nothing of the stranger (the members written by hand, "addLayer",
// "getUserInstrument" and "forget", once read any object as their own class).
TEST_F(EngineScriptTest, EveryMemberCalledOnAnObjectOfAnotherClassRaisesTheThisError)
{
    EngineVst* engine = openEngine();
    // membersOf walks the prototype chain up to, but not including, Object.prototype and gathers
    // methods, getters and setters. strangerCalls then calls each with a foreign this and turns
    // the outcome into "name: message" or "name: no error". The timer's period of 100000 ms keeps
    // it from firing in between, and sampler && avoids a raise in the set-up if the sampler could
    // not be made.
    eval(engine, "var timer = plugin.createTimer('', 100000);"
                 "var sampler = plugin.addOscillator('@Sampler', 'smp', 'L1');"
                 "var objects = {plugin: plugin, content: plugin.getExpansion(0), files: plugin.createFilesystem('.'),"
                 " osc: plugin.getOscillator('xabc'), effect: plugin.getEffect('gain1'), modulator: plugin.getModulator('abc'),"
                 " layer: plugin.getLayer('L1'), sampler: sampler, region: sampler && sampler.addRegion(),"
                 " knob: new Knob('k', 1), panel: new Panel('p'), waveform: new Waveform('w'), timer: timer};"
                 "function membersOf(o) {"
                 "  var found = [];"
                 "  for (var p = Object.getPrototypeOf(o); p && p !== Object.prototype; p = Object.getPrototypeOf(p))"
                 "    Object.getOwnPropertyNames(p).forEach(function (name) {"
                 "      var d = Object.getOwnPropertyDescriptor(p, name);"
                 "      if (name !== 'constructor' && typeof d.value === 'function') found.push([name, d.value]);"
                 "      if (d.get) found.push([name + ' (get)', d.get]);"
                 "      if (d.set) found.push([name + ' (set)', d.set]);"
                 "    });"
                 "  return found;"
                 "}"
                 "function strangerCalls(o, stranger) {"
                 "  return membersOf(o).map(function (m) {"
                 "    try { m[1].call(stranger, 0, 'x'); return m[0] + ': no error'; }"
                 "    catch (e) { return m[0] + ': ' + e.message; }"
                 "  });"
                 "}");
    // Each of the thirteen objects appears once as owner, paired with a stranger of an unrelated
    // class. A class that inherits from the owner's would be accepted rightly and would spoil the
    // check.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin", "content"}, {"content", "plugin"}, {"files", "plugin"},    {"osc", "plugin"},
        {"effect", "knob"},    {"modulator", "files"}, {"layer", "content"},  {"sampler", "timer"},
        {"region", "osc"},     {"knob", "layer"},      {"panel", "sampler"},  {"waveform", "plugin"},
        {"timer", "knob"},
    };
    for (const auto& [owner, stranger] : cases) {
        // Checked first because strangerCalls on null would fail in a way that says nothing about
        // the members.
        ASSERT_EQ(eval(engine, std::string("objects.") + owner + " !== null"), "true") << owner;
        // The filter removes the expected outcomes, leaving the names of members that misbehaved.
        // The second pattern lets setters of read-only properties through, since they raise an
        // error of their own about the absent setter. An empty string is therefore a pass, and a
        // failure lists the culprits.
        const std::string results = eval(engine, std::string("strangerCalls(objects.") + owner + ", objects." + stranger +
                                                     ").filter(function (r) { return !/: Invalid native object for"
                                                     " 'this'$/.test(r) && !/\\(set\\): Property does not have getter"
                                                     " or setter\\.$/.test(r); }).join('; ')");
        EXPECT_EQ(results, "") << owner << " members called on " << stranger;
    }
    // The loop above reports just bad outcomes, so a member that had vanished from its class would
    // go unnoticed there. Here the three are picked by name and must appear; sort() fixes their
    // order as addLayer, forget, getUserInstrument.
    const std::string handWritten = eval(engine, "strangerCalls(plugin, objects.content).concat(strangerCalls(objects.osc,"
                                                 " plugin)).filter(function (r) { return /^(addLayer|getUserInstrument|forget):/"
                                                 ".test(r); }).sort().join('|')");
    EXPECT_EQ(handWritten, "addLayer: Invalid native object for 'this'|forget: Invalid native object for 'this'|"
                           "getUserInstrument: Invalid native object for 'this'");
    EXPECT_EQ(scriptErrors(), 0u);
}

// A script that moves an object onto another class's prototype, or gives a constructor another
// class's prototype, still has an object of its own class: the other class's members refuse it.
// (An object keeps its script object for good, so each case moves an object of its own.)
TEST_F(EngineScriptTest, AnObjectGivenAnotherClassesPrototypeStillReadsAsItsOwnClass)
{
    EngineVst* engine = openEngine();
    // Each row ends in 'read' or 'taken' if the foreign member accepts the object and in the error
    // text if it refuses. The order matters: the Knob row borrows the prototype of oscillator
    // 'xabc', which the last row then replaces. Run after it, Knob would get the file system's
    // prototype, which is not the class the row means to test.
    const std::pair<const char*, const char*> cases[] = {
        {"var l = plugin.getLayer('L1'); Object.setPrototypeOf(l, Object.getPrototypeOf(plugin));"
         "try { l.getUserInstrument(0); 'read' } catch (e) { e.message }",
         "Invalid native object for 'this'"},
        {"var e = plugin.getExpansion(0); Object.setPrototypeOf(e, Object.getPrototypeOf(plugin));"
         "try { e.addLayer(0, 'x'); 'read' } catch (e) { e.message }",
         "Invalid native object for 'this'"},
        {"Knob.prototype = Object.getPrototypeOf(plugin.getOscillator('xabc')); var k = new Knob('k', 1);"
         "try { k.uid; 'read' } catch (e) { e.message }",
         "Invalid native object for 'this'"},
        {"var f = plugin.createFilesystem('.'); Object.setPrototypeOf(f, Object.getPrototypeOf(plugin.getEffect('gain1')));"
         "try { f.bypassed; 'read' } catch (e) { e.message }",
         "Invalid native object for 'this'"},
        // Passed as an argument it keeps its own class too.
        {"var o = plugin.getOscillator('xabc'); Object.setPrototypeOf(o, Object.getPrototypeOf(plugin.createFilesystem('.')));"
         "try { plugin.destroyFilesystem(o); 'taken' } catch (e) { e.message }",
         "Argument 0: wrong type of native object"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    // Each case moved an object of its own; the classes themselves are untouched.
    EXPECT_EQ(eval(engine, "plugin.getModulator('abc').uid"), "abc");
}

// Links in the data folder, made at test time: the user presets folder holds a link to the whole
// machine, a loop and a link to a folder outside; the data folder a link outside and one inside.
// Open lists only the presets really there, and no script file system reads outside.
TEST_F(EngineScriptTest, LinksInTheDataFolderLeadNoListingAndNoScriptOutsideIt)
{
    namespace fs = std::filesystem;
    // Lies outside the product folder and holds both a text file and a genuine preset, so a link
    // that was followed would produce something to list or to read, not just an empty folder.
    KrvTest::TempDir outside("krv-outside");
    std::ofstream(outside.file("secret.txt")) << "secret";
    fs::copy_file(std::string(SCRIPT_FIXTURE_FOLDER) + "/presets/Other.krvp", outside.file("away.krvp"));
    fs::create_directories(productFolder() + "presets");
    fs::copy_file(std::string(SCRIPT_FIXTURE_FOLDER) + "/presets/Other.krvp", productFolder() + "presets/Mine.krvp");
    // All the links are made before openEngine(), because the user presets are listed during the
    // opening. The root link would make a following walk enormous, and the loop link would lead it
    // back into its own parent again and again.
    fs::create_directory_symlink("/", productFolder() + "presets/toRoot");
    fs::create_directory_symlink(productFolder() + "presets", productFolder() + "presets/loop");
    fs::create_directory_symlink(outside.path(), productFolder() + "presets/ext");
    fs::create_directory_symlink(outside.path(), productFolder() + "escape");
    fs::create_directory_symlink(productFolder() + "presets", productFolder() + "inside");

    // Walking the whole file system took seconds of the thread's own time and of its waits for the
    // disk; a busy machine's wait for a processor is left out.
    EngineVst* engine = nullptr;
    // Thread time and blocked time are added up for the limit below, which leaves out time spent
    // waiting for a processor.
    const KrvTest::CallTime took = KrvTest::timeCall([&] { engine = openEngine(); });
    EXPECT_LT(took.thread + took.blocked, std::chrono::seconds(5)) << "the open walked outside";
    // One user instrument means that Mine.krvp was listed once: not again through the loop link,
    // and without away.krvp from the outside folder. A link whose target stays in the data folder,
    // such as 'inside', still works. Refused reads answer an empty text rather than raising, hence
    // no script errors at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.numUserInstruments", "1"},
        {"plugin.createFilesystem('.').load('escape/secret.txt')", ""},
        {"plugin.createFilesystem('escape')", "null"},
        {"plugin.createFilesystem('.').enumerate('txt').length", "0"},
        {"plugin.createFilesystem('.').load('presets/ext/away.krvp').length", "0"},
        {"plugin.createFilesystem('.').load('inside/Mine.krvp').length > 0", "true"},
        {"plugin.createFilesystem('inside').load('Mine.krvp').length > 0", "true"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    EXPECT_EQ(scriptErrors(), 0u);
}

// ---- Contents, presets, instances ----

TEST_F(EngineScriptTest, TheProductContentIsExpansionZero)
{
    EngineVst* engine = openEngine();
    // Besides the valid index, the rows take the first index past the end and -1 on both lists.
    // Looking the content up by index or by id has to give the same script object.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.numExpansions", "1"},
        {"plugin.getExpansion(0) !== null && plugin.getExpansion(0) === plugin.getExpansionById('Plk2')", "true"},
        {"plugin.getExpansion(1)", "null"},
        {"plugin.getExpansion(-1)", "null"},
        {"plugin.getExpansionById('none')", "null"},
        {"plugin.getUserInstrument(-1)", "null"},
        {"plugin.getUserInstrument(plugin.numUserInstruments)", "null"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
}

TEST_F(EngineScriptTest, AContentAnswersNullOutsideItsPresetsAndLoadsNothingThere)
{
    EngineVst* engine = openEngine();
    // Empties the log that was filled while the initial preset loaded, so later entries come from
    // this test's own calls.
    eval(engine, "calls = []; var content = plugin.getExpansion(0)");
    EXPECT_EQ(eval(engine, "content.numPresets"), "2");
    EXPECT_EQ(eval(engine, "content.getPreset(-1) === null && content.getPreset(content.numPresets) === null"), "true");
    // Both calls are just outside the range: with two presets the second one asks for index 2.
    eval(engine, "content.loadPreset(-1); content.loadPreset(content.numPresets)");
    EXPECT_EQ(eval(engine, "calls.join()"), "") << "no preset load, so no preset hook";
    eval(engine, "content.loadPreset(1)");
    // "preset" is the hook's log entry and "Other" the program name after the load, so the text
    // shows one hook run and the right preset in a single comparison.
    EXPECT_EQ(eval(engine, "calls.join() + ' ' + plugin.programName"), "preset Other");
}

TEST_F(EngineScriptTest, ImportFileDefinesTheGlobalsOfAPackageScript)
{
    EngineVst* engine = openEngine();
    eval(engine, "plugin.getExpansion(0).importFile('scripts/extra/lib.js')");
    // twice() being reachable from a later evaluation shows that the imported script ran in the
    // global scope and not in a function of its own.
    EXPECT_EQ(eval(engine, "twice(21)"), "42");
    // A path climbing out of the package is ignored without an exception: the statement after it
    // still runs and no script error is shown.
    EXPECT_EQ(eval(engine, "plugin.getExpansion(0).importFile('../../etc/passwd'); 'fine'"), "fine");
    EXPECT_EQ(scriptErrors(), 0u);
}

TEST_F(EngineScriptTest, PluginHandsOutModulesWithTheirClassMembers)
{
    EngineVst* engine = openEngine();
    // The typeof rows check that a looked-up module carries the members of its own class, the ===
    // row that a layer's envelope is the same object as the modulator found by name, and the last
    // row that a property written from script can be read back.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.getEffect('gain1').uid", "gain1"},
        {"typeof plugin.getModulator('abc').createLink", "function"},
        {"typeof plugin.getModulator('abc').uid", "string"},
        {"typeof plugin.getLayer('L1').polyphony", "number"},
        {"plugin.getLayer('L1').layerEnvelope === plugin.getModulator('abc')", "true"},
        {"var b = plugin.getEffect('gain1'); b.bypassed = true; b.bypassed", "true"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    EXPECT_EQ(scriptErrors(), 0u);
}

TEST_F(EngineScriptTest, ASamplerAddedByScriptHasItsClassAndItsRegionsDieWithIt)
{
    EngineVst* engine = openEngine();
    // join() writes null and undefined as nothing, so the text ending in a comma means that the
    // new sampler has no multisample yet.
    EXPECT_EQ(eval(engine, "var s = plugin.addOscillator('@Sampler', 's1', 'L1');"
                           "[s.pluginKey, typeof s.addRegion, s.numRegions, s.multisample].join()"),
              "@Sampler,function,0,");
    // The empty place between the two commas is the region's sample, not set on a new region. The
    // last entry shows that a later lookup gives the object addOscillator returned.
    EXPECT_EQ(eval(engine, "var r = s.addRegion(); [s.numRegions, r.sample, r.reverse, s === plugin.getOscillator('s1')].join()"),
              "1,,false,true");
    // Removing the sampler destroys its regions too. The script still holds r and s, and both must
    // raise on use rather than reach freed memory.
    eval(engine, "plugin.removeModule('s1')");
    EXPECT_EQ(eval(engine, "try { r.sample } catch (e) { e.message }"), "Invalid native object for 'this'");
    EXPECT_EQ(eval(engine, "try { s.addRegion() } catch (e) { e.message }"), "Invalid native object for 'this'");
    EXPECT_EQ(scriptErrors(), 0u);
}

TEST_F(EngineScriptTest, SaveUserPresetWithoutANameKeepsTheProgramName)
{
    EngineVst* engine = openEngine();
    // An empty name means the current program name, so the file becomes Keep.krvp.
    eval(engine, "plugin.programName = 'Keep'; plugin.saveUserPreset('')");
    EXPECT_EQ(eval(engine, "plugin.programName"), "Keep");
    EXPECT_TRUE(std::filesystem::exists(productFolder() + "presets/Keep.krvp"));
    // The list of user instruments already holds the new file without any reload call from the
    // script, and its entries are file names with the extension.
    EXPECT_EQ(eval(engine, "plugin.numUserInstruments + ' ' + plugin.getUserInstrument(0)"), "1 Keep.krvp");

    // A name that is given, by contrast, becomes the program name as well as the file name.
    eval(engine, "plugin.saveUserPreset('Renamed')");
    EXPECT_EQ(eval(engine, "plugin.programName"), "Renamed");
    EXPECT_TRUE(std::filesystem::exists(productFolder() + "presets/Renamed.krvp"));
}

TEST_F(EngineScriptTest, RunOnAllInstancesOrdersThisInstanceByMode)
{
    // The three instances live in one process, each with a script context of its own, so the same
    // name me can hold a different letter in each. The letters joined show which instance ran and
    // in what order.
    EngineVst* a = openEngine();
    EngineVst* b = openEngine();
    EngineVst* c = openEngine();
    eval(a, "var me = 'a'");
    eval(b, "var me = 'b'");
    eval(c, "var me = 'c'");
    const std::string first = eval(a, "plugin.runOnAllInstances('me', 1).join('')");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0], 'a');
    // Compared as a set because the order of the other two instances is not fixed here. That order
    // is then taken from the result: if first is "abc", mode 0 must give "bc" and mode 2 "bca".
    EXPECT_EQ(std::set<char>(first.begin(), first.end()), (std::set<char>{'a', 'b', 'c'}));
    EXPECT_EQ(eval(a, "plugin.runOnAllInstances('me', 0).join('')"), first.substr(1));
    EXPECT_EQ(eval(a, "plugin.runOnAllInstances('me', 2).join('')"), first.substr(1) + "a");
    // An unknown mode behaves like 0: two answers, so the calling instance is left out.
    EXPECT_EQ(eval(a, "plugin.runOnAllInstances('me', 7).length"), "2");
}

TEST_F(EngineScriptTest, RunOnAllInstancesCallingItselfEndsWithAnError)
{
    EngineVst* a = openEngine();
    openEngine();
    // The text in f calls itself through f, so each level starts another one. f is defined in the
    // first instance alone, and with mode 1 that instance runs first, so the nesting grows there
    // until the limit stops it.
    eval(a, "var f = 'plugin.runOnAllInstances(f, 1).length'");
    // The call one deeper than the nesting allows raises its error, shown once; the calls above it
    // answer, with "" for each instance from then on.
    EXPECT_EQ(eval(a, "plugin.runOnAllInstances(f, 1).length"), "2") << scriptErrorTexts();
    // Exactly one message: the levels above the failed call must neither repeat the error nor add
    // new ones while they unwind.
    EXPECT_EQ(scriptErrors(), 1u) << scriptErrorTexts();
    EXPECT_NE(scriptErrorTexts().find("RangeError: runOnAllInstances: calls into other instances nested deeper than " +
                                      std::to_string(EngineVst::kMaxInstanceCallNesting)),
              std::string::npos)
        << scriptErrorTexts();
    // The nesting and the error state have to be back at their start once the outermost call
    // returns; otherwise this plain call would be refused too.
    EXPECT_EQ(eval(a, "plugin.runOnAllInstances('1+1', 1).join()"), "2,2") << "the next call runs again";
}

// A function that calls itself in the other instances runs once per level of the nesting, not
// once per path through the instances.
TEST_F(EngineScriptTest, RunOnAllInstancesThroughThreeInstancesStopsAtTheNesting)
{
    std::vector<EngineVst*> engines;
    for (int i = 0; i < 3; ++i) {
        engines.push_back(openEngine());
        // Mode 0 leaves out the caller, so each run starts g in the two other instances. If every
        // path were followed, the runs would double at each level: 2, 4, 8 and so on.
        eval(engines.back(), "var runs = 0; var g = 'runs++; plugin.runOnAllInstances(g, 0).length'");
    }
    // The first instance's text is its own call's answer (two texts); the second ran nothing.
    EXPECT_EQ(eval(engines[0], "plugin.runOnAllInstances(g, 0).join()"), "2,") << scriptErrorTexts();
    int runs = 0;
    for (EngineVst* engine : engines)
        runs += std::stoi(eval(engine, "runs"));
    // The runs are added up over all three instances, because the nested calls move from one
    // instance to another and no single counter sees them all.
    EXPECT_EQ(runs, EngineVst::kMaxInstanceCallNesting);
    EXPECT_EQ(scriptErrors(), 1u) << scriptErrorTexts();
}

TEST_F(EngineScriptTest, SendMidiCCMasksEachByteAndPutsTheChannelLast)
{
    EngineVst* engine = openEngine();
    // The probes have to be connected before the script runs, as they record just the events
    // raised while they exist.
    EventProbe<const Sunfold::LocalEvents::MidiBytes> controllers(engine->getEvents()->sendController);
    EventProbe<const Sunfold::LocalEvents::MidiBytes> notes(engine->getEvents()->playNote);
    // The script gives the channel first and the event carries it last. Each value keeps its low
    // seven bits: 200 is 128 + 72, so 72 arrives, and (1, 74, 200) becomes (74, 72, 1). The note's
    // values are within seven bits and change their order only.
    eval(engine, "plugin.sendMidiCC(1, 74, 200); plugin.sendNoteOn(2, 60, 127)");
    ASSERT_EQ(controllers.count(), 1u);
    const auto cc = controllers.values()[0];
    EXPECT_EQ((std::array<int, 3>{cc.get<0>(), cc.get<1>(), cc.get<2>()}), (std::array<int, 3>{74, 72, 1}));
    ASSERT_EQ(notes.count(), 1u);
    const auto note = notes.values()[0];
    EXPECT_EQ((std::array<int, 3>{note.get<0>(), note.get<1>(), note.get<2>()}), (std::array<int, 3>{60, 127, 2}));
}

TEST_F(EngineScriptTest, PresetAndRandomiserMembersRaiseTheirHubEvents)
{
    EngineVst* engine = openEngine();
    Krv::PluginEvents* hub = engine->getEngineHub();
    // One probe per hub event, all in place before the script makes its three calls, so that each
    // call can be matched with exactly one event.
    EventProbe<const Krv::PluginEvents::NamedValue> randomize(hub->namedValue);
    EventProbe<const std::string> quickSlots(hub->saveQuickSlotPreset);
    EventProbe<void*> userPresets(hub->userPresetsChanged);
    eval(engine, "plugin.randomizePreset('mix', 0.25); plugin.saveQuickSlotPreset('slot'); plugin.reloadUserInstruments()");
    ASSERT_EQ(randomize.count(), 1u);
    EXPECT_EQ(randomize.values()[0].get<0>(), "mix");
    EXPECT_FLOAT_EQ(randomize.values()[0].get<1>(), 0.25f);
    EXPECT_EQ(quickSlots.values(), std::vector<std::string>{"slot"});
    ASSERT_EQ(userPresets.count(), 1u);
    // The event names the project as its sender, although the script raised it through the
    // plug-in.
    EXPECT_EQ(userPresets.senders()[0], engine->getProject());

    // The program name is changed to 'Else' after the save, so reading 'Mine' afterwards can come
    // from nothing but the loaded file.
    eval(engine, "plugin.programName = 'Mine'; plugin.saveUserPreset(''); plugin.programName = 'Else';"
                 "plugin.loadUserPreset('Mine.krvp')");
    EXPECT_EQ(eval(engine, "plugin.programName"), "Mine") << "the user preset was loaded by its name";
}

TEST_F(EngineScriptTest, InstrumentPropertiesRoundTrip)
{
    EngineVst* engine = openEngine();
    // An oversampling of 99 reads back as 4, so a value that is too large is held to the upper
    // limit and not refused. In the last row the assignment has to raise: 'set' would mean that it
    // was accepted silently, while "false" comes from the catch branch and shows the value
    // unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.tags = ['a', 'b']; plugin.tags.join()", "a,b"},
        {"plugin.stash = 'kept'; plugin.stash", "kept"},
        {"plugin.bendRangeUp = 7; plugin.bendRangeDown = 5; plugin.bendRangeUp + ',' + plugin.bendRangeDown", "7,5"},
        {"plugin.oversampling = 1; plugin.oversampling", "1"},
        {"plugin.oversampling = 99; plugin.oversampling", "4"},
        {"typeof plugin.crossInstancesVoices", "number"},
        {"try { plugin.isTrellisor = true; 'set' } catch (e) { plugin.isTrellisor }", "false"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    // Read on the native side too, so a value stored merely in the script object would not pass.
    // These were set before the oversampling rows, so they also have to survive those changes.
    EXPECT_EQ(engine->getInstrument()->getPitchBendRangeUp(), 7);
    EXPECT_EQ(engine->getInstrument()->getStash(), "kept");
    // Both paths are normalised first, so that doubled separators or dot segments do not count as
    // a difference.
    EXPECT_EQ(std::filesystem::path(eval(engine, "plugin.installDirectory")).lexically_normal(),
              std::filesystem::path(productFolder()).lexically_normal());
}

// ---- Hooks ----

TEST_F(EngineScriptTest, EngineEventsReachThePluginHooks)
{
    EngineVst* engine = openEngine();
    eval(engine, "calls = []");
    {
        Sunfold::MainThread::Lock lock;
        // The hook is expected once for this load, and the log was emptied beforehand, so the
        // preset loaded at opening does not count.
        engine->loadPreset("Other.krvp", engine->getProject()->getContents().front(), false);
        engine->getEngineHub()->padLearned.notify(nullptr, std::string("pad 7"));
        // Looked up after the preset load above, because loading replaces the modules and a
        // pointer taken earlier would belong to the old set.
        auto* module = dynamic_cast<Krv::KrvPlugin*>(registry(engine).find("gain1"));
        ASSERT_NE(module, nullptr);
        // The before and after hooks each receive the module's uid, and they run even though the
        // preset is called "none".
        module->setPanelPreset("none", *engine->getProject()->getContents().front()->getFileSystem(), 1024);
    }
    EXPECT_EQ(eval(engine, "calls.join()"), "preset,pad:pad 7,before:gain1,after:gain1");
    EXPECT_EQ(scriptErrors(), 0u);
}

// A change of oversampling, or of the host's rate or block size (a suspended host's too), makes
// every module again: the scripts' "whenPresetChanged" runs once the change has ended, once, so a
// package takes its modules again there; a change the hook makes itself is not told to it again,
// so a hook that switches the oversampling at every run runs once for a rate change and at most
// twice for a state.
TEST_F(EngineScriptTest, ARebuildRunsThePresetHookOnceItHasEnded)
{
    EngineVst* engine = openEngine();
    AEffect* effect = engine->getAeffect();
    // heard() returns the log since its last call, a bar, and the uid of the held module, then
    // empties the log. If the hook did not run after a rebuild, held would still be the old module
    // and the text after the bar would be the error message; a second run would show as
    // "preset,preset".
    eval(engine,
         "calls = []; var held = plugin.getModule('gain1');"
         " plugin.whenPresetChanged = function () { calls.push('preset'); held = plugin.getModule('gain1'); };"
         " function heard() { var c = calls.join(); calls = []; try { return c + '|' + held.uid; }"
         " catch (e) { return c + '|' + e.message; } }");
    ASSERT_EQ(eval(engine, "heard()"), "|gain1");
    const struct {
        const char* name;
        std::function<void()> change;
    } rows[] = {
        {"OversamplingSwitch", [&] { eval(engine, "plugin.oversampling = 1; ''"); }},
        {"HostsRate", [&] { dispatch(effect, effSetSampleRate, 0, 0, nullptr, 96000.0f); }},
        {"SuspendedHostsBlockSize",
         [&] {
             // The three dispatches are one change in the host's eyes: it suspends, sets the block
             // size and resumes. The hook must run once for the whole sequence, not once per step.
             dispatch(effect, effMainsChanged, 0, 0);
             dispatch(effect, effSetBlockSize, 0, 1024);
             dispatch(effect, effMainsChanged, 0, 1);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.change();
        EXPECT_EQ(eval(engine, "heard()"), "preset|gain1");
    }

    // This hook itself causes a rebuild at every run, by flipping the oversampling between 0 and
    // 1. The first row above left it at 1, so the rate change below logs "preset 1" and leaves 0
    // behind.
    eval(engine,
         "plugin.whenPresetChanged = function () { calls.push('preset ' + plugin.oversampling);"
         " plugin.oversampling = (plugin.oversampling + 1) % 2; held = plugin.getModule('gain1'); }");
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    EXPECT_EQ(eval(engine, "heard()"), "preset 1|gain1") << "not again for its own switch";
    void* data = nullptr;
    const auto size = dispatch(effect, effGetChunk, 0, 0, &data);
    ASSERT_NE(data, nullptr);
    // Copied before it is handed back, because the chunk's memory belongs to the plug-in and
    // reading the state must not depend on a buffer the plug-in may reuse.
    const std::string state(static_cast<const char*>(data), static_cast<std::size_t>(size));
    // Starts from oversampling 0: the first run logs 0 and switches to 1, the second logs 1, and
    // then it ends. Were the hook told of its own switches, this would go on without end.
    dispatch(effect, effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    EXPECT_EQ(eval(engine, "heard()"), "preset 0,preset 1|gain1") << "before and after the state's read";
    EXPECT_EQ(scriptErrors(), 0u) << scriptErrorTexts();
}

TEST_F(EngineScriptTest, ParameterChangesReachTheScriptOnlyWhenAskedFor)
{
    EngineVst* engine = openEngine();
    eval(engine, "calls = []");
    {
        Sunfold::MainThread::Lock lock;
        engine->setParameter(0, 0.25f);
    }
    EXPECT_EQ(eval(engine, "calls.join()"), "");
    // Notifications are off by default and the first change above went unheard; from here on a
    // change reaches the hook with its index.
    eval(engine, "plugin.wantParametersNotifications = true");
    {
        Sunfold::MainThread::Lock lock;
        engine->setParameter(1, 0.5f);
    }
    EXPECT_EQ(eval(engine, "calls.join()"), "param:1");
    EXPECT_FLOAT_EQ(std::stof(eval(engine, "plugin.getParameter(1)")), 0.5f);
}

TEST_F(EngineScriptTest, ScriptParameterAutomationFlagsFollowTheScript)
{
    EngineVst* engine = openEngine();
    EXPECT_EQ(eval(engine, "plugin.isParameterAutomationEnabled(0)"), "true");
    // Index 99 is outside the parameters and is ignored without an error.
    eval(engine, "plugin.enableParameterAutomation(0, false); plugin.enableParameterAutomation(99, false)");
    EXPECT_EQ(eval(engine, "plugin.isParameterAutomationEnabled(0)"), "false");
    // The flag set by the script is the one the host sees, as the effect now answers 0 for this
    // parameter.
    EXPECT_EQ(dispatch(engine->getAeffect(), effCanBeAutomated, 0), 0);
    eval(engine, "plugin.enableParameterAutomation(0, true)");
    // A name asked for an index out of range is empty, hence nothing after the bar.
    EXPECT_EQ(eval(engine, "plugin.getParameterName(0) + '|' + plugin.getParameterName(9)"), "Level|");
}

// ---- What the scripts may reach ----

TEST_F(EngineScriptTest, FileSystemsOnlyInsideTheDataFolderOrOnAHandedPath)
{
    KrvTest::TempDir outside("krv-outside");
    std::filesystem::create_directories(productFolder() + "inside");
    std::filesystem::create_directories(productFolder() + "presets");
    EngineVst* engine = openEngine();
    const std::string outsidePath = outside.path();
    // The refused rows cover absolute paths, plain climbing, climbing after a valid first folder,
    // and climbing from the absolute data folder. The last three rows are accepted: a relative
    // folder, an absolute folder and the product archive itself.
    const std::pair<std::string, const char*> cases[] = {
        {"plugin.createFilesystem('/etc')", "null"},
        {"plugin.createFilesystem('../x')", "null"},
        {"plugin.createFilesystem('inside/../../x')", "null"},
        {"plugin.createFilesystem('" + outsidePath + "')", "null"},
        {"plugin.createFilesystem('" + productFolder() + "../../x')", "null"},
        {"plugin.createZipFilesystem('/etc/passwd')", "null"},
        {"plugin.createFilesystem('inside') !== null", "true"},
        {"plugin.createFilesystem('" + productFolder() + "presets') !== null", "true"},
        {"plugin.createFilesystem('" + productFolder() + "Plinkette 2.krvz') !== null", "true"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    // Three for the three accepted rows: a refused request must not leave an entry in the engine's
    // list.
    EXPECT_EQ(engine->scriptFileSystemCount(), 3u);

    // The same path was refused in the table above, so it is this call alone that opens it to the
    // scripts.
    Krv::UserHandedPaths::add(outsidePath);
    EXPECT_EQ(eval(engine, "var handed = plugin.createFilesystem('" + outsidePath + "'); handed !== null"), "true");
    EXPECT_EQ(engine->scriptFileSystemCount(), 4u);
    // Passing null is allowed and does nothing; the count falls by one, for handed.
    eval(engine, "plugin.destroyFilesystem(handed); plugin.destroyFilesystem(null)");
    EXPECT_EQ(engine->scriptFileSystemCount(), 3u);
    EXPECT_EQ(eval(engine, "try { plugin.destroyFilesystem(handed); 'reached' } catch (e) { e.message }"),
              "Argument 0: invalid native object.")
        << "a destroyed file system cannot be named again";
    EXPECT_EQ(scriptErrors(), 0u);
}

TEST_F(EngineScriptTest, AZipFileInsideTheDataFolderOpensWithItsEntries)
{
    std::filesystem::create_directories(productFolder() + "zipped/ui");
    std::ofstream(productFolder() + "zipped/ui/a.png") << "png";
    std::ofstream(productFolder() + "zipped/b.txt") << "text";
    {
        // Any extension: "createZipFilesystem" reads the file as a zip file.
        std::ofstream out(productFolder() + "bundle.pack", std::ios::binary);
        // The block ends before the engine opens, so the archive is complete and its stream closed
        // when the script reads it. close() writes the zip directory, without which the entries
        // could not be found.
        Poco::Zip::Compress compress(out, true);
        compress.addRecursive(Poco::Path(productFolder() + "zipped/"), Poco::Zip::ZipCommon::CM_DEFLATE,
                              Poco::Zip::ZipCommon::CL_MAXIMUM, true);
        compress.close();
    }
    EngineVst* engine = openEngine();
    // Entry names are relative to the zipped folder, and the search goes down into subfolders.
    EXPECT_EQ(eval(engine, "plugin.createZipFilesystem('bundle.pack').enumerate('png').join()"), "ui/a.png");
    EXPECT_EQ(eval(engine, "plugin.createZipFilesystem('zipped')"), "null") << "a folder is no zip file";
    EXPECT_EQ(eval(engine, "plugin.createZipFilesystem('zipped/b.txt').enumerate('txt').length"), "0")
        << "a file that is no zip file lists nothing";
    EXPECT_EQ(eval(engine, "plugin.createFilesystem('zipped').load('b.txt')"), "text");
    // The three are the bundle, the text file opened as a zip, which is a file system with no
    // entries rather than null, and the plain folder. The refused folder adds nothing.
    EXPECT_EQ(engine->scriptFileSystemCount(), 3u);
}

TEST_F(EngineScriptTest, ASymbolicLinkInsideTheDataFolderLeadsNowhere)
{
    KrvTest::TempDir outside("krv-outside");
    std::filesystem::create_directory_symlink(outside.path(), productFolder() + "escape");
    EngineVst* engine = openEngine();
    // The link is tried by its relative and by its absolute name, since both forms are accepted
    // for real folders inside the data folder.
    EXPECT_EQ(eval(engine, "plugin.createFilesystem('escape')"), "null");
    EXPECT_EQ(eval(engine, "plugin.createFilesystem('" + productFolder() + "escape')"), "null");
}

TEST_F(EngineScriptTest, FileSystemsScriptsMadeGoWithTheContext)
{
    std::filesystem::create_directories(productFolder() + "inside");
    EngineVst* engine = openEngine();
    // Neither the file system nor the timer is released by the script, so both are still alive
    // when the context closes and the engine has to clean them up.
    eval(engine, "var kept = plugin.createFilesystem('inside'); var t = plugin.createTimer('1', 10)");
    EXPECT_EQ(engine->scriptFileSystemCount(), 1u);
    {
        Sunfold::MainThread::Lock lock;
        engine->closeScript();
    }
    EXPECT_EQ(engine->scriptFileSystemCount(), 0u);
    EXPECT_EQ(engine->timerCount(), 0u);
}

TEST_F(EngineScriptTest, ScriptObjectsKeptAfterTheirNativesDieRaiseInsteadOfReachingThem)
{
    std::filesystem::create_directories(productFolder() + "inside");
    EngineVst* engine = openEngine();
    // Both script variables outlive their native objects: the file system is destroyed by the
    // plug-in, the timer aborted by a call on itself.
    eval(engine, "var fs = plugin.createFilesystem('inside'); plugin.destroyFilesystem(fs);"
                 "var t = plugin.createTimer('1', 10); t.abort();");
    EXPECT_EQ(eval(engine, "try { t.ms = 5; 'reached' } catch (e) { e.message }"), "Invalid native object for 'this'");
    // Five of the timer's 10 ms periods go by, so a tick still pending for the aborted timer would
    // have its chance to run before the last check.
    advance(50);
    EXPECT_EQ(eval(engine, "try { plugin.destroyFilesystem(fs); 'reached' } catch (e) { e.message }"),
              "Argument 0: invalid native object.");
}

TEST_F(EngineScriptTest, RemoteFilesOnlyOverHttpOrFromTheUserStoreAndNeverRun)
{
    // If this text were evaluated it would leave an entry in calls. The fetched result must be the
    // source text itself, not 'value'.
    std::ofstream(productFolder() + "fetched.js") << "calls.push('fetched code ran'); 'value'";
    EngineVst* engine = openEngine();
    eval(engine, "calls = []");
    // Refused addresses answer an empty text. The file scheme works for a name inside the product
    // folder, but not for a climbing or an absolute path.
    const std::pair<const char*, const char*> cases[] = {
        {"plugin.getRemoteFile('file:../x')", ""},
        {"plugin.getRemoteFile('file:///etc/passwd')", ""},
        {"plugin.getRemoteFile('ftp://x')", ""},
        {"plugin.getRemoteFile('javascript:1')", ""},
        {"plugin.getRemoteFile('')", ""},
        {"plugin.getRemoteFile('file:fetched.js')", "calls.push('fetched code ran'); 'value'"},
    };
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(eval(engine, code), expected) << code;
    // The log was emptied before the table, so 0 shows that fetching the script did not execute
    // it.
    EXPECT_EQ(eval(engine, "calls.length"), "0");
}

TEST_F(EngineScriptTest, ConfigurationKeysTheSettingsFileCannotHoldAreRefused)
{
    EngineVst* engine = openEngine();
    // The doubled backslash reaches the script as \n, so the second key holds a real line break,
    // which would split its entry in a settings file kept line by line.
    eval(engine, "plugin.setConfigurationProperty('slot.one', 'A'); plugin.setConfigurationProperty('bad\\nkey', 'B')");
    EXPECT_EQ(eval(engine, "plugin.getConfigurationProperty('slot.one', 'none')"), "A");
    // Quick slot names are read from the same settings, so the value stored above comes back, and
    // a key that was not set gives an empty text.
    EXPECT_EQ(eval(engine, "plugin.getQuickSlotPresetName('slot.one') + '|' + plugin.getQuickSlotPresetName('x')"), "A|");
    // The refused key was not stored at all, so the caller's default comes back.
    EXPECT_EQ(eval(engine, "plugin.getConfigurationProperty('bad\\nkey', 'none')"), "none");
}

// The plug-in is built but not started, the state in which it has no instrument yet. The members
// are called directly in C++ rather than through eval().
TEST_F(EngineScriptTest, MembersThatNeedAnInstrumentAnswerEmptyWithoutOne)
{
    EngineVst* engine = nullptr;
    {
        Sunfold::MainThread::Lock lock;
        engine = new Krv::Plinkette(&testHost);
    }
    open_.push_back(engine->getAeffect());
    // Held until the end of the test, because every call below goes straight to the engine on the
    // main thread.
    Sunfold::MainThread::Lock lock;
    ASSERT_EQ(engine->getInstrument(), nullptr);
    EXPECT_EQ(engine->getModule("x"), nullptr);
    EXPECT_TRUE(engine->findModules("*").empty());
    EXPECT_EQ(engine->addEffect("@Gain", "g", ""), nullptr);
    EXPECT_EQ(engine->addLayer("L"), nullptr);
    EXPECT_EQ(engine->getScriptProgramName(), "");
    EXPECT_EQ(engine->getBendRangeUp(), 0);
    EXPECT_EQ(engine->getNumExpansions(), 0);
    EXPECT_EQ(engine->getExpansion(0), nullptr);
    // These three return nothing, so the check is that they come back without touching the absent
    // instrument.
    engine->saveUserPreset("x");
    engine->removeModule("x");
    engine->setStash("s");
    // The stash set just above was dropped rather than kept for a later instrument.
    EXPECT_EQ(engine->getStash(), "");
}

} // namespace
