/*
 * Turns a dialog request into one run of a desktop program and its exit code and output into a
 * result. The run looks up a program, lets the matching builder make its argument vector, hands
 * that to the spawner and splits the output into paths. Both builders ask for several files one a
 * line, because that is the form the splitting expects. The default spawner reads the pipe to its
 * end before it collects the child, and calls the wait function, one hook shared by all dialogs,
 * while no output is there.
 */
#include "gui/widgets/ExternalFileDialog.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace Sunfold {

namespace {

ExternalFileDialog::WaitFunction waitFunction; // GUI thread only

// GTK's patterns are case-sensitive: both cases of the extension are offered.
std::string patternsOf(const std::string& extension)
{
    if (extension.empty())
        return "*";
    std::string lower = extension, upper = extension;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    // "wav" gives "*.wav *.WAV", "Wav" gives "*.Wav *.wav *.WAV", and "7", which has no case,
    // gives "*.7" once.
    std::string patterns = "*." + extension;
    if (lower != extension)
        patterns += " *." + lower;
    if (upper != extension && upper != lower)
        patterns += " *." + upper;
    return patterns;
}

// The filter syntaxes use "|" to split a description from its patterns.
std::string descriptionOf(const IFileDialogBackend::Extension& filter)
{
    std::string text = filter.description.empty() ? filter.extension : filter.description;
    // A newline is replaced as well, because the kdialog filter text puts one between filters.
    for (char& c : text)
        if (c == '|' || c == '\n')
            c = ' ';
    return text;
}

// The start of a dialog as one absolute path, so that it can never read as an option.
std::string startPath(const IFileDialogBackend::Request& request, bool withName)
{
    std::filesystem::path path(request.folder);
    std::error_code ec;
    if (path.empty()) {
        if (const char* home = std::getenv("HOME"); home && home[0] == '/')
            path = home;
        else
            path = "/";
    } else if (path.is_relative()) {
        // A relative folder is taken from the process's current directory; when that cannot be
        // resolved the dialog starts at the root.
        path = std::filesystem::absolute(path, ec);
        if (ec)
            path = "/";
    }
    std::string text = path.string();
    // The closing slash marks the text as a folder and lets the name follow directly: "/home/a"
    // with "x.wav" gives "/home/a/x.wav".
    if (text.empty() || text.back() != '/')
        text += '/';
    if (withName)
        text += request.defaultName;
    return text;
}

// Splits at newlines, drops empty lines and one trailing carriage return per line, and takes a
// last line that has no newline.
std::vector<std::string> linesOf(const std::string& output)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

} // namespace

ExternalFileDialog::ExternalFileDialog(Spawner spawner, Locator locator)
    : spawner_(spawner ? std::move(spawner) : Spawner(&ExternalFileDialog::spawnAndRead)),
      locator_(locator ? std::move(locator) : Locator(&ExternalFileDialog::findOnPath))
{
}

std::vector<std::string> ExternalFileDialog::zenityArguments(const std::string& program, const Request& request)
{
    // The title is joined to its option in one argument, so a title that starts with a dash is
    // still read as a title.
    std::vector<std::string> args{program, "--file-selection", "--title=" + request.title};
    if (request.mode == 1)
        args.emplace_back("--save");
    else if (request.mode == 2)
        args.emplace_back("--directory");
    if (request.multiple && request.mode == 0) {
        args.emplace_back("--multiple");
        // zenity joins several paths with "|" by default; a newline matches what linesOf splits
        // at.
        args.emplace_back("--separator=\n");
    }
    if (!request.folder.empty() || !request.defaultName.empty())
        args.push_back("--filename=" + startPath(request, request.mode != 2));
    // A folder choice has no file types, so the filters are left out there.
    if (request.mode != 2)
        for (const Extension& filter : request.filters)
            args.push_back("--file-filter=" + descriptionOf(filter) + " | " + patternsOf(filter.extension));
    return args;
}

std::vector<std::string> ExternalFileDialog::kdialogArguments(const std::string& program, const Request& request)
{
    std::vector<std::string> args{program, "--title=" + request.title};
    std::string filters;
    for (const Extension& filter : request.filters) {
        if (!filters.empty())
            filters += '\n';
        // Here the patterns come before the description, the reverse of zenity's order: "*.wav
        // *.WAV|Wave".
        filters += patternsOf(filter.extension) + "|" + descriptionOf(filter);
    }
    switch (request.mode) {
    case 1:
        args.emplace_back("--getsavefilename");
        args.push_back(startPath(request, true));
        break;
    case 2:
        args.emplace_back("--getexistingdirectory");
        args.push_back(startPath(request, false));
        // Returns early so that the filter text is not added after the folder.
        return args;
    default:
        if (request.multiple) {
            args.emplace_back("--multiple");
            // Puts each path on its own line, as linesOf needs; a space-separated list could not
            // be split reliably when a path holds spaces.
            args.emplace_back("--separate-output");
        }
        args.emplace_back("--getopenfilename");
        args.push_back(startPath(request, true));
        break;
    }
    // The filter is a positional argument that follows the start path, so it has to be added last.
    if (!filters.empty())
        args.push_back(filters);
    return args;
}

IFileDialogBackend::Result ExternalFileDialog::run(const Request& request)
{
    Result result;
    std::vector<std::string> args;
    if (const std::string zenity = locator_("zenity"); !zenity.empty())
        args = zenityArguments(zenity, request);
    else if (const std::string kdialog = locator_("kdialog"); !kdialog.empty())
        args = kdialogArguments(kdialog, request);
    if (args.empty()) {
        result.outcome = Outcome::Unavailable;
        result.error = "No file dialog program was found: install zenity or kdialog.";
        return result;
    }
    const SpawnResult spawned = spawner_(args);
    if (!spawned.started) {
        result.outcome = Outcome::Failed;
        result.error = "The file dialog " + args.front() + " could not be started.";
        return result;
    }
    if (spawned.exitCode == 1) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    // This includes -1, the code of a child ended by a signal.
    if (spawned.exitCode != 0) {
        result.outcome = Outcome::Failed;
        result.error = "The file dialog " + args.front() + " failed.";
        return result;
    }
    result.paths = linesOf(spawned.output);
    // A normal exit without a path counts as a cancel, so Chosen comes with at least one path.
    result.outcome = result.paths.empty() ? Outcome::Cancelled : Outcome::Chosen;
    return result;
}

ExternalFileDialog::WaitFunction ExternalFileDialog::setWaitFunction(WaitFunction wait)
{
    return std::exchange(waitFunction, std::move(wait));
}

std::string ExternalFileDialog::findOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    // A name with a slash would lead out of the folder being searched.
    if (!path || program.empty() || program.find('/') != std::string::npos)
        return {};
    const std::string folders(path);
    std::size_t start = 0;
    // Each pass moves start past the next colon. For "/usr/bin:/bin" it goes 0, 9, 14, and 14 is
    // beyond the size of 13, which ends the search.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        // The current folder (an empty or relative entry) is no place to run programs from.
        if (folder.empty() || folder.front() != '/')
            continue;
        const std::string candidate = folder + "/" + program;
        struct stat info {};
        // Folders can carry the execute permission too, so the regular-file test is needed. The
        // first match in PATH order wins.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

ExternalFileDialog::SpawnResult ExternalFileDialog::spawnAndRead(const std::vector<std::string>& argv)
{
    SpawnResult result;
    if (argv.empty())
        return result;
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of any other program the process starts; a stray copy
    // of the write end would hold back the end of file.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the caller's strings, which must stay unchanged until the spawn call
    // returns. The list ends with a null pointer, as the call requires.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return result;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicate on standard output does not inherit close-on-exec, so it survives into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they were added: closing from 3 upwards must come after the
    // pipe has been duplicated.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    // The parent's write end is closed next, whether or not the start worked: while it stayed
    // open, the read loop would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    result.started = true;

    char buffer[4096];
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        // Waits at most 16 ms for output, so the wait function gets its turn while the user is
        // still choosing. A signal that interrupts the poll leads there too.
        const int ready = ::poll(&readable, 1, 16);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (waitFunction)
                waitFunction();
            continue;
        }
        // Zero bytes means that no writer is left, which ends the loop; an interrupted read is
        // tried again.
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);

    int status = 0;
    pid_t waited;
    // Collecting the child after the output is drained avoids a deadlock with a child blocked on a
    // full pipe. The wait function does not run during this wait.
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // When waitpid has no status to give, written output becomes 0, which leads to Chosen, and no
    // output becomes 1, which leads to Cancelled.
    if (waited == pid)
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    else
        // The host reaps its children itself: what the dialog wrote says what it did.
        result.exitCode = result.output.empty() ? 1 : 0;
    return result;
}

} // namespace Sunfold
