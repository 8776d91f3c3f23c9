/*
 * Checks how a folder's config.properties is opened, shared and saved. openInFolder() gives a
 * configuration only for a file that exists and can be read; changes then stay in memory until
 * destroyExecutionners() writes them out and reports a failed save through the message sink. The
 * fixture gives each test a temporary folder and collects the messages. Results are read back with
 * Poco directly, so the tests see what is on disk and not what the configuration holds in memory.
 * The last test lets two forked processes save at once.
 */
#include "support/TempDir.h"

#include "framework/config/Configuration.h"
#include "framework/core/Executionner.h"
#include "framework/platform/MessageBox.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using Sunfold::Configuration;

namespace {

class ConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sink captures the fixture, so it must be replaced before the fixture goes. The sink
        // returned here is kept for that.
        previous_ = Sunfold::setMessageSink([this](const Sunfold::MessageBoxRequest& r) { messages.push_back(r); });
    }
    void TearDown() override
    {
        // Before the sink is put back, so that a save failing in this teardown still reports to
        // the fixture and not to the previous sink.
        destroyExecutionners(nullptr);
        Sunfold::setMessageSink(previous_);
    }
    void writeFile(const std::string& text)
    {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before a test opens the file.
        std::ofstream(dir.file("config.properties")) << text;
    }
    std::string readKey(const std::string& key)
    {
        // Parses the file afresh on each call, so changes made by a save between two calls are
        // seen.
        Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> onDisk(
            new Poco::Util::PropertyFileConfiguration(dir.file("config.properties")));
        return onDisk->getString(key, "<missing>");
    }

    // What saves left beside the file.
    std::vector<std::string> temporaryFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename() != Configuration::kFileName)
                names.push_back(entry.path().filename().string());
        return names;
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
    // The trailing slash must not lead to a second configuration for the same folder, as two would
    // overwrite each other's changes when saved.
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
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(ConfigurationTest, MissingFileGivesNoConfigurationAndCreatesNothing)
{
    EXPECT_EQ(Configuration::openInFolder(dir.path()), nullptr);
    // The teardown must not create the file either, since no configuration was opened.
    destroyExecutionners(nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.file("config.properties")));
    EXPECT_EQ(Configuration::openInFolder(dir.path() + "/no-such-folder"), nullptr);
}

TEST_F(ConfigurationTest, FileRemovedAfterOpeningGivesNoConfigurationToLaterUsers)
{
    writeFile("a = 1\n");
    // This configuration still exists when the folder is opened again below. The second call must
    // notice the missing file instead of handing out the first one.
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
    EXPECT_TRUE(temporaryFiles().empty());
    // With true, instance() does not create a registry, so null shows that the failed save did not
    // keep the teardown from removing it.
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
    // Renaming a new file over an old one depends on the rights to the folder, not on the file's
    // mode. The test demands that the mode is respected all the same: old value, old permissions,
    // no temporary file left.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    destroyExecutionners(nullptr);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Unable to save configuration " + file.string() + "!");
    EXPECT_EQ(readKey("a"), "1");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(temporaryFiles().empty());
}

TEST_F(ConfigurationTest, ValuesWithSpecialCharactersSurviveTheRoundTrip)
{
    writeFile("");
    Configuration* config = Configuration::openInFolder(dir.path());
    ASSERT_NE(config, nullptr);
    // The backslash, equals sign, colon and hash all have a meaning in a properties file, so they
    // come back unchanged only if the save escapes what needs it.
    config->set("path", "C:\\Users\\me = you: #1");
    config->set("unicode", "Plinkette \xC3\xA9t\xC3\xA9");
    destroyExecutionners(nullptr);
    EXPECT_EQ(readKey("path"), "C:\\Users\\me = you: #1");
    EXPECT_EQ(readKey("unicode"), "Plinkette \xC3\xA9t\xC3\xA9");
}

// Two processes whose instances save one data folder's configuration at the same moment: neither
// save fails, and the file holds one of the two whole.
TEST_F(ConfigurationTest, TwoProcessesSavingAtOnceBothSucceedAndTheFileHoldsOneSaveWhole)
{
    writeFile("shared = 1\n");
    // Each save writes its mark on both sides of this long run, so a cut or mixed file does not
    // match.
    const std::string payload(20000, 'x');
    for (int round = 0; round < 50; ++round) {
        // Nothing is written to the pipe. A read on it ends once all copies of the write end are
        // closed, so each child closes its own, and the parent closes the last one after both
        // forks. Without the child's close its read would wait forever.
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (int writer = 0; writer < 2; ++writer) {
            children[writer] = ::fork();
            ASSERT_GE(children[writer], 0);
            if (children[writer] != 0)
                continue;
            // The child: its own configuration, its own save, its own verdict in the exit code.
            ::close(go[1]);
            bool failed = false;
            // Messages collected in a child's memory never reach the parent, so the child notes a
            // failure in a local flag and passes it on as exit code 1. Code 2 means that the
            // configuration did not open.
            Sunfold::setMessageSink([&failed](const Sunfold::MessageBoxRequest&) { failed = true; });
            Configuration* config = Configuration::openInFolder(dir.path());
            if (config == nullptr)
                ::_exit(2);
            // Names the writer and the round, such as "1.7" for the second child in round 7, so a
            // file left from an earlier round is recognised.
            const std::string mark = std::to_string(writer) + "." + std::to_string(round);
            config->set("writer", mark);
            config->set("payload", mark + payload + mark);
            char byte = 0;
            // Both start saving when the parent closes the pipe.
            static_cast<void>(::read(go[0], &byte, 1));
            // This is the save under test. The child then leaves through _exit, which skips exit
            // handlers and destructors, so the fixture's folder stays for the parent.
            destroyExecutionners(nullptr);
            ::_exit(failed ? 1 : 0);
        }
        ::close(go[0]);
        ::close(go[1]);
        // Both children must have ended before the file is read, or a save could still be under
        // way.
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round << ": a save failed";
        }
        // Either child may save last, so both marks are accepted. What counts is that the payload
        // carries the same mark as this key.
        const std::string writer = readKey("writer");
        ASSERT_TRUE(writer == "0." + std::to_string(round) || writer == "1." + std::to_string(round))
            << "round " << round << ": " << writer;
        EXPECT_EQ(readKey("payload"), writer + payload + writer) << "round " << round;
        EXPECT_EQ(readKey("shared"), "1");
        EXPECT_TRUE(temporaryFiles().empty());
    }
    EXPECT_TRUE(messages.empty());
}
