// The script classes of engine modules driven from scripts: module base members, uid changes,
// modulation links, the free-draw curve, layers and FX groups, index checks, and script objects
// that outlive their modules.

#include "ModuleScriptFixture.h"
#include "support/engine/TestModulator.h"

#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"

#include <functional>
#include <string>
#include <vector>

namespace KrvTest {
namespace {

// Puts one effect and one modulator into the fixture's layer and publishes them and the layer as
// the script globals fx, mod and layer. The tests change a module from one side and check it from
// the other: a script writes and the C++ pointer reads, or the reverse. The pointers here are raw,
// so a test that removes a module sets its pointer to null and goes on with script objects alone.
class ModuleScriptTest : public ModuleScriptFixture {
protected:
    void SetUp() override
    {
        ModuleScriptFixture::SetUp();
        fx = addToLayer<TestFx>("fx");
        mod = addToLayer<TestModulator>("mod");
        expose<Krv::KrvPlugin>("fx", fx);
        expose<Krv::KrvModulator>("mod", mod);
        expose<Krv::KrvLayer>("layer", layer);
    }

    TestFx* fx = nullptr;
    TestModulator* mod = nullptr;
};

TEST_F(ModuleScriptTest, BypassedSetsParameterZeroAndReadsTheFlag)
{
    // Parameter 0 is the on switch, the inverse of the flag: bypassed = true makes it read 0, and
    // bypassed = false makes it read 1. Both are read in the same script, so the write must have
    // taken effect before the next expression runs.
    EXPECT_EQ(eval("fx.bypassed = true; [fx.bypassed, fx.getParameter(0)].join()"), "true,0");
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(eval("fx.bypassed = false; [fx.bypassed, fx.getParameter(0)].join()"), "false,1");
    EXPECT_FALSE(fx->isBypassed());
}

TEST_F(ModuleScriptTest, PlainMembersReadAndWriteTheModule)
{
    EXPECT_EQ(eval("fx.uid + '|' + fx.pluginKey + '|' + fx.pluginName"), "fx|@TestFx|Test Fx");
    // P1 is expected twice because presetName and getPanelPresetName() read the same stored name.
    EXPECT_EQ(eval("fx.instanceName = 'Wah'; fx.stash = 'kept'; fx.presetName = 'P1'; "
                   "[fx.instanceName, fx.stash, fx.presetName, fx.getPanelPresetName()].join()"),
              "Wah,kept,P1,P1");
    EXPECT_EQ(fx->getInstanceName(), "Wah");
    EXPECT_EQ(fx->getStash(), "kept");
    // 0.75 has an exact float form, so its text can be compared. A value such as 0.1 has none and
    // is compared as a float instead, as the tests below do.
    EXPECT_EQ(eval("fx.setParameter(3, 0.75); fx.getParameter(3) + '|' + fx.getParameterName(3)"), "0.75|Depth");
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.75f);
    EXPECT_EQ(eval("fx.getParameterDisplay(3, 0.5)"), fx->getParameterDisplay(3, 0.5f));
    // Strict equality holds because asking for a native object that already has a script object
    // gives that same object, not a second wrapper.
    EXPECT_EQ(eval("fx.getLayer() === layer"), "true");
    EXPECT_EQ(eval("fx.processingLevel"), "1");
}

TEST_F(ModuleScriptTest, ReadOnlyMembersRefuseAssignment)
{
    // Strict mode is what makes these assignments raise: in sloppy mode JavaScript silently
    // ignores a write to a property without a setter, and there would be no error to compare.
    for (const char* text : {"fx.pluginName = 'x'", "fx.pluginKey = 'x'", "mod.numLinks = 3", "layer.layerEnvelope = null"})
        EXPECT_EQ(errorOf(std::string("'use strict'; ") + text), "TypeError: Property does not have getter or setter.")
            << text;
    EXPECT_EQ(fx->getPluginKey(), "@TestFx");
}

TEST_F(ModuleScriptTest, ProgramStateRoundTripsThroughText)
{
    fx->setParameter(3, 0.6f);
    const std::string state = eval("fx.getProgramState()");
    ASSERT_NE(state.find("parameters"), std::string::npos) << state;
    fx->setParameter(3, 0.1f);
    // The state is handed over as a global through the Duktape stack. Pasted into the script's
    // source, its JSON quotes would have to be escaped first.
    duk_push_string(ctx(), state.c_str());
    duk_put_global_string(ctx(), "saved");
    eval("fx.setProgramState(saved)");
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.6f);
}

TEST_F(ModuleScriptTest, SettingsParseIntoTheSettingsObjectAndTellTheVoices)
{
    // The settings object and an active voice have to exist before the assignment: the first shows
    // what was parsed, the second counts how often it was told of a change.
    TestSettings* settings = fx->addSettings();
    RecordingVoice* voice = fx->activeVoice(0);
    ASSERT_NE(voice, nullptr);
    eval("fx.settings = '{\"x\": 4, \"y\": 9}'");
    EXPECT_EQ(settings->x, 4);
    EXPECT_EQ(settings->y, 9);
    EXPECT_EQ(voice->settingsChanges, 1);
    EXPECT_NE(eval("fx.settings").find("\"y\":9"), std::string::npos);

    // The broken text raises nothing and shows no message. The voice counter still goes from 1 to
    // 2, so a notification does not prove that the settings differ.
    eval("fx.settings = '{not json'");
    EXPECT_EQ(settings->x, 4) << "a syntax error leaves the settings as they were";
    EXPECT_EQ(voice->settingsChanges, 2) << "the voices are still told";
    EXPECT_EQ(boxes(), 0u);
}

TEST_F(ModuleScriptTest, PresetParametersApplyByIndex)
{
    // Each list gives all five parameters in index order, so the fourth entry is parameter 3: 0.3
    // in preset 0 and 0.9 in preset 1. Until one is applied the current index reads -1.
    fx->presetJson = {R"({"parameters": [1, 0, 0, 0.3, 0.5]})", R"({"parameters": [1, 0, 0, 0.9, 0.5]})"};
    EXPECT_EQ(eval("fx.getNumPresetParameters() + '|' + fx.getPresetParametersName(1) + '|' + fx.presetParameters"),
              "2|Preset 1|-1");
    EXPECT_EQ(eval("fx.presetParameters = 1; fx.presetParameters"), "1");
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.9f);
    // There are two presets, so 7 is past the end. Unlike the parameter and link indices, which
    // raise a RangeError, this assignment is ignored and the index stays 1.
    eval("fx.presetParameters = 7");
    EXPECT_EQ(fx->getCurrentPresetParameters(), 1) << "an index without a preset applies nothing";
}

TEST_F(ModuleScriptTest, UidRenameToATakenUidChangesNothing)
{
    // A refused rename raises nothing; a script notices it by reading uid back. The registry is
    // checked for both names, since a half-done rename could leave one of them pointing at the
    // wrong module.
    EXPECT_EQ(eval("fx.uid = 'mod'; fx.uid"), "fx");
    Sunfold::InternalPluginRegistry* registry = instrument->getPluginsRegistry();
    EXPECT_EQ(registry->find("fx"), fx);
    EXPECT_EQ(registry->find("mod"), mod);
    EXPECT_EQ(eval("fx.uid = ''; fx.uid"), "fx") << "an empty uid would leave the module unreachable";
}

TEST_F(ModuleScriptTest, UidRenameToAFreshUidRetargetsLinks)
{
    // The link has to exist before the rename, as the last check is that its target follows from
    // fx to wah. Links name their target by uid, and one left on the old name would no longer find
    // the module.
    ASSERT_EQ(eval("mod.createLink(0, 'fx', 3)"), "1");
    EXPECT_EQ(eval("fx.uid = 'wah'; fx.uid"), "wah");
    Sunfold::InternalPluginRegistry* registry = instrument->getPluginsRegistry();
    EXPECT_EQ(registry->find("wah"), fx);
    EXPECT_EQ(registry->find("fx"), nullptr);
    EXPECT_EQ(fx->getUid(), "wah");
    EXPECT_EQ(eval("mod.getLinkTarget(0)"), "wah");
}

TEST_F(ModuleScriptTest, ARenamedLayerTakesItsGlobalOscillatorParametersAlong)
{
    EXPECT_EQ(eval("layer.uid = 'keys'; layer.uid"), "keys");
    Sunfold::InternalPluginRegistry* registry = instrument->getPluginsRegistry();
    EXPECT_EQ(registry->find("keys"), layer);
    // The layer registers a companion under its own uid plus a suffix, so a rename has to move two
    // registry entries: layer becomes keys, and layer.oscGlobalParameters becomes
    // keys.oscGlobalParameters.
    EXPECT_NE(registry->find("keys.oscGlobalParameters"), nullptr);
    EXPECT_EQ(registry->find("layer.oscGlobalParameters"), nullptr);
}

TEST_F(ModuleScriptTest, CreateLinkAnswersTheNewCountOrMinusOne)
{
    EXPECT_EQ(eval("mod.createLink(0, 'nobody', 3)"), "-1");
    // The answer is the number of links after the call, so the new link's index is that answer
    // minus one. The failed call before it added nothing, which is why this one answers 1.
    EXPECT_EQ(eval("mod.createLink(1, 'fx', 4)"), "1");
    EXPECT_EQ(eval("mod.createLink(0, 'fx', 3)"), "2");
    // Links keep the order they were made in. With n = 2, index 1 is the later link to parameter 3
    // of fx, and index 0 is the first one, from source 1 to parameter 4.
    EXPECT_EQ(eval("var n = mod.numLinks; [n, mod.getLinkTarget(n - 1), mod.getLinkTargetParameter(n - 1), "
                   "mod.getLinkSource(0), mod.getLinkTargetParameter(0)].join()"),
              "2,fx,3,1,4");

    // A modulator outside any instrument has nobody to link to.
    TestModulator loose(instrument->getPluginsRegistry(), "loose");
    expose<Krv::KrvModulator>("loose", &loose);
    EXPECT_EQ(eval("loose.createLink(0, 'fx', 3)"), "-1");
    EXPECT_EQ(loose.getLinks().size(), 0u);
    // An index into an empty list would otherwise be out of range. Here the missing instrument is
    // noticed first, so the call returns without an error.
    EXPECT_EQ(eval("loose.removeLink(0); 'ok'"), "ok") << "without an instrument removeLink does nothing";
}

TEST_F(ModuleScriptTest, LinkFieldsChangeThroughTheModulator)
{
    ASSERT_EQ(eval("mod.createLink(0, 'fx', 3)"), "1");
    eval("mod.setLinkRange(0, 0.25, 0.75)");
    // The ends are exact in float, so they can be compared as text; 0.1 and 0.2 further down are
    // read through the C++ links instead.
    EXPECT_EQ(eval("mod.getLinkMin(0) + ',' + mod.getLinkMax(0)"), "0.25,0.75");
    eval("mod.setLinkAmount(0, 0.5); mod.enableLink(0, false)");
    EXPECT_EQ(eval("mod.getLinkAmount(0) + ',' + mod.isLinkEnabled(0)"), "0.5,false");
    EXPECT_FALSE(mod->getLinks().isEnabled(0));
    eval("mod.setLinkMin(0, 0.1); mod.setLinkMax(0, 0.2)");
    EXPECT_FLOAT_EQ(mod->getLinks().getMin(0), 0.1f);
    EXPECT_FLOAT_EQ(mod->getLinks().getMax(0), 0.2f);
    // The voices read rows of their own that are built from the links, so a setter has to bring
    // both up to date. One link gives one row, and the assertion guards the index used next.
    ASSERT_EQ(mod->getNoteLinkRows().size(), 1u);
    EXPECT_FLOAT_EQ(mod->getNoteLinkRows()[0].settings.max, 0.2f) << "the edit reaches the rows the voices read";

    eval("mod.removeLink(0)");
    EXPECT_EQ(eval("mod.numLinks"), "0");
}

TEST_F(ModuleScriptTest, ModulatorOutputsAndTheirNames)
{
    mod->setOutput(1, 0.25f);
    mod->controlTick();
    // Output indices start at 0 while the displayed names count from 1, so index 1 is called Out
    // 2.
    EXPECT_EQ(eval("mod.getOutputName(1)"), "Out 2");
    EXPECT_EQ(eval("mod.getModulatorOutput(1)"), "0.25");
}

// Every index outside its list raises a RangeError and leaves the module as it was.
TEST_F(ModuleScriptTest, OutOfRangeIndicesRaiseRangeErrorAndChangeNothing)
{
    // With a single link, index 0 is valid and 1 is the first bad one. The other limits used in
    // the table are parameters 0..4, outputs 0..1 and curve steps 0..511; most cases sit just past
    // an end, where an off-by-one in a check would show.
    ASSERT_EQ(eval("mod.createLink(0, 'fx', 3)"), "1");
    auto* curve = addToLayer<Krv::KrvFreedrawCurve>("curve");
    expose<Krv::KrvPlugin>("curve", curve);
    curve->setStepValue(0, 0.5f);
    fx->setParameter(3, 0.4f);
    // The link's four fields are kept as one JSON text, so a single comparison after all the cases
    // shows whether any of them changed.
    const std::string linksBefore = eval("JSON.stringify([mod.getLinkAmount(0), mod.getLinkMin(0), mod.getLinkMax(0), "
                                         "mod.isLinkEnabled(0)])");

    // Kept as aligned by hand (the formatter leaves it): a new case is a new cell or line.
    // clang-format off
    const char* const cases[] = {
        "fx.setParameter(5, 1)",         "fx.setParameter(-1, 1)",      "fx.getParameter(99)",
        "fx.getParameterName(-1)",       "fx.getParameterDisplay(5, 0)", "fx.getModulatedParameter(5)",
        "mod.getLinkAmount(1)",          "mod.setLinkAmount(-1, 0)",    "mod.enableLink(1, false)",
        "mod.isLinkEnabled(1)",          "mod.getLinkSource(1)",        "mod.getLinkTarget(-1)",
        "mod.getLinkTargetParameter(1)", "mod.getLinkMin(1)",           "mod.getLinkMax(1)",
        "mod.setLinkMin(1, 0)",          "mod.setLinkMax(1, 0)",        "mod.setLinkRange(1, 0, 1)",
        "mod.removeLink(1)",             "mod.removeLink(-1)",          "mod.getModulatorOutput(2)",
        "mod.getModulatorOutput(-1)",    "mod.getOutputName(2)",        "mod.createLink(2, 'fx', 3)",
        "mod.createLink(0, 'fx', 5)",    "curve.getStepValue(512)",     "curve.getStepValue(-1)",
        "curve.setStepValue(512, 1)",    "curve.setStepValue(-1, 1)",
    };
    // clang-format on
    for (const char* text : cases)
        EXPECT_EQ(errorOf(text).rfind("RangeError: ", 0), 0u) << text << " -> " << errorOf(text);
    // The message gives the index asked for and the valid range. One link makes that range 0..0,
    // and five parameters make it 0..4.
    EXPECT_EQ(errorOf("mod.getLinkAmount(4)"), "RangeError: Link index 4 outside 0..0");
    EXPECT_EQ(errorOf("fx.getModulatedParameter(-2)"), "RangeError: Parameter index -2 outside 0..4");

    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.4f);
    EXPECT_EQ(mod->getLinks().size(), 1u);
    EXPECT_EQ(eval("JSON.stringify([mod.getLinkAmount(0), mod.getLinkMin(0), mod.getLinkMax(0), mod.isLinkEnabled(0)])"),
              linksBefore);
    EXPECT_FLOAT_EQ(curve->getStepValue(0), 0.5f);
    // Steps 0 and 511 are the neighbours of the bad indices -1 and 512. If an index were clamped
    // instead of refused, the 1 written by the cases above would appear in one of them.
    EXPECT_FLOAT_EQ(curve->getStepValue(511), 0.0f);
}

// A parameter's value from a script follows the rule a state's parameter values follow: held to
// 0..1, and a NaN (which stored silenced the module and saved as 0) refused with a RangeError
// naming the member, the value before kept. (2 was stored and saved as 2, NaN as NaN.)
TEST_F(ModuleScriptTest, ParameterValuesAreHeldToZeroToOneAndANaNIsRefused)
{
    const struct {
        const char* value;
        // A negative number can mark a refusal because a stored value lies in 0..1.
        float held; // below 0: refused
    } values[] = {{"NaN", -1.0f}, {"2", 1.0f}, {"-1", 0.0f}, {"Infinity", 1.0f}, {"-Infinity", 0.0f}, {"0.25", 0.25f}};
    for (const auto& v : values) {
        const std::string call = std::string("fx.setParameter(3, ") + v.value + ")";
        SCOPED_TRACE(call);
        // The value is reset to 0.4 on each pass, so the result of one row cannot pass for the
        // result of the next.
        fx->setParameter(3, 0.4f);
        if (v.held < 0.0f) {
            EXPECT_EQ(errorOf(call), "RangeError: setParameter value NaN is not a number");
            EXPECT_FLOAT_EQ(fx->getParameter(3), 0.4f) << "the value before is kept";
        } else {
            EXPECT_EQ(errorOf(call), "no error");
            EXPECT_FLOAT_EQ(fx->getParameter(3), v.held);
        }
    }
    // What a module saves is what it holds.
    eval("fx.setParameter(3, 2)");
    // The 2 given was held to 1 when it was stored, so the state has 1 at index 3 and loading it
    // gives back the same value.
    EXPECT_EQ(eval("JSON.parse(fx.getProgramState()).parameters[3]"), "1");
    // The display is the display of a value the parameter can take.
    EXPECT_EQ(eval("fx.getParameterDisplay(3, 2)"), fx->getParameterDisplay(3, 1.0f));
    EXPECT_EQ(errorOf("fx.getParameterDisplay(3, NaN)"), "RangeError: getParameterDisplay value NaN is not a number");
}

// A value without a range of its own (a curve's step, a link's amount and ends, a fractal amount)
// is stored as given, but a NaN or an infinity, which would reach the modulated parameters as NaN,
// is refused.
TEST_F(ModuleScriptTest, CurveStepsLinkAndFractalAmountsRefuseWhatIsNotAFiniteNumber)
{
    ASSERT_EQ(eval("mod.createLink(0, 'fx', 3)"), "1");
    auto* curve = addToLayer<Krv::KrvFreedrawCurve>("curve");
    expose<Krv::KrvPlugin>("curve", curve);
    // The $ marks where each bad value goes. A pen position of 3 / 511 is step 3, as positions
    // 0..1 span steps 0..511. drawMove has two rows because a move within one step and a move
    // across several take different paths, and both have to refuse the value.
    const struct {
        const char* member;
        const char* call;
    } members[] = {
        {"setLinkAmount", "mod.setLinkAmount(0, $)"},
        {"setLinkMin", "mod.setLinkMin(0, $)"},
        {"setLinkMax", "mod.setLinkMax(0, $)"},
        {"setLinkRange", "mod.setLinkRange(0, 0.1, $)"},
        {"setLinkRange", "mod.setLinkRange(0, $, 0.9)"},
        {"fractalize", "curve.fractalize($)"},
        {"setStepValue", "curve.setStepValue(3, $)"},
        {"drawStart", "curve.drawStart(3 / 511, $)"},
        {"drawMove", "curve.drawStart(3 / 511, 0.5); curve.drawMove(3 / 511, $)"},
        {"drawMove", "curve.drawStart(0, 0.5); curve.drawMove(3 / 511, $)"},
    };
    const char* const values[] = {"NaN", "Infinity", "-Infinity"};
    const std::string before = "JSON.stringify([mod.getLinkAmount(0), mod.getLinkMin(0), mod.getLinkMax(0)])";
    // The start values are set once, outside the loop, since each call must leave them alone. In
    // the drawMove rows the drawStart before the bad move does succeed, but it stores nothing that
    // would upset the check of step 3, which holds 0.5.
    eval("mod.setLinkRange(0, 0.25, 0.75); mod.setLinkAmount(0, 0.5)");
    curve->setStepValue(3, 0.5f);
    const std::string links = eval(before);
    for (const auto& m : members) {
        for (const char* value : values) {
            std::string call = m.call;
            call.replace(call.find('$'), 1, value);
            SCOPED_TRACE(call);
            EXPECT_EQ(errorOf(call),
                      std::string("RangeError: ") + m.member + " value " + value + " is not a finite number");
            EXPECT_EQ(eval(before), links);
            EXPECT_FLOAT_EQ(curve->getStepValue(3), 0.5f);
        }
    }
    // Finite values are neither clamped nor put in order: the amount lies outside 0..1, and the
    // minimum of 2 is above the maximum of -1.
    eval("mod.setLinkAmount(0, -3); mod.setLinkRange(0, 2, -1)");
    EXPECT_EQ(eval(before), "[-3,2,-1]") << "a finite value is the link's own";
}

// A method taken from one class's prototype and called on an object of an unrelated class would
// treat that module as the wrong class.
TEST_F(ModuleScriptTest, MethodsBorrowedOntoAnotherClassRefuseThatObject)
{
    // polyphony is an accessor, so its setter has to be fetched through the property descriptor;
    // reading the property would run the getter instead. The last case uses a plain object, which
    // has no native module behind it at all.
    const char* const cases[] = {
        "Object.getPrototypeOf(mod).getLinkAmount.call(fx, 0)",
        "Object.getPrototypeOf(mod).createLink.call(layer, 0, 'fx', 3)",
        "Object.getPrototypeOf(layer).getModuleByName.call(fx, 'x')",
        "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(layer), 'polyphony').set.call(mod, 3)",
        "Object.getPrototypeOf(fx).getParameter.call({}, 0)",
    };
    for (const char* text : cases)
        EXPECT_EQ(errorOf(text), "Error: Invalid native object for 'this'") << text;
    // Along the base chain it is the same object: the module base's members on a layer.
    EXPECT_EQ(eval("Object.getPrototypeOf(fx).getParameterName.call(layer, 0)"), layer->getParameterName(0));
}

TEST_F(ModuleScriptTest, WrongArgumentTypesRunNothing)
{
    // Arguments are counted from 0 and are not converted: the string '3' is refused where a number
    // is expected, and so is 1 where a bool is.
    EXPECT_EQ(errorOf("fx.setParameter('3', 1)"), "Error: Argument 0: expected int32_t, got string");
    EXPECT_EQ(errorOf("fx.bypassed = 1"), "Error: Argument 0: expected bool, got number");
    EXPECT_FALSE(fx->isBypassed());
}

TEST_F(ModuleScriptTest, PanelPresetsAndChildModulesAreEmptyWhereNothingExists)
{
    // Where there is nothing to list, a script gets an empty array, not null or an error, so it
    // can loop over the answer without a check.
    EXPECT_EQ(eval("JSON.stringify(fx.getPanelPresets(''))"), "[]");
    EXPECT_EQ(eval("JSON.stringify(fx.getUserPanelPresets('sub'))"), "[]");
    EXPECT_EQ(eval("fx.setPanelPreset('x'); fx.setUserPanelPreset('x'); fx.saveUserPanelPreset('x'); 'ok'"), "ok");
    EXPECT_EQ(eval("JSON.stringify(fx.getChildModules(''))"), "[]");
}

TEST_F(ModuleScriptTest, ChildModulesAreThoseWhoseParentIsTheModule)
{
    // The uids run against the order of creation: the module made first is b-child. A list in
    // creation order would therefore fail the check for uid order.
    auto* a = addToLayer<TestFx>("b-child");
    auto* b = addToLayer<TestFx>("a-child");
    a->setParentModule(fx);
    b->setParentModule(fx);
    b->setInstanceName("Named");
    EXPECT_EQ(eval("JSON.stringify(fx.getChildModules(''))"), R"(["a-child","b-child"])") << "in uid order";
    // The argument filters by instance name, not by uid, and an empty string leaves the list
    // unfiltered.
    EXPECT_EQ(eval("JSON.stringify(fx.getChildModules('Named'))"), R"(["a-child"])");
    // The parent is cleared before the fixture tears the layer down, so neither child still points
    // at fx while the modules are destroyed.
    a->setParentModule(nullptr);
    b->setParentModule(nullptr);
}

TEST_F(ModuleScriptTest, LayerMembers)
{
    // The effect and the oscillator below share one instance name on purpose, so the answer shows
    // which list is searched first.
    fx->setInstanceName("Chorus");
    auto* osc = layer->addOscillator(kSampler, "osc");
    ASSERT_NE(osc, nullptr);
    osc->setInstanceName("Chorus");
    EXPECT_EQ(eval("layer.getModuleByName('Chorus').uid"), "osc") << "oscillators are searched first";
    mod->setInstanceName("Wobble");
    EXPECT_EQ(eval("layer.getModuleByName('Wobble') === mod"), "true");
    EXPECT_EQ(eval("layer.getModuleByName('Chorus ')"), "null") << "names match exactly";
    EXPECT_EQ(eval("layer.layerEnvelope"), "null");

    // The value is read back through the script and then from the layer's settings, so a setter
    // that kept it only on the script side would fail.
    EXPECT_EQ(eval("layer.polyphony = 8; layer.polyphony"), "8");
    EXPECT_EQ(layer->getLayerSettings().polyphony, 8);
    EXPECT_EQ(eval("layer.exclusiveZone = 3; layer.exclusiveZone"), "3");
    EXPECT_EQ(eval("layer.uid"), "layer") << "a layer has the module base's members";
}

TEST_F(ModuleScriptTest, ProcessingLevelMovesTheModuleThroughItsRequest)
{
    // An effect starts at level 1. The message text is printed on failure because a refused move
    // may be reported in a box instead of by the returned value.
    EXPECT_EQ(eval("fx.processingLevel = 0; fx.processingLevel"), "0") << (boxes() ? messages.messages().back().text : "");
    // The module is looked up by uid in both lists: it has to arrive in the voice effects and
    // leave the level one effects. Being in both would pass the first check alone.
    EXPECT_NE(layer->getVoiceEffects().findByUid("fx"), nullptr);
    EXPECT_EQ(layer->getLevelOneEffects().findByUid("fx"), nullptr);
}

TEST_F(ModuleScriptTest, ForgetCutsOnlyTheScriptObject)
{
    eval("var kept = fx");
    // fx and kept are the same script object, so forgetting it through one name invalidates the
    // other as well.
    EXPECT_EQ(errorOf("fx.forget(); kept.uid"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(instrument->getPluginsRegistry()->find("fx"), fx) << "the module lives on";
    // Exposing the module again makes a new script object. The forgotten one is not revived, so
    // scripts that kept it still get the error.
    expose<Krv::KrvPlugin>("again", fx);
    EXPECT_EQ(eval("again.uid + ',' + (again === kept)"), "fx,false");
}

// ---------------------------------------------------------------------------------------------
// Free-draw curve

class CurveScriptTest : public ModuleScriptTest {
protected:
    // The base SetUp has to run first, since it creates the layer that the curve is added to.
    void SetUp() override
    {
        ModuleScriptTest::SetUp();
        curve = addToLayer<Krv::KrvFreedrawCurve>("curve");
        // Pushed as the module base: the object still gets the curve's own class.
        expose<Krv::KrvPlugin>("curve", curve);
    }
    // Writes two alternating values over the 512 steps, so the expected value of a step follows
    // from its index: 0 and 510 are even, 1 and 511 are odd.
    void fill(float even, float odd)
    {
        for (int i = 0; i < Krv::KrvFreedrawCurve::kSteps; ++i)
            curve->setStepValue(i, i % 2 == 0 ? even : odd);
    }

    Krv::KrvFreedrawCurve* curve = nullptr;
};

TEST_F(CurveScriptTest, NormalizeStretchesOntoZeroToOne)
{
    // The lowest step maps to 0 and the highest to 1: with 0.2 and 0.6 the spread is 0.4, so (0.2
    // - 0.2) / 0.4 = 0 and (0.6 - 0.2) / 0.4 = 1.
    fill(0.2f, 0.6f);
    eval("curve.normalize()");
    EXPECT_FLOAT_EQ(curve->getStepValue(0), 0.0f);
    EXPECT_FLOAT_EQ(curve->getStepValue(1), 1.0f);
    EXPECT_FLOAT_EQ(curve->getStepValue(510), 0.0f);
    EXPECT_FLOAT_EQ(curve->getStepValue(511), 1.0f);
}

TEST_F(CurveScriptTest, NormalizeLeavesEqualStepsAlone)
{
    // With equal steps the spread is 0 and there is nothing to divide by, so the curve has to stay
    // as it is and not turn into NaN.
    fill(0.4f, 0.4f);
    eval("curve.normalize()");
    for (int i : {0, 1, 300, 511})
        EXPECT_FLOAT_EQ(curve->getStepValue(i), 0.4f) << i;
}

// A step holds what a script gives it, as the curve's state does: values past 0..1 stay until
// normalize() maps the whole curve onto 0..1. A stroke holds the steps it walks to 0..1.
TEST_F(CurveScriptTest, StepsHoldTheValuesGivenAndAStrokeHoldsTheStepsItWalks)
{
    eval("curve.setStepValue(0, -0.5); curve.setStepValue(1, 1.5)");
    EXPECT_EQ(eval("[curve.getStepValue(0), curve.getStepValue(1), curve.getStepValue(2)].join()"), "-0.5,1.5,0");
    const std::string state = eval("JSON.stringify(JSON.parse(curve.getProgramState()).steps.slice(0, 3))");
    EXPECT_EQ(state, "[-0.5,1.5,0]") << "saved as held";
    eval("curve.normalize()");
    // The steps run from -0.5 to 1.5, a spread of 2. An untouched step at 0 therefore becomes (0 +
    // 0.5) / 2 = 0.25.
    EXPECT_EQ(eval("[curve.getStepValue(0), curve.getStepValue(1), curve.getStepValue(2)].join()"), "0,1,0.25");

    eval("curve.clear(); curve.drawStart(0, 1.5)");
    EXPECT_FLOAT_EQ(curve->getStepValue(0), 1.5f) << "the stroke's first step as given";
    eval("curve.drawMove(0, -2)");
    EXPECT_FLOAT_EQ(curve->getStepValue(0), -2.0f) << "the same step again, as given";
    // From -2 to 2 over four steps: -1, 0, 1, 2, each held to 0..1.
    eval("curve.drawMove(4 / 511, 2)");
    // The last step of the walk is held as well: it gets 1, not the 2 passed in. That differs from
    // a move within one step, which stores its value unchanged.
    EXPECT_EQ(eval("[1, 2, 3, 4].map(function (i) { return curve.getStepValue(i); }).join()"), "0,0,1,1");
}

TEST_F(CurveScriptTest, DrawMoveToTheSameStepStoresThatStepOnly)
{
    fill(0.1f, 0.1f);
    // Position 0.5 is 255.5 on the scale of 0..511 and rounds to step 256. The move ends on the
    // step where the stroke began, so 0.9 replaces 0.2 and both neighbours keep 0.1.
    eval("curve.drawStart(0.5, 0.2); curve.drawMove(0.5, 0.9); curve.drawEnd()");
    EXPECT_FLOAT_EQ(curve->getStepValue(256), 0.9f);
    EXPECT_FLOAT_EQ(curve->getStepValue(255), 0.1f);
    EXPECT_FLOAT_EQ(curve->getStepValue(257), 0.1f);
}

TEST_F(CurveScriptTest, DrawClampsXToTheCurve)
{
    eval("curve.drawStart(-3, 0.7)");
    EXPECT_FLOAT_EQ(curve->getStepValue(0), 0.7f);
    eval("curve.drawStart(9, 0.4)");
    EXPECT_FLOAT_EQ(curve->getStepValue(511), 0.4f);
    // Position 2 is held to step 511, where the stroke already is, so this is a move within one
    // step and 0.3 is stored directly.
    eval("curve.drawMove(2, 0.3)");
    EXPECT_FLOAT_EQ(curve->getStepValue(511), 0.3f);
}

TEST_F(CurveScriptTest, ANaNPenPositionDrawsAtTheStart)
{
    eval("curve.drawStart(NaN, 0.3)");
    EXPECT_FLOAT_EQ(curve->getStepValue(0), 0.3f);
    // The stroke runs from step 256 at 0.2 back to step 0 at 0.6. Step 128 is halfway, so it gets
    // about 0.4. A NaN position is taken as the start of the curve, while a NaN value is refused.
    eval("curve.drawStart(0.5, 0.2); curve.drawMove(NaN, 0.6)");
    EXPECT_NEAR(curve->getStepValue(0), 0.6f, 1e-5f) << "the stroke walks to step 0";
    EXPECT_NEAR(curve->getStepValue(128), 0.4f, 0.01f);
}

TEST_F(CurveScriptTest, StepsAndWholeCurveEdits)
{
    EXPECT_EQ(eval("curve.setStepValue(511, 0.5); curve.getStepValue(511)"), "0.5");
    eval("curve.clear()");
    EXPECT_FLOAT_EQ(curve->getStepValue(511), 0.0f);
    eval("curve.randomize()");
    // Each bound starts at the opposite end of 0..1, so the first step read already moves them
    // towards the real extremes.
    float low = 1.0f;
    float high = 0.0f;
    for (int i = 0; i < Krv::KrvFreedrawCurve::kSteps; ++i) {
        low = std::min(low, curve->getStepValue(i));
        high = std::max(high, curve->getStepValue(i));
    }
    // Random steps alone would hardly ever hit 0 and 1 exactly; the curve has to be stretched onto
    // the full range for both checks to hold.
    EXPECT_FLOAT_EQ(low, 0.0f);
    EXPECT_FLOAT_EQ(high, 1.0f);
    // The shapes these edits give are not checked, just that they run without an error and let the
    // script reach its last expression.
    EXPECT_EQ(eval("curve.smooth(); curve.fractalize(0.25); curve.surpriseMe(); 'ok'"), "ok");
    EXPECT_EQ(eval("curve.numLinks + ',' + curve.getOutputName(0)"), "0," + curve->getDisplayedOutputName(0))
        << "the curve has the modulator's members";
}

// ---------------------------------------------------------------------------------------------
// FX group

TEST_F(ModuleScriptTest, FxGroupFindsChildEffectsThenModulators)
{
    auto* group = addToLayer<Krv::ParallelEffectChain>("group");
    auto* child = new TestFx(instrument->getPluginsRegistry(), "child");
    child->setInstanceName("Inner");
    {
        // The instrument is locked while the group's list of effects changes. The block ends the
        // lock before any script runs.
        Krv::KrvInstrument::ScopedLock lock(instrument.get());
        group->getChildEffects().add(child);
    }
    expose<Krv::KrvPlugin>("group", group);
    EXPECT_EQ(eval("group.getModuleByName('Inner').uid"), "child");
    EXPECT_EQ(eval("group.getModuleByName('None')"), "null");
    EXPECT_EQ(eval("group.uid"), "group");
}

// ---------------------------------------------------------------------------------------------
// Script objects that outlive their modules

TEST_F(ModuleScriptTest, ARemovedModuleLeavesAnInvalidScriptObject)
{
    eval("var kept = fx");
    // The notification is handled before notify returns, so the registry can be checked at once.
    // The pointer is dropped after that because the module it named is gone.
    hub->moduleRemoved.notify(this, std::string("fx"));
    ASSERT_EQ(instrument->getPluginsRegistry()->find("fx"), nullptr);
    fx = nullptr;
    EXPECT_EQ(errorOf("kept.getParameter(3)"), "Error: Invalid native object for 'this'");
    EXPECT_EQ(errorOf("kept.bypassed = true"), "Error: Invalid native object for 'this'");
}

TEST_F(ModuleScriptTest, AModuleDeletedWhileAttachedLeavesAnInvalidScriptObject)
{
    auto* loose = new TestFx(instrument->getPluginsRegistry(), "loose");
    loose->attachToEvents(hub.get());
    expose<Krv::KrvPlugin>("loose", loose);
    // Clearing the global leaves held as the script's one reference, so the object tested is the
    // one the script kept itself.
    eval("var held = loose; loose = null");
    // This module was never put into a layer, so the test deletes it directly, with no removal
    // notification first. Its script object has to be cut off by the deletion itself.
    delete loose;
    EXPECT_EQ(errorOf("held.uid"), "Error: Invalid native object for 'this'");
}

TEST_F(ModuleScriptTest, ALayerClearedWithItsModulesLeavesEveryObjectInvalid)
{
    auto* curve = addToLayer<Krv::KrvFreedrawCurve>("curve");
    expose<Krv::KrvPlugin>("curve", curve);
    eval("var all = [fx, mod, layer, curve]");
    instrument->removeModule("layer");
    layer = nullptr;
    // Each object is tried in its own try block, because the first error would otherwise end the
    // map and hide the state of the other three.
    EXPECT_EQ(eval("all.map(function (m) { try { m.uid; return 'live'; } catch (e) { return e.message; } }).join('|')"),
              "Invalid native object for 'this'|Invalid native object for 'this'|Invalid native object for 'this'|"
              "Invalid native object for 'this'");
}

} // namespace
} // namespace KrvTest
