#pragma once
// A block's wait for the work of another thread while the host renders offline.
//
// In real time a block never waits for another thread: it has a deadline, and what it cannot have
// now it does without (a busy instrument plays nothing for that block). A host that renders
// offline (a bounce, an export) has no deadline: there the same block may wait for the work to end
// instead of rendering silence, so that the bounce is whole and the same every time. The wait is
// bounded (kLimit, longer than any such work takes), so a thread that stopped costs the render that
// time once: after a wait ran out, no later one starts until what it waits for is there at the
// first look again. The caller also says when to give up at once (the other thread waits for
// something the block holds).
//
// One object per waiting place; used only by the thread that waits (an audio thread). The time a
// render's blocks spend in such waits is counted for that render (an Account: a plug-in instance
// holds one, and each of its blocks counts into it while it runs, whatever thread the host runs it
// on), so that the render's pace can leave out its own waits and only those (RenderPace). Every
// wait through until() is counted so; a wait of its own kind (a stream's reader) adds its time with
// countWaited when it ends, and nothing more.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Sunfold {

class OfflineWait {
public:
    // The longest one wait lasts.
    static constexpr std::chrono::milliseconds kLimit{5000};
    static constexpr int kLimitMs = static_cast<int>(kLimit.count());
    // How often a wait looks again.
    static constexpr std::chrono::microseconds kStep{100};

    // True once ready() answers true: at the first look, or while mayWait() answers true, before
    // kLimit has passed. False at once when ready() does not and a wait ran out before, or when
    // mayWait() answers false. Both are called on the waiting thread and throw nothing.
    template <class Ready, class MayWait>
    bool until(Ready&& ready, MayWait&& mayWait) noexcept
    {
        if (ready()) {
            ranOut_ = false;
            return true;
        }
        if (ranOut_ || !mayWait())
            return false;
        const auto begin = std::chrono::steady_clock::now();
        const Counted counted{begin};
        const auto deadline = begin + kLimit;
        for (;;) {
            std::this_thread::sleep_for(kStep);
            if (ready())
                return true;
            if (!mayWait())
                return false;
            if (std::chrono::steady_clock::now() >= deadline) {
                ranOut_ = true;
                return false;
            }
        }
    }

    // Whether the last wait ran out (nothing has been ready at a first look since).
    bool ranOut() const noexcept { return ranOut_; }

    // The time one render's blocks spent in offline waits, whatever threads ran them.
    class Account {
    public:
        std::int64_t waitedNanos() const noexcept { return nanos_.load(std::memory_order_relaxed); }
        void add(std::int64_t nanos) noexcept { nanos_.fetch_add(nanos, std::memory_order_relaxed); }

    private:
        std::atomic<std::int64_t> nanos_{0};
    };

    // While it lives, the offline waits of the thread that made it count for `account` (for the
    // duration of a block of the render that holds it); the account counted before it counts
    // again once it ends. Waits outside any count for none.
    class Counting {
    public:
        explicit Counting(Account& account) noexcept : previous_(current_) { current_ = &account; }
        ~Counting() { current_ = previous_; }
        Counting(const Counting&) = delete;
        Counting& operator=(const Counting&) = delete;

    private:
        Account* previous_;
    };

    // Adds a wait of the calling thread that began at `begin` and ends now, for the render whose
    // block it waits in.
    static void countWaited(std::chrono::steady_clock::time_point begin) noexcept
    {
        countWaitedNanos(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
    }
    static void countWaitedNanos(std::int64_t nanos) noexcept
    {
        if (Account* account = current_)
            account->add(nanos);
    }

private:
    // Counts a wait when it ends, however it ends.
    struct Counted {
        std::chrono::steady_clock::time_point begin;
        ~Counted() { countWaited(begin); }
    };

    bool ranOut_ = false;
    // The account the calling thread's waits count for now.
    static inline thread_local Account* current_ = nullptr;
};

} // namespace Sunfold
