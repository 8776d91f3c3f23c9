#pragma once
// Small numeric building blocks shared by several engine parts. Single-precision throughout.

#include <cmath>

namespace Sunfold::Dsp {

// A cubic from (0, 0) to (1, 1); the shape s (-1..1) moves the steep part to the start (s > 0:
// slope 2s + 1 at 0, flat at 1) or to the end (s < 0: the mirror image).
inline float shapeCurve(float x, float s)
{
    if (s >= 0.0f) {
        const float c = 2.0f * s + 1.0f;
        return c * x + (3.0f - 2.0f * c) * x * x + (c - 2.0f) * x * x * x;
    }
    const float e = 1.0f - 2.0f * s;
    const float d = 1.0f - x;
    return 1.0f - (e * d + (3.0f - 2.0f * e) * d * d + (e - 2.0f) * d * d * d);
}

namespace detail {

// Folds a phase p > 4 (quarter periods) into [0, 4) and leaves any other p as it is, without
// changing the value of any function of period 4: the result is fmod(p, 4) bit for bit.
// Below 2^23, p - 4 trunc(p / 4) is exact in float (p / 4, its whole part, four times that and the
// difference, which is fmod's exact result, are all representable) and costs a conversion rather
// than fmod's loop; larger phases have no fraction left and take fmod. Below 2^23 the choice is a
// select, not a branch, so signal-driven phases cost no mispredictions.
inline float foldPeriod(float p)
{
    constexpr float kExactBelow = 8388608.0f; // 2^23
    if (p >= kExactBelow)
        return std::fmod(p, 4.0f);
    const float above = p > 4.0f ? p : 0.0f; // NaN and small phases convert as 0
    const float folded = above - 4.0f * static_cast<float>(static_cast<int>(above * 0.25f));
    return p > 4.0f ? folded : p;
}

inline float sin3OnQuarter(float p)
{
    const float q = p * p;
    return (3.0f - q) * p * 0.5f;
}

inline float cos4OnQuarter(float p)
{
    const float q = p * p;
    return 1.0f - q * (1.2146018f - q * 0.21460181f);
}

inline float sin5OnQuarter(float p)
{
    const float q = p * p;
    return (3.1415927f - q * (1.2831855f - q * 0.14159274f)) * p * 0.5f;
}

// An odd function from its quarter-period piece: p < 0 gives -f(-p), p > 2 gives -f(p - 2),
// p in (1, 2] gives f(2 - p).
template <float (*Quarter)(float)> inline float oddFromQuarter(float p)
{
    float sign = 1.0f;
    if (p < 0.0f) {
        p = -p;
        sign = -1.0f;
    }
    p = foldPeriod(p);
    if (p > 2.0f) {
        p -= 2.0f;
        sign = -sign;
    }
    if (p > 1.0f)
        p = 2.0f - p;
    return sign * Quarter(p);
}

} // namespace detail

// sin(p * pi / 2), cubic: (3 - p^2) p / 2 on [0, 1]. Phase p in quarter periods.
inline float fastSin3(float p) { return detail::oddFromQuarter<detail::sin3OnQuarter>(p); }

// sin(p * pi / 2), fifth order; exactly 1 at p = 1. Phase p in quarter periods.
inline float fastSin5(float p) { return detail::oddFromQuarter<detail::sin5OnQuarter>(p); }

// cos(p * pi / 2), fourth order; exactly 1 at p = 0 and 0 at p = 1. Phase p in quarter periods:
// p < 0 gives the value at -p, p > 2 minus the value at p - 2, p in (1, 2] minus the value at 2 - p.
inline float fastCos4(float p)
{
    if (p < 0.0f)
        p = -p;
    p = detail::foldPeriod(p);
    float sign = 1.0f;
    if (p > 2.0f) {
        p -= 2.0f;
        sign = -1.0f;
    }
    if (p > 1.0f) {
        p = 2.0f - p;
        sign = -sign;
    }
    return sign * detail::cos4OnQuarter(p);
}

// dst[i] += src[i] for i in [0, count).
inline void addBuffer(const float* src, float* dst, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        dst[i] += src[i];
        dst[i + 1] += src[i + 1];
        dst[i + 2] += src[i + 2];
        dst[i + 3] += src[i + 3];
    }
    for (; i < count; ++i)
        dst[i] += src[i];
}

// buffer[i] *= gain for i in [0, count).
inline void scaleBuffer(float* buffer, int count, float gain)
{
    for (int i = 0; i < count; ++i)
        buffer[i] *= gain;
}

} // namespace Sunfold::Dsp
