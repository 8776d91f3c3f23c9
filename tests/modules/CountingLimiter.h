#pragma once
// A limiter that counts the refreshes of its view (carried out on the main thread).

#include "modules/fx/LimiterEffect.h"

#include <atomic>

namespace KrvTest {

class CountingLimiter : public Krv::LimiterEffect {
public:
    using LimiterEffect::LimiterEffect;
    void refreshView() override { refreshes.fetch_add(1, std::memory_order_relaxed); }
    int refreshCount() const { return refreshes.load(std::memory_order_relaxed); }

    std::atomic<int> refreshes{0};
};

} // namespace KrvTest
