#include "ProductWithPackage.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// The editor opened headless still draws text through fontconfig and cairo, whose caches live as
// long as the process, not the product library; LeakSanitizer counts them once the library is
// unloaded.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n";
}

namespace PluginTest {

// The processor time of the calling thread.
std::chrono::nanoseconds threadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The time the calling thread has waited to run while it could (the machine busy elsewhere).
std::chrono::nanoseconds runQueueTime()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    in >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

std::chrono::nanoseconds othersRunQueueTime()
{
    const std::string self = std::to_string(gettid());
    long long waited = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        if (task.path().filename() == self)
            continue;
        std::ifstream in(task.path() / "schedstat");
        long long running = 0;
        long long waiting = 0;
        if (in >> running >> waiting)
            waited += waiting;
    }
    return std::chrono::nanoseconds(waited);
}

std::optional<std::uint64_t> mainThreadPageFaults()
{
    std::optional<std::uint64_t> faults;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "Sunfold pump")
            continue;
        // After the name: state, parent, group, session, terminal, its group, flags, then the
        // faults that needed no disk.
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t end = line.rfind(')');
        if (end == std::string::npos)
            continue;
        std::istringstream fields(line.substr(end + 1));
        std::string skipped;
        for (int i = 0; i < 7; ++i)
            fields >> skipped;
        std::uint64_t minor = 0;
        if (fields >> minor)
            faults = faults.value_or(0) + minor;
    }
    return faults;
}

std::string ms(std::chrono::nanoseconds t)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) + " ms";
}

std::string waits(const Took& took)
{
    return ms(took.blocked) + " (the other threads waited " + ms(took.othersQueued) + " for a processor)";
}

// The call on a host thread of its own whose stack holds 512 KB (as a host that restores its
// session from a worker thread gives it); how long it took there.
Took timedOnASmallStack(const std::function<void()>& call)
{
    struct Job {
        const std::function<void()>& call;
        Took took;
    } job{call, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    const int made = pthread_create(
        &thread,
        &attributes,
        [](void* argument) -> void* {
            auto* j = static_cast<Job*>(argument);
            j->took = timed(j->call);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(made, 0);
    if (made == 0)
        pthread_join(thread, nullptr);
    return job.took;
}

} // namespace PluginTest
