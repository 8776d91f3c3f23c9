#pragma once
// Runs a shell command line and waits for it: its exit status (-1 when it could not be started or
// did not exit), with what it printed appended to output.
#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace KrvTest {

inline int runCommand(const std::string& command, std::string& output)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace KrvTest
