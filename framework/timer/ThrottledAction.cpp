/*
 * Replaces a one-shot main-timer entry on each trigger, with armed_ deciding whether a timer call
 * that still arrives may run the action.
 */
#include "framework/timer/ThrottledAction.h"

#include "framework/timer/MainTimer.h"

namespace Sunfold {

ThrottledAction::ThrottledAction() : delegate_(this, &ThrottledAction::onActionTimer) {}

ThrottledAction::~ThrottledAction()
{
    armed_.store(false, std::memory_order_release);
    // With true the timer is not created just to remove an entry, so the result may be null.
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(delegate_);
}

void ThrottledAction::trigger()
{
    MainTimer* timer = MainTimer::instance();
    armed_.store(false, std::memory_order_release);
    // Dropping the old entry restarts the wait: triggers at 0 and 60 ms give one run at about 160
    // ms.
    timer->removeEntry(delegate_);
    armed_.store(true, std::memory_order_release);
    timer->addEntry(delegate_, kWaitMs);
}

void ThrottledAction::cancel()
{
    armed_.store(false, std::memory_order_release);
    if (MainTimer* timer = MainTimer::instance(true))
        timer->removeEntry(delegate_);
}

bool ThrottledAction::onActionTimer(void*&)
{
    if (!armed_.load(std::memory_order_acquire))
        return false;
    // Disarmed first, so that an action that triggers again is debounced afresh.
    armed_.store(false, std::memory_order_release);
    try {
        action();
    } catch (...) {
    }
    return false;
}

} // namespace Sunfold
