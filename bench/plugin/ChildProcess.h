#pragma once
// A benchmark's run in a fresh process: this executable started again with a variable that names
// the run, which the started copy reads before any benchmark (or main) runs, runs and sends its
// figures back through a pipe, then exits. A host's library measured so is measured as a host that
// starts loads it: with nothing the benchmarks before it left in the process (its singletons, its
// threads, the data folder it read).
//
// Figures must be trivially copyable. In the benchmark's file:
//     const bool childRan = benchChild::serve<Figures>("VARIABLE", [](int run) { return figures; });
//     Figures f; bool ok = benchChild::run("VARIABLE", run, f);
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <vector>

extern char** environ;

namespace benchChild {

// Starts the copy for `run` and reads its figures; false when it did not send them whole.
template <class Figures>
bool run(const char* variable, int run, Figures& out)
{
    static_assert(std::is_trivially_copyable_v<Figures>);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v)
        variables.emplace_back(*v);
    variables.push_back(std::string(variable) + "=" + std::to_string(run) + ":" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    const bool got = started && read(fds[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    close(fds[0]);
    int status = 0;
    if (started)
        waitpid(pid, &status, 0);
    return got;
}

// In the started copy: runs `body(run)`, sends what it answers and exits. False in any other
// process.
template <class Figures, class Body>
bool serve(const char* variable, Body&& body)
{
    static_assert(std::is_trivially_copyable_v<Figures>);
    const char* request = std::getenv(variable);
    int run = 0;
    int fd = -1;
    if (request == nullptr || std::sscanf(request, "%d:%d", &run, &fd) != 2)
        return false;
    unsetenv(variable);
    const Figures f = body(run);
    const ssize_t written = write(fd, &f, sizeof f);
    _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
}

} // namespace benchChild
