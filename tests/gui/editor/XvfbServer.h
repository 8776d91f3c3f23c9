#pragma once
// An X server of the test binary's own (or, with start(), of one test's own): Xvfb started with
// -displayfd (it picks a free display and tells us its number), DISPLAY pointed at it, stopped when
// the binary (or the test) ends. Tests skip when Xvfb is not installed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace EditorTest {

class XvfbServer {
public:
    // The one server of this binary, started at the first call; null when it cannot run.
    static XvfbServer* instance()
    {
        static XvfbServer server;
        return server.display_.empty() ? nullptr : &server;
    }
    static std::string missingReason()
    {
        return "Xvfb is not installed (apt-get install xvfb): the X11 editor tests need a server";
    }
    static bool installed() { return findXvfb().size() > 0; }
    // A server of the caller's own (a test that moves the one pointer and grabs it), DISPLAY
    // pointed at it; null when it cannot run. It stops when the object goes.
    static std::unique_ptr<XvfbServer> start()
    {
        std::unique_ptr<XvfbServer> server(new XvfbServer);
        if (server->display_.empty())
            return nullptr;
        return server;
    }

    const std::string& display() const { return display_; }

    ~XvfbServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

private:
    static std::string findXvfb()
    {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            const std::string path = std::string(dir) + "Xvfb";
            if (::access(path.c_str(), X_OK) == 0)
                return path;
        }
        return {};
    }

    XvfbServer()
    {
        const std::string xvfb = findXvfb();
        if (xvfb.empty())
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The server ends with the test binary, also when the binary crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty())
            return;
        display_ = ":" + number;
        ::setenv("DISPLAY", display_.c_str(), 1);
    }

    pid_t pid_ = -1;
    std::string display_;
};

} // namespace EditorTest
