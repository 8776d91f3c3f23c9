/*
 * Exercises the platform layer: the data folder, thread ids, message boxes, opening files and web
 * addresses, and writing output files. Whatever would reach outside the test is redirected and put
 * back by a scoped object: environment variables, the function that starts programs, the receiver
 * of messages, and files, which live in temporary folders. shellOpen reports success by a result
 * above 32. An OutputFile checks its target when constructed, and an ordinary file gets its new
 * content only through commit; without it the target stays as it was.
 */
#include <gtest/gtest.h>

#include "framework/platform/DataFolder.h"
#include "framework/platform/MessageBox.h"
#include "framework/platform/OutputFile.h"
#include "framework/platform/ShellOpen.h"
#include "framework/platform/ThreadId.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Sets or clears environment variables for the life of the object.
class ScopedEnv {
public:
    // Null removes the variable, which is not the same as setting it to an empty text. A variable
    // may be set several times, and each call saves the value it replaces.
    void set(const char* name, const char* value)
    {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        // Undone in reverse, so that the oldest value is restored last. If HOME went from A to B
        // to C, the saved values are A and B; undoing them in forward order would leave B.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
    }

private:
    struct Saved {
        std::string name;
        // Tells a variable that was not set from one that was empty, as value is "" for both.
        bool had;
        std::string value;
    };
    // Has to run before the change. The text is copied, since the pointer from getenv may not
    // outlive a later setenv.
    void remember(const char* name)
    {
        const char* v = std::getenv(name);
        saved_.push_back({name, v != nullptr, v ? v : ""});
    }
    std::vector<Saved> saved_;
};

// Records what shellOpen would start; nothing is started.
class SpawnRecorder {
public:
    // The result is what the recorder returns to shellOpen for every start: 0 for success,
    // otherwise an error number. The installed function keeps a pointer to this object, so the
    // destructor must put the previous spawner back.
    explicit SpawnRecorder(int result = 0)
    {
        previous_ = Sunfold::setShellSpawner([this, result](const std::vector<std::string>& argv) {
            calls.push_back(argv);
            return result;
        });
    }
    ~SpawnRecorder() { Sunfold::setShellSpawner(previous_); }
    // One argument list for each start, in the order of the calls.
    std::vector<std::vector<std::string>> calls;

private:
    Sunfold::ShellSpawner previous_;
};

} // namespace

TEST(DataFolder, RootComesFromTheEnvironmentInOrder)
{
    ScopedEnv env;
    // The trailing slash is dropped from the root, while allUsersFolder ends in exactly one slash.
    env.set("KRV_DATA_ROOT", "/data/root/");
    env.set("XDG_DATA_HOME", "/xdg");
    env.set("HOME", "/home/user");
    EXPECT_EQ(Sunfold::Platform::dataRoot(), "/data/root");
    EXPECT_EQ(Sunfold::Platform::allUsersFolder(), "/data/root/");

    // An empty variable counts like a missing one, and the search goes on to the next.
    env.set("KRV_DATA_ROOT", "");
    EXPECT_EQ(Sunfold::Platform::dataRoot(), "/xdg");
    env.set("KRV_DATA_ROOT", nullptr);
    EXPECT_EQ(Sunfold::Platform::dataRoot(), "/xdg");

    // A relative path would depend on the current folder, so HOME is used with .local/share added.
    env.set("XDG_DATA_HOME", "relative/is/ignored");
    EXPECT_EQ(Sunfold::Platform::dataRoot(), "/home/user/.local/share");
    env.set("XDG_DATA_HOME", nullptr);
    env.set("HOME", "/home/other/");
    EXPECT_EQ(Sunfold::Platform::allUsersFolder(), "/home/other/.local/share/");

    env.set("HOME", nullptr);
    // With no variable left there still has to be an absolute path; calling front also needs the
    // text not to be empty.
    EXPECT_EQ(Sunfold::Platform::dataRoot().front(), '/');
}

TEST(ThreadId, IsTheKernelIdAndDiffersBetweenThreads)
{
    const pid_t mine = Sunfold::Platform::currentThreadId();
    EXPECT_EQ(mine, gettid());
    EXPECT_EQ(Sunfold::Platform::currentThreadId(), mine);
    pid_t other = 0;
    // Joined within the same statement, so the other thread's write is finished before the value
    // is read.
    std::thread([&] { other = Sunfold::Platform::currentThreadId(); }).join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, mine);
}

TEST(MessageBox, GoesToTheSinkAndAnswersAsNotShown)
{
    KrvTest::MessageCapture capture;
    EXPECT_TRUE(Sunfold::messageBox("Korvu Engine", "Plugin description not found"));
    // The two flags arrive at the sink as warning and yesNo, in this order.
    EXPECT_TRUE(Sunfold::messageBox("Error", "Retry?", true, true)); // never Yes: retry loops stop
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].caption, "Korvu Engine");
    EXPECT_EQ(messages[0].text, "Plugin description not found");
    EXPECT_FALSE(messages[0].warning);
    EXPECT_FALSE(messages[0].yesNo);
    EXPECT_TRUE(messages[1].warning);
    EXPECT_TRUE(messages[1].yesNo);
}

TEST(MessageBox, DefaultSinkIsStandardErrorAndAThrowingSinkIsContained)
{
    testing::internal::CaptureStderr();
    EXPECT_TRUE(Sunfold::messageBox("Script Error", "ReferenceError: x is not defined"));
    // The default sink writes the caption, a colon and the text on one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Script Error: ReferenceError: x is not defined\n");

    // The exception must stop inside messageBox, which still gives its usual answer. The previous
    // sink is put back for the tests that follow.
    auto previous = Sunfold::setMessageSink([](const Sunfold::MessageBoxRequest&) { throw std::runtime_error("sink"); });
    EXPECT_TRUE(Sunfold::messageBox("a", "b"));
    Sunfold::setMessageSink(previous);
}

TEST(ShellOpen, OpensExistingFilesByAbsolutePathAndWebAddresses)
{
    KrvTest::TempDir dir;
    std::ofstream(dir.file("-rf")) << "x"; // a name that would read as an option
    std::ofstream(dir.file("read me.txt")) << "x";
    const std::string cwd = std::filesystem::current_path().string();
    // Makes "-rf" a name relative to the current folder. The old folder is restored further down,
    // before the temporary one is removed.
    std::filesystem::current_path(dir.path());

    // The files are expected as absolute paths, so "-rf" reaches the opener behind a slash and
    // cannot be taken for an option. An address goes through unchanged, and its scheme is
    // recognised in capitals too.
    SpawnRecorder spawn;
    EXPECT_GT(Sunfold::shellOpen("-rf"), 32);
    EXPECT_GT(Sunfold::shellOpen(dir.file("read me.txt")), 32);
    EXPECT_GT(Sunfold::shellOpen(dir.path()), 32); // a folder
    EXPECT_GT(Sunfold::shellOpen("https://example.com/a?b=c&d"), 32);
    EXPECT_GT(Sunfold::shellOpen("HTTP://example.com"), 32);
    std::filesystem::current_path(cwd);

    // The temporary folder may itself be reached through a link, so the expected paths are
    // resolved as well.
    const std::string real = std::filesystem::canonical(dir.path()).string();
    const std::vector<std::vector<std::string>> expected{
        {"xdg-open", real + "/-rf"},
        {"xdg-open", real + "/read me.txt"},
        {"xdg-open", real},
        {"xdg-open", "https://example.com/a?b=c&d"},
        {"xdg-open", "HTTP://example.com"},
    };
    EXPECT_EQ(spawn.calls, expected);
}

TEST(ShellOpen, RefusesEverythingElse)
{
    KrvTest::TempDir dir;
    // A file that is neither a regular file nor a folder, made here rather than trusting what the
    // machine's /dev/null is.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    SpawnRecorder spawn;
    const std::string refused[] = {
        "",
        dir.file("missing.txt"),
        "-rf",
        "--help",
        dir.file("pipe"),
        "file:///etc/passwd",
        "ftp://example.com/file",
        "javascript:alert(1)",
        "mailto:someone@example.com",
        "http://",
        "https://example.com/a b",
        "https://example.com/\n--option",
        std::string("/etc/passwd\0.txt", 16),
    };
    for (const auto& path : refused)
        EXPECT_LE(Sunfold::shellOpen(path), 32) << path;
    // Refused before the spawner is reached, not after a failed start.
    EXPECT_TRUE(spawn.calls.empty());
}

TEST(ShellOpen, ReportsASpawnFailure)
{
    KrvTest::TempDir dir;
    std::ofstream(dir.file("a.txt")) << "x";
    // Stands for a system without an opener: the start is tried once and its error becomes a
    // result of 32 or less.
    SpawnRecorder spawn(ENOENT);
    EXPECT_LE(Sunfold::shellOpen(dir.file("a.txt")), 32);
    EXPECT_EQ(spawn.calls.size(), 1u);
}

// The real spawner, with a stand-in "xdg-open" first on PATH that records its arguments.
TEST(ShellOpen, SpawnsTheOpenerWithAnArgumentListAndNoShell)
{
    KrvTest::TempDir dir;
    const std::string opener = dir.file("xdg-open");
    // Puts brackets around every argument and writes them to a file beside the script, so a name
    // split at its blanks would give several pairs of brackets.
    std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"$0.args\"\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    // A legal file name that a shell would take apart at the semicolon and the $( ).
    const std::string target = dir.file("a; rm -rf x $(id).txt");
    std::ofstream(target) << "x";

    ScopedEnv env;
    // Replaces PATH altogether, so no installed opener can be started. The script still runs,
    // since its first line names the shell by full path.
    env.set("PATH", dir.path().c_str());
    EXPECT_GT(Sunfold::shellOpen(target), 32);

    const std::string recorded = opener + ".args";
    std::string text;
    // The opener is a process of its own and may write its file after shellOpen has returned, so
    // the test polls for it up to a limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(recorded);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!text.empty())
            break;
        std::this_thread::yield();
    }
    EXPECT_EQ(text, "[" + std::filesystem::canonical(target).string() + "]");

    // The folder was never made, so the search along PATH finds nothing and the start itself
    // fails.
    env.set("PATH", dir.file("empty").c_str()); // no opener to be found
    EXPECT_LE(Sunfold::shellOpen(target), 32);
}

namespace {

// The names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator promises no order, and the lists are compared as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(OutputFile, RefusesWhatItCannotWriteBeforeWritingAnything)
{
    KrvTest::TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    // Each link points at the other, so following them never arrives at a file.
    std::filesystem::create_symlink("loop-b", dir.file("loop-a"));
    std::filesystem::create_symlink("loop-a", dir.file("loop-b"));
    const std::vector<std::string> before = namesIn(dir.path());
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.file("folder"), EISDIR},
        {dir.file("loop-a"), ELOOP},
        {dir.file("no/such/folder.out"), ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // The refusal has to come from the constructor, before a caller has produced any
            // output.
            Sunfold::Platform::OutputFile output(c.path);
            ADD_FAILURE() << "accepted";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error) << e.what();
            // Searching backwards from position 0 can match at the very start only, so this checks
            // that the message begins with the path.
            EXPECT_EQ(std::string(e.what()).rfind("cannot write " + c.path + ": ", 0), 0u) << e.what();
        }
        // Shows that no temporary file was left beside the target either.
        EXPECT_EQ(namesIn(dir.path()), before);
    }
}

// Without commit() nothing reaches a file or a link's target, and no temporary file stays, the
// one kept for a pipe in the temporary folder included.
TEST(OutputFile, WithoutCommitTheTargetKeepsWhatItHeld)
{
    KrvTest::TempDir dir;
    std::filesystem::create_directory(dir.file("tmp"));
    ScopedEnv env;
    // Places the temporary folder inside the test's own, where a left-over file can be seen.
    env.set("TMPDIR", dir.file("tmp").c_str());
    std::ofstream(dir.file("earlier.out")) << "earlier";
    std::filesystem::create_symlink("earlier.out", dir.file("link.out"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    // The pipe's reader, so that opening it for writing does not wait.
    const int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Taken once everything is set up, since the comparison covers the links, the pipe and the tmp
    // folder too.
    const std::vector<std::string> before = namesIn(dir.path());

    for (const std::string name : {"earlier.out", "link.out", "pipe"}) {
        SCOPED_TRACE(name);
        {
            // The inner block ends without commit, so the destructor has to clean up before the
            // folders are listed.
            Sunfold::Platform::OutputFile output(dir.file(name));
            std::ofstream(output.temporaryPath()) << "half of something new";
        }
        EXPECT_EQ(namesIn(dir.path()), before);
        EXPECT_TRUE(namesIn(dir.file("tmp")).empty());
        // Checked for the link as well, because writing through link.out would change this file.
        EXPECT_EQ(contentOf(dir.file("earlier.out")), "earlier");
    }
    char byte = 0;
    // 0 means that no writer is left and -1 that nothing is there to read; the descriptor does not
    // block, so neither case hangs.
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the pipe's reader was given nothing";
    ::close(reader);
}

// A pipe's reader that has gone away makes the write fail with a message; the process, which would
// end at the signal such a write raises, goes on, and the signal is neither left pending nor held.
TEST(OutputFile, APipeWhoseReaderLeftIsAnErrorNotTheEndOfTheProcess)
{
    KrvTest::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    const int reader = ::open(dir.file("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Constructed while the reader is still open: a pipe without a reader cannot be opened for
    // writing without waiting or failing. The reader is closed afterwards to provoke the error in
    // write.
    Sunfold::Platform::OutputFile output(dir.file("pipe"));
    EXPECT_TRUE(output.inPlace());
    ::close(reader);
    sigset_t blockedBefore;
    // With a null set the call changes nothing and just reports the current mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &blockedBefore);

    const std::string bytes(1000, 'x');
    try {
        output.write(bytes.data(), bytes.size());
        ADD_FAILURE() << "a write without a reader succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EPIPE) << e.what();
    }
    sigset_t pending, blocked;
    sigpending(&pending);
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    // A signal left pending would end the process later, when somebody unblocks it.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // Compared with the mask from before, as the signal may have been blocked by whoever started
    // the test.
    EXPECT_EQ(sigismember(&blocked, SIGPIPE), sigismember(&blockedBefore, SIGPIPE));
    // The pipe must not have been replaced by an ordinary file of the same name.
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
}

namespace {

// Writes the text over the file through an OutputFile; the error number it was refused with, else 0.
int writeOver(const std::string& path, const std::string& text)
{
    // Construction, writing and commit all lie within the try, so a refusal at any of these steps
    // is reported the same way.
    try {
        Sunfold::Platform::OutputFile output(path);
        output.write(text.data(), text.size());
        output.commit();
        return 0;
    } catch (const std::system_error& e) {
        return e.code().value();
    }
}

// Keeps the permission bits with the set-id and sticky bits and drops the file type. A file that
// cannot be examined gives 0.
mode_t permissionsOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A user with no rights of their own on the test's files, for a caller that runs as root.
constexpr uid_t kNobody = 65534;

} // namespace

// A file written over keeps its permissions: a private state stays private. (It came back 0644,
// readable by others.)
TEST(OutputFile, AFileWrittenOverKeepsItsPermissions)
{
    KrvTest::TempDir dir;
    const std::string path = dir.file("state.json");
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        SCOPED_TRACE(mode);
        std::ofstream(path) << "earlier";
        // Set with chmod, because the mode of a newly created file would depend on the process's
        // umask.
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(writeOver(path, "new"), 0);
        EXPECT_EQ(contentOf(path), "new");
        EXPECT_EQ(permissionsOf(path), mode);
    }
}

// A user's own read-only file is refused, untouched, as a shell's redirection refuses it (it was
// replaced). Run as an unprivileged user: a child that drops to one when the tests run as root.
TEST(OutputFile, AFileTheCallerMayNotWriteIsRefusedUntouched)
{
    KrvTest::TempDir dir;
    const std::string path = dir.file("kept.json");
    std::ofstream(path) << "earlier";
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    // Root may write to a file whatever its mode says, so the refusal can be seen only without
    // root's rights.
    const bool root = ::geteuid() == 0;
    if (root) {
        // The user gets the folder too and could create or rename files in it. What is left to
        // cause the refusal is the mode of the file itself.
        ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    // In this style the child starts the test program anew and runs this test up to the next
    // statement, instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Rights are dropped in the child, so the test process keeps its own. The group goes first,
    // because after setuid there would be no right left to change it. Exit code 3 means that the
    // drop failed, 1 that the file was written or refused with another error, and 0 the expected
    // refusal.
    EXPECT_EXIT(
        {
            if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                std::_Exit(3);
            const int error = writeOver(path, "new");
            std::_Exit(error == EACCES && contentOf(path) == "earlier" ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "");
    EXPECT_EQ(contentOf(path), "earlier");
    EXPECT_EQ(permissionsOf(path), mode_t(0444));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"kept.json"}) << "no temporary file left";
}
