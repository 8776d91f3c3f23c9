#pragma once
// Debounces an action: each trigger restarts a 100 ms wait, and the action runs once on the main
// thread when no trigger came for 100 ms.
#include "framework/events/Delegate.h"

#include <atomic>
#include <cstdint>

namespace Sunfold {

class ThrottledAction {
public:
    static constexpr std::uint32_t kWaitMs = 100;

    ThrottledAction();
    virtual ~ThrottledAction();
    ThrottledAction(const ThrottledAction&) = delete;
    ThrottledAction& operator=(const ThrottledAction&) = delete;

    virtual void action() = 0;

    void trigger();
    // Drops a pending run (nothing happens when none is pending).
    void cancel();
    bool isArmed() const { return armed_.load(std::memory_order_acquire); }

private:
    bool onActionTimer(void*&);

    std::atomic<bool> armed_{false};
    Delegate<ThrottledAction> delegate_;
};

} // namespace Sunfold
