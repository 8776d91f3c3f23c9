#pragma once
// What arms an on-demand main-timer entry.
//
// An entry added with a trigger runs only once armed: at the first pass at or after its interval
// (counted from its last firing) and not again until armed again. Whoever fills the queue the
// entry drains arms it, so a pump with nothing due sleeps instead of polling an empty queue.
//
// arm() is lock-free and allocation-free and may be called from any thread, the audio thread
// included: it sets a flag and, when the flag was down, wakes the pump thread (a futex post).
// The entry lowers the flag just before it runs, so an arm during its run makes it run again.
#include "framework/thread/MainThread.h"

#include <atomic>

namespace Sunfold {

class TimerTrigger {
public:
    // Any thread.
    void arm() noexcept
    {
        if (!armed_.exchange(true, std::memory_order_acq_rel))
            MainThread::wake();
    }
    bool isArmed() const noexcept { return armed_.load(std::memory_order_acquire); }

private:
    friend class MainTimer;
    // The pass: true when the entry was armed (and is no longer).
    bool take() noexcept { return armed_.exchange(false, std::memory_order_acq_rel); }

    std::atomic<bool> armed_{false};
};

} // namespace Sunfold
