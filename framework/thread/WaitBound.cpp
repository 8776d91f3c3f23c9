/*
 * Splits one wait into steps so that a process-wide bound can shorten or end it. until() loops
 * over next(), the step and waited(). The deadline is fixed at construction, so short steps never
 * extend the wait.
 */
#include "framework/thread/WaitBound.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <utility>

#include <poll.h>

namespace Sunfold {

namespace {

constinit std::atomic<WaitBound*> processBound{nullptr};

} // namespace

WaitBound* WaitBound::installed() noexcept
{
    return processBound.load(std::memory_order_acquire);
}

void WaitBound::install(WaitBound* bound) noexcept
{
    processBound.store(bound, std::memory_order_release);
}

// The bound is looked up once: a later install() does not reach this wait, and the bound must
// outlive it.
BoundedWait::BoundedWait(std::chrono::nanoseconds timeout, std::string what)
    : end_(std::chrono::steady_clock::now() + timeout), what_(std::move(what)), bound_(WaitBound::installed())
{
}

std::chrono::nanoseconds BoundedWait::next()
{
    if (cut_)
        return std::chrono::nanoseconds::zero();
    const std::chrono::nanoseconds left = end_ - std::chrono::steady_clock::now();
    // Tested before the bound is asked, so a wait past its own time-out is not marked cut.
    if (left <= std::chrono::nanoseconds::zero())
        return left;
    if (bound_ == nullptr)
        return left;
    const std::chrono::nanoseconds allowed = bound_->allow(left);
    if (allowed > std::chrono::nanoseconds::zero())
        return allowed;
    cut_ = true;
    // A wait refused before it began was not cut: the bound had ended before it.
    if (begun_)
        bound_->cut(what_);
    return std::chrono::nanoseconds::zero();
}

void BoundedWait::waited(std::chrono::steady_clock::duration length) noexcept
{
    begun_ = true;
    if (bound_ != nullptr)
        bound_->waited(std::chrono::duration_cast<std::chrono::nanoseconds>(length));
}

bool BoundedWait::forDescriptor(int descriptor, short events)
{
    return until([&](std::chrono::nanoseconds length) {
        pollfd watched{descriptor, events, 0};
        // 1,500,000,000 ns becomes 1 s and 500,000,000 ns; until() passes only positive lengths.
        const timespec step{static_cast<time_t>(length.count() / 1000000000),
                            static_cast<long>(length.count() % 1000000000)};
        // Zero (the step ran out) or EINTR answers false, and until() goes on with the time left.
        const int ready = ::ppoll(&watched, 1, &step, nullptr);
        // An error or hang-up is an answer too: the call after the wait tells it.
        return ready > 0 || (ready < 0 && errno != EINTR);
    });
}

} // namespace Sunfold
