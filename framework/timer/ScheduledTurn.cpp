/*
 * Numbers turns from a process-wide counter, while the running number and nesting depth are kept
 * per thread.
 */
#include "framework/timer/ScheduledTurn.h"

#include <atomic>

namespace Sunfold {

namespace {

std::atomic<std::uint64_t> lastTurn{0};
thread_local std::uint64_t runningTurn = 0;
thread_local int turnDepth = 0;

} // namespace

ScheduledTurn::ScheduledTurn() noexcept
{
    // Adding 1 makes the first turn 1, so 0 stays free.
    if (turnDepth++ == 0)
        runningTurn = lastTurn.fetch_add(1, std::memory_order_relaxed) + 1;
}

ScheduledTurn::~ScheduledTurn()
{
    if (--turnDepth == 0)
        runningTurn = 0;
}

std::uint64_t ScheduledTurn::current() noexcept
{
    return runningTurn;
}

} // namespace Sunfold
