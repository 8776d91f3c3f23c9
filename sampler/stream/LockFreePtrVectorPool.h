#pragma once
// A process-wide pool of preallocated objects that audio threads take at note-on and give back
// when done: a vector of pointers to the free objects under a mutex held for one vector operation.
//
// The pool never grows on a taking thread: a take from an empty pool gives null (counted), and a
// main-timer entry tops the pool up by 16 objects whenever fewer than 16 are free. The vector's
// capacity always covers every object the pool has made, so a give-back never allocates; growth
// builds the objects and the larger vector outside the lock and swaps it in. Objects are reused
// last in, first out. The pool owns the free objects; a taken object belongs to its taker until
// given back, and objects still out when the pool goes are not deleted. The pools of the product
// pass std::mutex, whose lock fails only on misuse, so take and give-back cannot throw.
#include "framework/events/Delegate.h"
#include "framework/timer/MainTimer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

template <typename T, typename Mutex>
class LockFreePtrVectorPool {
public:
    static constexpr std::size_t kGrowth = 16;
    static constexpr std::uint32_t kTopUpIntervalMs = 20;

    // Fills the pool with initialCount objects. With topUpTimer the pool adds its top-up entry to
    // the main timer.
    explicit LockFreePtrVectorPool(std::size_t initialCount, bool topUpTimer = true)
        : topUpDelegate_(this, &LockFreePtrVectorPool::onTopUpTimer)
    {
        grow(initialCount);
        if (topUpTimer) {
            Sunfold::MainTimer::instance()->addEntry(topUpDelegate_, kTopUpIntervalMs, "pool top-up");
            timerAdded_ = true;
        }
    }

    virtual ~LockFreePtrVectorPool()
    {
        if (timerAdded_)
            if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true))
                timer->removeEntry(topUpDelegate_);
        std::lock_guard<Mutex> lock(mutex_);
        for (T* object : free_)
            delete object;
        free_.clear();
    }

    LockFreePtrVectorPool(const LockFreePtrVectorPool&) = delete;
    LockFreePtrVectorPool& operator=(const LockFreePtrVectorPool&) = delete;

    // ---- Any thread, audio threads included: one short lock, no allocation ----

    // The object given back last, or null (counted) when none is free.
    T* take() noexcept
    {
        {
            std::lock_guard<Mutex> lock(mutex_);
            if (!free_.empty()) {
                T* object = free_.back();
                free_.pop_back();
                return object;
            }
        }
        emptyTakes_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

    // Returns a taken object to the pool; null is ignored.
    void giveBack(T* object) noexcept
    {
        if (!object)
            return;
        std::lock_guard<Mutex> lock(mutex_);
        free_.push_back(object); // within capacity: the vector holds room for every object made
    }

    std::size_t freeCount() const
    {
        std::lock_guard<Mutex> lock(mutex_);
        return free_.size();
    }
    // Objects the pool has made, free or taken.
    std::size_t totalCount() const
    {
        std::lock_guard<Mutex> lock(mutex_);
        return total_;
    }
    // Takes that found the pool empty.
    std::uint64_t emptyTakes() const { return emptyTakes_.load(std::memory_order_relaxed); }

    // ---- Main thread ----

    // Adds count new objects.
    void grow(std::size_t count)
    {
        if (count == 0)
            return;
        std::lock_guard growLock(growMutex_);
        std::vector<std::unique_ptr<T>> made;
        made.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            made.push_back(std::make_unique<T>());
        std::vector<T*> larger;
        std::size_t total;
        {
            std::lock_guard<Mutex> lock(mutex_);
            total = total_;
        }
        // Only this function changes the total (under growMutex_), so the size holds.
        larger.reserve(total + count);
        {
            std::lock_guard<Mutex> lock(mutex_);
            larger.assign(free_.begin(), free_.end());
            for (auto& object : made)
                larger.push_back(object.release());
            free_.swap(larger);
            total_ = total + count;
        }
        // larger now holds the old vector; it is freed here, outside the lock.
    }

    // Grows by 16 when fewer than 16 objects are free; true when it grew.
    bool topUp()
    {
        if (freeCount() >= kGrowth)
            return false;
        grow(kGrowth);
        return true;
    }

private:
    bool onTopUpTimer(void*&)
    {
        topUp();
        return true;
    }

    mutable Mutex mutex_;
    std::vector<T*> free_;     // under mutex_; capacity >= total_
    std::size_t total_ = 0;    // under mutex_
    std::mutex growMutex_;
    std::atomic<std::uint64_t> emptyTakes_{0};
    Sunfold::Delegate<LockFreePtrVectorPool> topUpDelegate_;
    bool timerAdded_ = false;
};
