/*
 * Carries runnables from posting threads to the main thread. push stores the pointer in the
 * inherited ring and arms the trigger; the timer entry then calls onDrainTimer, which runs what is
 * queued through runOne. resume adds that entry and suspend takes it away, so between the two a
 * post stays queued until something drains the queue directly.
 */
#include "framework/queue/GlobalEventsQueue.h"

#include "framework/core/Executionner.h"
#include "framework/timer/MainTimer.h"

#include <chrono>
#include <limits>
#include <memory>
#include <thread>

namespace Sunfold {

GlobalEventsQueue::GlobalEventsQueue()
    : MultipleWritersQueue(kCapacity, false), drainDelegate_(this, &GlobalEventsQueue::onDrainTimer)
{
    resume();
}

GlobalEventsQueue::~GlobalEventsQueue()
{
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(drainDelegate_);
    Poco::Runnable* runnable = nullptr;
    // The ring holds plain pointers, so its own destruction would leak what is still queued.
    while (tryPop(runnable))
        delete runnable;
}

GlobalEventsQueue* GlobalEventsQueue::instance(bool onlyLook)
{
    return Executionner<GlobalEventsQueue>::instance(onlyLook);
}

void GlobalEventsQueue::push(Poco::Runnable* runnable)
{
    if (!runnable)
        return;
    std::unique_ptr<Poco::Runnable> owned(runnable);
    MultipleWritersQueue::push(runnable);
    // Ownership is given up only once the ring has the pointer; if the base push throws, the
    // runnable is still deleted. Arming comes last, so that the pass it causes finds the item.
    owned.release();
    drainTrigger_->arm();
}

bool GlobalEventsQueue::runOne()
{
    Poco::Runnable* runnable = nullptr;
    {
        // Only the pop is locked; the runnable runs after the lock is released, so a handler may
        // post or drain in turn.
        std::lock_guard lock(reader_);
        if (!tryPop(runnable))
            return false;
    }
    std::unique_ptr<Poco::Runnable> owned(runnable);
    try {
        owned->run();
    } catch (...) {
        // A failing event handler never stops the queue; the next runnable runs.
    }
    return true;
}

std::size_t GlobalEventsQueue::drain(std::size_t limit)
{
    std::size_t count = 0;
    while (count < limit && runOne())
        ++count;
    return count;
}

std::size_t GlobalEventsQueue::runAll()
{
    return drain(std::numeric_limits<std::size_t>::max());
}

bool GlobalEventsQueue::onDrainTimer(void*&)
{
    // What was queued when the pass came; runnables that post more run at the next pass, so a
    // handler that re-posts itself cannot hold the main thread forever.
    drain(size());
    return true;
}

void GlobalEventsQueue::suspend()
{
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(drainDelegate_);
    runAll();
}

void GlobalEventsQueue::resume()
{
    MainTimer::instance()->addEntry(drainDelegate_, 0, std::string(), drainTrigger_);
    // Items queued while there was no entry get no further post to arm the trigger, so it is armed
    // here.
    if (size() > 0)
        drainTrigger_->arm();
}

void GlobalEventsQueue::waitWhileFull()
{
    try {
        // The main thread is the reader, so sleeping here would wait for itself; it makes room by
        // running the queued handlers inside its own push.
        if (MainThread::isMainThread()) {
            runAll();
        } else {
            drainTrigger_->arm();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } catch (...) {
    }
}

} // namespace Sunfold
