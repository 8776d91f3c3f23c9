#pragma once
// A fixed ring for any number of writers (serialised by a lock) and one reader (lock-free).
//
// N slots hold at most N - 1 items. A writer that finds the ring full leaves the lock, calls the
// owner's wait-while-full hook and tries again. Optionally each push signals a semaphore that a
// waiting reader can block on. Inside, the writers' lock turns them into the one producer of a
// single-producer ring.
#include "framework/queue/LockFreeQueue.h"

#include <Poco/Exception.h>
#include <Poco/Semaphore.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <thread>

template <class T>
class MultipleWritersQueue {
public:
    MultipleWritersQueue(std::uint32_t capacity, bool signalOnPush)
        : signalOnPush_(signalOnPush), semaphore_(0, checkedCapacity(capacity)), ring_(capacity)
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
                if (ring_.tryPush(item)) {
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
    bool tryPop(T& out) { return ring_.tryPop(out); }

    bool isEmpty() const { return ring_.isEmpty(); }
    std::uint32_t size() const { return ring_.size(); }
    std::uint32_t capacity() const { return ring_.capacity(); }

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
    std::mutex writers_;
    LockFreeQueue<T> ring_;
};
