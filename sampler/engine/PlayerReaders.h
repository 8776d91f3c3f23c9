#pragma once
// The inner loops of the region player: linear interpolation through a ring of interleaved
// frames at a fractional increment, with the choke fade and the decay of a beat slice, adding into
// two outputs. Kept apart from the player so that their arithmetic stands on its own.
//
// Threads: audio thread; nothing here allocates or waits.
#include <cmath>
#include <cstdint>

namespace Krv::Sampler {

// The scalars a reader carries from one call to the next.
struct ReaderState {
    double position = 0.0; // frames past the ring read position; only the fraction stays
    double increment = 0.0;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    float fadeGain = 1.0f;
    float fadeStep = 0.0f; // 0: no fade
    float decayGain = 1.0f;
};

// The fade after one more frame: down by the step; at (or within half a step of) 0 it is 0 and
// stops, so a step of 0.1 sounds 0.9 ... 0.1 and is silent on the tenth frame.
inline void stepFade(ReaderState& s) noexcept
{
    if (s.fadeStep == 0.0f)
        return;
    s.fadeGain -= s.fadeStep;
    if (s.fadeGain < s.fadeStep * 0.5f) {
        s.fadeGain = 0.0f;
        s.fadeStep = 0.0f;
    }
}

// Adds `frames` output frames read from the ring (`ring` with `mask` = size - 1, frames starting
// at float index `base`) into left and right; returns the whole frames the read position moved.
// Stereo reads the first two channels of frames of `channels` floats; mono reads one float a
// frame. With Decay every frame is also scaled by the decay gain, which falls by 1 % a frame.
template <bool Stereo, bool Decay>
uint64_t readFrames(const float* ring, uint64_t mask, uint64_t base, uint32_t channels, ReaderState& s,
                    float* left, float* right, uint32_t frames) noexcept
{
    double position = s.position;
    const double increment = s.increment;
    float decay = s.decayGain;
    for (uint32_t n = 0; n < frames; ++n) {
        const auto whole = static_cast<uint64_t>(position);
        const auto t = static_cast<float>(position - static_cast<double>(whole));
        position += increment;
        stepFade(s);
        const float g = Decay ? s.fadeGain * decay : s.fadeGain;
        if constexpr (Stereo) {
            const uint64_t at = base + whole * channels;
            const float l0 = ring[at & mask];
            const float r0 = ring[(at + 1) & mask];
            const float l1 = ring[(at + channels) & mask];
            const float r1 = ring[(at + channels + 1) & mask];
            left[n] += (l0 + (l1 - l0) * t) * s.leftGain * g;
            right[n] += (r0 + (r1 - r0) * t) * s.rightGain * g;
        } else {
            const uint64_t at = base + whole;
            const float v0 = ring[at & mask];
            const float v1 = ring[(at + 1) & mask];
            const float v = v0 + (v1 - v0) * t;
            left[n] += v * s.leftGain * g;
            right[n] += v * s.rightGain * g;
        }
        if (Decay)
            decay *= 0.99f;
    }
    const auto whole = static_cast<uint64_t>(position);
    s.position = position - static_cast<double>(whole);
    s.decayGain = decay;
    return whole;
}

// The floats a reader needs in the ring before reading `frames` frames: the span the increment
// covers, rounded, and 16 more for the interpolation's look-ahead.
inline uint64_t floatsNeeded(uint32_t frames, double increment, uint32_t floatsPerFrame) noexcept
{
    return static_cast<uint64_t>(static_cast<double>(frames) * increment * floatsPerFrame + 0.5) + 16;
}

// The most frames (at most `frames`) a reader can play from `available` floats without reading a
// float that is not there: the last frame's interpolation reads the frame after its own.
inline uint32_t framesReadable(uint64_t available, double position, double increment, uint32_t floatsPerFrame,
                               uint32_t frames) noexcept
{
    const uint64_t whole = available / floatsPerFrame;
    if (whole < 2)
        return 0;
    // Frame f (from 0) reads frames floor(position + f x increment) and the one after it.
    const auto last = static_cast<double>(whole - 2);
    auto fits = [&](uint32_t f) { return f == 0 || std::floor(position + (f - 1) * increment) <= last; };
    if (fits(frames))
        return frames;
    uint32_t f = increment > 0.0 ? static_cast<uint32_t>(std::min<double>(frames, std::ceil((last + 1.0 - position) / increment))) : frames;
    while (f > 0 && !fits(f))
        --f;
    while (f < frames && fits(f + 1))
        ++f;
    return f;
}

// The timing of one beat slice of L frames, in output frames: the slot the host tempo gives it,
// the gap of silence when the slice played at the current pitch is shorter than its slot, and the
// played part split into a plain part and a decaying part of at most 1024 frames.
struct SliceTiming {
    uint32_t slot = 0;
    uint32_t gap = 0;
    uint32_t plain = 0;
    uint32_t decay = 0;
};

// sampleTempo: the sample's own beats per minute; inverseHostTempo: 1 / the host's.
inline SliceTiming sliceTiming(uint32_t length, float sampleTempo, float inverseHostTempo, double increment) noexcept
{
    SliceTiming t;
    t.slot = static_cast<uint32_t>(static_cast<double>(length) * sampleTempo * inverseHostTempo);
    const auto natural = increment > 0.0 ? static_cast<uint32_t>(static_cast<double>(length) / increment) : t.slot;
    t.gap = natural < t.slot ? t.slot - natural : 0;
    const uint32_t play = t.slot - t.gap;
    if (play <= 1024) {
        t.plain = play / 4;
        t.decay = play - t.plain;
    } else {
        t.plain = play - 1024;
        t.decay = 1024;
    }
    return t;
}

} // namespace Krv::Sampler
