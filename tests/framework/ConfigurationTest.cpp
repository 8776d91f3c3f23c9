#include "support/TempDir.h"

#include "framework/config/Configuration.h"
#include "framework/core/Executionner.h"
#include "framework/platform/MessageBox.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

using Sunfold::Configuration;

namespace {

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = Sunfold::setMessageSink([this](const Sunfold::MessageBoxRequest& r) { messages.push_back(r); });
    }
    void TearDown() override
    {
        destroyExecutionners(nullptr);
        Sunfold::setMessageSink(previous_);
    }
    void writeFile(const std::string& text)
    {
        std::ofstream(dir.file("config.properties")) << text;
    }
    std::string readKey(const std::string& key)
    {
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> onDisk(
            new Poco::Util::PropertyFileConfiguration(dir.file("config.properties")));
        return onDisk->getString(key, "<missing>");
    }

    KrvTest::TempDir dir{"krv-config"};
    std::vector<Sunfold::MessageBoxRequest> messages;

private:
    Sunfold::MessageSink previous_;
};

} // namespace

TEST_F(ConfigurationTest, UsersOfOneFolderShareOneConfigurationAndItReachesDiskWhenTheLastGoes)
{
    writeFile("quickSlot.1 = kept\n");
    Configuration* first = Configuration::openInFolder(dir.path());
    Configuration* second = Configuration::openInFolder(dir.path() + "/");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getPath(), dir.file("config.properties"));
    EXPECT_EQ(second->getString("quickSlot.1"), "kept");

    first->set("script.volume", "0.75");
    EXPECT_EQ(second->getString("script.volume", ""), "0.75");
    EXPECT_EQ(readKey("script.volume"), "<missing>"); // not before the teardown

    destroyExecutionners(nullptr);
    EXPECT_EQ(readKey("script.volume"), "0.75");
    EXPECT_EQ(readKey("quickSlot.1"), "kept");
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.properties.saving")));
}

TEST_F(ConfigurationTest, MissingFileGivesNoConfigurationAndCreatesNothing)
{
    EXPECT_EQ(Configuration::openInFolder(dir.path()), nullptr);
    destroyExecutionners(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.properties")));
    EXPECT_EQ(Configuration::openInFolder(dir.path() + "/no-such-folder"), nullptr);
}

TEST_F(ConfigurationTest, FileRemovedAfterOpeningGivesNoConfigurationToLaterUsers)
{
    writeFile("a = 1\n");
    ASSERT_NE(Configuration::openInFolder(dir.path()), nullptr);
    std::filesystem::remove(dir.file("config.properties"));
    EXPECT_EQ(Configuration::openInFolder(dir.path()), nullptr);
}

TEST_F(ConfigurationTest, UnreadableFileGivesNoConfiguration)
{
    std::filesystem::create_directory(dir.file("config.properties")); // a folder by that name
    EXPECT_EQ(Configuration::openInFolder(dir.path()), nullptr);
}

TEST_F(ConfigurationTest, FailedSaveIsReportedWithTheFullPathAndTheTeardownGoesOn)
{
    writeFile("a = 1\n");
    Configuration* config = Configuration::openInFolder(dir.path());
    ASSERT_NE(config, nullptr);
    config->set("a", "2");
    // Replace the file by a folder: writing there fails for every user, root included.
    std::filesystem::remove(dir.file("config.properties"));
    std::filesystem::create_directory(dir.file("config.properties"));

    destroyExecutionners(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, "Korvu Engine");
    EXPECT_EQ(messages[0].text, "Unable to save configuration " + dir.file("config.properties") + "!");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("config.properties")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.properties.saving")));
    EXPECT_EQ(Sunfold::ConfigurationRegistry::instance(true), nullptr);
}

TEST_F(ConfigurationTest, ReadOnlyFileIsLeftAsItIsAndTheFailedSaveIsReported)
{
    namespace fs = std::filesystem;
    writeFile("a = 1\n");
    Configuration* config = Configuration::openInFolder(dir.path());
    ASSERT_NE(config, nullptr);
    config->set("a", "2");
    const fs::path file = dir.file("config.properties");
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    destroyExecutionners(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to save configuration " + file.string() + "!");
    EXPECT_EQ(readKey("a"), "1");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(dir.file("config.properties.saving")));
}

TEST_F(ConfigurationTest, ValuesWithSpecialCharactersSurviveTheRoundTrip)
{
    writeFile("");
    Configuration* config = Configuration::openInFolder(dir.path());
    ASSERT_NE(config, nullptr);
    config->set("path", "C:\\Users\\me = you: #1");
    config->set("unicode", "Plinkette \xC3\xA9t\xC3\xA9");
    destroyExecutionners(nullptr);
    EXPECT_EQ(readKey("path"), "C:\\Users\\me = you: #1");
    EXPECT_EQ(readKey("unicode"), "Plinkette \xC3\xA9t\xC3\xA9");
}
