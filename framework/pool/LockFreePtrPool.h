#pragma once
// A fixed array of owned object pointers split into a free region (entries 0 .. freeCount-1) and an
// in-use region (the rest). Taking and giving back only move pointers; nothing is allocated after
// construction. The pool deletes every object in its array when it goes.
//
// Mutex is the lock type of the pool's users (Poco::NullMutex for the voice pools: the pool is not
// thread-safe by itself, its owner keeps it on one thread).

#include <memory>

template <typename T, typename Mutex>
class LockFreePtrPool {
public:
    using MutexType = Mutex;

    explicit LockFreePtrPool(int capacity)
        : items_(std::make_unique<T*[]>(static_cast<size_t>(capacity > 0 ? capacity : 0))),
          capacity_(capacity > 0 ? capacity : 0)
    {
    }
    ~LockFreePtrPool()
    {
        for (int i = 0; i < capacity_; ++i)
            delete items_[i];
    }
    LockFreePtrPool(const LockFreePtrPool&) = delete;
    LockFreePtrPool& operator=(const LockFreePtrPool&) = delete;

    // Puts a new object into the free region; the pool owns it from now on. False when full.
    bool adopt(T* item)
    {
        if (!item || filled_ >= capacity_)
            return false;
        // Keep the in-use region intact: the new object goes to the end of the free region.
        items_[filled_] = items_[freeCount_];
        items_[freeCount_] = item;
        ++filled_;
        ++freeCount_;
        return true;
    }

    // The free object returned most recently, or null when none is free.
    T* take() { return freeCount_ > 0 ? items_[--freeCount_] : nullptr; }

    // Moves an object of the in-use region back into the free region; others are left alone.
    bool giveBack(T* item)
    {
        for (int i = freeCount_; i < filled_; ++i) {
            if (items_[i] == item) {
                items_[i] = items_[freeCount_];
                items_[freeCount_] = item;
                ++freeCount_;
                return true;
            }
        }
        return false;
    }

    int getFreeCount() const { return freeCount_; }
    int getCapacity() const { return capacity_; }
    int getSize() const { return filled_; }
    // Entry i of the array: the free objects first, then those in use.
    T* at(int i) const { return items_[i]; }

private:
    std::unique_ptr<T*[]> items_;
    int capacity_;
    int filled_ = 0;
    int freeCount_ = 0;
};
