#pragma once
// The process-wide queue of runnables run on the main thread.
//
// Any thread may post (under the writers' lock); the main thread drains it from an on-demand
// main-timer entry of interval 0, which each post arms. Runnables are owned by the queue and deleted right after they ran. A
// poster on the main thread that finds the ring full drains it itself; any other poster sleeps
// 1 ms and retries. Not for the audio thread: it allocates and locks.
#include "framework/events/Delegate.h"
#include "framework/queue/EventRunnableAdaptor.h"
#include "framework/queue/MultipleWritersQueue.h"
#include "framework/thread/MainThread.h"
#include "framework/timer/TimerTrigger.h"

#include <Poco/Runnable.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Sunfold {

class GlobalEventsQueue : public MultipleWritersQueue<Poco::Runnable*> {
public:
    static constexpr std::uint32_t kCapacity = 10240;

    // Adds the drain entry to the main timer.
    GlobalEventsQueue();
    // Removes the drain entry; runnables still queued are deleted without running.
    ~GlobalEventsQueue() override;

    static GlobalEventsQueue* instance(bool onlyLook = false);

    // Takes ownership of the runnable. Waits while the ring is full (see above).
    void push(Poco::Runnable* runnable);

    // Main thread: runs and deletes the oldest runnable; false when the queue is empty. An
    // exception from the runnable is swallowed and the answer is still true.
    bool runOne();
    // Main thread: runs runnables until the queue is empty; returns how many ran.
    std::size_t runAll();

    // Marks every drain entry of this queue removed in the main timer, then drains on the
    // calling thread until the queue is empty.
    void suspend();
    // Adds a drain entry (interval 0, empty name, armed by each post) to the main timer.
    void resume();

    // Raises the event at once on the main thread (unless forceAsync); otherwise posts an
    // EventRunnableAdaptor with a copy of the argument, raised at the next drain.
    template <class TEvent>
    void notify(TEvent& event, const void* sender, typename TEvent::Args& argument, bool forceAsync = false)
    {
        if (!forceAsync && MainThread::isMainThread()) {
            event.notify(sender, argument);
            return;
        }
        push(new EventRunnableAdaptor<typename TEvent::Args, TEvent>(event, sender, argument));
    }

    const Poco::AbstractDelegate<void*>& drainDelegate() const { return drainDelegate_; }

protected:
    void waitWhileFull() override;

private:
    bool onDrainTimer(void*&);
    std::size_t drain(std::size_t limit);

    std::recursive_mutex reader_; // the main thread is the one reader; nested drains are fine
    Delegate<GlobalEventsQueue> drainDelegate_;
    // An offline block may wait for what it drains (a notice of a value the host set on another
    // thread).
    std::shared_ptr<TimerTrigger> drainTrigger_ = std::make_shared<TimerTrigger>(true);
};

} // namespace Sunfold
