#pragma once
// Runs the minihost command as a child process and reads back what it wrote.
#include "support/TempDir.h"

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace MinihostTest {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// `PROGRAM ARGS...` with stdout and stderr captured; `env` entries ("NAME=value") are added to the
// environment, replacing inherited ones of the same name.
inline RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env = {})
{
    KrvTest::TempDir capture("minihost-run");
    const std::string outPath = capture.file("out.txt");
    const std::string errPath = capture.file("err.txt");

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // An entry of `env` replaces the inherited one of the same name (the first of a name counts).
    const auto sameName = [](const std::string& a, const std::string& b) {
        const std::size_t eq = a.find('=');
        return eq != std::string::npos && b.compare(0, eq + 1, a, 0, eq + 1) == 0;
    };
    std::vector<std::string> envStrings(env.begin(), env.end());
    for (char** e = environ; *e; ++e) {
        const std::string inherited = *e;
        bool replaced = false;
        for (const std::string& added : env)
            replaced = replaced || sameName(added, inherited);
        if (!replaced)
            envStrings.push_back(inherited);
    }
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunResult result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = readText(outPath);
    result.err = readText(errPath);
    return result;
}

// `minihost ARGS...`, as runProgram.
inline RunResult runMinihost(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    return runProgram(MINIHOST_EXE, args, env);
}

struct WavData {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;
    int64_t frames = 0;
    std::vector<float> samples; // interleaved

    float at(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }

    // The first frame at which any channel is not zero, or -1.
    int64_t firstSound() const
    {
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != 0.0f)
                return static_cast<int64_t>(i) / channels;
        return -1;
    }
};

// An empty WavData (channels 0) when the file cannot be read.
inline WavData readWav(const std::string& path)
{
    WavData wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return wav;
    wav.channels = info.channels;
    wav.sampleRate = info.samplerate;
    wav.format = info.format;
    wav.frames = info.frames;
    wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return wav;
}

} // namespace MinihostTest
