/*
 * Drives one test effect through text commands and checks both the answer text and the state left
 * behind, then checks value formatting and the saving, listing and loading of panel presets on
 * disk. The command and formatter tests share a fixture that keeps the effect attached to the hub,
 * with tables of rows feeding the parameterized cases. The preset tests have a fixture of their
 * own, with a temporary folder and a host that also supplies a recording script context. There a
 * preset goes from the parameters to a JSON file and back, and the test reads the parameters, the
 * recorded hook calls and the captured messages.
 */
#include "EngineFixture.h"

#include "engine/layer/KrvLayer.h"
#include "engine/script/ScriptHooks.h"
#include "sampler/fs/PhysicalFileSystem.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <memory>

namespace KrvTest {
namespace {

class ModuleCommandsTest : public EngineFixture {
protected:
    ModuleCommandsTest()
    {
        fx.reset(make<TestFx>());
        fx->attachToEvents(&hub);
    }
    // The destructor body runs before the members are destroyed, so the effect leaves the hub
    // while both still exist.
    ~ModuleCommandsTest() override { fx->detachFromEvents(); }

    std::string run(const std::string& command, const std::vector<std::string>& args = {})
    {
        return fx->executeCommand(command, args);
    }

    std::unique_ptr<TestFx> fx;
};

TEST_F(ModuleCommandsTest, BypassAndEnabledQueries)
{
    EXPECT_EQ(run("isEnabled"), "1");
    EXPECT_EQ(run("bypass"), "");
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(run("isBypassed"), "1");
    EXPECT_EQ(run("isEnabled"), "0");
    run("bypass", {"0"});
    EXPECT_FALSE(fx->isBypassed());
    EXPECT_EQ(run("isEnabled"), "1");
    // A second argument does not stop "bypass", whose first one still counts, whereas the query
    // below answers with empty text as soon as it is given an argument.
    run("bypass", {"1", "extra"});
    EXPECT_TRUE(fx->isBypassed());
    EXPECT_EQ(run("isBypassed", {"x"}), "") << "wrong argument count";
}

struct CommandCase {
    const char* name;
    const char* command;
    std::vector<std::string> args;
    const char* answer;
    // Expected value of parameter 3 afterwards. Each case runs on a fresh fixture, so 0.25 means
    // that the command left the parameter alone.
    float depthAfter;
};

class CommandTable : public ModuleCommandsTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTable, AnswersAndEffects)
{
    const CommandCase& c = GetParam();
    EXPECT_EQ(run(c.command, c.args), c.answer);
    EXPECT_FLOAT_EQ(fx->getParameter(3), c.depthAfter);
}

// "setParameter" answers with empty text both when it works and when it is refused, so only
// depthAfter tells the two apart: "0.5" moves 0.25 to 0.5, while "abc" leaves 0.25. The name of a
// row becomes part of the test name and therefore has to be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTable,
    ::testing::Values(CommandCase{"GetBypassParameter", "getParameter", {"0"}, "1.00", 0.25f},
                      CommandCase{"GetDepth", "getParameter", {"3"}, "0.25", 0.25f},
                      CommandCase{"GetNotANumber", "getParameter", {"x"}, "", 0.25f},
                      CommandCase{"GetOutsideParameters", "getParameter", {"5"}, "", 0.25f},
                      CommandCase{"GetNegative", "getParameter", {"-1"}, "", 0.25f},
                      CommandCase{"GetTwoArguments", "getParameter", {"3", "4"}, "", 0.25f},
                      CommandCase{"Set", "setParameter", {"3", "0.5"}, "", 0.5f},
                      CommandCase{"SetLeadingBlanks", "setParameter", {" 3", " 0.75"}, "", 0.75f},
                      CommandCase{"SetOneArgument", "setParameter", {"3"}, "", 0.25f},
                      CommandCase{"SetBadValue", "setParameter", {"3", "abc"}, "", 0.25f},
                      CommandCase{"SetOutsideParameters", "setParameter", {"99", "0.5"}, "", 0.25f},
                      CommandCase{"Unknown", "frobnicate", {}, "", 0.25f}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(ModuleCommandsTest, SyncOnlyWhereTempoSyncIsSupported)
{
    // Without tempo sync support the command leaves the module unsynced; with it, a bare "sync"
    // switches from off to on and an argument of "0" or "1" sets the state directly.
    fx->tempoSync = false;
    run("sync");
    EXPECT_FALSE(fx->isTempoSynced());
    fx->tempoSync = true;
    run("sync");
    EXPECT_TRUE(fx->isTempoSynced());
    run("sync", {"0"});
    EXPECT_FALSE(fx->isTempoSynced());
    run("sync", {"1"});
    EXPECT_TRUE(fx->isTempoSynced());
}

TEST_F(ModuleCommandsTest, PresetParametersByCommand)
{
    // One preset exists, so index 3 is outside the list. That call and the one with two arguments
    // must leave the current index at -1, the value before a preset is applied.
    fx->presetJson = {R"({"parameters": [1.0, 0.0, 0.0, 0.6]})"};
    run("applyPresetParameters", {"3"});
    EXPECT_EQ(fx->getCurrentPresetParameters(), -1);
    run("applyPresetParameters", {"0", "1"});
    EXPECT_EQ(fx->getCurrentPresetParameters(), -1);
    run("applyPresetParameters", {"0"});
    EXPECT_EQ(fx->getCurrentPresetParameters(), 0);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.6f);
}

using TestLayer = Krv::KrvLayer;

TEST_F(ModuleCommandsTest, LayerReference)
{
    EXPECT_EQ(run("getLayer"), "");
    std::unique_ptr<TestLayer> layer(make<TestLayer>("abc"));
    fx->setLayer(layer.get());
    EXPECT_EQ(run("getLayer"), "[abc]");
    EXPECT_EQ(fx->getReferenceText(), "[m1]");
    // The layer is a local and is destroyed at the end of this test, before the effect, so the
    // effect must let go of its pointer first.
    fx->setLayer(nullptr);
}

struct FormatCase {
    const char* name;
    // Takes the module as an argument because the rows are built before a fixture exists.
    std::function<std::string(Krv::KrvPlugin&)> format;
    const char* text;
};

class Formatters : public ModuleCommandsTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formatters, Text)
{
    EXPECT_EQ(GetParam().format(*fx), GetParam().text);
}

// The rate runs from /16 over x1 at 0.5 to x16, and values outside 0 to 1 give the text of the
// nearer end. Half gain is 20 * log10(0.5), about -6.02, shown as "-6.0 dB"; 0.0009 would be about
// -61 dB and already reads as silence. Note names divide by 12: 127 is 10 octaves and 7 semitones,
// hence "G10".
INSTANTIATE_TEST_SUITE_P(
    Texts, Formatters,
    ::testing::Values(FormatCase{"RateLowest", [](auto& m) { return m.formatRateFactor(0.0f); }, "/16"},
                      FormatCase{"RateMiddle", [](auto& m) { return m.formatRateFactor(0.5f); }, "x1"},
                      FormatCase{"RateTop", [](auto& m) { return m.formatRateFactor(1.0f); }, "x16"},
                      FormatCase{"RateBelowRange", [](auto& m) { return m.formatRateFactor(-2.0f); }, "/16"},
                      FormatCase{"RateAboveRange", [](auto& m) { return m.formatRateFactor(3.0f); }, "x16"},
                      FormatCase{"TimeMs", [](auto& m) { return m.formatTime(0.25f); }, "250.00 ms"},
                      FormatCase{"TimeS", [](auto& m) { return m.formatTime(1.5f); }, "1.50 s"},
                      FormatCase{"On", [](auto& m) { return m.formatOnOff(0.1f); }, "ON"},
                      FormatCase{"Off", [](auto& m) { return m.formatOnOff(0.0f); }, "OFF"},
                      FormatCase{"Silence", [](auto& m) { return m.formatDecibels(0.0009f); }, "-oo"},
                      FormatCase{"Unity", [](auto& m) { return m.formatDecibels(1.0f); }, "0.0 dB"},
                      FormatCase{"Half", [](auto& m) { return m.formatDecibels(0.5f); }, "-6.0 dB"},
                      FormatCase{"MiddleC", [](auto& m) { return m.formatNoteName(60); }, "C5"},
                      FormatCase{"LowA", [](auto& m) { return m.formatNoteName(9); }, "A0"},
                      FormatCase{"TopG", [](auto& m) { return m.formatNoteName(127); }, "G10"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

TEST_F(ModuleCommandsTest, NoteNamesFollowTheDisplayOffset)
{
    // The offset counts octaves: 60 / 12 = 5, and 5 - 2 gives "C3".
    describe(R"({"midiNoteDisplayOffset": -2})");
    EXPECT_EQ(fx->formatNoteName(60), "C3");
}

// A script context that records the hooks it is asked to call.
class RecordingScript : public Krv::IScriptBinding {
public:
    std::vector<std::string> calls;
    // Addresses for comparison only; they are not dereferenced here.
    std::vector<void*> forgotten;
    bool fail = false;
    void invalidateObject(void* object) override { forgotten.push_back(object); }
    bool callMethod(void*, const char* method, const char* argument) override
    {
        // The call is recorded before the throw, so a failing hook still shows up in the list.
        calls.push_back(std::string(method) + "(" + argument + ")");
        if (fail)
            throw std::runtime_error("script error");
        return true;
    }
};

// The preset fixture builds its hub on this host, and the hooks a module runs end up in
// script.calls.
class ScriptedHost : public TestHostPlugin, public Krv::IScriptContextHost {
public:
    RecordingScript script;
    Krv::IScriptBinding* getScriptBinding() override { return &script; }
};

class PanelPresetTest : public ::testing::Test {
protected:
    PanelPresetTest()
    {
        registerTestModule<Krv::KrvEffect, Krv::KrvEffect, kTestFx>();
        fx.reset(new TestFx(&registry, "p1"));
        fx->attachToEvents(&hub);
    }
    ~PanelPresetTest() override { fx->detachFromEvents(); }

    // The longest preset a test reads.
    static constexpr std::size_t kBound = 4096;

    std::string presetFolder() const { return dir.path() + "/panelPresets/@TestFx"; }

    // The order of these members matters. fileSystem needs the path of dir, and hub the address of
    // host. Destruction runs backwards, so the effect goes before the registry and the hub, and
    // the folder goes last.
    TempDir dir;
    Krv::PhysicalFileSystem fileSystem{dir.path()};
    ScriptedHost host;
    Krv::PluginEvents hub{&host};
    Sunfold::InternalPluginRegistry registry;
    std::unique_ptr<TestFx> fx;
};

TEST_F(PanelPresetTest, SavedPresetListsAndLoadsBackKeepingTheBypass)
{
    fx->setParameter(3, 0.7f);
    fx->setProgramName("Warm");
    fx->saveUserPanelPreset("mine", fileSystem);
    ASSERT_TRUE(std::filesystem::exists(presetFolder() + "/mine/Warm.json"));
    // Names are relative to the folder that was asked for and lose their extension, so the same
    // file is "mine/Warm" from the top and "Warm" from inside "mine".
    EXPECT_EQ(fx->listPanelPresets("", fileSystem), std::vector<std::string>{"mine/Warm"});
    EXPECT_EQ(fx->listPanelPresets("mine", fileSystem), std::vector<std::string>{"Warm"});

    fx->setParameter(3, 0.1f);
    // Bypasses the effect, which was on when the preset was saved. Applying parameter 0 of the
    // preset would switch it on again.
    fx->setParameter(0, 0.0f);
    fx->setPanelPreset("mine/Warm", fileSystem, kBound);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.7f);
    EXPECT_TRUE(fx->isBypassed()) << "the bypass stays as it was";
    EXPECT_FLOAT_EQ(fx->getParameter(0), 0.0f);
    EXPECT_EQ(fx->getProgramName(), "Warm");
    // Saving runs no hook: the only two entries come from the load, one before and one after it.
    EXPECT_EQ(host.script.calls,
              (std::vector<std::string>{"beforePanelPresetChanged(p1)", "whenPanelPresetChanged(p1)"}));
}

TEST_F(PanelPresetTest, ListingKeepsJsonFilesOnly)
{
    std::filesystem::create_directories(presetFolder() + "/a/b");
    std::ofstream(presetFolder() + "/one.json") << "{}";
    std::ofstream(presetFolder() + "/a/b/two.json") << "{}";
    std::ofstream(presetFolder() + "/notes.txt") << "x";
    // The comparison includes the order, with the nested file first.
    EXPECT_EQ(fx->listPanelPresets("", fileSystem), (std::vector<std::string>{"a/b/two", "one"}));
    // From the preset folder "../.." is the temporary root, which does hold these JSON files
    // further down. An empty list therefore means that the path was refused, not that nothing was
    // there.
    EXPECT_TRUE(fx->listPanelPresets("../..", fileSystem).empty());
}

TEST_F(PanelPresetTest, MissingPresetOrFailingHookChangesNothingElse)
{
    fx->setParameter(3, 0.3f);
    host.script.fail = true;
    fx->setPanelPreset("absent", fileSystem, kBound);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.3f);
    // Both hooks throw and the preset does not exist, yet the second hook is still reached.
    EXPECT_EQ(host.script.calls.size(), 2u) << "a failing hook does not stop the load";
}

// A preset above the bound is not read (a sparse file of gigabytes takes no time) and loads as a
// missing one, between the same hooks; one of exactly the bound loads. The user is told once.
TEST_F(PanelPresetTest, APresetAboveTheBoundIsNotReadAndSaysSo)
{
    std::filesystem::create_directories(presetFolder());
    std::string atBound = R"({"parameters": [1.0, 0.0, 0.0, 0.6]})";
    // Trailing blanks are valid after a JSON value, so the text grows to exactly 4096 bytes and
    // still parses; one more blank makes "above" 4097 bytes.
    atBound.resize(kBound, ' ');
    std::ofstream(presetFolder() + "/at.json") << atBound;
    std::ofstream(presetFolder() + "/above.json") << atBound << ' ';
    std::ofstream(presetFolder() + "/huge.json") << atBound;
    // The cast comes before the shift because 3 << 30 does not fit a 32-bit int.
    std::filesystem::resize_file(presetFolder() + "/huge.json", std::uintmax_t(3) << 30);

    MessageCapture messages;
    fx->setParameter(3, 0.3f);
    for (const char* name : {"above", "huge"}) {
        fx->setPanelPreset(name, fileSystem, kBound);
        // The file holds 0.6 for this parameter, so 0.3 shows that nothing of it was applied.
        EXPECT_FLOAT_EQ(fx->getParameter(3), 0.3f) << name;
    }
    const auto shown = messages.messages();
    ASSERT_EQ(shown.size(), 2u);
    for (const auto& m : shown) {
        EXPECT_EQ(m.caption, "Error");
        EXPECT_NE(m.text.find("was not loaded: it is larger than 4096 bytes."), std::string::npos) << m.text;
    }
    EXPECT_NE(shown[0].text.find("panelPresets/@TestFx/above.json"), std::string::npos) << shown[0].text;
    EXPECT_NE(shown[1].text.find("panelPresets/@TestFx/huge.json"), std::string::npos) << shown[1].text;
    EXPECT_EQ(host.script.calls.size(), 4u) << "the hooks run around a refused preset too";

    messages.clear();
    fx->setPanelPreset("at", fileSystem, kBound);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.6f);
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(PanelPresetTest, PathsStayInsideTheModulePresetFolder)
{
    // A preset of another module class, which a name with ".." would reach.
    std::filesystem::create_directories(dir.path() + "/panelPresets/@Other");
    // The file exists and holds 0.9, so a parameter still at its default of 0.25 shows that the
    // name was refused.
    std::ofstream(dir.path() + "/panelPresets/@Other/x.json") << R"({"parameters": [1.0, 0.0, 0.0, 0.9]})";
    fx->setPanelPreset("../@Other/x", fileSystem, kBound);
    EXPECT_FLOAT_EQ(fx->getParameter(3), 0.25f);

    // A program name is one file name: its separators go.
    fx->setProgramName("../../evil/name");
    fx->saveUserPanelPreset("", fileSystem);
    // Without its three slashes "../../evil/name" becomes "....evilname"; the dots stay, but they
    // no longer form a path.
    EXPECT_TRUE(std::filesystem::exists(presetFolder() + "/....evilname.json"));
    fx->saveUserPanelPreset("../../escape", fileSystem);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/escape"));
}

TEST_F(PanelPresetTest, DetachMakesTheScriptForgetTheModule)
{
    fx->detachFromEvents();
    EXPECT_EQ(host.script.forgotten, std::vector<void*>{fx.get()});
    // Attached again because the fixture's destructor detaches.
    fx->attachToEvents(&hub);
}

} // namespace
} // namespace KrvTest
