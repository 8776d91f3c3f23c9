#pragma once
// Coalesces refresh requests: any number of requests within one interval give one refresh(), on
// the main thread, at least the interval after the first of them.
//
// requestRefresh may be called from any thread, the audio thread included: off the main thread
// it neither locks nor allocates (the request travels as a lock-free timer request).
#include "framework/events/Delegate.h"
#include "framework/timer/MainTimer.h"

#include <atomic>
#include <cstdint>

namespace Sunfold {

class ThrottledRefresh {
public:
    static constexpr std::uint32_t kDefaultIntervalMs = 102;

    explicit ThrottledRefresh(std::uint32_t intervalMs = kDefaultIntervalMs, bool throttlingEnabled = true);
    virtual ~ThrottledRefresh();
    ThrottledRefresh(const ThrottledRefresh&) = delete;
    ThrottledRefresh& operator=(const ThrottledRefresh&) = delete;

    virtual void refresh() = 0;

    void requestRefresh();

    std::uint32_t refreshInterval() const { return intervalMs_.load(std::memory_order_relaxed); }
    void setRefreshInterval(std::uint32_t intervalMs);
    bool isThrottlingEnabled() const { return throttlingEnabled_.load(std::memory_order_relaxed); }
    void setThrottlingEnabled(bool enabled) { throttlingEnabled_.store(enabled, std::memory_order_relaxed); }
    bool isRefreshPending() const { return pending_.load(std::memory_order_acquire); }

private:
    bool onRefreshTimer(void*&);

    std::atomic<std::uint32_t> intervalMs_;
    std::atomic<bool> pending_{false};
    std::atomic<bool> throttlingEnabled_;
    Delegate<ThrottledRefresh> delegate_;
    MainTimer::DeferredEntry request_;
};

} // namespace Sunfold
