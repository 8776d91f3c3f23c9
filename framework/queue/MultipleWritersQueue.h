#pragma once
// A fixed ring for any number of writers (serialised by a lock) and one reader (lock-free).
//
// N slots hold at most N - 1 items. A writer that finds the ring full leaves the lock, calls the
// owner's wait-while-full hook and tries again. Optionally each push signals a semaphore that a
// waiting reader can block on.
#include <Poco/Exception.h>
#include <Poco/Semaphore.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

template <class T>
class MultipleWritersQueue {
public:
    MultipleWritersQueue(std::uint32_t capacity, bool signalOnPush)
        : signalOnPush_(signalOnPush),
          semaphore_(0, checkedCapacity(capacity)),
          capacity_(capacity),
          slots_(std::make_unique<T[]>(capacity))
    {
    }
    virtual ~MultipleWritersQueue() = default;
    MultipleWritersQueue(const MultipleWritersQueue&) = delete;
    MultipleWritersQueue& operator=(const MultipleWritersQueue&) = delete;

    // Any thread. Waits (through the hook) while the ring is full; never drops the item.
    void push(const T& item)
    {
        for (;;) {
            {
                std::lock_guard lock(writers_);
                const std::uint32_t w = write_.load(std::memory_order_relaxed);
                const std::uint32_t next = w + 1 == capacity_ ? 0 : w + 1;
                if (next != read_.load(std::memory_order_acquire)) {
                    slots_[w] = item;
                    write_.store(next, std::memory_order_release);
                    if (signalOnPush_) {
                        try {
                            semaphore_.set();
                        } catch (const Poco::Exception&) {
                            throw Poco::SystemException("cannot signal semaphore");
                        }
                    }
                    return;
                }
            }
            waitWhileFull();
        }
    }

    // The reader. False (and out untouched) when empty.
    bool tryPop(T& out)
    {
        const std::uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        out = slots_[r];
        read_.store(r + 1 == capacity_ ? 0 : r + 1, std::memory_order_release);
        return true;
    }

    bool isEmpty() const
    {
        return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
    }
    std::uint32_t size() const
    {
        const std::uint32_t w = write_.load(std::memory_order_acquire);
        const std::uint32_t r = read_.load(std::memory_order_acquire);
        return w >= r ? w - r : capacity_ - r + w;
    }
    std::uint32_t capacity() const { return capacity_; }

    // Signalled once per push when signalling is on.
    Poco::Semaphore& semaphore() { return semaphore_; }

protected:
    // Called by a writer, outside the lock, each time it finds the ring full.
    virtual void waitWhileFull() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

private:
    static int checkedCapacity(std::uint32_t capacity)
    {
        if (capacity < 2 || capacity > static_cast<std::uint32_t>(INT_MAX))
            throw Poco::InvalidArgumentException("MultipleWritersQueue capacity out of range");
        return static_cast<int>(capacity);
    }

    const bool signalOnPush_;
    Poco::Semaphore semaphore_;
    const std::uint32_t capacity_;
    std::mutex writers_;
    alignas(64) std::atomic<std::uint32_t> write_{0};
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::uint32_t> read_{0};
};
