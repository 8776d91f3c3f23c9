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
// One object per waiting place; used only by the thread that waits (an audio thread). The thread's
// time in such waits is counted (threadWaitedNanos), so that a render's pace can leave it out
// (RenderPace): waits of their own kind (a stream's reader) add theirs with countWaited.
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

    // The calling thread's time in offline waits so far, in all (steady clock).
    static std::int64_t threadWaitedNanos() noexcept { return threadWaited_; }
    // Adds a wait of the calling thread that began at `begin` and ends now.
    static void countWaited(std::chrono::steady_clock::time_point begin) noexcept
    {
        threadWaited_ +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count();
    }

private:
    // Counts a wait when it ends, however it ends.
    struct Counted {
        std::chrono::steady_clock::time_point begin;
        ~Counted() { countWaited(begin); }
    };

    bool ranOut_ = false;
    static inline thread_local std::int64_t threadWaited_ = 0;
};

} // namespace Sunfold
