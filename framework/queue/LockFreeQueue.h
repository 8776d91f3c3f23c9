#pragma once
// A fixed ring for exactly one producer thread and one consumer thread.
//
// N slots hold at most N - 1 items: the ring is full when (write + 1) mod N equals read. Neither
// side locks or allocates; each publishes its index with release ordering after touching the slot,
// so the other side sees the slot's content before the index.
#include <atomic>
#include <cstdint>
#include <memory>

#include <Poco/Exception.h>

template <class T>
class LockFreeQueue {
public:
    explicit LockFreeQueue(std::uint32_t capacity)
        : capacity_(capacity), slots_(capacity >= 2 ? std::make_unique<T[]>(capacity) : nullptr)
    {
        if (capacity < 2)
            throw Poco::InvalidArgumentException("LockFreeQueue needs at least two slots");
    }
    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    std::uint32_t capacity() const { return capacity_; }

    // Producer side. False (and nothing stored) when the ring is full.
    bool tryPush(const T& item)
    {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        const std::uint32_t next = w + 1 == capacity_ ? 0 : w + 1;
        if (next == read_.load(std::memory_order_acquire))
            return false;
        slots_[w] = item;
        write_.store(next, std::memory_order_release);
        return true;
    }

    bool isFull() const
    {
        const std::uint32_t w = write_.load(std::memory_order_relaxed);
        const std::uint32_t next = w + 1 == capacity_ ? 0 : w + 1;
        return next == read_.load(std::memory_order_acquire);
    }

    // Consumer side. False (and out untouched) when the ring is empty.
    bool tryPop(T& out)
    {
        const std::uint32_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire))
            return false;
        out = slots_[r];
        read_.store(r + 1 == capacity_ ? 0 : r + 1, std::memory_order_release);
        return true;
    }

    // Either side; a snapshot that may be stale by the time it is used.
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

private:
    const std::uint32_t capacity_;
    alignas(64) std::atomic<std::uint32_t> write_{0};
    std::unique_ptr<T[]> slots_;
    alignas(64) std::atomic<std::uint32_t> read_{0};
};
