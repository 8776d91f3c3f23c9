// The worked example package of the tree (content/examples/bell) end to end, as an author tries it:
// made whole and packed with the built tools (ExamplePackage.h), installed into a data folder,
// and played by the built product library as a host plays it. A host restores the package's
// preset as its state: the package's hook builds the instrument, the editor opens with the
// package's panel beside the product's front end, the Bell plays (not the Clavinet), and the
// state the host saves then plays the same samples in a fresh instance. And docs/content.md, which
// shows the example's files, shows them as they are in the tree.
#include "ExamplePackage.h"
#include "EffectDriver.h"
#include "ProductLibrary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using PluginTest::joined;
using PluginTest::readText;

constexpr float kRate = 48000.0f;
constexpr VstInt32 kBlock = 512;

PluginTest::TimedHost& host = PluginTest::TimedHost::instance();

class ExamplePackage : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        product = std::make_unique<PluginTest::ProductLibrary>("example-package");
        errors = std::make_unique<PluginTest::StandardErrorCapture>(product->data().file("stderr.txt"));
        // Nothing is asserted here (a failure would skip the cases, which CTest counts as passed):
        // each case's SetUp asserts what this made.
        ready = product->ready();
        if (ready)
            ready = PluginTest::packExamplePackage(product->productFolder() + "Bell.krvz");
    }
    static void TearDownTestSuite()
    {
        errors.reset();
        product.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready);
        // A bounce, as the render host makes one: every block is the same from run to run.
        host.processLevel = kVstProcessLevelOffline;
        errors->newLines();
    }
    void TearDown() override { host.processLevel = kVstProcessLevelRealtime; }

    // An instance as a host restores a project: open, rate, block size, the state, resume.
    static std::unique_ptr<PluginTest::EffectDriver> open(const std::string& state)
    {
        return product->open(&PluginTest::TimedHost::callback, kRate, kBlock, state);
    }

    // Three notes over the Bell's range and their tails, both channels one after the other.
    static std::vector<float> play(PluginTest::EffectDriver& driver)
    {
        const std::size_t beat = static_cast<std::size_t>(kRate / 2);
        for (const std::uint8_t note : {60, 69, 76}) {
            driver.noteOn(note, 100);
            driver.render(beat);
            driver.noteOff(note);
            driver.render(beat / 2);
        }
        driver.render(2 * beat);
        std::vector<float> both = driver.left;
        both.insert(both.end(), driver.right.begin(), driver.right.end());
        driver.left.clear();
        driver.right.clear();
        return both;
    }

    static inline std::unique_ptr<PluginTest::ProductLibrary> product;
    static inline std::unique_ptr<PluginTest::StandardErrorCapture> errors;
    static inline testing::AssertionResult ready = testing::AssertionSuccess();
};

// The package's preset restored as a host's state (what `minihost render --load-state` does with
// it): its hook builds the Bell from the package's multisample. The editor opens with the
// package's panel beside the product's front end, and no script fails. The Bell sounds, and is not
// the Clavinet; the state the host saves names the package's modules and multisample, and a fresh
// instance given it renders the same samples.
TEST_F(ExamplePackage, TheBellPlaysAndTheStateSavedThenPlaysTheSameSamples)
{
    const std::string preset = readText(PluginTest::examplePackageFolder() + "/presets/Bell.krvp");
    ASSERT_FALSE(preset.empty());

    auto first = open(preset);
    ASSERT_NE(first, nullptr);
    int parent = 0;
    EXPECT_EQ(first->dispatch(effEditOpen, 0, 0, &parent), 1);
    for (int i = 0; i < 5; ++i)
        first->dispatch(effEditIdle);
    const std::vector<float> bell = play(*first);
    first->dispatch(effEditClose);
    const std::string saved = first->chunk();
    first->close();

    for (const char* part : {"\"Bell.sampler\"", "\"<BELL>\\/Bell\"", "\"Bell.tone\"", "\"Bell.chorus\""})
        EXPECT_NE(saved.find(part), std::string::npos) << "the saved state lacks " << part;
    // Its region gives its end frame: the state names the multisample and holds no copy of it.
    EXPECT_EQ(saved.find("multisampleState"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("@Plinkette"), std::string::npos) << "the Bell holds no Clavinet";

    auto clavinet = open(std::string());
    ASSERT_NE(clavinet, nullptr);
    const std::vector<float> clavinetSound = play(*clavinet);
    clavinet->close();

    auto again = open(saved);
    ASSERT_NE(again, nullptr);
    const std::vector<float> restored = play(*again);
    EXPECT_EQ(again->chunk(), saved);
    again->close();

    ASSERT_EQ(bell.size(), restored.size());
    EXPECT_GT(PluginTest::peak(bell, 0, bell.size()), 0.05f) << "the Bell is silent";
    EXPECT_NE(bell, clavinetSound) << "the Clavinet played, not the Bell";
    std::size_t differ = 0;
    for (std::size_t i = 0; i < bell.size(); ++i)
        differ += bell[i] != restored[i] ? 1 : 0;
    EXPECT_EQ(differ, 0u) << "the saved state plays other samples";

    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Missing sample"), std::string::npos) << line;
}

// An update of the package reaches the projects saved with it: the state saved names the
// multisample alone, so once the author ships the Bell with its region 12 dB quieter, the project
// saved before plays the Bell 12 dB quieter.
TEST_F(ExamplePackage, AnUpdateOfThePackageReachesAProjectSavedBeforeIt)
{
    const std::string preset = readText(PluginTest::examplePackageFolder() + "/presets/Bell.krvp");
    auto first = open(preset);
    ASSERT_NE(first, nullptr);
    const std::vector<float> before = play(*first);
    const std::string saved = first->chunk();
    first->close();

    const std::string archive = product->productFolder() + "Bell.krvz";
    const auto quieter = [](const std::string& folder) {
        const std::string path = folder + "/multisamples/Bell.krvm";
        std::string text = readText(path);
        const std::string region = "\"S\": 0,";
        ASSERT_NE(text.find(region), std::string::npos) << text;
        text.replace(text.find(region), region.size(), "\"d\": -12, " + region);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    };
    ASSERT_TRUE(PluginTest::packExamplePackage(archive, quieter));
    auto again = open(saved);
    ASSERT_NE(again, nullptr);
    const std::vector<float> after = play(*again);
    again->close();
    ASSERT_TRUE(PluginTest::packExamplePackage(archive));

    const float ratio = PluginTest::peak(after, 0, after.size()) / PluginTest::peak(before, 0, before.size());
    EXPECT_NEAR(ratio, std::pow(10.0f, -12.0f / 20.0f), 0.02f) << "the project plays the Bell it was saved with";
}

// The package knows its preset by the tag the preset carries, not by the program's name: its
// preset under another name (a user preset saved from it, which renames the program) is built into
// the Bell, and another state that happens to be named "Bell" is left as it is.
TEST_F(ExamplePackage, ThePackageKnowsItsPresetByItsTagNotByItsName)
{
    const std::string preset = readText(PluginTest::examplePackageFolder() + "/presets/Bell.krvp");
    const auto replaced = [&preset](const std::string& from, const std::string& to) {
        std::string text = preset;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string state;
        bool bell;
    } rows[] = {
        {"renamed", replaced("\"programName\": \"Bell\"", "\"programName\": \"My Bell\""), true},
        {"another state named Bell", replaced("\"tags\": [\"<BELL>\"], ", ""), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto driver = open(row.state);
        ASSERT_NE(driver, nullptr);
        driver->process(kBlock);
        const std::string saved = driver->chunk();
        driver->close();
        EXPECT_EQ(saved.find("\"Bell.sampler\"") != std::string::npos, row.bell) << saved;
    }
    const std::vector<std::string> lines = errors->newLines();
    EXPECT_TRUE(PluginTest::scriptErrors(lines).empty()) << joined(lines);
}

// docs/content.md shows each file of the example under its path in the tree ("`path`:" and the
// file in the code block after it): every file of the folder is shown, and shown as it is.
TEST_F(ExamplePackage, TheDocsShowEachOfItsFilesAsItIsInTheTree)
{
    std::ifstream doc(CONTENT_DOC);
    ASSERT_TRUE(doc) << CONTENT_DOC;
    const std::string root = fs::path(PluginTest::examplePackageFolder()).lexically_normal().string();
    const std::string prefix = "content/examples/bell/";
    std::map<std::string, std::string> shown;
    std::string line;
    std::string path;
    while (std::getline(doc, line)) {
        if (line.size() > prefix.size() + 3 && line.rfind("`" + prefix, 0) == 0 &&
            line.substr(line.size() - 2) == "`:") {
            path = line.substr(1, line.size() - 3);
            continue;
        }
        if (path.empty() || line.rfind("```", 0) != 0) {
            if (!line.empty())
                path.clear();
            continue;
        }
        std::string block;
        while (std::getline(doc, line) && line != "```")
            block += line + "\n";
        EXPECT_TRUE(shown.emplace(path, block).second) << path << " is shown twice";
        path.clear();
    }

    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.insert(prefix + fs::relative(entry.path(), root).generic_string());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const auto found = shown.find(file);
        if (found == shown.end()) {
            ADD_FAILURE() << "docs/content.md does not show " << file;
            continue;
        }
        EXPECT_EQ(found->second, readText(root + "/" + file.substr(prefix.size())))
            << "docs/content.md shows " << file << " otherwise than the tree holds it";
    }
    for (const auto& [file, text] : shown)
        EXPECT_TRUE(files.count(file)) << "docs/content.md shows " << file << ", which the tree lacks";
}

} // namespace
