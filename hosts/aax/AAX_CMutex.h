#pragma once
// A mutex that remembers its owning thread. The lock is not counted: a nested lock on the owning
// thread passes at once, and the first unlock releases it. Only the owner's unlock does anything.
#include <atomic>
#include <cstdint>
#include <mutex>

class AAX_CMutex {
public:
    AAX_CMutex() = default;
    AAX_CMutex(const AAX_CMutex&) = delete;
    AAX_CMutex& operator=(const AAX_CMutex&) = delete;

    // Waits without limit unless the calling thread owns it already.
    void Lock();
    // Never waits: true when the calling thread owns it or has just taken it.
    bool TryLock() noexcept;
    void Unlock() noexcept;
    bool IsOwnedByCaller() const noexcept { return owner_.load(std::memory_order_acquire) == CallerId(); }

    // A process-unique id of the calling thread, never 0.
    static uint64_t CallerId() noexcept;

private:
    std::mutex mutex_;
    std::atomic<uint64_t> owner_{0}; // 0: none
};
