// The seeds of the readers of descriptions and states: the plug-in's descriptions, the shell's and
// the modules' states (written by a test instrument and the test modules themselves), patches,
// effect settings, modulator states, sample descriptions, multisamples and the sampler's state.
#include "fuzz/seeds/SeedSupport.h"

#include "engine/effect/KrvEffect.h"
#include "engine/events/PluginEvents.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"
#include "framework/json/JsonWriter.h"
#include "plugin/description/JsonPluginDescription.h"
#include "sampler/multisample/MultiSample.h"
#include "sampler/sample/SampleMetaData.h"
#include "tests/plugin/shell/TestInstrument.h"
#include "tests/support/TestHostPlugin.h"
#include "tests/support/engine/EngineTestModules.h"
#include "tests/support/engine/TestEffects.h"
#include "tests/support/engine/TestModulator.h"

#include <fstream>
#include <sstream>
#include <string>

namespace KrvSeeds {

// ---- Descriptions and states ----

void descriptionSeeds()
{
    // The pin name lists are as long as the counts beside them: two inputs and four outputs. Keep
    // them in step when changing either, so that this seed stays a consistent description.
    const std::string plugin = Sunfold::toJsonText(object({
        {"vstid", "Plk2"},
        {"name", "Plinkette 2"},
        {"vendorName", "Wrenfield"},
        {"productName", "Plinkette 2"},
        {"vendorVersion", 2000},
        {"numInputs", 2},
        {"numOutputs", 4},
        {"numPrograms", 3},
        {"isSynth", true},
        {"hasMidiOut", true},
        {"outputPinNames", array({"Main L", "Main R", "Aux L", "Aux R"})},
        {"inputPinNames", array({"In L", "In R"})},
        {"canDo", array({"receiveVstMidiEvent", "sendVstMidiEvent"})},
        {"hasInputVu", true},
        {"hasOutputVu", true},
        {"tailSize", 4800},
        {"inputLevelScaling", 0.5},
    }));
    // The key "n" holds text in the entries of "p" but a number in those of "c". The numbers
    // there, 2 and 1, add up to the three entries of "p".
    const std::string parameters = Sunfold::toJsonText(object({
        {"p",
         array({object({{"n", "Volume"}, {"sn", "Vol"}, {"fl", 8}, {"sf1", 0.01}, {"cat", 1}}),
                object({{"n", "A parameter name longer than any host buffer"}, {"cba", false}}),
                object({{"n", "Mode"}, {"fl", 21}, {"mi1", 0}, {"mi2", 3}, {"si1", 1}, {"si2", 2}, {"di", 5}})})},
        {"c", array({object({{"cl", "Main"}, {"n", 2}}), object({{"cl", "Other"}, {"n", 1}})})},
    }));
    const std::string content = Sunfold::toJsonText(
        object({{"name", "Fixture"}, {"vendor", "Wrenfield"}, {"vstid", "Plk2"}, {"expansionID", "FIX1"}}));
    // One seed carries three JSON texts with a zero byte between them. The separator is built as
    // std::string(1, '\0') because appending the literal "\0" would add nothing: a C string ends
    // at its first zero byte.
    seed("descriptions", "product", plugin + std::string(1, '\0') + parameters + std::string(1, '\0') + content);
    // The length must be given, since the constructor would otherwise stop at the first zero byte
    // and keep just "{}". It counts 2 + 1 + 2 + 1 + 2 = 8 bytes, so it has to change with the
    // literal.
    seed("descriptions", "empty-objects", std::string("{}\0[]\0{}", 8));
    // The number forms are swapped on purpose: level scalings, which can be fractions such as the
    // 0.5 above, are written as 1 and 0, and the output count is written as 2.0. The steps below
    // do the same with "sf1" and "mi1".
    const std::string whole = R"({"inputLevelScaling": 1, "outputLevelScaling": 0, "numOutputs": 2.0})";
    const std::string wholeSteps =
        R"([{"fl": 62, "sf1": 1, "sf2": 0, "sf3": 10, "mi1": 1.0, "si1": 2, "di": 3, "cat": 0}])";
    seed("descriptions", "whole-numbers", whole + std::string(1, '\0') + wholeSteps + std::string(1, '\0') + "{}");
    // A content description with an author's typo (a trailing comma), which the package reports.
    seed("descriptions",
         "content-trailing-comma",
         std::string("{}\0[]\0", 6) +
             "{\n  \"name\": \"Kit\",\n  \"vstid\": \"Plk2\",\n  \"expansionID\": \"KITX\",\n}\n");
}

void stateSeeds()
{
    ShellTest::TestInstrument instrument("seed-instrument");
    // Taken before anything is changed, so this seed holds the state of a fresh instrument. The
    // "level" seed comes from the same object and differs by the two calls in between.
    seed("shell_state", "initial", instrument.toString());
    instrument.setParameter(ShellTest::TestInstrument::Level, 0.5f);
    instrument.setProgramName("Seed program");
    seed("shell_state", "level", instrument.toString());
    // Written by hand, so unlike the two seeds above it does not follow changes in the
    // instrument's own writer.
    seed("shell_state", "dummy", "{\"isDummy\":true, \"unused\":\"" + std::string(40, '-') + "\"}");
}

// ---- Module states ----

void moduleStateSeeds()
{
    using TestFx = KrvTest::TestModule<Krv::KrvEffect, KrvTest::kTestFx>;
    using TestOsc = KrvTest::TestModule<Krv::KrvOsc, KrvTest::kSampler>;
    KrvTest::TestHostPlugin host;
    Sunfold::JsonPluginDescription description;
    // The host gets its rate and description before the hub is built on it and before any module
    // attaches. The hub and the registry are declared ahead of the modules that point to them, so
    // they are destroyed after those modules.
    host.sampleRate = 48000.0f;
    host.description = &description;
    Krv::PluginEvents hub(&host);
    Sunfold::InternalPluginRegistry registry;
    KrvTest::registerEngineTestModules();
    // The effect is the target of the modulator's links below, so it is made and attached first
    // and stays alive past the modulator's block.
    TestFx fx(&registry, "fx");
    fx.setProcessingLevel(1);
    fx.attachToEvents(&hub);
    auto written = [](Krv::KrvPlugin& module) {
        // write() fills in the value it is handed, so the value starts as an empty object rather
        // than as picojson's default, null. Taking the module by its base class lets the same
        // lambda serve the modulator and the oscillator.
        picojson::value state(picojson::object_type);
        module.write(state);
        return Sunfold::toJsonText(state);
    };
    {
        KrvTest::TestModulator mod(&registry, "mod");
        mod.setProcessingLevel(1);
        mod.attachToEvents(&hub);
        seed("module_state", "modulator-plain", written(mod));
        // Both links are asked for through the hub that the modules were attached to above, not by
        // a call on the modulator. The changes that follow are addressed to index 1 only.
        hub.createLink.notify(&mod, Krv::PluginEvents::LinkCreation(&mod, &fx, 3, 0));
        hub.createLink.notify(&mod, Krv::PluginEvents::LinkCreation(&mod, &fx, 4, 1));
        // A command takes its arguments as text, so the index and the amount are strings here,
        // while setMin and setOnce take the same index as a number.
        mod.executeCommand("setModulationLinkAmount", {"1", "0.3"});
        mod.getLinks().setMin(1, 0.1f);
        mod.getLinks().setOnce(1, true);
        mod.setParameter(3, 0.75f);
        seed("module_state", "modulator-links", written(mod));
        // Detached once the state is written and while the hub still exists; the block then ends
        // the modulator before the oscillator is made.
        mod.detachFromEvents();
    }
    {
        TestOsc osc(&registry, "osc");
        osc.attachToEvents(&hub);
        seed("module_state", "oscillator-plain", written(osc));
        // The settings are changed in place, through a reference. Between the two oscillator seeds
        // only this range and parameter 5 change.
        osc.getOscSettings().transposeRange = 24;
        osc.setParameter(5, 0.75f);
        seed("module_state", "oscillator-settings", written(osc));
        osc.detachFromEvents();
    }
    fx.detachFromEvents();
    // The line break and the indentation are part of the raw string and so of the seed; JSON
    // allows such space between its tokens.
    seed("module_state", "old-oscillator", R"({"ncop": 6, "keyTrackValid": true,
        "parameters": [1.0, 0.0, 0.0, 0.7, 0.5, 0.5, 0.5, 0.5, 0.0, 0.11, 0.12]})");
    // Parameters and settings written whole, as a script's JSON.stringify writes 0 and 1.
    seed("module_state", "whole-numbers", R"({"uid": "m3", "processingLevel": 0, "bypassed": false,
        "parameters": [1, 0, 0, 0.25, "-", 2, null, -3, true], "pluginSettings": {"transposeRange": 24, "pitchRange": 1}})");
    // The first link names a target that no module above has, the second the name of the effect. A
    // reader that gives up at the first unknown target would never reach the second row.
    seed("module_state", "rows", R"({"uid": "m2", "processingLevel": 1,
        "links": [{"uid": "nobody", "p": 3, "k": 1.0, "e": true}, {"uid": "fx", "p": 3, "k": 1.0, "e": true}]})");
}

// The hosted-effect wrapper's state: with a chunk, without one, and with text that is not Base64.
void hostedStateSeeds()
{
    // Twelve Base64 characters stand for nine bytes, so this chunk needs no "=" padding.
    seed("hosted_state", "chunk", R"({"parameters": [1, 0, 0, 1, 0, 0.5, 0.25, 0, 1], "chunk": "AAH+IHN0YXRl"})");
    seed("hosted_state", "no-chunk", R"({"parameters": [1, 0, 0, 0.5, 0]})");
    // Spaces and "!" lie outside the Base64 alphabet. The state has no "parameters" either, so a
    // reader meets both cases at once.
    seed("hosted_state", "bad-chunk", R"({"chunk": "not base64 !!"})");
}

void effectSettingsSeeds()
{
    seed("effect_settings", "delay", "{\"minDelayTime\": 1.0, \"maxDelayTime\": 500.0, \"dryWetDezipperTime\": 50.0}");
    // The same two limits as whole numbers, a lower limit of zero, and "dryWetDezipperTime" left
    // out, which leaves the reader to its own value for it.
    seed("effect_settings", "delay-integers", "{\"minDelayTime\": 0, \"maxDelayTime\": 800}");
    seed("effect_settings",
         "chorus",
         "{\"minDelayTime\": 1.0, \"maxDelayTime\": 60.0, \"minLfoSpeed\": 0.1, \"maxLfoSpeed\": 20.0, "
         "\"minCutoff\": 1000.0, \"maxCutoff\": 11000.0, \"dryWetDezipperTime\": 50.0}");
    seed("effect_settings",
         "waveguide",
         "{\"minFeedback\": -0.25, \"maxFeedback\": 0.25, \"minCoupling\": 0.9, \"maxCoupling\": 1.0, "
         "\"minCutoff\": 10.0, \"maxCutoff\": 8000.0, \"pitchDezipperTime\": 100.0}");
    // Mixes 20.0, 20 and a boolean in one object, so a reader cannot rely on one kind of number
    // throughout.
    seed("effect_settings",
         "filter",
         "{\"cutoffDezipperTime\": 20.0, \"rezDezipperTime\": 20, \"modeDezipperTime\": 100.0, "
         "\"internalClipping\": false}");
}

// ---- Patches ----

void patchSeeds()
{
    // The path is a macro that the build has to define. When the file cannot be opened nothing is
    // copied, and the seed is written empty without an error, so an empty fixture.krvp points to a
    // wrong path.
    std::ifstream fixture(KRV_PATCH_FIXTURE, std::ios::binary);
    std::stringstream text;
    text << fixture.rdbuf();
    seed("patch_read", "fixture.krvp", text.str());
    seed("patch_read", "small.krvp", R"({"path": "@KrvInstrument", "uid": "U", "tags": ["a"], "comments": "c"})");
    seed("patch_read",
         "legacy-buses.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "fxBuses": [[], []], "pitchBendRange": 7,
             "layers": [{"path": "@KrvLayer", "uid": "L", "fxs": [{"path": "@BusSend", "uid": "S", "busNumber": 1}]}]})");
    // Holds nothing but a reference to another preset: no "path", no "uid" and no layers of its
    // own.
    seed("patch_read", "reference.krvp", R"({"internalPresetPath": "<abcd>/x.krvp"})");
    // Whole numbers wherever a number is read (the instrument's, a layer's and a module's
    // parameters, the layer's settings), and states refused for their "uid".
    seed("patch_read",
         "whole-numbers.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "parameters": [1, 0, 0.5, "-", 2, null, 0],
             "layers": [{"path": "@KrvLayer", "uid": "L", "parameters": [1, 0, 0, 1, 0],
                         "pluginSettings": {"levelDezipperTimeMs": 20, "polyphony": 8},
                         "oscs": [{"path": "@TestSine", "uid": "L.o", "parameters": [1, 0, 0, 1, 0.5]}]}]})");
    seed("patch_read", "uid-number.krvp", R"({"path": "@KrvInstrument", "uid": 7, "layers": []})");
    seed("patch_read", "no-uid.krvp", R"({"path": "@KrvInstrument", "layers": []})");
    // Reverbs where a stored level 0 must be refused: in the instrument, in a group and in a layer.
    seed("patch_read",
         "reverbs.krvp",
         R"({"path": "@KrvInstrument", "uid": "U", "fxs": {"a": [
               {"path": "@OVERB", "uid": "R", "processingLevel": 1, "pluginSettings": {"inputAttenuation": -3.0},
                "parameters": [1.0, 0.0, 0.0, 0.5, 0.0, 0.9, 0.5, 0.3, 1.0, 0.5, 0.5, 0.5, 0.0, 0.5391, 0.1723,
                               0.0779, 0.4389, 0.4681, 0.0928, 1.0, 0.47, 0.37, 1.0, 0.5, 0.5]},
               {"path": "@ParallelChain", "uid": "G", "processingLevel": 0,
                "fxs": {"a": [{"path": "@OVERB", "uid": "G.R", "processingLevel": 0}]}, "mods": []}]},
             "layers": [{"path": "@KrvLayer", "uid": "L", "fxs": [{"path": "@OVERB", "uid": "L.R", "processingLevel": 0}]}]})");
}

// ---- modulator states ----

void modulatorSeeds()
{
    // Builds 600 steps that repeat every 64: 0.5, 1.5 up to 63.5, then 0.5 again, ending with 23.5
    // because 599 % 64 is 23. The comma goes before each step but the first, as JSON allows none
    // after the last.
    std::string steps = "[";
    for (int i = 0; i < 600; ++i)
        steps += (i ? "," : "") + std::to_string(i % 64) + ".5";
    steps += "]";
    seed("modulator_states",
         "freedraw",
         "{\"path\":\"lFreeDrawStepper\",\"uid\":\"f\",\"steps\":" + steps +
             ",\"parameters\":[1.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,1.0,0.5,1.0,0.25,0.625,0.5,1.0],"
             "\"pluginSettings\":{\"minFreq\":0.0,\"maxFreq\":20,\"startJumpMode\":6,\"releaseJumpMode\":5,"
             "\"bypassJumpMode\":2,\"triggerAtStartup\":false}}");
    // The first link gives its target as "uid", the second as "d" with just "p" beside it, so the
    // rest has to come from defaults. "o" is a boolean inside a link but a number at the top
    // level. "min" is larger than "max", and "customOutputs" mixes text with a number.
    seed("modulator_states",
         "links",
         "{\"uid\":\"m\",\"links\":[{\"uid\":\"t\",\"p\":3,\"s\":0,\"k\":0.5,\"m\":0.0,\"M\":1.0,"
         "\"t\":1,\"e\":true,\"o\":false},{\"d\":\"t\",\"p\":4}],\"o\":3,\"bp\":true,"
         "\"customOutputs\":[\"A\",7],\"pluginSettings\":{\"min\":100.5,\"max\":20,\"flipY\":true,"
         "\"minDelayTime\":0,\"maxDelayTime\":5.5}}");
    seed("modulator_states",
         "envelope",
         "{\"path\":\"@ADSR\",\"uid\":\"e\",\"parameters\":[1.0,0.0,0.0,1.0,0.0,0.0,0.0,0.05,0.0,0.1,0.5,"
         "0.05,0.9,0.1,0.0,0.0,0.0],\"pluginSettings\":{\"realtimeTimeChanges\":true,\"minReleaseTime\":0}}");
    // "shapes" is a string that contains a JSON list and needs a second parse, while "startPhases"
    // is a real array and holds a negative value.
    seed("modulator_states",
         "lfo",
         "{\"path\":\"lLFO\",\"uid\":\"l\",\"bp\":true,\"parameters\":[1.0,0.0,0.0,0.5,0.0,0.0,0.0,0.7,0.2,"
         "0.9,1.0,1.0,0.0,1.0],\"pluginSettings\":{\"shapes\":\"[3,0,4,2,1]\",\"oneShot\":true,"
         "\"startPhases\":[0.5,-0.25]}}");
    // The "-" at index 11 stands where a number is expected, and the values after it must keep
    // their own indices. 0.0546875 and 0.0234375 are 7/128 and 3/128, which a float holds exactly.
    seed("modulator_states",
         "parameters",
         "{\"uid\":\"p\",\"parameters\":[1.0,1.0,0.0,0.5,0.0,0.0,0.0,0.0,0.0,0.3,0.0,\"-\",0.0,0.0,0.0,0.0,"
         "0.0,0.0,0.0,0.0546875,0.0234375,1.0,1.0,1.0,0.25,0.75]}");
}

// ---- Sample descriptions and multisamples ----

void sampleSeeds()
{
    // What is not assigned keeps the default of SampleMetaData. The text comes from toString, so
    // these two descriptions follow the current writer, while the two handwritten ones further
    // down keep their older forms.
    Krv::SampleMetaData looped;
    looped.format = 0;
    looped.bits = looped.bits2 = 32;
    looped.channels = 2;
    looped.length = 3000;
    looped.loops = {{100, 1000, 64, 1}, {2000, 500, 10, 0}};
    looped.name = "Looped";
    looped.dataPath = "looped.raw";
    looped.peak = 0.75f;
    seed("sample_description", "looped", looped.toString());
    Krv::SampleMetaData sliced;
    sliced.bits = 24;
    sliced.length = 4000;
    sliced.sliced = true;
    sliced.beatCount = 4;
    // The points cut the 4000 of the length into four equal slices of 1000, the last one running
    // from 3000 to the end.
    sliced.slicePoints = {0, 1000, 2000, 3000};
    sliced.slicedLoops = {{1, 2, 100, 1}, {3, 1, 0, 0}};
    sliced.dataPath = "/drums/sliced.raw";
    sliced.normalize = true;
    seed("sample_description", "sliced", sliced.toString());
    seed("sample_description",
         "legacy-loops",
         "{\"k\":48,\"f\":1,\"r\":44100,\"d\":8,\"c\":1,\"e\":900,"
         "\"l\":[0,100,200,50,7],\"sl\":2,\"sL\":3,\"p\":\"a.raw\"}");
    // "l" is a single number here but a list of five in the seed above, so a reader has to check
    // its type before using it.
    seed("sample_description", "old-form", "{\"f\":1,\"r\":22050,\"d\":16,\"c\":1,\"e\":2000,\"l\":1000,\"L\":500}");

    Krv::MultiSample multiSample;
    picojson::value parsed;
    // Reading a small state sets the name, with an empty region list; the regions are assigned
    // directly below.
    picojson::parse(parsed, "{\"name\":\"Keys\",\"r\":[]}");
    multiSample.read(parsed);
    // The two regions meet without a gap or an overlap: the lower ends at note 59 and the upper
    // starts at 60. The upper one also starts at velocity 64, so softer notes from 60 up find no
    // region.
    Krv::Region low;
    low.highNote.value = 59;
    low.samplePath = "keys/C3.krvs";
    low.loopIndex = 0;
    Krv::Region high;
    high.lowNote.value = 60;
    high.lowVelocity.value = 64;
    high.sliceStart = 1;
    high.sliceEnd = 3;
    high.roundRobinGroup = "A";
    high.triggerKind = 1;
    high.chokeGroup = 2;
    high.reverse = true;
    high.samplePath = "keys/C4 release.krvs";
    // The upper region is copied in twice, which gives group "A" two identical members. The name
    // has to match the one set in roundRobins on the next line.
    multiSample.regions = {low, high, high};
    multiSample.roundRobins.set("A", 3);
    multiSample.crossfadeVelocities = true;
    seed("multisample", "keys", multiSample.toString());
    // The regions leave out most keys, 300 is past the highest MIDI note, 127, and no region here
    // names the group "A".
    seed("multisample",
         "partial-regions",
         "{\"name\":\"P\",\"r\":[{\"l\":300,\"p\":\"x.krvs\"},{\"p\":\"y\"}],"
         "\"roundRobins\":{\"None\":3,\"A\":1}}");

    // The sampler module's state: by name, and with its multisample embedded.
    seed("sampler_state", "by-name", "{\"multisample\":\"Keys\",\"playAtBaseKey\":true,\"singleKeyOverride\":60}");
    // The multisample's text goes in without quotes, so it becomes a nested object and not a
    // string. It is the same text as the "keys" seed.
    seed("sampler_state",
         "embedded",
         "{\"multisample\":\"Keys\",\"singleKeyOverride\":-1,\"multisampleState\":" + multiSample.toString() + "}");
    // The first two regions overlap from 60 to 80 in both pairs of limits, which gives the
    // crossfades something to work on. The third has negative limits in one pair, and in the other
    // a lower limit of 200 above an upper one of 7.
    seed("sampler_state",
         "crossfades",
         "{\"multisampleState\":{\"name\":\"X\",\"crossfadeVelocities\":true,"
         "\"crossfadeNotes\":true,\"roundRobins\":{\"A\":4},\"r\":["
         "{\"l\":0,\"L\":80,\"v\":0,\"V\":80,\"rr\":\"A\",\"p\":\"a\"},"
         "{\"l\":60,\"L\":127,\"v\":60,\"V\":127,\"rr\":\"A\",\"p\":\"b\"},"
         "{\"l\":-5,\"L\":-1,\"v\":200,\"V\":7,\"g\":1,\"p\":\"c\"}]}}");
}

} // namespace KrvSeeds
