#pragma once
// The time in which at least one of a set of waits was going on: the union of their intervals, not
// the sum of their lengths, so that two threads waiting at once count that time once.
//
// A wait says when it begins and when it ends (each gives a clock, read as late as it can be); the
// total is read at any moment, a wait still going on counted up to that moment. Every call is lock-free and allocation-free (one compare-and-swap
// loop on one word), so audio threads use it. The word holds how many waits go on now and, while
// none does, the total; while some do, the moment the union's current stretch began less the total
// before it, from which the total at any later moment follows. Times are counted from the origin
// given at construction, in nanoseconds, and hold up to kSpanNanos past it (208 days); at most
// kMaxWaits waits go on at once (one per thread), a begin past that counting nothing.
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace Sunfold {

class WaitUnion {
public:
    static constexpr int kCountBits = 10;
    static constexpr std::uint64_t kMaxWaits = (std::uint64_t{1} << kCountBits) - 1;
    static constexpr int kValueBits = 64 - kCountBits;
    static constexpr std::int64_t kSpanNanos = (std::int64_t{1} << kValueBits) - 1;

    explicit WaitUnion(std::int64_t originNanos = 0) noexcept : origin_(originNanos) {}
    WaitUnion(const WaitUnion&) = delete;
    WaitUnion& operator=(const WaitUnion&) = delete;

    // A wait begins at `now` (the clock the origin is on). False when it counts for nothing (kMaxWaits
    // go on already): its end is then not to be told.
    template <class Now>
    bool begin(Now&& now) noexcept
    {
        std::uint64_t word = word_.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t count = countOf(word);
            if (count == kMaxWaits)
                return false;
            // The first of a stretch keeps the stretch's start less the total so far.
            const std::uint64_t value = count == 0 ? flip(valueOf(word), now()) : valueOf(word);
            if (word_.compare_exchange_weak(
                    word, pack(count + 1, value), std::memory_order_acq_rel, std::memory_order_relaxed))
                return true;
        }
    }

    // A wait whose begin counted ends at `now`.
    template <class Now>
    void end(Now&& now) noexcept
    {
        std::uint64_t word = word_.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t count = countOf(word);
            // The last of a stretch leaves the total.
            const std::uint64_t value = count == 1 ? flip(valueOf(word), now()) : valueOf(word);
            if (word_.compare_exchange_weak(
                    word, pack(count - 1, value), std::memory_order_acq_rel, std::memory_order_relaxed))
                return;
        }
    }

    // The time waited in all up to now. During a stretch the clock is read between two loads of the
    // word that agree, so that the stretch went on at that moment. A wait's end reads the clock just
    // before it is told, so a reader in between counts up to a moment past that end: readers never
    // see the total fall (they get the largest total read so far until the union passes it).
    template <class Now>
    std::int64_t waitedNanos(Now&& now) const noexcept
    {
        std::uint64_t word = word_.load(std::memory_order_acquire);
        std::int64_t total = 0;
        for (;;) {
            if (countOf(word) == 0) {
                total = static_cast<std::int64_t>(valueOf(word));
                break;
            }
            const std::int64_t at = now();
            const std::uint64_t again = word_.load(std::memory_order_acquire);
            if (again == word) {
                total = static_cast<std::int64_t>(flip(valueOf(word), at));
                break;
            }
            word = again;
        }
        std::int64_t highest = highest_.load(std::memory_order_relaxed);
        while (highest < total && !highest_.compare_exchange_weak(highest, total, std::memory_order_relaxed)) {}
        return std::max(highest, total);
    }

    // How many waits go on now.
    int waiting() const noexcept { return static_cast<int>(countOf(word_.load(std::memory_order_acquire))); }

private:
    static std::uint64_t countOf(std::uint64_t word) noexcept { return word >> kValueBits; }
    static std::uint64_t valueOf(std::uint64_t word) noexcept { return word & static_cast<std::uint64_t>(kSpanNanos); }
    static std::uint64_t pack(std::uint64_t count, std::uint64_t value) noexcept
    {
        return (count << kValueBits) | (value & static_cast<std::uint64_t>(kSpanNanos));
    }
    // The total into the stretch's start less it, and back, at `now`: both are `now` less the other
    // (the total never passes the time since the origin, so neither is negative).
    std::uint64_t flip(std::uint64_t value, std::int64_t now) const noexcept
    {
        const std::int64_t since = now - origin_;
        const auto v = static_cast<std::int64_t>(value);
        return static_cast<std::uint64_t>(since > v ? since - v : 0);
    }

    const std::int64_t origin_;
    std::atomic<std::uint64_t> word_{0};
    mutable std::atomic<std::int64_t> highest_{0};
};

} // namespace Sunfold
