#pragma once
// How long a host call took, told apart from how busy the machine was: the calling thread's
// processor time, and the time it was blocked (slept, or waited for a lock or the disk): the wall
// time less the time it ran or waited for a processor, which a loaded machine stretches. Bounds on
// host calls compare these rather than the wall time.
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

namespace KrvTest {

// The processor time of the calling thread (user and system).
inline std::chrono::nanoseconds threadTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The time the calling thread has waited to run while it could (the machine busy elsewhere).
inline std::chrono::nanoseconds runQueueTime()
{
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0;
    long long waiting = 0;
    in >> running >> waiting;
    return std::chrono::nanoseconds(waiting);
}

struct CallTime {
    std::chrono::nanoseconds thread{};
    std::chrono::nanoseconds blocked{};
};

template <class F>
CallTime timeCall(F&& call)
{
    const auto thread = threadTime();
    const auto queued = runQueueTime();
    const auto wall = std::chrono::steady_clock::now();
    call();
    const auto ran = threadTime() - thread;
    return {ran, (std::chrono::steady_clock::now() - wall) - ran - (runQueueTime() - queued)};
}

inline std::string milliseconds(std::chrono::nanoseconds t)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t).count()) + " ms";
}

} // namespace KrvTest
