#pragma once
// A process-wide pool of preallocated objects that audio threads take at note-on and give back
// when done: a vector of pointers to the free objects under a mutex held for one vector operation.
//
// The pool never grows on a taking thread: a take from an empty pool gives null, and a main-timer
// entry tops the pool up by 16 objects every 20 ms whenever fewer than 16 are free. The vector's
// capacity always covers every object the pool has made, so a give-back never allocates; growth
// builds the objects and the larger vector outside the lock and swaps it in. Objects are reused
// last in, first out. The pool owns the free objects; a taken object belongs to its taker until
// given back, and objects still out when the pool goes are not deleted. The pools of the product
// pass std::mutex, whose lock fails only on misuse, so take and give-back cannot throw.
//
// While the host renders offline a take may wait instead (the take with an OfflineWait): for a
// give-back (the streaming worker hands players back) or the top-up, within the offline wait's
// bound, so that a bounce plays every region a live take would. Such a take asks for the top-up at
// once (an on-demand entry that serves waiting blocks) rather than at the periodic entry's turn. Takes that found the pool empty
// are counted, those that waited apart from those that gave none; a pool that names its objects
// says on standard error, from its top-up entry and at most once a second, how many there were.
#include "framework/events/Delegate.h"
#include "framework/thread/OfflineWait.h"
#include "framework/timer/MainTimer.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

template <typename T, typename Mutex>
class LockFreePtrVectorPool {
public:
    static constexpr std::size_t kGrowth = 16;
    static constexpr std::uint32_t kTopUpIntervalMs = 20;
    // The shortest time between two reports of takes that found the pool empty.
    static constexpr std::chrono::seconds kReportInterval{1};

    // Fills the pool with initialCount objects. With topUpTimer the pool adds its top-up entry to
    // the main timer. `objects` names the objects in the reports of takes that found none free
    // ("players"); null: no report.
    explicit LockFreePtrVectorPool(std::size_t initialCount, bool topUpTimer = true, const char* objects = nullptr)
        : objects_(objects), topUpDelegate_(this, &LockFreePtrVectorPool::onTopUpTimer),
          askedTopUpDelegate_(this, &LockFreePtrVectorPool::onAskedTopUp)
    {
        grow(initialCount);
        if (topUpTimer) {
            Sunfold::MainTimer* timer = Sunfold::MainTimer::instance();
            timer->addEntry(topUpDelegate_, kTopUpIntervalMs, "pool top-up");
            timer->addEntry(askedTopUpDelegate_, 0, "pool top-up asked", askedTopUp_);
            timerAdded_ = true;
        }
    }

    virtual ~LockFreePtrVectorPool()
    {
        if (timerAdded_)
            if (Sunfold::MainTimer* timer = Sunfold::MainTimer::instance(true)) {
                timer->removeEntry(topUpDelegate_);
                timer->removeEntry(askedTopUpDelegate_);
            }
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
        if (T* object = takeFree())
            return object;
        missedTakes_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }

    // The same, but a take that finds the pool empty waits for a give-back or the top-up, as
    // wait.until lets it (while mayWait() answers true, within the offline wait's bound); null
    // when none came. Counted as waited or missed.
    template <class MayWait>
    T* take(Sunfold::OfflineWait& wait, MayWait&& mayWait) noexcept
    {
        if (T* object = takeFree())
            return object;
        T* object = nullptr;
        if (timerAdded_)
            askedTopUp_->arm();
        wait.until([&] { return (object = takeFree()) != nullptr; }, mayWait);
        (object != nullptr ? waitedTakes_ : missedTakes_).fetch_add(1, std::memory_order_relaxed);
        return object;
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
    // Takes that found the pool empty: those that had an object by waiting, and those that gave
    // none.
    std::uint64_t emptyTakes() const { return waitedTakes() + missedTakes(); }
    std::uint64_t waitedTakes() const { return waitedTakes_.load(std::memory_order_relaxed); }
    std::uint64_t missedTakes() const { return missedTakes_.load(std::memory_order_relaxed); }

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

    // The report of the takes that found the pool empty since the last report, when any did and
    // the last report is kReportInterval old (or there was none); "" otherwise. Main thread.
    std::string takeReport(std::chrono::steady_clock::time_point now)
    {
        const std::uint64_t waited = waitedTakes();
        const std::uint64_t missed = missedTakes();
        if (objects_ == nullptr || (waited == reportedWaited_ && missed == reportedMissed_) ||
            (reported_ && now - lastReport_ < kReportInterval))
            return {};
        const std::uint64_t newWaited = waited - reportedWaited_;
        const std::uint64_t newMissed = missed - reportedMissed_;
        reportedWaited_ = waited;
        reportedMissed_ = missed;
        lastReport_ = now;
        reported_ = true;
        return "*** Sampler: " + std::to_string(newWaited + newMissed) + " region starts found no free " + objects_ +
               ": " + std::to_string(newWaited) + " waited for one (offline), " + std::to_string(newMissed) +
               " did not play (the pool now holds " + std::to_string(totalCount()) + ")";
    }

private:
    T* takeFree() noexcept
    {
        std::lock_guard<Mutex> lock(mutex_);
        if (free_.empty())
            return nullptr;
        T* object = free_.back();
        free_.pop_back();
        return object;
    }

    bool onAskedTopUp(void*&)
    {
        topUp();
        return true;
    }

    bool onTopUpTimer(void*&)
    {
        topUp();
        if (const std::string report = takeReport(std::chrono::steady_clock::now()); !report.empty())
            std::fprintf(stderr, "%s\n", report.c_str());
        return true;
    }

    const char* objects_;
    mutable Mutex mutex_;
    std::vector<T*> free_;     // under mutex_; capacity >= total_
    std::size_t total_ = 0;    // under mutex_
    std::mutex growMutex_;
    std::atomic<std::uint64_t> waitedTakes_{0};
    std::atomic<std::uint64_t> missedTakes_{0};
    Sunfold::Delegate<LockFreePtrVectorPool> topUpDelegate_;
    Sunfold::Delegate<LockFreePtrVectorPool> askedTopUpDelegate_;
    std::shared_ptr<Sunfold::TimerTrigger> askedTopUp_ = std::make_shared<Sunfold::TimerTrigger>(true);
    bool timerAdded_ = false;
    // ---- Main thread: the reports ----
    std::uint64_t reportedWaited_ = 0;
    std::uint64_t reportedMissed_ = 0;
    std::chrono::steady_clock::time_point lastReport_{};
    bool reported_ = false;
};
