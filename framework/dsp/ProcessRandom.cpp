/*
 * Holds one atomic generator state shared by all callers; single draws and multi-step draws go
 * through the same compare-exchange loop.
 */
#include "framework/dsp/ProcessRandom.h"

#include <atomic>

namespace Sunfold::Dsp::ProcessRandom {

namespace {

// Only the value matters, never its order against other memory: relaxed throughout.
std::atomic<std::uint32_t> state{kSeed};

} // namespace

std::uint32_t next() noexcept
{
    return advance(1);
}

std::uint32_t advance(unsigned steps) noexcept
{
    std::uint32_t old = state.load(std::memory_order_relaxed);
    std::uint32_t stepped;
    // A failed exchange loads the state now stored into old, so the steps are recomputed from
    // there.
    do {
        stepped = old;
        for (unsigned i = 0; i < steps; ++i)
            stepped = step(stepped);
    } while (!state.compare_exchange_weak(old, stepped, std::memory_order_relaxed));
    return stepped;
}

std::uint32_t current() noexcept
{
    return state.load(std::memory_order_relaxed);
}

void reseed(std::uint32_t value) noexcept
{
    state.store(value, std::memory_order_relaxed);
}

} // namespace Sunfold::Dsp::ProcessRandom
