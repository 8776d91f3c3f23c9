#pragma once
// A stereo second-order section in transposed direct form II (a0 = 1). Its coefficients are set by
// its owner (the Butterworth design); it designs nothing itself (type 7).
//
// Threads: owned by one voice; every operation runs on that voice's audio thread and never
// allocates.

#include <cstdint>

namespace Sunfold::Dsp {

template <typename T> class BiquadFilter {
public:
    static constexpr std::int32_t kNoDesign = 7;

    virtual ~BiquadFilter() = default;

    // Stores the rate and clears the states; the coefficients stay.
    virtual void setSampleRate(float rate) noexcept
    {
        sampleRate = rate;
        clearStates();
    }

    void clearStates() noexcept { s1L = s2L = s1R = s2R = T(0); }

    // One stereo sample, in place.
    void tick(T& left, T& right) noexcept
    {
        const T t = offset;
        const T xL = left, xR = right;
        const T yL = b0 * xL + s1L;
        s1L = b1 * xL - a1 * yL + s2L;
        s2L = b2 * xL - a2 * yL + t;
        const T yR = b0 * xR + s1R;
        s1R = b1 * xR - a1 * yR + s2R;
        s2R = b2 * xR - a2 * yR + t;
        offset = -t;
        left = yL;
        right = yR;
    }

    // A block of stereo samples in place.
    void process(T* left, T* right, int count) noexcept
    {
        for (int i = 0; i < count; ++i)
            tick(left[i], right[i]);
    }

    float sampleRate = 44100.0f;
    T b0 = T(1), b1 = T(0), b2 = T(0), a1 = T(0), a2 = T(0);
    T s1L = T(0), s2L = T(0), s1R = T(0), s2R = T(0);
    T frequency = T(0), q = T(0), gainDb = T(0); // unused: no built-in design
    T offset = T(1e-24);                         // anti-denormal, flipped after every stereo sample
    std::int32_t type = kNoDesign;
};

} // namespace Sunfold::Dsp
