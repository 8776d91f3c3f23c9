#pragma once
// A preallocated array of records handed out from the end; there is no individual return: the
// owner gives them all back at once with reset(). Not thread-safe by itself.

#include <cstddef>
#include <memory>

template <typename T>
class LockFreePool {
public:
    explicit LockFreePool(int capacity)
        : records_(std::make_unique<T[]>(static_cast<size_t>(capacity > 0 ? capacity : 0))),
          free_(capacity > 0 ? capacity : 0), capacity_(capacity > 0 ? capacity : 0)
    {
    }

    // A record, or null when all are taken.
    T* take() { return free_ > 0 ? &records_[static_cast<size_t>(--free_)] : nullptr; }
    void reset() { free_ = capacity_; }

    int getFreeCount() const { return free_; }
    int getCapacity() const { return capacity_; }

private:
    std::unique_ptr<T[]> records_;
    int free_;
    int capacity_;
};
