#pragma once
// What arms an on-demand main-timer entry.
//
// An entry added with a trigger runs only once armed: at the first pass at or after its interval
// (counted from its last firing) and not again until armed again. Whoever fills the queue the
// entry drains arms it, so a pump with nothing due sleeps instead of polling an empty queue.
//
// A trigger made to serve waiting blocks arms an entry whose work a block may wait for offline
// (the notices of the host's values, the calls a block hands the main thread, the pools' top-up).
// While a block waits (MainThread::ServedWait), such an entry armed from outside the timer's passes
// runs at once, whatever its interval, and the pump thread runs it even while the host's idle
// calls come; armed by the pass itself (an entry that arms itself again) it keeps its interval.
//
// arm() is lock-free and allocation-free and may be called from any thread, the audio thread
// included: it sets a flag and, when the flag was down, wakes the pump thread (a futex post).
// The entry lowers the flag just before it runs, so an arm during its run makes it run again.
#include "framework/thread/MainThread.h"

#include <atomic>

namespace Sunfold {

class TimerTrigger {
public:
    explicit TimerTrigger(bool servesWaitingBlocks = false) noexcept : serves_(servesWaitingBlocks) {}

    // Any thread.
    void arm() noexcept
    {
        if (serves_ && !tlsPassing_)
            asked_.store(true, std::memory_order_relaxed);
        if (!armed_.exchange(true, std::memory_order_acq_rel))
            MainThread::wake();
    }
    bool isArmed() const noexcept { return armed_.load(std::memory_order_acquire); }
    bool servesWaitingBlocks() const noexcept { return serves_; }
    // Armed for a waiting block to be served at once: from outside the passes, since it last ran.
    bool isAsked() const noexcept { return asked_.load(std::memory_order_relaxed) && isArmed(); }

private:
    friend class MainTimer;
    // The pass: true when the entry was armed (and is no longer).
    bool take() noexcept
    {
        asked_.store(false, std::memory_order_relaxed);
        return armed_.exchange(false, std::memory_order_acq_rel);
    }

    const bool serves_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> asked_{false};
    // The calling thread runs a pass of the timer (set by MainTimer::fire).
    static inline thread_local bool tlsPassing_ = false;
};

} // namespace Sunfold
