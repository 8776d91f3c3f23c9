/*
 * Checks a path or web address and starts xdg-open on it. shellOpen takes an address as it is or
 * turns a path into its canonical form, then runs the installed spawner, or spawnProcess when
 * there is none, and maps the result to a ShellOpenResult. The ids of processes started by
 * spawnProcess stay in a list guarded by a mutex, and those that have ended are cleared out before
 * the next start.
 */
#include "framework/platform/ShellOpen.h"

#include "framework/platform/ReplaceableHandler.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Sunfold {

namespace {

Platform::ReplaceableHandler<ShellSpawner> spawner;

// Children are reaped when the next one is started, so that no more than a few zombies remain
// while the host runs, without touching the host's SIGCHLD handling.
std::mutex childrenMutex;
std::vector<pid_t> children;

void reapFinishedChildren()
{
    std::lock_guard<std::mutex> lock(childrenMutex);
    std::erase_if(children, [](pid_t pid) {
        // WNOHANG gives 0 for a child still running, which stays in the list. ECHILD means it can
        // no longer be waited for, for example because it was reaped elsewhere, so its id is
        // dropped too.
        const pid_t r = waitpid(pid, nullptr, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

int spawnProcess(const std::vector<std::string>& args)
{
    if (args.empty())
        return EINVAL;
    reapFinishedChildren();

    // These pointers borrow the strings in args, which must stay unchanged until the spawn call
    // returns.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return ENOMEM;
    // The opener reads nothing from the host's input and inherits none of its other files.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc == 0) {
        std::lock_guard<std::mutex> lock(childrenMutex);
        children.push_back(pid);
    }
    return rc;
}

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    // Only s is folded to lower case, so the prefix must be given in lower case.
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size())
            return false;
        char c = s[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isWebAddress(const std::string& s)
{
    std::size_t prefix = 0;
    if (startsWithNoCase(s, "http://"))
        prefix = 7;
    else if (startsWithNoCase(s, "https://"))
        prefix = 8;
    else
        return false;
    if (s.size() == prefix)
        return false;
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up would compare as negative and be refused with
        // the control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// The absolute path of an existing file or folder, or an empty text.
std::string existingFileOrFolder(const std::string& s)
{
    // The system calls below would stop at a zero byte and check a shorter path than the one
    // given.
    if (s.empty() || s.find('\0') != std::string::npos)
        return {};
    std::error_code ec;
    const std::filesystem::path real = std::filesystem::canonical(s, ec);
    if (ec)
        return {};
    const auto status = std::filesystem::status(real, ec);
    if (ec || !(std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)))
        return {};
    return real.string();
}

} // namespace

ShellSpawner setShellSpawner(ShellSpawner next) { return spawner.replace(std::move(next)); }

int shellOpen(const std::string& path)
{
    std::string target;
    if (isWebAddress(path))
        target = path;
    else
        target = existingFileOrFolder(path);
    if (target.empty())
        return ShellOpenRefused;

    // Holding this pointer keeps the spawner alive through the call even if another thread
    // replaces it meanwhile.
    const auto injected = spawner.current();
    const std::vector<std::string> argv{"xdg-open", target};
    int rc = 0;
    try {
        rc = injected ? (*injected)(argv) : spawnProcess(argv);
    } catch (...) {
        rc = EINVAL;
    }
    return rc == 0 ? ShellOpenStarted : ShellOpenFailed;
}

} // namespace Sunfold
