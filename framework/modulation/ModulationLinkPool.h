#pragma once
// A pool of modulation links made in advance, for links that come and go with every note: taking
// one and giving it back allocate nothing. Each taker keeps the links it took in a List, so it can
// give them all back at once; a link given back by anyone else (its target or source went away)
// leaves its taker's list on the way.
//
// Threads: reserve runs on the main thread and may run while the audio thread takes and gives
// back links: it allocates outside the pool's lock and only swaps the free list under it. take,
// giveBack and releaseAll run on any thread under the pool's short lock (a plain mutex: locking
// it fails only on misuse, so they cannot throw). A link must be disconnected before it goes back
// (releaseAll does it).

#include "framework/modulation/ModulationLink.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Sunfold {

class ModulationLinkPool {
public:
    // The links one taker holds (an intrusive list through the links).
    struct List {
        ModulationLink* head = nullptr;
        std::size_t size = 0;
    };

    ModulationLinkPool() = default;
    // Every link must be back by then (its owner ends the notes first).
    ~ModulationLinkPool() = default;
    ModulationLinkPool(const ModulationLinkPool&) = delete;
    ModulationLinkPool& operator=(const ModulationLinkPool&) = delete;

    // Grows the pool to at least n links (never shrinks). Main thread, one caller at a time.
    void reserve(std::size_t n);
    // A fresh link (default fields, not connected) listed in `list`; null when the pool is empty,
    // which is counted.
    ModulationLink* take(List& list) noexcept;
    // Takes a disconnected link back (out of its taker's list).
    void giveBack(ModulationLink* link) noexcept;
    // Disconnects every link of the list and gives it back.
    void releaseAll(List& list) noexcept;

    std::size_t getCapacity() const { return capacity_; }
    std::size_t getFreeCount() const;
    // Links that could not be made because the pool was empty.
    std::uint64_t getExhaustedCount() const { return exhausted_.load(std::memory_order_relaxed); }

private:
    void unlistLocked(ModulationLink* link) noexcept;

    mutable std::mutex lock_;
    std::vector<std::unique_ptr<ModulationLink[]>> chunks_;
    std::vector<ModulationLink*> free_;
    std::size_t capacity_ = 0;
    std::atomic<std::uint64_t> exhausted_{0};
};

} // namespace Sunfold
