#include "framework/timer/ThrottledRefresh.h"

namespace Sunfold {

ThrottledRefresh::ThrottledRefresh(std::uint32_t intervalMs, bool throttlingEnabled)
    : intervalMs_(intervalMs),
      throttlingEnabled_(throttlingEnabled),
      delegate_(this, &ThrottledRefresh::onRefreshTimer),
      request_(delegate_, intervalMs)
{
}

ThrottledRefresh::~ThrottledRefresh()
{
    if (MainTimer* timer = MainTimer::instance(true)) {
        timer->removeEntry(delegate_);
        timer->cancelDeferred(request_);
    }
}

void ThrottledRefresh::setRefreshInterval(std::uint32_t intervalMs)
{
    intervalMs_.store(intervalMs, std::memory_order_relaxed);
    request_.setInterval(intervalMs);
}

void ThrottledRefresh::requestRefresh()
{
    if (!isThrottlingEnabled()) {
        pending_.store(false, std::memory_order_release);
        refresh();
        return;
    }
    if (pending_.exchange(true, std::memory_order_acq_rel))
        return; // the scheduled refresh covers this request
    if (MainThread::isMainThread()) {
        MainTimer::instance()->addEntry(delegate_, refreshInterval());
        return;
    }
    // Off the main thread: no lock, no allocation, and no creation of the timer.
    if (MainTimer* timer = MainTimer::instance(true))
        timer->addEntryDeferred(request_);
    else
        pending_.store(false, std::memory_order_release);
}

bool ThrottledRefresh::onRefreshTimer(void*&)
{
    // Cleared first, so that a request made while refresh() runs schedules another refresh.
    pending_.store(false, std::memory_order_release);
    try {
        refresh();
    } catch (...) {
    }
    return false;
}

} // namespace Sunfold
