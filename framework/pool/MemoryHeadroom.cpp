/*
 * Tests whether an amount of memory can be mapped, and keeps one process-wide table of functions
 * that free reusable memory. Keepers enter the table under its lock; releaseKept calls them in
 * order of registration. couldHave does not call them itself, so a caller that wants kept memory
 * counted runs releaseKept first.
 */
#include "framework/pool/MemoryHeadroom.h"

#include "framework/core/Immortal.h"

#include <sys/mman.h>

#include <array>
#include <mutex>

namespace Sunfold::MemoryHeadroom {
namespace {

struct Keepers {
    std::mutex lock;
    std::array<Release, kMaxKeepers> releases{};
    int count = 0;
};

// Never destroyed: a keeper may register from a static constructor of another library and release
// late in the process.
Keepers& keepers()
{
    static Immortal<Keepers> instance;
    return instance.get();
}

} // namespace

bool couldHave(std::size_t bytes) noexcept
{
    // mmap refuses a length of zero, which would read as a lack of memory.
    if (bytes == 0)
        return true;
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    munmap(mapped, bytes);
    return true;
}

void addKeeper(Release release) noexcept
{
    Keepers& k = keepers();
    std::lock_guard<std::mutex> guard(k.lock);
    for (int i = 0; i < k.count; ++i)
        if (k.releases[static_cast<std::size_t>(i)] == release)
            return;
    if (k.count < kMaxKeepers)
        k.releases[static_cast<std::size_t>(k.count++)] = release;
}

void releaseKept() noexcept
{
    // The releases run from a copy, after the lock is let go: one that called addKeeper under it
    // would deadlock, as the mutex is not recursive.
    std::array<Release, kMaxKeepers> releases{};
    int count = 0;
    {
        Keepers& k = keepers();
        std::lock_guard<std::mutex> guard(k.lock);
        releases = k.releases;
        count = k.count;
    }
    for (int i = 0; i < count; ++i)
        releases[static_cast<std::size_t>(i)]();
}

} // namespace Sunfold::MemoryHeadroom
