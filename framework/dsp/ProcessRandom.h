#pragma once
// The process-wide pseudo-random generator: one 32-bit linear congruential state, advanced as
// x * 1664525 + 1013904223 (mod 2^32) from 568731. The LFO's random start phases, the free-draw
// curve's random edits, the sampler's random round robin, the parameter randomiser and the curve
// display's gradient all draw from it, so presets that rely on "random" behaviour hear the same
// sequence in every process.
//
// Any thread: every draw advances the one state with a compare-exchange, so draws made on several
// threads at once never lose or repeat a step (and are no data race); one thread alone sees the
// plain sequence. Lock-free and allocation-free, so the audio thread may draw.

#include <cstdint>

namespace Sunfold::Dsp::ProcessRandom {

inline constexpr std::uint32_t kSeed = 568731u;

// One step of the generator.
constexpr std::uint32_t step(std::uint32_t x) noexcept { return x * 1664525u + 1013904223u; }

// Advances the shared state by one step and returns the new state.
std::uint32_t next() noexcept;

// Advances the shared state by `steps` steps in one atomic update and returns the new state (for a
// caller whose draw is defined as a combined step, such as the curve display's double step).
std::uint32_t advance(unsigned steps) noexcept;

// The shared state as it is now, without advancing it (for a draw the caller does not store).
std::uint32_t current() noexcept;

// Sets the shared state (the seed at process start; tests pin their sequences with it).
void reseed(std::uint32_t state = kSeed) noexcept;

// A draw in [-1, 1): ((state >> 16) - 32768) / 32768 of the next state.
inline float nextBipolar() noexcept
{
    return static_cast<float>(static_cast<std::int32_t>(next() >> 16) - 32768) * (1.0f / 32768.0f);
}

// A draw in [0, 1): (state >> 16) / 65536 of the next state.
inline float nextUnit() noexcept
{
    return static_cast<float>(next() >> 16) * (1.0f / 65536.0f);
}

} // namespace Sunfold::Dsp::ProcessRandom
