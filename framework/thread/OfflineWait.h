#pragma once
// A block's wait for the main thread's work while the host renders offline.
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
// What a waiting block waits for is served at once (MainThread::ServedWait): the pump thread runs
// the entries that serve waiting blocks now, whatever the host's idle rhythm, and the block looks
// again as soon as one of them has run, not a step later.
//
// Every offline wait of the product in the process, whatever instance and thread it is of, counts
// in one union of waits (waitedNanos): while one instance waits, the host's next call of every
// other instance comes that much later (a host starts a cycle once each track's block of the last
// has ended), so each render's pace leaves out that time (RenderPace), and time two threads waited
// at once counts once. Every wait through until() is counted so; a wait of its own kind (a
// stream's reader) counts itself while it lasts with a Counted.
#include "framework/thread/MainThread.h"
#include "framework/thread/WaitUnion.h"

#include <chrono>
#include <cstdint>

namespace Sunfold {

class OfflineWait {
public:
    // The longest one wait lasts.
    static constexpr std::chrono::milliseconds kLimit{5000};
    static constexpr int kLimitMs = static_cast<int>(kLimit.count());
    // The longest a wait sleeps before it looks again (it looks at once when the main thread has
    // run an entry that serves it).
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
        const Counted counted;
        const MainThread::ServedWait served;
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            const std::uint32_t seen = MainThread::servedProgress();
            if (ready())
                return true;
            if (!mayWait())
                return false;
            if (std::chrono::steady_clock::now() >= deadline) {
                ranOut_ = true;
                return false;
            }
            MainThread::awaitServedProgress(seen, kStep);
        }
    }

    // Whether the last wait ran out (nothing has been ready at a first look since).
    bool ranOut() const noexcept { return ranOut_; }

    // While it lives, the calling thread waits offline: counted in the process's union of waits.
    class Counted {
    public:
        Counted() noexcept : counted_(waits().begin(steadyNanos)) {}
        ~Counted()
        {
            if (counted_)
                waits().end(steadyNanos);
        }
        Counted(const Counted&) = delete;
        Counted& operator=(const Counted&) = delete;

    private:
        bool counted_;
    };

    // The time in which any offline wait of the process went on, up to now (on the steady clock in
    // nanoseconds, steadyNanos()).
    static std::int64_t waitedNanos() noexcept { return waits().waitedNanos(steadyNanos); }
    static std::int64_t steadyNanos() noexcept
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    // The process's union of offline waits, counted from the moment it was first used.
    static WaitUnion& waits() noexcept
    {
        static WaitUnion union_(steadyNanos());
        return union_;
    }

    bool ranOut_ = false;
};

} // namespace Sunfold
