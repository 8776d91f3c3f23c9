// The user's own folders and presets, damaged packages and numbers beyond what the modules take,
// end to end: the built product library, loaded as a host loads it, over a data folder of its
// own. What a user does in the editor (save a user preset, load one, list them) comes from a UI
// script of a package beside the product archive: it reads the command from the state's stash
// when the editor opens, so that each step is a state restore and an editor opening, as a host
// drives them. Messages reach the user on standard error, which the suite reads.
#include "EffectDriver.h"
#include "ProductLibrary.h"
#include "framework/json/Json.h"
#include "script/ScriptLimits.h"
#include "support/CallTime.h"
#include "support/Sanitizers.h"
#include "support/TempDir.h"
#include "support/ZipBombs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// The editor opened headless draws text through fontconfig and cairo, whose caches live as long as
// the process: the suppressions the hostile-content test of this executable gives LeakSanitizer
// cover them.

namespace {

namespace fs = std::filesystem;
using PluginTest::joined;
using PluginTest::writeText;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;
// The largest preset the product writes and reads (the instrument's bound).
constexpr std::size_t kMaxPresetBytes = std::size_t(64) << 20;

// The editor's side of the user: the command in the stash ("save NAME", "load FILE", "list").
const char* const kUserScript = R"(
var command = plugin.stash;
var space = command.indexOf(" ");
var verb = space < 0 ? command : command.substring(0, space);
var argument = space < 0 ? "" : command.substring(space + 1);
if (verb == "save")
    plugin.saveUserPreset(argument);
else if (verb == "load")
    plugin.loadUserPreset(argument);
else if (verb == "list")
    for (var i = 0; i < plugin.numUserInstruments; i++)
        alert("user preset " + plugin.getUserInstrument(i));
else if (verb == "set") {
    // "set UID [values]": the module's state through JSON, its parameters replaced ('-' for "-").
    var at = argument.indexOf(" ");
    var module = plugin.getModule(argument.substring(0, at));
    var state = JSON.parse(module.getProgramState());
    state.parameters = JSON.parse(argument.substring(at + 1).replace(/'/g, '"'));
    module.setProgramState(JSON.stringify(state));
}
else if (verb == "multisample")
    alert("multisample " + plugin.getOscillator(argument).multisample);
else if (verb == "audition") {
    var at = argument.indexOf(" ");
    plugin.getOscillator(argument.substring(0, at)).audition(Number(argument.substring(at + 1)));
}
else if (verb == "fsload" || verb == "zipload") {
    var at = argument.indexOf(" ");
    var place = argument.substring(0, at);
    var files = verb == "fsload" ? plugin.createFilesystem(place) : plugin.createZipFilesystem(place);
    alert("read " + (files ? files.load(argument.substring(at + 1)).length : "no file system"));
    plugin.destroyFilesystem(files);
}
)";

// The product's instrument state with the stash given, extra members and layers.
std::string productState(const std::string& stash, const std::string& extra = std::string(),
                         const std::string& layers = std::string())
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Clavinet",
               "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1,
               "mods": [], "midiPlayers": [], "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"}]},
               "layers": [)" +
           layers + R"(], "stash": ")" + stash + "\"" + extra + "}";
}

// A layer with one sampler of the settings and multisample given.
std::string samplerLayer(const std::string& settings, const std::string& multisample)
{
    return R"({"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 0.8, 0.5], "fxs": {"a": []},
               "mods": [], "oscs": [{"path": "@Sampler", "uid": "L1.smp", "pluginSettings": )" +
           settings + R"(, "multisample": ")" + multisample + R"("}]})";
}

// What a sanitizer build adds to a bound on a host call.
constexpr std::chrono::seconds kNativeSlack{KRV_TEST_ASAN || KRV_TEST_TSAN ? 6 : 1};

// A figure of the process's memory from /proc/self/status ("VmRSS:", "VmHWM:"), in bytes.
std::int64_t memoryFigure(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stoll(line.substr(key.size())) * 1024;
    return -1;
}

// The most resident memory the process has held since the last call (its resident memory now, at
// the first call): the peak a read reached, even when it freed it again.
std::int64_t peakResidentSinceLastCall()
{
    const std::int64_t peak = memoryFigure("VmHWM:");
    // Resets the peak to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    return peak;
}

// A 16-bit mono sample of the frames given, a tone that never reads as silence.
std::string pcmTone(int frames)
{
    std::string pcm;
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(6.283185307179586 * 220.0 * i / kRate)));
        pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) & 0xff));
        pcm.push_back(static_cast<char>(static_cast<std::uint16_t>(v) >> 8));
    }
    return pcm;
}

// The lines that hold every one of the words.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, const std::vector<std::string>& words)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (std::all_of(
                words.begin(), words.end(), [&](const std::string& w) { return line.find(w) != std::string::npos; }))
            found.push_back(line);
    return found;
}

class UserContent : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("user-content");
        // Nothing is asserted here (a failure would skip the cases, which CTest counts as passed):
        // each case's SetUp asserts what this made.
        ready = product->ready();
        if (ready)
            ready = product->pack("User", "UsrX", {{"ui/scripts/user.js", kUserScript}});
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready);
        errors->newLines();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(productFolder() + "presets", ignored);
        fs::remove(productFolder() + "Cut.krvz", ignored);
        fs::remove(productFolder() + "Broken.krvz", ignored);
        fs::remove(productFolder() + "Kit.krvz", ignored);
        fs::remove(productFolder() + "Audition.krvz", ignored);
        fs::remove(productFolder() + "Typo.krvz", ignored);
        fs::remove(productFolder() + "Fine.krvz", ignored);
        fs::remove_all(productFolder() + "reads", ignored);
    }

    static std::string productFolder() { return product->productFolder(); }
    static std::string presetFile(const std::string& name) { return productFolder() + "presets/" + name; }

    // A package of the product beside its archive, holding the files (path, text).
    static void pack(const std::string& name, const std::string& id, const PluginTest::PackageFiles& files)
    {
        ASSERT_TRUE(product->pack(name, id, files));
    }

    // An instance as a host starts it: open, rate, block size, resume.
    static std::unique_ptr<PluginTest::EffectDriver> openInstance(float rate = kRate)
    {
        AEffect* effect = product->makeEffect(&PluginTest::recordingHost);
        if (effect == nullptr)
            return nullptr;
        auto driver = std::make_unique<PluginTest::EffectDriver>(effect);
        driver->start(rate, kBlock);
        return driver;
    }

    static void restore(PluginTest::EffectDriver& driver, const std::string& state)
    {
        driver.dispatch(effSetChunk, 0, static_cast<VstIntPtr>(state.size()), const_cast<char*>(state.data()));
    }
    static std::string programName(PluginTest::EffectDriver& driver)
    {
        char name[kVstMaxProgNameLen + 1] = {};
        driver.dispatch(effGetProgramName, 0, 0, name);
        return name;
    }
    // The user opens the editor (whose script carries out the stash's command) and closes it.
    static void openEditor(PluginTest::EffectDriver& driver)
    {
        int parent = 0;
        EXPECT_EQ(driver.dispatch(effEditOpen, 0, 0, &parent), 1);
        driver.dispatch(effEditIdle);
        driver.dispatch(effEditClose);
    }
    // The product's state with the command in its stash restored, then the editor opened.
    static void command(PluginTest::EffectDriver& driver, const std::string& text,
                        const std::string& extra = std::string())
    {
        restore(driver, productState(text, extra));
        openEditor(driver);
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    static inline testing::AssertionResult ready = testing::AssertionSuccess();
};

// ---------------------------------------------------------------------------------------------
// The presets folder as a link

// A presets folder linked to "/" would have the open walk the whole file system. The listing
// stops at its bound: the open takes about what a plain one takes, and the user is told once.
TEST_F(UserContent, APresetsFolderLinkedToTheRootOpensWithinTheBoundAndSaysOnceThatItsListingStopped)
{
    const auto open = [] {
        std::unique_ptr<PluginTest::EffectDriver> driver;
        const KrvTest::CallTime took = KrvTest::timeCall([&] { driver = openInstance(); });
        EXPECT_NE(driver, nullptr);
        if (driver)
            driver->close();
        return took;
    };
    const KrvTest::CallTime plain = open();
    ASSERT_TRUE(linesWith(errors->newLines(), {"stopped"}).empty());

    fs::create_directory_symlink("/", productFolder() + "presets");
    for (int instance = 1; instance <= 2; ++instance) {
        // The bounded listing (a few thousand folders, as a large preset library has) beside a
        // plain open, with room for a slow disk; the whole file system took 6 to 10 s.
        const KrvTest::CallTime linked = open();
        const auto slack = std::chrono::seconds(2);
        EXPECT_LE(linked.thread, plain.thread + slack)
            << KrvTest::milliseconds(linked.thread) << " against " << KrvTest::milliseconds(plain.thread);
        EXPECT_LE(linked.blocked, plain.blocked + slack) << "waited " << KrvTest::milliseconds(linked.blocked)
                                                         << " against " << KrvTest::milliseconds(plain.blocked);
        const std::vector<std::string> lines = errors->newLines();
        EXPECT_EQ(linesWith(lines, {"presets", "listing stopped"}).size(), 1u) << instance << "\n" << joined(lines);
    }
}

// A user keeps the presets in a synced folder elsewhere: its presets are listed and load; a link
// inside it that leads further away is not followed, for the listing nor for a load.
TEST_F(UserContent, APresetsFolderLinkedElsewhereListsAndLoadsItsPresetsButNotWhereItsLinksLead)
{
    KrvTest::TempDir elsewhere("user-synced");
    writeText(elsewhere.file("presets/Synced.krvp"), productState(""));
    writeText(elsewhere.file("presets/more/Deeper.krvp"), productState(""));
    writeText(elsewhere.file("outside/Away.krvp"), productState(""));
    fs::create_directory_symlink(elsewhere.file("outside"), elsewhere.file("presets/away"));
    fs::create_directory_symlink(elsewhere.file("presets"), productFolder() + "presets");

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    command(*driver, "list");
    std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(
        linesWith(lines, {"user preset "}),
        (std::vector<std::string>{"Plinkette 2: user preset Synced.krvp", "Plinkette 2: user preset more/Deeper.krvp"}))
        << joined(lines);

    command(*driver, "load more/Deeper.krvp");
    EXPECT_EQ(programName(*driver), "Deeper");
    lines = errors->newLines();
    EXPECT_TRUE(linesWith(lines, {"Error"}).empty()) << joined(lines);

    command(*driver, "load away/Away.krvp");
    EXPECT_EQ(programName(*driver), "Clavinet") << "the program keeps its name";
    lines = errors->newLines();
    EXPECT_EQ(linesWith(lines,
                        {"Error: The preset away/Away.krvp was not loaded: it was not found in " + productFolder() +
                         "presets/."})
                  .size(),
              1u)
        << joined(lines);
}

// ---------------------------------------------------------------------------------------------
// Preset sizes

// A host restores a project whose state is larger than any seen so far; the user saves it as a
// preset and loads it back. A file above the bound is refused at once, unread; a state above it
// is not saved as a preset, since it could not be loaded back. Either way the user is told.
TEST_F(UserContent, APresetTheProductSavedLoadsBackAndOneAboveTheBoundIsRefusedWithAMessage)
{
    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    const std::string large = std::string(21 << 20, 'c');
    command(*driver, "save Large", R"(, "comments": ")" + large + "\"");
    ASSERT_TRUE(fs::exists(presetFile("Large.krvp")));
    EXPECT_GT(fs::file_size(presetFile("Large.krvp")), large.size());
    command(*driver, "load Large.krvp");
    EXPECT_EQ(programName(*driver), "Large");
    EXPECT_NE(driver->chunk().find(large), std::string::npos) << "the comments came back";
    std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(linesWith(lines, {"Error"}).empty()) << joined(lines);

    // A huge file in the presets folder, taking no room on the disk.
    const std::string huge = presetFile("Huge.krvp");
    {
        std::ofstream(huge, std::ios::binary) << "{";
    }
    fs::resize_file(huge, std::uintmax_t(3) << 30);
    restore(*driver, productState("load Huge.krvp"));
    const std::string before = driver->chunk();
    const KrvTest::CallTime took = KrvTest::timeCall([&] { openEditor(*driver); });
    EXPECT_LT(took.thread + took.blocked, std::chrono::seconds(2))
        << "the file is not read: " << KrvTest::milliseconds(took.thread) << ", waited "
        << KrvTest::milliseconds(took.blocked);
    EXPECT_EQ(programName(*driver), "Clavinet");
    EXPECT_EQ(driver->chunk(), before);
    lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {"Error: The preset Huge.krvp was not loaded: it is larger than 64 MB."}).size(), 1u)
        << joined(lines);

    // A state above the bound.
    const std::string larger = std::string(kMaxPresetBytes, 'c');
    command(*driver, "save Larger", R"(, "comments": ")" + larger + "\"");
    EXPECT_FALSE(fs::exists(presetFile("Larger.krvp")));
    lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {"Error: The preset Larger was not saved", "64 MB"}).size(), 1u) << joined(lines);
}

// A user preset the instrument refuses changes nothing, the program's name included, and says why,
// whether it would have loaded in place or into a spare instrument while a note sounds.
TEST_F(UserContent, ARefusedUserPresetChangesNothingAndSaysWhy)
{
    // A preset saved as "Mine" is the file "Mine.krvp": the user learns where it was looked for.
    const std::string notFound = "it was not found in " + productFolder() + "presets/";
    const struct {
        const char* file;
        const char* text; // null: no such file
        std::string reason;
    } rows[] = {
        {"Binary.krvp", "\177ELF\002\001\001\377\376", "it is not JSON"},
        {"Empty.krvp", "", "it is empty"},
        {"Chorus.krvp", R"({"path": "@Chorus", "uid": "c", "parameters": [1.0]})", "it is not an instrument state"},
        {"List.krvp", "[1, 2, 3]", "it is not an instrument state"},
        {"Missing.krvp", nullptr, notFound},
        {"Mine", nullptr, notFound + " (a preset's file name ends in \".krvp\")"},
    };
    for (const auto& r : rows)
        if (r.text != nullptr)
            writeText(presetFile(r.file), r.text);

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    for (const bool sounding : {false, true}) {
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.file) + (sounding ? " while a note sounds" : " in place"));
            restore(*driver, productState(std::string("load ") + r.file));
            if (sounding) {
                driver->noteOn(60);
                driver->process(kBlock);
            }
            const std::string before = driver->chunk();
            openEditor(*driver);
            EXPECT_EQ(programName(*driver), "Clavinet");
            EXPECT_EQ(driver->chunk(), before);
            const std::vector<std::string> lines = errors->newLines();
            EXPECT_EQ(linesWith(lines, {"Error:"}),
                      std::vector<std::string>{"Error: The preset " + std::string(r.file) +
                                               " was not loaded: " + r.reason + "."})
                << joined(lines);
            if (sounding) {
                driver->noteOff(60);
                driver->render(static_cast<std::size_t>(kRate));
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Damaged packages

// An expansion cut short in transit (64 bytes of its archive left) and one whose multisample is
// not JSON: each is named to the user once, with the file that cannot be read; the product plays.
TEST_F(UserContent, ADamagedPackageSaysSoNamingTheFile)
{
    pack("Cut", "CutX", {{"presets/Fine.krvp", productState("")}});
    fs::resize_file(productFolder() + "Cut.krvz", 64);
    pack("Broken", "BrkX", {{"multisamples/Piano.krvm", "this is no multisample"}});

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {"Cut.krvz", "damaged"}).size(), 1u) << joined(lines);

    const std::string state = productState("", "", samplerLayer("{}", "<BrkX>/Piano"));
    for (int restores = 1; restores <= 2; ++restores) {
        restore(*driver, state);
        driver->noteOn(60);
        driver->render(static_cast<std::size_t>(kRate / 4));
        driver->noteOff(60);
        driver->render(static_cast<std::size_t>(kRate / 4));
    }
    lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {"Broken.krvz", "damaged", "multisamples/Piano.krvm", "not JSON"}).size(), 1u)
        << joined(lines);
    EXPECT_GT(PluginTest::peak(driver->left, 0, driver->left.size()), 0.01f) << "the product plays";
}

// A description with a trailing comma, an author's first typo, gives one message naming the package,
// its description and where the reader stopped, and one written as a list of descriptions says it is
// not an object; neither package is mounted (its script does not run), and a package whose
// description reads mounts as before.
TEST_F(UserContent, ADescriptionThatIsNotJsonIsSaidOnceNamingItsFile)
{
    pack("Typo",
         "TYPX",
         {{"contentDescription.json",
           "{\n  \"name\": \"Typo\",\n  \"vstid\": \"PL@K\",\n  \"expansionID\": \"TYPX\",\n}\n"},
          {"scripts/typo.js", "alert('the package Typo runs');"}});
    pack("Listed",
         "LSTX",
         {{"contentDescription.json", R"([{"name": "Listed", "vstid": "PL@K", "expansionID": "LSTX"}])"},
          {"scripts/listed.js", "alert('the package Listed runs');"}});
    pack("Fine", "FINX", {{"scripts/fine.js", "alert('the package Fine runs');"}});

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    driver->close();
    const std::vector<std::string> lines = errors->newLines();
    const std::vector<std::string> told = linesWith(lines, {"Typo.krvz"});
    ASSERT_EQ(told.size(), 1u) << joined(lines);
    EXPECT_EQ(
        told[0],
        "Korvu Engine: The content package " + productFolder() +
            "Typo.krvz was not loaded: its contentDescription.json is not JSON (syntax error at line 5 near: }).");
    EXPECT_TRUE(linesWith(lines, {"the package Typo runs"}).empty()) << joined(lines);
    const std::vector<std::string> listed = linesWith(lines, {"Listed.krvz"});
    ASSERT_EQ(listed.size(), 1u) << joined(lines);
    EXPECT_EQ(listed[0],
              "Korvu Engine: The content package " + productFolder() +
                  "Listed.krvz was not loaded: its contentDescription.json is not a JSON object (\"{...}\").");
    EXPECT_TRUE(linesWith(lines, {"the package Listed runs"}).empty()) << joined(lines);
    EXPECT_EQ(linesWith(lines, {"the package Fine runs"}).size(), 1u) << joined(lines);
    EXPECT_TRUE(linesWith(lines, {"Fine.krvz"}).empty()) << joined(lines);
}

// An expansion of two samples (a long one for the low notes, then a short one for the high notes)
// cut in the middle of the long one's data, which loses the short one, or cut a few bytes before
// its end: the user is told once, as the instance opens, which file of which package cannot be
// read, and a state using the package plays what is there.
TEST_F(UserContent, AnArchiveCutInTheMiddleOrBeforeItsEndSaysSoOnceAndPlaysWhatItCan)
{
    constexpr int kLongFrames = 48000;
    // A sample path names its package, as the multisample's does.
    const std::string multisample = R"({"name": "Kit", "r": [{"l": 0, "L": 59, "v": 0, "V": 127, "p": "<KitX>/a.krvs"},
                                                 {"l": 60, "L": 127, "v": 0, "V": 127, "p": "<KitX>/b.krvs"}]})";
    const auto description = [](const char* raw, int frames) {
        return R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": )" + std::to_string(frames) + R"(, "p": ")" +
               raw + "\"}";
    };
    const struct {
        const char* name;
        bool middle; // else 3 bytes before its end
        const char* entry; // the entry named
        std::uint8_t note; // a note that still plays
    } rows[] = {
        {"in the middle", true, "samples/a.raw", 48},
        {"before its end", false, "samples/b.raw", 72},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        pack("Kit",
             "KitX",
             {{"multisamples/Kit.krvm", multisample},
              {"samples/a.krvs", description("a.raw", kLongFrames)},
              {"samples/a.raw", pcmTone(kLongFrames)},
              {"samples/b.krvs", description("b.raw", 4800)},
              {"samples/b.raw", pcmTone(4800)}});
        const std::string archive = productFolder() + "Kit.krvz";
        const std::uintmax_t size = fs::file_size(archive);
        fs::resize_file(archive, r.middle ? size / 2 : size - 3);

        auto driver = openInstance();
        ASSERT_NE(driver, nullptr);
        std::vector<std::string> lines = errors->newLines();
        EXPECT_EQ(linesWith(lines,
                            {"Korvu Engine: The content package " + archive + " is damaged: its entry " + r.entry +
                                 " cannot be read whole",
                             "What can be read of it is loaded."})
                      .size(),
                  1u)
            << joined(lines);
        EXPECT_EQ(linesWith(lines, {"Kit.krvz"}).size(), 1u) << joined(lines);

        // The package's layer alone: no clavinet.
        restore(*driver, R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Kit",
            "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
            "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
              "fxs": {"a": []}, "mods": [], "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": "<KitX>/Kit",
              "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})");
        driver->noteOn(r.note);
        driver->render(static_cast<std::size_t>(kRate / 4));
        driver->noteOff(r.note);
        driver->render(static_cast<std::size_t>(kRate / 4));
        EXPECT_GT(PluginTest::peak(driver->left, 0, driver->left.size()), 0.01f) << "the package's layer plays";
        driver->close();
        lines = errors->newLines();
        EXPECT_TRUE(linesWith(lines, {"damaged"}).empty()) << "told once: " << joined(lines);
    }
}

// A project's state whose sampler names "<KitX>/Kit", the layer alone (no clavinet).
std::string kitProject(const std::string& multisample)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Kit",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
          "fxs": {"a": []}, "mods": [], "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": ")" +
           multisample + R"(",
          "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]}]}]})";
}

// Key 60 held an eighth of a second, then let go for another: the left channel.
std::vector<float> playKitNote(PluginTest::EffectDriver& driver)
{
    driver.left.clear();
    driver.noteOn(60);
    driver.render(static_cast<std::size_t>(kRate / 8));
    driver.noteOff(60);
    driver.render(static_cast<std::size_t>(kRate / 8));
    return driver.left;
}

// The multisample name a saved project's sampler holds ("?" when the state holds none).
std::string savedMultisample(const std::string& chunk)
{
    picojson::value saved;
    if (!picojson::parse(saved, chunk).empty())
        return "?";
    const picojson::value& name =
        saved.get("layers").get(std::size_t{0}).get("oscs").get(std::size_t{0}).get("multisample");
    return name.is<std::string>() ? name.get<std::string>() : "?";
}

// A project is opened on a machine where the package of its sampler's multisample is not
// installed, is damaged, or lacks that multisample: the instance plays nothing for it and says
// once which multisample of which package is missing, and the host's saves, before and after a
// rate change, hold the name. Opened where the package is there, the saved project plays, and its
// next save holds the name again, "<KitX>/Kit", though the file names itself "Kit". (The name was
// saved as "", and after a load as "Kit", which no package of the product holds.)
TEST_F(UserContent, AProjectKeepsTheMultisampleOfAPackageThatIsMissingAndPlaysItOnceThePackageIsThere)
{
    constexpr int kFrames = 4800;
    // Bounded: nothing the preloader would mark as edited, so the name alone finds the multisample.
    const std::string kit = R"({"name": "Kit", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "S": 0, "E": 4800,
                                                      "p": "<KitX>/a.krvs"}]})";
    const PluginTest::PackageFiles samples = {
        {"samples/a.krvs", R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 4800, "p": "a.raw"})"},
        {"samples/a.raw", pcmTone(kFrames)}};
    const auto packKit = [&](const std::string& multisampleFile) {
        PluginTest::PackageFiles files = samples;
        files.emplace_back(multisampleFile, kit);
        pack("Kit", "KitX", files);
    };
    const struct {
        const char* name;
        std::function<void()> install; // the package as the machine has it
        std::string why;
    } rows[] = {
        {"not installed", [] {}, "no content package KitX is loaded (it is not installed, or it is damaged)"},
        {"damaged",
         [&] {
             packKit("multisamples/Kit.krvm");
             fs::resize_file(productFolder() + "Kit.krvz", 64);
         },
         "no content package KitX is loaded (it is not installed, or it is damaged)"},
        {"without the multisample",
         [&] { packKit("multisamples/Other.krvm"); },
         "the content package " + productFolder() + "Kit.krvz holds no multisamples/Kit.krvm"},
    };
    const auto play = [](PluginTest::EffectDriver& driver) {
        const std::vector<float> left = playKitNote(driver);
        return PluginTest::peak(left, 0, left.size());
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        fs::remove(productFolder() + "Kit.krvz", ignored);
        row.install();
        errors->newLines();

        // The project loads as a host loads it: open, the state, resume.
        auto driver = product->open(&PluginTest::recordingHost, kRate, kBlock, kitProject("<KitX>/Kit"));
        ASSERT_NE(driver, nullptr);
        EXPECT_LT(play(*driver), 1e-6f) << "nothing of the package plays";
        std::string saved = driver->chunk();
        EXPECT_EQ(savedMultisample(saved), "<KitX>/Kit");
        std::vector<std::string> lines = errors->newLines();
        EXPECT_EQ(linesWith(lines,
                            {"Korvu Engine: The multisample <KitX>/Kit is missing: " + row.why +
                             ". The project keeps the name, and plays the multisample once its package "
                             "holds it."})
                      .size(),
                  1u)
            << joined(lines);
        EXPECT_EQ(linesWith(lines, {"<KitX>/Kit"}).size(), 1u) << "said once: " << joined(lines);

        // The host changes its rate (the patch is made again): the save still holds the name, and
        // nothing is said again.
        driver->dispatch(effMainsChanged, 0, 0);
        driver->dispatch(effSetSampleRate, 0, 0, nullptr, 2 * kRate);
        driver->dispatch(effMainsChanged, 0, 1);
        driver->render(kBlock);
        EXPECT_EQ(savedMultisample(driver->chunk()), "<KitX>/Kit");
        driver->close();
        lines = errors->newLines();
        EXPECT_TRUE(linesWith(lines, {"<KitX>/Kit"}).empty()) << joined(lines);

        // On a machine with the package the saved project plays; saved there, it plays again.
        packKit("multisamples/Kit.krvm");
        for (int opening = 1; opening <= 2; ++opening) {
            SCOPED_TRACE(opening);
            driver = product->open(&PluginTest::recordingHost, kRate, kBlock, saved);
            ASSERT_NE(driver, nullptr);
            EXPECT_GT(play(*driver), 0.01f) << "the package's multisample plays";
            saved = driver->chunk();
            EXPECT_EQ(savedMultisample(saved), "<KitX>/Kit");
            driver->close();
        }
        lines = errors->newLines();
        EXPECT_TRUE(linesWith(lines, {"missing"}).empty()) << joined(lines);
    }
}

// A project the product saved with a package's multisample loaded holds its regions whole (the
// preloader set their ends from the samples). Opened where the package is not installed, it plays
// nothing of it and says once which package and multisample are missing; its save keeps the name,
// "<KitX>/Kit" (the file names itself "Kit"), and the regions, and the script reads the name. Opened
// again with the package there, it sounds as it did. (Nothing was said, and the save and the script
// had "Kit".)
TEST_F(UserContent, AProjectWithAPackagesRegionsSaysWhichPackageIsMissingAndKeepsItsNameAndRegions)
{
    constexpr int kFrames = 4800;
    const PluginTest::PackageFiles kit = {
        {"multisamples/Kit.krvm",
         R"({"name": "Kit", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "p": "<KitX>/a.krvs"}]})"},
        {"samples/a.krvs", R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 4800, "p": "a.raw"})"},
        {"samples/a.raw", pcmTone(kFrames)}};
    const auto play = playKitNote;
    const auto withStash = [](std::string state, const std::string& stash) {
        state.insert(state.size() - 1, ", \"stash\": \"" + stash + "\"");
        return state;
    };
    pack("Kit", "KitX", kit);
    auto driver = product->open(
        &PluginTest::recordingHost, kRate, kBlock, withStash(kitProject("<KitX>/Kit"), "multisample L1.smp"));
    ASSERT_NE(driver, nullptr);
    const std::vector<float> sound = play(*driver);
    ASSERT_GT(PluginTest::peak(sound, 0, sound.size()), 0.01f);
    const std::string saved = driver->chunk();
    driver->close();
    ASSERT_NE(saved.find("\"multisampleState\""), std::string::npos) << "the regions are saved whole";
    errors->newLines();

    fs::remove(productFolder() + "Kit.krvz");
    driver = product->open(&PluginTest::recordingHost, kRate, kBlock, saved);
    ASSERT_NE(driver, nullptr);
    const std::vector<float> silent = play(*driver);
    EXPECT_LT(PluginTest::peak(silent, 0, silent.size()), 1e-6f);
    openEditor(*driver);
    std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(linesWith(lines,
                        {"Korvu Engine: The multisample <KitX>/Kit is missing: no content package KitX is "
                         "loaded (it is not installed, or it is damaged)."})
                  .size(),
              1u)
        << joined(lines);
    EXPECT_EQ(linesWith(lines, {"missing"}).size(), 1u) << "said once: " << joined(lines);
    EXPECT_EQ(linesWith(lines, {"Plinkette 2: multisample <KitX>/Kit"}).size(), 1u) << joined(lines);
    const std::string again = driver->chunk();
    EXPECT_EQ(savedMultisample(again), "<KitX>/Kit");
    EXPECT_NE(again.find("\"multisampleState\""), std::string::npos) << "the regions are kept";
    driver->close();

    pack("Kit", "KitX", kit);
    driver = product->open(&PluginTest::recordingHost, kRate, kBlock, again);
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(play(*driver), sound) << "it sounds as it did";
    EXPECT_EQ(savedMultisample(driver->chunk()), "<KitX>/Kit");
    driver->close();
    lines = errors->newLines();
    EXPECT_TRUE(linesWith(lines, {"missing"}).empty()) << joined(lines);
}

// The instrument state of the audition rows, the layer alone (no clavinet): a sampler of the
// package's multisample given, a single-cycle oscillator under an envelope that holds while the
// note does (no attack, hold or decay, full sustain, no release), and the stash given.
std::string auditionState(const std::string& multisample, const std::string& stash)
{
    return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Audition",
        "parameters": [1.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1.0], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
        "fxs": {"a": []}, "stash": ")" +
           stash + R"(", "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1.0, 0.0, 0.0, 1.0, 0.5],
        "fxs": {"a": []}, "mainEnv": "L1.env",
        "mods": [{"path": "@ADSR", "uid": "L1.env", "processingLevel": 0,
                  "parameters": ["-", "-", "-", "-", "-", "-", "-", 0.0, 0.0, 0.0, 1.0, 0.0]}],
        "oscs": [{"path": "@Sampler", "uid": "L1.smp", "multisample": "<AudX>/)" +
           multisample + R"(",
                  "parameters": [1.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0.5, 0.5, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0]},
                 {"path": "@SCycle", "uid": "L1.osc", "levels": [0, 1], "phases": [0.5, 0.5]}]}]})";
}

// A package's script auditions the region of a sampler whose layer also holds a single-cycle
// oscillator under an envelope that holds while the note does: once the region's sample (0.1 s)
// has played, the audition's note ends, and from shortly after on the render is silence, the layer
// idle. (A note the audition left held kept the oscillator sounding for good.)
TEST_F(UserContent, AnAuditionsNoteEndsOnceItsSampleHasPlayed)
{
    constexpr int kSampleFrames = 4800;
    pack("Audition",
         "AudX",
         {{"multisamples/One.krvm",
           R"({"name": "One", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "p": "<AudX>/a.krvs"}]})"},
          {"samples/a.krvs", R"({"k": 60, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 4800, "p": "a.raw"})"},
          {"samples/a.raw", pcmTone(kSampleFrames)}});
    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    restore(*driver, auditionState("One", "audition L1.smp 0"));
    openEditor(*driver);
    driver->render(static_cast<std::size_t>(kRate * 2));
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    EXPECT_GT(PluginTest::peak(driver->left, 0, kSampleFrames), 0.01f) << "the audition sounds";
    EXPECT_LT(PluginTest::peak(driver->left, static_cast<std::size_t>(kRate), driver->left.size()), 1e-6f)
        << "the layer is idle after the sample";
    driver->close();
}

// A player holds a key from before a package's script auditions a region of that key to after the
// region's sample (0.1 s) has played, then lets it go. The layer holds a single-cycle oscillator
// under an envelope that holds while the note does, and release regions split by velocity (the
// player's 100 chooses the soft one, the audition's 127 the loud one). From shortly after the
// audition's sample on, the render is, sample for sample, that of the same playing without an
// audition: the player's note sounds to its note-off, no release region plays before it, and the
// one after it is the player's. (An audition that ended with a note-off of its key silenced the
// player's note at 0.35 s and played the key's release regions there.)
TEST_F(UserContent, AnAuditionEndsItsOwnNoteAloneAndThePlayersNoteOfTheKeySoundsOn)
{
    constexpr int kSampleFrames = 4800;
    const auto description = [](int key, const char* raw) {
        return R"({"k": )" + std::to_string(key) + R"(, "r": 48000, "f": 1, "d": 16, "c": 1, "e": 4800, "p": ")" + raw +
               "\"}";
    };
    pack("Audition",
         "AudX",
         {{"multisamples/Split.krvm",
           R"({"name": "Split", "r": [{"l": 0, "L": 127, "v": 0, "V": 127, "p": "<AudX>/a.krvs"},
                                      {"l": 0, "L": 127, "v": 0, "V": 110, "g": 1, "p": "<AudX>/soft.krvs"},
                                      {"l": 0, "L": 127, "v": 111, "V": 127, "g": 1, "p": "<AudX>/loud.krvs"}]})"},
          {"samples/a.krvs", description(60, "a.raw")},
          {"samples/a.raw", pcmTone(kSampleFrames)},
          {"samples/soft.krvs", description(67, "soft.raw")},
          {"samples/soft.raw", pcmTone(kSampleFrames)},
          {"samples/loud.krvs", description(48, "loud.raw")},
          {"samples/loud.raw", pcmTone(kSampleFrames)}});
    const auto kQuarter = static_cast<std::size_t>(kRate / 4);
    // Key 60 held from 0 to 2 s, the editor opened (the stash's command carried out) at 0.25 s.
    const auto play = [&](const std::string& stash) {
        auto driver = openInstance();
        EXPECT_NE(driver, nullptr);
        if (!driver)
            return std::vector<float>();
        restore(*driver, auditionState("Split", stash));
        driver->noteOn(60, 100);
        driver->render(kQuarter);
        openEditor(*driver);
        driver->render(7 * kQuarter);
        driver->noteOff(60);
        driver->render(2 * kQuarter);
        driver->close();
        return driver->left;
    };
    const std::vector<float> alone = play("");
    const std::vector<float> auditioned = play("audition L1.smp 0");
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    ASSERT_EQ(auditioned.size(), alone.size());
    ASSERT_GE(alone.size(), 10 * kQuarter);
    const std::size_t from = kQuarter + kSampleFrames + kQuarter;
    EXPECT_GT(PluginTest::peak(alone, from, 8 * kQuarter), 0.01f) << "the player's note sounds";
    EXPECT_GT(PluginTest::peak(auditioned, kQuarter, kQuarter + kSampleFrames),
              PluginTest::peak(alone, kQuarter, kQuarter + kSampleFrames) + 0.01f)
        << "the audition sounds";
    std::size_t differ = 0;
    float largest = 0.0f;
    for (std::size_t i = from; i < alone.size(); ++i) {
        const float d = std::abs(auditioned[i] - alone[i]);
        differ += d != 0.0f ? 1 : 0;
        largest = std::max(largest, d);
    }
    EXPECT_EQ(differ, 0u) << "largest difference " << largest;
}

// ---------------------------------------------------------------------------------------------
// What scripts read

// A UI script reads a sparse file of 3 GB, an entry of a zip file that inflates to 1 GB (a deflate
// bomb of 1 MB) and a zip64 entry that states 10 GB, through the file systems scripts make: each
// gives "" within the editor opening's deadline, with one message naming the file and the bound,
// and the process's resident memory grows by less than 100 MB. A file of exactly the bound
// reaches the script whole.
TEST_F(UserContent, AScriptsReadOfAHugeFileOrAZipBombGivesNothingAndSaysSo)
{
    using Krv::ScriptLimits;
    using KrvTest::kMebibyte;
    const std::string bound = std::to_string(ScriptLimits::kTextBytes);
    const std::string folder = productFolder() + "reads/";
    fs::create_directories(folder);
    writeText(folder + "at.txt", std::string(ScriptLimits::kTextBytes, 'a'));
    writeText(folder + "big.bin", "b");
    fs::resize_file(folder + "big.bin", std::uintmax_t(3) << 30);
    writeText(folder + "bomb.zip",
              KrvTest::oneEntryZip(
                  "big.krvp", KrvTest::deflatedZeros(1024), KrvTest::zerosCrc(1024), 1024 * kMebibyte, false));
    // Its bytes inflate to 256 MB: a read that followed the stated size would show in memory.
    writeText(
        folder + "zip64.zip",
        KrvTest::oneEntryZip("big.krvp", KrvTest::deflatedZeros(256), KrvTest::zerosCrc(256), 10240 * kMebibyte, true));
    ASSERT_LT(fs::file_size(folder + "bomb.zip"), 2 * kMebibyte);

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    command(*driver, "fsload reads at.txt");
    std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {": read " + bound}).size(), 1u) << "the whole file: " << joined(lines);
    EXPECT_TRUE(linesWith(lines, {"Script Error"}).empty()) << joined(lines);

    const struct {
        const char* command;
        std::string file; // as the message names it
    } rows[] = {
        {"fsload reads big.bin", "The file big.bin of " + folder},
        {"zipload reads/bomb.zip big.krvp", "The file big.krvp of " + folder + "bomb.zip"},
        {"fsload reads/zip64.zip big.krvp", "The file big.krvp of " + folder + "zip64.zip"},
    };
    const auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(ScriptLimits::kOpenTime) + kNativeSlack;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.command);
        // An instance of its own, its editor opened once before: a read abandoned at the deadline
        // would leave the package's UI scripts out of the instance's later openings.
        driver = openInstance();
        ASSERT_NE(driver, nullptr);
        command(*driver, "");
        errors->newLines();
        restore(*driver, productState(r.command));
        peakResidentSinceLastCall();
        const std::int64_t before = memoryFigure("VmRSS:");
        const KrvTest::CallTime took = KrvTest::timeCall([&] { openEditor(*driver); });
        const std::int64_t grown = peakResidentSinceLastCall() - before;
        EXPECT_LT(grown, std::int64_t(100) << 20) << "resident memory grew by " << (grown >> 20) << " MB";
        EXPECT_LE(took.thread + took.blocked, deadline)
            << KrvTest::milliseconds(took.thread) << ", waited " << KrvTest::milliseconds(took.blocked);
        lines = errors->newLines();
        EXPECT_EQ(linesWith(lines, {": read 0"}).size(), 1u) << joined(lines);
        EXPECT_EQ(linesWith(lines, {"Script Error"}),
                  std::vector<std::string>{"Script Error: " + r.file + " was not read: it is larger than " + bound +
                                           " bytes, the longest text a script can be given."})
            << joined(lines);
    }
}

// ---------------------------------------------------------------------------------------------
// Numbers from states and hosts

// A state whose oscillator ranges are beyond any integer plays and is saved back with the ranges
// the module supports; a host that hands over a rate that is none (NaN, infinity) still has the
// preset it replaces fade out.
TEST_F(UserContent, NumbersFromAStateOrAHostAreTakenOnlyAsFarAsTheyFit)
{
    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    restore(*driver,
            productState("", "", samplerLayer(R"({"pitchRange": 3.4028236e38, "transposeRange": -1.0e300})", "")));
    picojson::value saved;
    ASSERT_EQ(picojson::parse(saved, driver->chunk()), "");
    const picojson::value& settings =
        saved.get("layers").get(std::size_t{0}).get("oscs").get(std::size_t{0}).get("pluginSettings");
    EXPECT_EQ(settings.get("pitchRange").to_double(-1.0), 128.0) << saved.serialize();
    EXPECT_EQ(settings.get("transposeRange").to_double(-1.0), 0.0);
    driver->noteOn(60);
    driver->render(static_cast<std::size_t>(kRate / 4));
    EXPECT_TRUE(PluginTest::allFinite(driver->left));
    driver->close();

    writeText(presetFile("Next.krvp"), productState(""));
    for (const float rate : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(rate);
        driver = openInstance(rate);
        ASSERT_NE(driver, nullptr);
        restore(*driver, productState("load Next.krvp"));
        driver->noteOn(60);
        driver->process(kBlock);
        openEditor(*driver); // the preset replaces the sounding one, which fades out
        EXPECT_EQ(programName(*driver), "Next");
        driver->noteOff(60);
        driver->render(kBlock * 4);
        driver->close();
    }
}

// What a state, a preset file or a script writes is what the instrument plays, whole numbers
// included: a stereo delay's parameters written as 0, 1, 0.25, "-", 2 and null read back as the
// number (held to 0..1), the default, or the value before (for a fresh module its default), in
// the host's next saved state; so does a layer's, and its settings' time written whole. The script
// edits through JSON.stringify, which writes 0 and 1 as whole numbers.
TEST_F(UserContent, WholeNumbersInAStateAPresetOrAScriptsEditAreTheNumbersTheySay)
{
    constexpr int kParameters = 12; // the stereo delay's
    constexpr float kBefore = 0.7f; // what the script's edit starts from, where a row has no say
    const struct {
        int index;
        const char* value; // as the text has it (' for ")
        float read; // read into a fresh module
        float edited; // read over kBefore (Bypass and Tempo sync on)
    } rows[] = {
        {0, "0", 0.0f, 1.0f}, // Bypass (default on); a script's state leaves it as it was
        {1, "0", 0.0f, 0.0f}, // Tempo sync (default off, on before the script's edit)
        {3, "0.25", 0.25f, 0.25f}, // Dry/Wet
        {5, "'-'", 0.5f, 0.5f}, // Left delay: its default
        {7, "2", 1.0f, 1.0f}, // Feedback, held to 1
        {8, "null", 0.5f, kBefore}, // Damping: left as it is
        {10, "1", 1.0f, 1.0f}, // Cross-mix (default off)
    };
    std::string values = "[";
    std::string before = "[1.0, 1.0";
    for (int i = 0; i < kParameters; ++i) {
        const auto row = std::find_if(std::begin(rows), std::end(rows), [i](const auto& r) { return r.index == i; });
        values += std::string(i ? ", " : "") + (row != std::end(rows) ? row->value : "'-'");
        if (i >= 2)
            before += ", " + std::to_string(kBefore);
    }
    values += "]";
    before += "]";
    const auto quoted = [](std::string text) {
        std::replace(text.begin(), text.end(), '\'', '"');
        return text;
    };
    // The delay "echo" after the clavinet, and a layer whose Level and Pan are written whole (as is
    // the instrument's Pan).
    const auto state = [](const std::string& stash, const std::string& echoParameters) {
        return R"({"path": "@KrvInstrument", "uid": "Plinkette", "programName": "Numbers",
                   "parameters": [1, 1, 0.5, 0, 0, 0, 1], "patchFormatVersion": 1, "mods": [], "midiPlayers": [],
                   "fxs": {"a": [{"path": "@Plinkette", "uid": "clav"},
                                 {"path": "@Delay", "uid": "echo", "parameters": )" +
               echoParameters + R"(}]},
                   "layers": [{"path": "@KrvLayer", "uid": "L1", "parameters": [1, 0, 0, 0, 1],
                               "pluginSettings": {"levelDezipperTimeMs": 20}, "fxs": {"a": []}, "mods": [],
                               "oscs": [{"path": "@SCycle", "uid": "L1.osc"}]}],
                   "stash": ")" +
               stash + "\"}";
    };
    const auto module = [](const picojson::value& saved, const char* rack, const std::string& uid) {
        const picojson::value& list = std::string(rack) == "fxs" ? saved.get("fxs").get("a") : saved.get(rack);
        for (const picojson::value& m : list.get<picojson::array>())
            if (m.get("uid").get<std::string>() == uid)
                return m;
        return picojson::value();
    };

    auto driver = openInstance();
    ASSERT_NE(driver, nullptr);
    writeText(presetFile("Numbers.krvp"), state("", quoted(values)));
    enum class Path { HostState, PresetFile, ScriptEdit };
    for (const Path path : {Path::HostState, Path::PresetFile, Path::ScriptEdit}) {
        SCOPED_TRACE(static_cast<int>(path));
        switch (path) {
        case Path::HostState:
            restore(*driver, state("", quoted(values)));
            break;
        case Path::PresetFile:
            command(*driver, "load Numbers.krvp");
            break;
        case Path::ScriptEdit:
            restore(*driver, state("set echo " + values, before));
            openEditor(*driver);
            break;
        }
        const bool edit = path == Path::ScriptEdit;
        EXPECT_TRUE(PluginTest::scriptErrors(errors->newLines()).empty());
        picojson::value saved;
        ASSERT_EQ(picojson::parse(saved, driver->chunk()), "");
        const picojson::value echo = module(saved, "fxs", "echo");
        ASSERT_TRUE(echo.is<picojson::object>()) << saved.serialize();
        for (const auto& r : rows)
            EXPECT_EQ(static_cast<float>(echo.get("parameters").get(static_cast<std::size_t>(r.index)).to_double(-1.0)),
                      edit ? r.edited : r.read)
                << "parameter " << r.index << " written " << r.value;
        const picojson::value layer = module(saved, "layers", "L1");
        EXPECT_EQ(layer.get("parameters").get(std::size_t{3}).to_double(-1.0), 0.0) << "Level";
        EXPECT_EQ(layer.get("parameters").get(std::size_t{4}).to_double(-1.0), 1.0) << "Pan";
        EXPECT_EQ(layer.get("pluginSettings").get("levelDezipperTimeMs").to_double(-1.0), 20.0);
        EXPECT_EQ(saved.get("parameters").get(std::size_t{1}).to_double(-1.0), 1.0) << "the instrument's Pan";
    }

    // A state the instrument refuses says why, and the patch stays.
    const std::string kept = driver->chunk();
    restore(*driver, R"({"path": "@KrvInstrument", "uid": 7, "programName": "Wrong", "layers": []})");
    EXPECT_EQ(driver->chunk(), kept);
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_EQ(linesWith(lines, {"The saved state was not restored: its \"uid\" is not a text."}).size(), 1u)
        << joined(lines);
    driver->close();
}

} // namespace
