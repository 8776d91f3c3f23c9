/*
 * Keeps one current listener per thread; each Turn or Aside saves the one before it and puts it
 * back, so they must end in reverse order.
 */
#include "framework/thread/UserInput.h"

namespace Sunfold {

namespace {

thread_local UserInput::Listener* currentListener = nullptr;
std::atomic<std::uint64_t> asidesBegunCount{0};
std::atomic<std::uint64_t> asidesEndedCount{0};

} // namespace

UserInput::Turn::Turn(Listener* listener) : listener_(listener), previous_(currentListener)
{
    if (listener_ == nullptr)
        return;
    currentListener = listener_;
    // A turn directly inside one of the same listener is silent: A within A begins and ends once.
    if (previous_ != listener_)
        listener_->userInputBegins();
}

UserInput::Turn::~Turn()
{
    if (listener_ == nullptr)
        return;
    // Restored first, so current() already gives the outer listener, or null, during
    // userInputEnds().
    currentListener = previous_;
    if (previous_ != listener_)
        listener_->userInputEnds();
}

UserInput::Aside::Aside() : previous_(currentListener)
{
    currentListener = nullptr;
    asidesBegunCount.fetch_add(1, std::memory_order_relaxed);
    // What the pass changes comes after the count (a reader that sees the change sees the count).
    std::atomic_thread_fence(std::memory_order_release);
}

UserInput::Aside::~Aside()
{
    asidesEndedCount.fetch_add(1, std::memory_order_release);
    currentListener = previous_;
}

UserInput::Listener* UserInput::current()
{
    return currentListener;
}

std::uint64_t UserInput::asidesBegun()
{
    // Pairs with the release fence in Aside's constructor; after the load, it could not order the
    // caller's earlier reading before the count.
    std::atomic_thread_fence(std::memory_order_acquire);
    return asidesBegunCount.load(std::memory_order_relaxed);
}

std::uint64_t UserInput::asidesEnded()
{
    return asidesEndedCount.load(std::memory_order_acquire);
}

void UserInput::modalLoopEnded()
{
    if (currentListener != nullptr)
        currentListener->userInputResumes();
}

} // namespace Sunfold
