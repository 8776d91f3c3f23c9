// What a content package meets in the built product library, as docs/content.md and
// docs/script-api.md tell an author: which packages are mounted and which references reach them,
// which hooks' errors are shown and which are dropped, what a script at open holds once the first
// preset is in place, and what the front end's shared global functions and style sheet layers do
// with a package's own. Each package reports what it sees through "alert", whose messages reach
// the user on standard error, which the suite reads.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "gui/view/CBitmap.h"
#include "gui/view/CColor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PluginTest::joined;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// What the product's alerts begin with.
const std::string kAlert = "Plinkette 2: ";

bool has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The lines that hold the text.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::string& text)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// A one-colour image of the size given, as the bytes of its PNG file.
std::string pngOf(int width, int height)
{
    const KrvTest::TempDir dir("content-rules-image");
    VSTGUI::CBitmap image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, VSTGUI::CColor(90, 120, 150));
    const std::string path = dir.file("image.png");
    EXPECT_TRUE(image.writePng(path));
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class ContentPackageRules : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("content-rules");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }
    // Asserted here, not in SetUpTestSuite: a failure there would skip the cases, which CTest
    // counts as passed.
    void SetUp() override
    {
        ASSERT_TRUE(product->ready());
        errors->newLines();
    }
    void TearDown() override
    {
        for (const auto& entry : fs::directory_iterator(product->productFolder()))
            if (entry.path().extension() == ".krvz" && entry.path().filename() != "Plinkette 2.krvz")
                fs::remove(entry.path());
    }

    static void pack(const std::string& name, const std::string& id, const PluginTest::PackageFiles& files)
    {
        ASSERT_TRUE(product->pack(name, id, files));
    }

    // An instance as a host starts one (open, rate, block size, resume), a block rendered.
    static std::unique_ptr<PluginTest::EffectDriver> start()
    {
        auto driver = product->open(&PluginTest::recordingHost, kRate, kBlock, std::string());
        if (driver)
            driver->process(kBlock);
        return driver;
    }
    static void openAndCloseEditor(PluginTest::EffectDriver& driver)
    {
        int parent = 0;
        EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
        driver.dispatch(effEditIdle);
        driver.dispatch(effEditClose);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
};

// ---------------------------------------------------------------------------------------------
// Which packages are mounted, and which references reach them

struct Mounting {
    const char* name;
    const char* vstid; // the package's "vstid"
    const char* id; // its "expansionID"
    const char* reference; // what a sampler is given
    bool mounted;
    int regions; // of the sampler once given the reference
    const char* readBack; // what "multisample" then reads; "" not checked
};

// The package "Keys" holds a multisample of one region; a second package looks for it and gives a
// sampler the reference. A package whose "vstid" is another product's is passed over in silence:
// it is not listed and its scripts do not run. An "expansionID" longer than 4 characters mounts,
// but a reference reaches 4 characters only; a name without "<ID>/" names the product's content.
class Mountings : public ContentPackageRules, public testing::WithParamInterface<Mounting> {};

TEST_P(Mountings, APackageIsReachedAsItsDescriptionAndTheReferenceSay)
{
    const Mounting& row = GetParam();
    const std::string id = row.id;
    pack("Keys",
         id,
         {{"contentDescription.json",
           R"({"name": "Keys", "vendor": "Someone", "vstid": ")" + std::string(row.vstid) + R"(", "expansionID": ")" +
               id + "\"}"},
          {"multisamples/Keys.krvm",
           R"({"name": "Keys", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "p": "<)" + id + R"(>/k.krvs"}]})"},
          {"samples/k.krvs", R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 4, "p": "k.raw"})"},
          {"samples/k.raw", std::string("\x10\x20\x10\x20\x10\x20\x10\x20", 8)},
          {"scripts/keys.js", "alert('the package Keys runs');"}});
    pack("Look",
         "LOOK",
         {{"scripts/look.js",
           "alert('mounted ' + (plugin.getExpansionById('" + id +
               "') != null));"
               "plugin.whenPresetChanged = function () {"
               "    if (plugin.getLayer('Probe')) return;"
               "    plugin.addLayer(null, 'Probe');"
               "    var sampler = plugin.addOscillator('@Sampler', 'Probe.sampler', 'Probe');"
               "    sampler.multisample = '" +
               std::string(row.reference) +
               "';"
               "    alert('regions ' + sampler.numRegions + ', reads ' + sampler.multisample);"
               "};"}});

    auto driver = start();
    ASSERT_NE(driver, nullptr);
    driver->close();
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(has(lines, kAlert + "mounted " + (row.mounted ? "true" : "false"))) << joined(lines);
    EXPECT_EQ(has(lines, kAlert + "the package Keys runs"), row.mounted) << joined(lines);
    const std::vector<std::string> regions = linesWith(lines, kAlert + "regions ");
    ASSERT_EQ(regions.size(), 1u) << joined(lines);
    EXPECT_EQ(regions[0].rfind(kAlert + "regions " + std::to_string(row.regions) + ",", 0), 0u) << regions[0];
    if (*row.readBack) {
        EXPECT_EQ(regions[0], kAlert + "regions 1, reads " + row.readBack);
    }
    if (!row.mounted) {
        EXPECT_TRUE(linesWith(lines, "Keys.krvz").empty()) << "said: " << joined(lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ContentPackageRules, Mountings,
    testing::Values(Mounting{"ItsOwnProducts", "PL@K", "KEYS", "<KEYS>/Keys", true, 1, "<KEYS>/Keys"},
                    Mounting{"AnotherProducts", "ABCD", "KEYS", "<KEYS>/Keys", false, 0, ""},
                    Mounting{"AnIdOfFiveCharacters", "PL@K", "KEYSX", "<KEYSX>/Keys", true, 0, ""},
                    Mounting{"ANameWithoutTheId", "PL@K", "KEYS", "Keys", true, 0, ""}),
    [](const testing::TestParamInfo<Mounting>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A curve a package draws by formula

// A package writes a free-draw curve step by step, as an author who draws it by formula does: the
// steps keep the values given, past 0..1 too, so normalize() maps the whole shape onto 0..1 (a
// sine of one cycle reads 0.5, 1, 0.5, 0 at its quarters); a NaN or an infinity is refused, naming
// the member.
TEST_F(ContentPackageRules, ACurveWrittenStepByStepKeepsItsValuesUntilNormalized)
{
    pack("Curves",
         "CURV",
         {{"scripts/curves.js",
           R"js(function steps(curve, at) {
    return at.map(function (i) { return curve.getStepValue(i); }).join(" ");
}
plugin.whenPresetChanged = function () {
    if (plugin.getLayer("Curves"))
        return;
    plugin.addLayer(null, "Curves");
    var curve = plugin.addModulator("lFreeDrawStepper", "Curves.shape", "Curves");
    curve.clear();
    curve.setStepValue(0, -0.5);
    curve.setStepValue(1, 1.5);
    alert("as given " + steps(curve, [0, 1, 2]));
    curve.normalize();
    alert("normalized " + steps(curve, [0, 1, 2]));
    for (var i = 0; i < 512; i++)
        curve.setStepValue(i, Math.sin(2 * Math.PI * i / 512));
    curve.normalize();
    alert("sine " + steps(curve, [0, 128, 256, 384]));
    var before = steps(curve, [9, 256]);
    [NaN, Infinity, -Infinity].forEach(function (value) {
        ["setStepValue(9, v)", "drawStart(0.5, v)", "drawMove(0.5, v)"].forEach(function (call) {
            try {
                new Function("curve", "v", "curve." + call)(curve, value);
                alert("took " + value);
            } catch (e) {
                alert(e.name + ": " + e.message);
            }
        });
    });
    alert("unchanged " + (steps(curve, [9, 256]) == before));
};
)js"}});

    auto driver = start();
    ASSERT_NE(driver, nullptr);
    driver->close();
    const std::vector<std::string> lines = errors->newLines();
    for (const char* said : {"as given -0.5 1.5 0", "normalized 0 1 0.25", "sine 0.5 1 0.5 0"})
        EXPECT_TRUE(has(lines, kAlert + said)) << said << " missing in:\n" << joined(lines);
    for (const char* value : {"NaN", "Infinity", "-Infinity"})
        for (const char* member : {"setStepValue", "drawStart", "drawMove"}) {
            const std::string refused =
                std::string("RangeError: ") + member + " value " + value + " is not a finite number";
            EXPECT_TRUE(has(lines, kAlert + refused)) << refused << " missing in:\n" << joined(lines);
        }
    EXPECT_TRUE(linesWith(lines, kAlert + "took").empty()) << joined(lines);
    EXPECT_TRUE(has(lines, kAlert + "unchanged true")) << joined(lines);
}

// A free-draw curve as a per-note envelope, as the reference tells: a gate (its first half 1, its
// second 0, 0.2 s long, played once) scales a single-cycle oscillator's level. Run in the voices
// (processingLevel 0), it starts with each note, so a second note sounds at its start as the
// first did; run after the voices, where a new curve runs, it ran once from when it started, and
// the second note finds it closed.
TEST_F(ContentPackageRules, AFreeDrawCurveStartsWithEachNoteOnlyWhenItRunsInTheVoices)
{
    pack("Gate",
         "GATE",
         {{"scripts/gate.js",
           R"js(plugin.whenPresetChanged = function () {
    var layer = plugin.getLayer("G");
    if (layer && !plugin.getModulator("G.probe"))
        alert("a new curve's level " + plugin.addModulator("lFreeDrawStepper", "G.probe", "G").processingLevel);
};
)js"}});
    std::string steps;
    for (int i = 0; i < 512; ++i)
        steps += std::string(i == 0 ? "" : ", ") + (i < 256 ? "1" : "0");
    const std::string time = std::to_string(std::sqrt(0.15 / 9.95)); // "Time": 0.2 s
    struct Row {
        const char* name;
        int level; // the curve's
        bool secondNoteSounds;
    };
    for (const Row& row : {Row{"after the voices", 1, false}, Row{"in the voices", 0, true}}) {
        const std::string state = R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Gate",
  "parameters": [1.0, 0.5, 0.5, 0, 0, 0, 1], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
  "fxs": {"a": []},
  "layers": [{"path": "@KrvLayer", "uid": "G", "parameters": [1.0, 0.0, 0.0, 0.5, 0.5],
    "oscs": [{"path": "@SCycle", "uid": "G.osc", "levels": [0, 1], "phases": [0.5, 0.5]}],
    "fxs": {"a": []}, "mainEnv": "G.env",
    "mods": [{"path": "@ADSR", "uid": "G.env", "processingLevel": 0},
             {"path": "lFreeDrawStepper", "uid": "G.curve", "processingLevel": )" +
                                  std::to_string(row.level) + R"(,
              "parameters": [1, 0, "-", "-", "-", "-", "-", )" +
                                  time + R"(], "steps": [)" + steps + R"(],
              "links": [{"uid": "G.osc", "p": 3, "s": 0, "k": 1.0, "e": true}]}]}]})";
        auto driver = product->open(&PluginTest::recordingHost, kRate, kBlock, state);
        ASSERT_NE(driver, nullptr);
        driver->process(kBlock);
        driver->left.clear();
        driver->right.clear();
        const std::size_t tenth = static_cast<std::size_t>(kRate / 10);
        driver->noteOn(60);
        driver->render(tenth);
        driver->noteOff(60);
        driver->render(4 * tenth);
        const std::size_t second = driver->left.size();
        driver->noteOn(64);
        driver->render(tenth);
        driver->noteOff(64);
        driver->render(tenth);
        const float first = PluginTest::peak(driver->left, 0, tenth / 2);
        const float again = PluginTest::peak(driver->left, second + tenth / 4, second + tenth / 2);
        driver->close();
        EXPECT_GT(first, 0.05f) << row.name << ": the first note is silent";
        if (row.secondNoteSounds)
            EXPECT_GT(again, 0.5f * first) << row.name;
        else
            EXPECT_LT(again, 0.01f * first) << row.name;
    }
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    EXPECT_TRUE(has(lines, kAlert + "a new curve's level 1")) << joined(lines);
}

// ---------------------------------------------------------------------------------------------
// Hooks, their errors, and what the scripts at open hold

// Every hook of the package runs and then throws. The errors of "main", "whenClosed" and
// "plugin.whenParameterChanged" are shown; those of "plugin.whenPresetChanged", the panel-preset
// hooks (which get the module's uid) and an item's hook are dropped without a word. A panel preset
// that does not exist loads nothing and says nothing. A script at open finds no module (the first
// preset is not read yet), and a layer it makes is gone with that preset. A host's state runs the
// preset hooks twice, the plug-in's before the items'.
TEST_F(ContentPackageRules, TheErrorsOfSomeHooksAreShownAndOfOthersDroppedInSilence)
{
    pack("Hooks",
         "HOOK",
         {{"scripts/hooks.js",
           R"(var early = plugin.addLayer(null, "Early");
var runs = 0;
alert("at open: clav " + plugin.getModule("clav") + ", made " + (early != null));
plugin.whenPresetChanged = function () {
    alert("ran whenPresetChanged");
    if (runs++ == 0) {
        try { early.uid; } catch (e) { alert("the early layer: " + e.message); }
        plugin.getModule("clav").setPanelPreset("NoSuchPreset");
        plugin.wantParametersNotifications = true;
        plugin.setParameter(0, 0.25);
    }
    throw new Error("thrown by whenPresetChanged");
};
plugin.beforePanelPresetChanged = function (uid) {
    alert("ran beforePanelPresetChanged " + uid);
    throw new Error("thrown by beforePanelPresetChanged");
};
plugin.whenPanelPresetChanged = function (uid) {
    alert("ran whenPanelPresetChanged " + uid);
    throw new Error("thrown by whenPanelPresetChanged");
};
plugin.whenParameterChanged = function (index, value) {
    alert("ran whenParameterChanged " + index);
    throw new Error("thrown by whenParameterChanged");
};
)"},
          {"ui/scripts/hooks.js",
           R"((function () {
    var productMain = main;
    var productClosed = whenClosed;
    main = function () {
        productMain();
        var box = new TextBox("hooks.box", -1);
        window.addView(box);
        box.whenClick = function () {};
        box.whenPresetChanged = function () {
            alert("ran an item's whenPresetChanged");
            throw new Error("thrown by an item's whenPresetChanged");
        };
        window.notifyEvent("whenPresetChanged");
        throw new Error("thrown by main");
    };
    whenClosed = function () {
        productClosed();
        alert("ran whenClosed");
        throw new Error("thrown by whenClosed");
    };
})();
)"}});

    auto driver = start();
    ASSERT_NE(driver, nullptr);
    int parent = 0;
    EXPECT_EQ(driver->dispatch(effEditOpen, 0, 0, &parent), 1);
    driver->dispatch(effEditIdle);
    const std::vector<std::string> beforeTheState = errors->newLines();
    // A host's state while the editor is open: the plug-in's hook runs as its read begins and once
    // it is read, each time before the items' hooks.
    const std::string state = driver->chunk();
    driver->dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    driver->dispatch(effEditIdle);
    const std::vector<std::string> ofTheState = errors->newLines();
    driver->dispatch(effEditClose);
    driver->close();
    std::vector<std::string> order;
    for (const std::string& line : ofTheState)
        if (line.rfind(kAlert + "ran ", 0) == 0 && line.find("whenPresetChanged") != std::string::npos)
            order.push_back(line.substr(kAlert.size()));
    EXPECT_EQ(order,
              (std::vector<std::string>{"ran whenPresetChanged",
                                        "ran an item's whenPresetChanged",
                                        "ran whenPresetChanged",
                                        "ran an item's whenPresetChanged"}))
        << joined(ofTheState);
    std::vector<std::string> lines = beforeTheState;
    lines.insert(lines.end(), ofTheState.begin(), ofTheState.end());
    for (const std::string& line : errors->newLines())
        lines.push_back(line);
    for (const char* ran : {"at open: clav null, made true",
                            "ran whenPresetChanged",
                            "the early layer: Invalid native object for 'this'",
                            "ran beforePanelPresetChanged clav",
                            "ran whenPanelPresetChanged clav",
                            "ran whenParameterChanged 0",
                            "ran an item's whenPresetChanged",
                            "ran whenClosed"})
        EXPECT_TRUE(has(lines, kAlert + ran)) << ran << " missing in:\n" << joined(lines);
    std::vector<std::string> shown = PluginTest::scriptErrors(lines);
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown,
              (std::vector<std::string>{"Script Error: Error: thrown by main",
                                        "Script Error: Error: thrown by whenClosed",
                                        "Script Error: Error: thrown by whenParameterChanged"}))
        << joined(lines);
    EXPECT_TRUE(linesWith(lines, "NoSuchPreset").empty()) << joined(lines);
}

// ---------------------------------------------------------------------------------------------
// The front end's shared functions and layers

struct FrontEnd {
    const char* name;
    const char* script; // the package's "ui/scripts/probe.js"
    std::vector<std::string> reports;
};

// A package's own "function main()" takes the slot of the product's, whose front end is then not
// built; one that wraps the product's keeps it. The product's style sheet comes first, so a key of
// a product item's name from the package changes nothing, while the package's own names take its
// keys; an item given no size is 1 x 1. Images are known by name to every content: the package's
// "knob.png" is the product's strip (48 pixels wide), its "probe-own.png" its own. Passed over in
// silence: an image that is not there or is no PNG (the button sized by it is 1 x 1) and a style
// line without its "=" (the box keeps its default size).
class FrontEnds : public ContentPackageRules, public testing::WithParamInterface<FrontEnd> {};

TEST_P(FrontEnds, APackagesMainAndLookMeetTheProducts)
{
    const FrontEnd& row = GetParam();
    pack("Probe",
         "PROB",
         {{"ui/look.properties",
           "title.size = 10x10\n"
           "probe.box.size = 33x7\n"
           "probe.box.hasHover = false\n"
           "probe.shared.backgroundBitmap = knob.png\n"
           "probe.own.backgroundBitmap = probe-own.png\n"
           "probe.gone.backgroundBitmap = probe-gone.png\n"
           "probe.broken.backgroundBitmap = probe-broken.png\n"
           "probe.bare.size 33x7\n"},
          {"ui/knob.png", pngOf(20, 20)},
          {"ui/probe-own.png", pngOf(26, 40)},
          {"ui/probe-broken.png", "this is no PNG"},
          {"ui/scripts/probe.js", row.script}});

    auto driver = start();
    ASSERT_NE(driver, nullptr);
    openAndCloseEditor(*driver);
    driver->close();
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    for (const std::string& report : row.reports)
        EXPECT_TRUE(has(lines, kAlert + report)) << report << " missing in:\n" << joined(lines);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind(kAlert, 0), 0u) << "said besides the package's alerts: " << line;
}

const char* const kOwnMain = R"(function main() {
    alert("product knobs " + window.getControls("knob.level").length);
}
)";

const char* const kWrappedMain = R"((function () {
    var productMain = main;
    main = function () {
        productMain();
        alert("product knobs " + window.getControls("knob.level").length);
        var title = window.getControls("title")[0];
        alert("title " + title.width + "x" + title.height);
        var sizes = ["probe.box", "probe.unsized"].map(function (name) {
            var box = new TextBox(name, -1);
            window.addView(box);
            return box.width + "x" + box.height;
        });
        alert("box " + sizes[0] + ", unsized " + sizes[1]);
        var images = ["probe.shared", "probe.own"].map(function (name) {
            var button = new Button(name, -1);
            window.addView(button);
            return button.width + "x" + button.height;
        });
        alert("knob.png " + images[0] + ", probe-own.png " + images[1]);
        var unread = ["probe.gone", "probe.broken"].map(function (name) {
            var button = new Button(name, -1);
            window.addView(button);
            return button.width + "x" + button.height;
        });
        var bare = new TextBox("probe.bare", -1);
        window.addView(bare);
        alert("gone " + unread[0] + ", broken " + unread[1] + ", bare " + bare.width + "x" + bare.height);
    };
})();
)";

INSTANTIATE_TEST_SUITE_P(ContentPackageRules, FrontEnds,
                         testing::Values(FrontEnd{"ItsOwnMain", kOwnMain, {"product knobs 0"}},
                                         FrontEnd{"AWrappedMain",
                                                  kWrappedMain,
                                                  {"product knobs 1",
                                                   "title 240x20",
                                                   "box 33x7, unsized 1x1",
                                                   "knob.png 48x2424, probe-own.png 26x20",
                                                   "gone 1x1, broken 1x1, bare 1x1"}}),
                         [](const testing::TestParamInfo<FrontEnd>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The host's values at the editor's opening

// The host's automation calls (index, value), kept by a host that records nothing else.
std::vector<std::pair<VstInt32, float>>& automated()
{
    static std::vector<std::pair<VstInt32, float>> calls;
    return calls;
}

VstIntPtr automationHost(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (opcode == audioMasterAutomate)
        automated().emplace_back(index, opt);
    return PluginTest::recordingHost(effect, opcode, index, value, ptr, opt);
}

// The package's UI wraps the product's main: the product's knobs of the level (host parameter 1),
// the attack (2) and the brightness (4) say the value they open at, as the refresh of the opening
// gives it to them.
const char* const kKnobsOpenAt = R"(
(function () {
    var productMain = main;
    main = function () {
        productMain();
        ["level", "attack", "brightness"].forEach(function (id) {
            var knob = window.getControls("knob." + id)[0];
            knob.wantAutomationNotifications = true;
            knob.whenAutomated = function (value) {
                alert("knob " + id + " opens at " + value.toFixed(3));
            };
        });
    };
})();
)";

// An instrument of a package answers host parameters 1, 2 and 4 itself (its script hears of them):
// it has none of the modules the product maps them to. The values the host set are what it reads
// before and after the editor opens, the knobs open at them, and the host is told of no change.
// (Opening the editor set the three to 0, without telling the host, and the knobs opened at 0.)
TEST_F(ContentPackageRules, APackageInstrumentKeepsTheHostsValuesWhenTheEditorOpens)
{
    pack("Pads",
         "PADS",
         {{"presets/Pad.krvp",
           R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Pad", "parameters": [1.0, 0.5, 0.5, 0.0,
               0.0, 0.0, 1.0], "patchFormatVersion": 1, "tags": [], "mods": [], "midiPlayers": [], "fxs": {"a": []},
               "layers": []})"},
          {"scripts/pad.js",
           "var heard = {};\n"
           "plugin.wantParametersNotifications = true;\n"
           "plugin.whenParameterChanged = function (index, value) {\n"
           "    if (index == 1 || index == 2 || index == 4)\n"
           "        heard[index] = value;\n"
           "};\n"},
          {"ui/scripts/pad.js", kKnobsOpenAt}});
    auto driver = product->open(&automationHost, kRate, kBlock, R"({"internalPresetPath": "<PADS>/Pad.krvp"})");
    ASSERT_NE(driver, nullptr);
    const std::pair<VstInt32, float> values[] = {{1, 0.8f}, {2, 0.1f}, {4, 0.75f}};
    for (const auto& [index, value] : values)
        driver->effect->setParameter(driver->effect, index, value);
    driver->process(kBlock);
    const auto read = [&] {
        std::vector<float> now;
        for (const auto& [index, value] : values)
            now.push_back(driver->effect->getParameter(driver->effect, index));
        return now;
    };
    const std::vector<float> before = read();
    ASSERT_EQ(before, (std::vector<float>{0.8f, 0.1f, 0.75f}));
    errors->newLines();
    automated().clear();

    int parent = 0;
    ASSERT_EQ(driver->dispatch(effEditOpen, 0, 0, &parent), 1);
    driver->dispatch(effEditIdle);
    EXPECT_EQ(read(), before) << "after the opening";
    EXPECT_TRUE(automated().empty()) << "the host was told of " << automated().size() << " changes";
    // Each knob says its value at the opening's refresh (and again for each notice of the host's
    // changes that reaches the editor after it opened, the values the same).
    const std::vector<std::string> lines = errors->newLines();
    for (const auto& [knob, opens] :
         {std::pair<std::string, std::string>{"level", "0.800"}, {"attack", "0.100"}, {"brightness", "0.750"}}) {
        const std::vector<std::string> said = linesWith(lines, kAlert + "knob " + knob + " opens at ");
        EXPECT_FALSE(said.empty()) << knob << "\n" << joined(lines);
        for (const std::string& line : said)
            EXPECT_EQ(line, kAlert + "knob " + knob + " opens at " + opens);
    }
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    driver->dispatch(effEditClose);
    EXPECT_EQ(read(), before) << "after the close";
}

// A script sets a module of the product's instrument on its own, past the host-parameter map (the
// release, host parameter 3, as the preset is put in place): the editor's opening reads the value
// the module holds, the host is told of it, and the knob opens at it.
TEST_F(ContentPackageRules, AValueAScriptSetPastTheMapIsReadAndToldAtTheOpening)
{
    pack("Release",
         "RELS",
         {{"scripts/release.js",
           "(function () {\n"
           "    var previous = plugin.whenPresetChanged;\n"
           "    plugin.whenPresetChanged = function () {\n"
           "        if (previous)\n"
           "            previous.apply(this, arguments);\n"
           "        var clav = plugin.getModule('clav');\n"
           "        if (clav)\n"
           "            clav.setParameter(8, 0.625);\n"
           "    };\n"
           "})();\n"},
          {"ui/scripts/release.js",
           "(function () {\n"
           "    var productMain = main;\n"
           "    main = function () {\n"
           "        productMain();\n"
           "        var knob = window.getControls('knob.release')[0];\n"
           "        knob.wantAutomationNotifications = true;\n"
           "        knob.whenAutomated = function (value) { alert('knob release opens at ' + value.toFixed(3)); };\n"
           "    };\n"
           "})();\n"}});
    constexpr VstInt32 kRelease = 3;
    auto driver = product->open(&automationHost, kRate, kBlock, std::string());
    ASSERT_NE(driver, nullptr);
    driver->process(kBlock);
    ASSERT_NE(driver->effect->getParameter(driver->effect, kRelease), 0.625f) << "the host reads the map's value";
    errors->newLines();
    automated().clear();
    int parent = 0;
    ASSERT_EQ(driver->dispatch(effEditOpen, 0, 0, &parent), 1);
    driver->dispatch(effEditIdle);
    EXPECT_EQ(driver->effect->getParameter(driver->effect, kRelease), 0.625f);
    EXPECT_EQ(automated(), (std::vector<std::pair<VstInt32, float>>{{kRelease, 0.625f}}));
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, kAlert + "knob release opens at 0.625").size(), 1u) << joined(lines);
    driver->dispatch(effEditClose);
}

} // namespace
