#pragma once
// A machine without the memory to spare, in a child process (a death test's): the address space
// limited (RLIMIT_AS) to what the process has now and a given amount beyond it, so that
// allocations past that fail (std::bad_alloc). The limit holds for the rest of the process.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace KrvTest {

// The address space's size now, read without allocating: it is read while the limit may leave
// nothing to spare. 0 when it cannot be read.
inline std::size_t addressSpaceSize()
{
    const int file = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[128] = {};
    const ssize_t got = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (got <= 0)
        return 0;
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10)) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Limits the address space to its size now and `more` bytes. The product's threads map memory
// meanwhile (a thread's first allocation reserves a heap of 64 MB for it): one mapped between the
// size read and the limit set would take its room from `more`, or all of it, so that even the
// host's next small allocation failed. The limit is set again until the size is the one it was
// made from. False when it cannot be set.
inline bool limitAddressSpace(std::size_t more)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    for (std::size_t now = addressSpaceSize();;) {
        if (now == 0)
            return false;
        limit.rlim_cur = static_cast<rlim_t>(now + more);
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            return false;
        const std::size_t after = addressSpaceSize();
        if (after == now)
            return true;
        now = after;
    }
}

} // namespace KrvTest
