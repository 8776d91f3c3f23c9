/*
 * Lets a thread pass a lock it already holds by comparing a per-thread number with the stored
 * owner before touching the std::mutex.
 */
#include "hosts/aax/AAX_CMutex.h"

uint64_t AAX_CMutex::CallerId() noexcept
{
    static std::atomic<uint64_t> next{1};
    thread_local const uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void AAX_CMutex::Lock()
{
    if (IsOwnedByCaller())
        return;
    mutex_.lock();
    owner_.store(CallerId(), std::memory_order_release);
}

bool AAX_CMutex::TryLock() noexcept
{
    if (IsOwnedByCaller())
        return true;
    if (!mutex_.try_lock())
        return false;
    owner_.store(CallerId(), std::memory_order_release);
    return true;
}

void AAX_CMutex::Unlock() noexcept
{
    if (!IsOwnedByCaller())
        return;
    // Cleared while the mutex is still held; after the unlock this store could wipe out the next
    // owner's id.
    owner_.store(0, std::memory_order_release);
    mutex_.unlock();
}
