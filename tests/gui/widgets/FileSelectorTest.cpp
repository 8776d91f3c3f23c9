// The file selector over a scripted dialog, and the desktop dialogs' argument vectors.
#include "WidgetTestSupport.h"

#include "gui/widgets/ExternalFileDialog.h"
#include "gui/widgets/FileSelector.h"
#include "sampler/fs/UserHandedPaths.h"
#include "support/MessageCapture.h"
#include "support/TempDir.h"

#include <deque>
#include <fstream>

using namespace Sunfold;
using namespace VSTGUI;

namespace KrvTest {
namespace {

// Answers each run with the next scripted result and keeps the requests.
class FakeDialog : public IFileDialogBackend {
public:
    // Records the request before anything else, so that a run that throws is counted too. With no
    // scripted answer left it returns a default result, which the selector treats as cancelled.
    Result run(const Request& request) override
    {
        requests.push_back(request);
        if (answers.empty())
            return {};
        // Copied, because pop_front() destroys the element that front() refers to.
        Result next = answers.front();
        answers.pop_front();
        // The error text "throw" is this fake's own signal to raise an exception instead of
        // returning a failure.
        if (next.error == "throw")
            throw std::runtime_error("no display");
        return next;
    }
    static Result chosen(std::vector<std::string> paths) { return {Outcome::Chosen, std::move(paths), {}}; }

    // Used from the front, one per run, so a retry takes the next answer.
    std::deque<Result> answers;
    std::vector<Request> requests;
};

class FileSelectorTest : public WidgetTest {
protected:
    // The handed paths and the dialog backend are static state shared between tests. Paths left
    // from an earlier test could make allows() true here, and the frame is needed because a
    // selector without one shows no dialog.
    void SetUp() override
    {
        Krv::UserHandedPaths::clear();
        previous_ = FileSelector::setDialogBackend(&dialog_);
        openFrame(50, 50);
    }
    // The previous backend must come back before dialog_ is destroyed with the fixture. The retry
    // question is reset because a test may have set one that refers to its local variables.
    void TearDown() override
    {
        FileSelector::setDialogBackend(previous_);
        FileSelector::setRetryQuestion({});
        Krv::UserHandedPaths::clear();
    }

    // Queues one answer, runs a new selector on it and returns the paths that were kept. answered
    // receives what run() returned, which is a separate matter: it can be true while the list is
    // empty.
    std::vector<std::string> run(std::int32_t mode, std::vector<FileSelector::Filter> filters,
                                 std::vector<std::string> chosen, bool* answered = nullptr)
    {
        dialog_.answers.push_back(FakeDialog::chosen(std::move(chosen)));
        FileSelector selector(std::move(filters), false, frame_, mode);
        const bool result = selector.run("Choose", "");
        if (answered)
            *answered = result;
        return selector.getResults();
    }

    FakeDialog dialog_;
    IFileDialogBackend* previous_ = nullptr;
    MessageCapture messages_;
};

const FileSelector::Filter kWav = FileSelector::makeFilter("Wave files", ".wav");
const FileSelector::Filter kAif = FileSelector::makeFilter("AIFF files", ".aif");

TEST_F(FileSelectorTest, FilterRecordsFromDescriptionAndExtension)
{
    EXPECT_STREQ(kWav.name, "Wave files");
    // Only macType keeps the leading dot; the other type fields hold the bare extension.
    EXPECT_STREQ(kWav.macType, ".wav");
    EXPECT_STREQ(kWav.dosType, "wav");
    EXPECT_STREQ(kWav.unixType, "wav");
    EXPECT_STREQ(kWav.mimeType1, "wav");
    EXPECT_STREQ(kWav.mimeType2, "wav");
    // Overlong text is cut: the name to 127 characters, the types to 7. The dot goes before the
    // cut, so dosType still gets seven letters, "abcdefg", while macType spends one of its seven
    // on the dot.
    const FileSelector::Filter cut = FileSelector::makeFilter(std::string(300, 'd'), ".abcdefghij");
    EXPECT_EQ(std::string(cut.name).size(), 127u);
    EXPECT_STREQ(cut.macType, ".abcdef");
    EXPECT_STREQ(cut.dosType, "abcdefg");
    const FileSelector::Filter empty = FileSelector::makeFilter("", "");
    EXPECT_STREQ(empty.dosType, "");
}

TEST_F(FileSelectorTest, OpenModeKeepsTheFiltersTypes)
{
    bool answered = false;
    // Types are compared without regard to case, so .WAV passes the wav filter, and backslashes in
    // a result become slashes. A path needs to match only one of the filters; one without an
    // extension matches none.
    EXPECT_EQ(run(FileSelector::kSelectFile, {kWav, kAif}, {"C:\\samples\\Kick.WAV", "/s/readme.txt", "/s/noext", "/s/b.aif"}, &answered),
              (std::vector<std::string>{"C:/samples/Kick.WAV", "/s/b.aif"}));
    EXPECT_TRUE(answered) << "the dialog returned paths, though some were dropped";
    ASSERT_EQ(dialog_.requests.size(), 1u);
    // This reference is used only before the next run, whose push_back may move the stored
    // requests.
    const auto& request = dialog_.requests[0];
    EXPECT_EQ(request.title, "Choose");
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].extension, "wav");
    EXPECT_EQ(request.filters[0].description, "Wave files");
    // Only paths that pass the filter are registered as handed over by the user; a dropped one
    // stays disallowed.
    EXPECT_TRUE(Krv::UserHandedPaths::allows("/s/b.aif"));
    EXPECT_FALSE(Krv::UserHandedPaths::allows("/s/readme.txt"));

    EXPECT_EQ(run(FileSelector::kSelectFile, {kWav}, {"/s/only.txt"}, &answered), std::vector<std::string>{});
    EXPECT_TRUE(answered);
    EXPECT_EQ(run(FileSelector::kSelectFile, {}, {"/s/any.txt"}), std::vector<std::string>{"/s/any.txt"})
        << "without filters every file was offered";
}

TEST_F(FileSelectorTest, SaveModeAppendsTheFirstType)
{
    // The type is appended, not exchanged: take.txt becomes take.txt.wav. A name that already has
    // the type in any case, such as kept.WAV, is left alone.
    EXPECT_EQ(run(FileSelector::kSelectSaveFile, {kWav}, {"/s/name", "/s/take.txt", "/s/kept.WAV"}),
              (std::vector<std::string>{"/s/name.wav", "/s/take.txt.wav", "/s/kept.WAV"}));
    // With an empty extension the path is dropped instead of being returned without a type.
    EXPECT_EQ(run(FileSelector::kSelectSaveFile, {FileSelector::makeFilter("Any", "")}, {"/s/name"}), std::vector<std::string>{})
        << "no type to append";
}

TEST_F(FileSelectorTest, FolderModeKeepsEverything)
{
    EXPECT_EQ(run(FileSelector::kSelectDirectory, {kWav}, {"/s/kit", "/s/a.txt"}), (std::vector<std::string>{"/s/kit", "/s/a.txt"}));
    // Handing over a folder also allows the files below it.
    EXPECT_TRUE(Krv::UserHandedPaths::allows("/s/kit/inner.wav"));
}

TEST_F(FileSelectorTest, InitialPathNamesAFileOrAFolder)
{
    // The path is split after its last slash or backslash: the folder keeps that separator and the
    // rest is the default name. Unlike results, the folder is passed on with its backslashes
    // unchanged.
    const struct {
        const char* initial;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/home/u/song.wav", "/home/u/", "song.wav"},
        {"/home/u/", "/home/u/", ""},
        {"C:\\Users\\u\\", "C:\\Users\\u\\", ""},
        {"song.wav", "", "song.wav"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        dialog_.requests.clear();
        FileSelector selector({kWav}, true, frame_, FileSelector::kSelectSaveFile);
        // No answer is queued, so the fake returns its default result and the run counts as
        // cancelled.
        EXPECT_FALSE(selector.run("t", c.initial)) << "cancelled";
        ASSERT_EQ(dialog_.requests.size(), 1u);
        EXPECT_EQ(dialog_.requests[0].folder, c.folder) << c.initial;
        EXPECT_EQ(dialog_.requests[0].defaultName, c.name) << c.initial;
        EXPECT_TRUE(dialog_.requests[0].multiple);
        EXPECT_EQ(dialog_.requests[0].mode, FileSelector::kSelectSaveFile);
    }
}

TEST_F(FileSelectorTest, FailuresAskToRetry)
{
    // The prompt cannot be answered Yes here: a failed dialog gives up.
    dialog_.answers.push_back({IFileDialogBackend::Outcome::Failed, {}, "exit 5"});
    FileSelector selector({kWav}, false, frame_, FileSelector::kSelectFile);
    EXPECT_FALSE(selector.run("t", ""));
    EXPECT_TRUE(selector.getResults().empty());
    ASSERT_EQ(messages_.messages().size(), 1u);
    EXPECT_EQ(messages_.messages()[0].caption, "Error opening file selector");
    EXPECT_EQ(messages_.messages()[0].text, "An error occured while opening a file selector. Retry ?");
    EXPECT_TRUE(messages_.messages()[0].yesNo);

    // Yes repeats the attempt: a throwing dialog, then a working one.
    int asked = 0;
    // The limit of five ends the loop if the retry should never succeed.
    FileSelector::setRetryQuestion([&] { return ++asked < 5; });
    dialog_.requests.clear();
    // The first attempt throws and is handled like a reported failure: one question, then a second
    // request that takes the next answer.
    dialog_.answers = {{IFileDialogBackend::Outcome::Failed, {}, "throw"}, FakeDialog::chosen({"/s/a.wav"})};
    EXPECT_TRUE(selector.run("t", ""));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog_.requests.size(), 2u);
    EXPECT_EQ(selector.getResults(), std::vector<std::string>{"/s/a.wav"});
}

TEST_F(FileSelectorTest, NoFrameOrNoDialog)
{
    FileSelector orphan({kWav}, false, nullptr, FileSelector::kSelectFile);
    // Queued so that a dialog shown by mistake would succeed and be noticed.
    dialog_.answers.push_back(FakeDialog::chosen({"/s/a.wav"}));
    EXPECT_FALSE(orphan.run("t", ""));
    EXPECT_TRUE(dialog_.requests.empty()) << "nothing is shown without a frame";

    // Assigning replaces the queue and so discards the answer the orphan left unused.
    dialog_.answers = {{IFileDialogBackend::Outcome::Unavailable, {}, "install zenity or kdialog"}};
    FileSelector selector({kWav}, false, frame_, FileSelector::kSelectFile);
    EXPECT_FALSE(selector.run("t", ""));
    ASSERT_EQ(messages_.messages().size(), 1u);
    EXPECT_EQ(messages_.messages()[0].text, "install zenity or kdialog");
    EXPECT_FALSE(messages_.messages()[0].yesNo) << "no retry";
}

// ---- The desktop dialogs ----

struct Spawned {
    // One argument vector per program started; empty means that nothing was spawned.
    std::vector<std::vector<std::string>> argvs;
    // Unless changed, the program starts, exits with 0 and prints nothing, which counts as a
    // cancel.
    ExternalFileDialog::SpawnResult answer{true, 0, ""};
};

// Builds a dialog whose two functions are faked: one records the arguments and returns the
// prepared answer, the other finds only the installed programs and returns an empty string for the
// rest. spawned is held by reference and must outlive the dialog; installed is copied.
ExternalFileDialog dialogWith(Spawned& spawned, std::vector<std::string> installed)
{
    return ExternalFileDialog(
        [&spawned](const std::vector<std::string>& argv) {
            spawned.argvs.push_back(argv);
            return spawned.answer;
        },
        [installed](const std::string& program) {
            for (const std::string& p : installed)
                if (p == program)
                    return "/usr/bin/" + program;
            return std::string();
        });
}

// A request with all fields filled, so that tests can see which ones a mode leaves out. The second
// description contains a | on purpose, as both programs use that character to separate a filter's
// name from its patterns.
IFileDialogBackend::Request request(std::int32_t mode, const std::string& title)
{
    IFileDialogBackend::Request r;
    r.mode = mode;
    r.title = title;
    r.folder = "/home/u/";
    r.defaultName = "take.wav";
    r.filters = {{"Wave files", "wav", "wav"}, {"Text | notes", "txt", "txt"}};
    return r;
}

TEST_F(FileSelectorTest, ZenityArguments)
{
    Spawned spawned;
    // Both programs are installed, and zenity is the one used.
    ExternalFileDialog dialog = dialogWith(spawned, {"zenity", "kdialog"});
    // Output is split at line ends only, so the space in "b c.wav" stays part of the path.
    spawned.answer.output = "/home/u/a.wav\n/home/u/b c.wav\n";
    auto r = request(FileSelector::kSelectFile, "-rf \"quoted\" $(x)");
    r.multiple = true;
    const auto result = dialog.run(r);
    EXPECT_EQ(result.outcome, IFileDialogBackend::Outcome::Chosen);
    EXPECT_EQ(result.paths, (std::vector<std::string>{"/home/u/a.wav", "/home/u/b c.wav"}));
    ASSERT_EQ(spawned.argvs.size(), 1u);
    // The | in the description is replaced by a space, which with its two neighbours makes three.
    // Each pattern is given in lower and upper case.
    EXPECT_EQ(spawned.argvs[0], (std::vector<std::string>{"/usr/bin/zenity", "--file-selection", "--title=-rf \"quoted\" $(x)",
                                                          "--multiple", "--separator=\n", "--filename=/home/u/take.wav",
                                                          "--file-filter=Wave files | *.wav *.WAV",
                                                          "--file-filter=Text   notes | *.txt *.TXT"}))
        << "the title stays one argument";

    // Index 3 follows the program, --file-selection and --title.
    EXPECT_EQ(ExternalFileDialog::zenityArguments("z", request(FileSelector::kSelectSaveFile, "t"))[3], "--save");
    // Choosing a folder leaves out the filters and the default name.
    const auto folder = ExternalFileDialog::zenityArguments("z", request(FileSelector::kSelectDirectory, "t"));
    EXPECT_EQ(folder, (std::vector<std::string>{"z", "--file-selection", "--title=t", "--directory", "--filename=/home/u/"}));
}

TEST_F(FileSelectorTest, KdialogArguments)
{
    Spawned spawned;
    ExternalFileDialog dialog = dialogWith(spawned, {"kdialog"});
    spawned.answer.output = "/home/u/a.wav\n";
    auto r = request(FileSelector::kSelectFile, "--help");
    // A relative folder, to show that it is made absolute before the default name is added.
    r.folder = "relative/";
    const auto result = dialog.run(r);
    EXPECT_EQ(result.paths, std::vector<std::string>{"/home/u/a.wav"});
    ASSERT_EQ(spawned.argvs.size(), 1u);
    const auto& argv = spawned.argvs[0];
    ASSERT_EQ(argv.size(), 5u);
    EXPECT_EQ(argv[0], "/usr/bin/kdialog");
    EXPECT_EQ(argv[1], "--title=--help") << "a title starting with - stays the title";
    EXPECT_EQ(argv[2], "--getopenfilename");
    EXPECT_EQ(argv[3].front(), '/') << "the start is absolute: never read as an option";
    EXPECT_TRUE(argv[3].ends_with("/relative/take.wav")) << argv[3];
    // kdialog takes the patterns before the name, the reverse of zenity, and all filters in one
    // argument joined by line ends.
    EXPECT_EQ(argv[4], "*.wav *.WAV|Wave files\n*.txt *.TXT|Text   notes");

    const auto save = ExternalFileDialog::kdialogArguments("k", request(FileSelector::kSelectSaveFile, "t"));
    EXPECT_EQ(save, (std::vector<std::string>{"k", "--title=t", "--getsavefilename", "/home/u/take.wav",
                                              "*.wav *.WAV|Wave files\n*.txt *.TXT|Text   notes"}));
    const auto folder = ExternalFileDialog::kdialogArguments("k", request(FileSelector::kSelectDirectory, "t"));
    EXPECT_EQ(folder, (std::vector<std::string>{"k", "--title=t", "--getexistingdirectory", "/home/u/"}));
    auto several = request(FileSelector::kSelectFile, "t");
    several.multiple = true;
    const auto multi = ExternalFileDialog::kdialogArguments("k", several);
    // Skips the program and the title; the two options for several files come before the mode.
    EXPECT_EQ(std::vector<std::string>(multi.begin() + 2, multi.begin() + 5),
              (std::vector<std::string>{"--multiple", "--separate-output", "--getopenfilename"}));
}

TEST_F(FileSelectorTest, DialogOutcomes)
{
    // Exit code 0 means chosen only if something was printed. 0 without output and 1 are both a
    // cancel, and other codes fail even when a path was printed, as in the row with -1.
    const struct {
        bool started;
        int exitCode;
        const char* output;
        IFileDialogBackend::Outcome outcome;
    } cases[] = {
        {true, 0, "/a.wav\n", IFileDialogBackend::Outcome::Chosen},
        {true, 0, "", IFileDialogBackend::Outcome::Cancelled},
        {true, 1, "", IFileDialogBackend::Outcome::Cancelled},
        {true, 5, "", IFileDialogBackend::Outcome::Failed},
        {true, -1, "/a.wav\n", IFileDialogBackend::Outcome::Failed},
        {false, -1, "", IFileDialogBackend::Outcome::Failed},
    };
    for (const auto& c : cases) {
        Spawned spawned;
        spawned.answer = {c.started, c.exitCode, c.output};
        ExternalFileDialog dialog = dialogWith(spawned, {"zenity"});
        EXPECT_EQ(dialog.run(request(0, "t")).outcome, c.outcome) << c.exitCode;
    }

    Spawned spawned;
    ExternalFileDialog none = dialogWith(spawned, {});
    const auto result = none.run(request(0, "t"));
    EXPECT_EQ(result.outcome, IFileDialogBackend::Outcome::Unavailable);
    // The message names both programs, so the user learns what could be installed.
    EXPECT_NE(result.error.find("zenity"), std::string::npos);
    EXPECT_NE(result.error.find("kdialog"), std::string::npos);
    EXPECT_TRUE(spawned.argvs.empty());
}

TEST_F(FileSelectorTest, SpawnedProgramsRunWithoutAShell)
{
    // A real child: the arguments arrive as they are, its output is read, its exit reported.
    const auto echoed = ExternalFileDialog::spawnAndRead({"/bin/echo", "-n", "a;b $(x) 'q'"});
    EXPECT_TRUE(echoed.started);
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.output, "a;b $(x) 'q'");
    EXPECT_EQ(ExternalFileDialog::spawnAndRead({"/bin/false"}).exitCode, 1);
    EXPECT_FALSE(ExternalFileDialog::spawnAndRead({"/nonexistent/dialog"}).started);
    EXPECT_EQ(ExternalFileDialog::findOnPath("sh").front(), '/');
    // Only bare program names are looked up; a name with a slash in it finds nothing, even if it
    // would lead to a file from a directory on the path.
    EXPECT_EQ(ExternalFileDialog::findOnPath("../bin/sh"), "");
}

TEST_F(FileSelectorTest, TheWaitFunctionRunsWhileADialogIsOpen)
{
    // A child standing in for a dialog that stays open until the wait function has run three
    // times (its third run leaves a file the child looks for), however slowly the machine runs
    // either; it gives up after a minute, so that a wait function that never runs fails the test
    // instead of holding it.
    const TempDir dir("krv-dialog");
    const std::string answer = dir.file("answer");
    int waits = 0;
    const auto previous = ExternalFileDialog::setWaitFunction([&] {
        // The temporary stream is closed at the end of the statement, so the file is there for the
        // child's next check.
        if (++waits == 3)
            std::ofstream(answer) << "chosen";
    });
    // The argument after the script becomes $0 and answer becomes $1. 6000 turns of 0.01 s make
    // the minute, after which the child prints "gave up" and the comparison of the output fails.
    const auto slow = ExternalFileDialog::spawnAndRead(
        {"/bin/sh",
         "-c",
         "i=0; while [ $i -lt 6000 ]; do [ -e \"$1\" ] && { echo /x/a.wav; exit 0; }; sleep 0.01; i=$((i+1)); done; "
         "echo gave up",
         "sh",
         answer});
    // Restored before the checks, because the function refers to waits and answer, which end with
    // this test.
    ExternalFileDialog::setWaitFunction(previous);
    EXPECT_EQ(slow.output, "/x/a.wav\n") << "the dialog closed only once the wait function had run three times";
    EXPECT_GE(waits, 3);
}

} // namespace
} // namespace KrvTest
