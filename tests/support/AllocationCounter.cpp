/*
 * Puts malloc and free behind the global operator new and delete: each form replaced here ends in
 * allocate or deallocate. Both ask counts() first. The switch belongs to each thread, while the
 * totals and the condition are shared by all threads.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
std::atomic<int> allocationCount{0};
std::atomic<int> deallocationCount{0};
std::atomic<std::size_t> allocatedByteCount{0};
std::atomic<bool (*)(const void*)> condition{nullptr};
std::atomic<const void*> conditionContext{nullptr};

// The condition runs inside operator new and delete, so an allocation in it would come back here
// without end.
bool counts()
{
    if (!counting)
        return false;
    bool (*when)(const void*) = condition.load();
    return when == nullptr || when(conditionContext.load());
}

void* allocate(std::size_t size)
{
    // Counted before malloc is tried, so a failed allocation counts too.
    if (counts()) {
        ++allocationCount;
        allocatedByteCount += size;
    }
    // malloc(0) may answer null, which would pass for a failure.
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateNoThrow(std::size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}

void deallocate(void* p) noexcept
{
    // A block counts here even when its allocation did not, so the two counts need not match.
    if (p != nullptr && counts())
        ++deallocationCount;
    std::free(p);
}

} // namespace

namespace KrvTest::AllocationCounter {

void setCounting(bool on)
{
    counting = on;
}

int allocations()
{
    return allocationCount.load();
}

int deallocations()
{
    return deallocationCount.load();
}

std::size_t allocatedBytes()
{
    return allocatedByteCount.load();
}

void reset()
{
    allocationCount = 0;
    deallocationCount = 0;
    allocatedByteCount = 0;
}

void setCondition(bool (*when)(const void* context), const void* context)
{
    // Stored before the function, so that a thread which loads the new function also finds its
    // context.
    conditionContext = context;
    condition = when;
}

} // namespace KrvTest::AllocationCounter

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocateNoThrow(size); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
