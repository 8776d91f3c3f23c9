// The project over packed contents: mounting, lookups, paths, the user store and its messages.
#include "PatchFixture.h"

#include "sampler/content/KrvExpansion.h"

namespace KrvTest {
namespace {

class ProjectTest : public PatchFixture {};

// The product comes first in the contents (Plk2) and the one accepted expansion second (abcd). An
// unknown id gives null, and an untroubled mount leaves the message list empty.
TEST_F(ProjectTest, MountsTheProductAndOnlyExpansionsMadeForThePlugin)
{
    EXPECT_EQ(hub.lookupProject(), project.get());
    // Fatal on a wrong count, because the lines below index entries 0 and 1.
    ASSERT_EQ(project->getContents().size(), 2u);
    EXPECT_EQ(project->getContents()[0]->getExpansionId(), "Plk2");
    EXPECT_EQ(project->findContent("abcd"), project->getContents()[1]);
    EXPECT_EQ(project->findContent("zzzz"), nullptr);
    ASSERT_NE(project->getUserStore(), nullptr);
    EXPECT_EQ(project->getParameters().getNumParameters(), 1);
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(ProjectTest, ContentForPath)
{
    // A path without a prefix belongs to the product. An unknown id gives null, yet its prefix is
    // still stripped. An unclosed prefix gives null and empties the path.
    struct Row {
        std::string path;
        const char* content;
        std::string rest;
    } rows[] = {
        {"<abcd>/presets/x", "abcd", "presets/x"},
        {"presets/x", "Plk2", "presets/x"},
        {"<zzzz>/presets/x", nullptr, "presets/x"},
        {"<ab", nullptr, ""},
        {"", nullptr, ""},
    };
    for (Row& row : rows) {
        // The lookup rewrites its argument, turning "<abcd>/presets/x" into "presets/x", so it
        // works on a copy and row.path stays whole for the failure messages.
        std::string path = row.path;
        Krv::KrvExpansion* content = project->getContentForPath(path);
        if (row.content) {
            ASSERT_NE(content, nullptr) << row.path;
            EXPECT_EQ(content->getExpansionId(), row.content);
        } else {
            EXPECT_EQ(content, nullptr) << row.path;
        }
        EXPECT_EQ(path, row.rest) << row.path;
    }
}

TEST_F(ProjectTest, ResolveSamplePath)
{
    // "samples/" is put in front unless a colon stands second and something follows it: "x:y" is
    // kept as it is, while the two-character "C:" becomes "samples/C:". An empty path stays empty.
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},          {"a", "samples/a"},   {"ab", "samples/ab"},       {"C:/x.wav", "C:/x.wav"},
        {"C:", "samples/C:"}, {"kit/snare.wav", "samples/kit/snare.wav"}, {"x:y", "x:y"},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(Krv::KrvProject::resolveSamplePath(in), out) << in;
}

TEST_F(ProjectTest, ControlPeriodComesFromTheDescription)
{
    EXPECT_EQ(project->getControlPeriod(), 64);
    EXPECT_FLOAT_EQ(project->getInverseControlPeriod(), 1.0f / 64.0f);
    EXPECT_EQ(instrument->getControlPeriod(), 64);
    // An effect added after the project was set up must report the same period as the project and
    // the instrument.
    Krv::KrvEffect* effect = instrument->addEffect(kTestFx);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->getControlPeriod(), 64);
}

TEST_F(ProjectTest, InitialPresetAndOverrideSettings)
{
    describe(R"({"name": "Plinkette 2", "vendorName": "Wrenfield", "initialPreset": "Small.krvp",
                 "overrideSettings": {"@BusSend": {"gainScale": 0.0}}})");
    EXPECT_TRUE(project->loadInitialPreset());
    // The -1.0 differs from the stored 0.0, so a gain that was not found cannot pass for the real
    // zero.
    EXPECT_EQ(project->overrideSettings("@BusSend").get("gainScale").to_double(-1.0), 0.0);
    EXPECT_TRUE(project->overrideSettings("@Gain").is<picojson::null>());
}

// A product archive without "parameters.json" and "pluginDescription.json".
class BareProductTest : public PatchFixture {
protected:
    BareProductTest() : PatchFixture(kTestDescription, KRV_FIXTURE_EXPANSION) {}
};

TEST_F(BareProductTest, MissingDescriptionsAreReported)
{
    const auto shown = messages.messages();
    // The order matters below: the plugin description is reported before the parameters
    // definition.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Korvu Engine");
    EXPECT_EQ(shown[0].text, "Plugin description not found");
    EXPECT_EQ(shown[1].text, "Parameters definition not found");
    EXPECT_EQ(project->getUserStore(), nullptr);
    EXPECT_EQ(project->getParameters().getNumParameters(), 0);
}

TEST_F(ProjectTest, VendorThatIsNoPlainFolderNameGivesNoUserStore)
{
    // A parent folder, a nested path, a drive prefix and an empty name: each must give an empty
    // data folder.
    for (const char* vendor : {"..", "a/b", "C:", ""}) {
        describe(std::string(R"({"name": "Plinkette 2", "vstid": "Plk2", "vendorName": ")") + vendor + "\"}");
        EXPECT_EQ(project->getDataFolder(), "") << vendor;
    }
    // The store's own description names the folder: the fixture's is plain, so a store exists.
    project->loadUserContent();
    EXPECT_NE(project->getUserStore(), nullptr);
}

} // namespace
} // namespace KrvTest
