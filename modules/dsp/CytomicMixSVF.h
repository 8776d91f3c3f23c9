#pragma once
// The state-variable filter in trapezoidal form whose mode is a blend of three input weights
// (low-pass 1,0,0; high-pass 0,0,1; band-pass 0,1,0; notch 1,0,1; peak -1,0,1), as one stereo
// two-pole stage (CytomicMixSVF) and as two stages in series (CytomicMixSVF24). At resonance 0.5 a
// stage is the exact trapezoidal filter centred on cutoff x sampleRate with a quality factor of 1.
//
// Threads: owned by one voice; every operation runs on that voice's audio thread and never
// allocates. The block loops are for steady coefficients; a voice that glides its cutoff calls the
// per-sample ticks.

#include <algorithm>
#include <cstdint>

#include <cmath>

namespace Sunfold::Dsp {

template <typename T> class CytomicMixSVF {
public:
    static constexpr int kNumModes = 5;
    // The input weights (m0, m1, m2) of each mode.
    static constexpr T kModeWeights[kNumModes][3] = {
        {T(1), T(0), T(0)},  // LowPass
        {T(0), T(0), T(1)},  // HiPass
        {T(0), T(1), T(0)},  // BandPass
        {T(1), T(0), T(1)},  // Notch
        {T(-1), T(0), T(1)}, // Peak
    };

    CytomicMixSVF() noexcept { updateCoefficients(); }

    T cutoff = T(0.05); // fraction of the sample rate
    T resonance = T(0); // 0 to below 1
    T m0 = T(1), m1 = T(0), m2 = T(0);
    T ic1L = T(0), ic2L = T(0), ic1R = T(0), ic2R = T(0);
    T c1 = T(0), c2 = T(0), c3 = T(0), c4 = T(0), c5 = T(0);
    T c6 = T(0), c7 = T(0), c8 = T(0), c9 = T(0), c10 = T(0);
    // Anti-denormal offset, +-1e-24, its sign flipped after every stereo sample.
    T offset = T(1e-24);

    // Recomputes c1..c10 from cutoff and resonance.
    void updateCoefficients() noexcept
    {
        constexpr T kPi = T(3.14159265358979);
        const T k = T(2) - T(2) * resonance;
        const T s1 = std::sin(kPi * cutoff);
        const T s2 = std::sin(T(2) * kPi * cutoff);
        // The normaliser uses 2r, where the terms below use k = 2 - 2r.
        const T n = T(1) / ((T(2) - k) * s2 + T(2));
        const T a = T(2) * s1 * s1 * n;
        const T b = s2 * n;
        c1 = a * k + b;
        c2 = -a;
        c3 = -b;
        c4 = -a;
        c5 = -b;
        c6 = a;
        c7 = b;
        c8 = -a - b * k;
        c9 = b;
        c10 = -a - b * k;
    }

    // Sets cutoff and resonance, recomputing the coefficients only when either changed.
    void setCutoffAndResonance(T newCutoff, T newResonance) noexcept
    {
        if (newCutoff == cutoff && newResonance == resonance)
            return;
        cutoff = newCutoff;
        resonance = newResonance;
        updateCoefficients();
    }

    // The mode row of a normalised mode value, int(v x 4); a value whose row would fall outside the
    // table (1.25 and above, -0.25 and below, not a number) takes the nearest row. The weights and
    // the mode's displayed name both come from this row.
    static int modeForValue(float v) noexcept
    {
        const float scaled = v * 4.0f;
        if (!(scaled > -1.0f))
            return 0;
        if (scaled >= static_cast<float>(kNumModes - 1))
            return kNumModes - 1;
        return static_cast<int>(scaled);
    }

    // The weights of a mode; another index leaves them unchanged.
    void setMode(int mode) noexcept
    {
        if (mode < 0 || mode >= kNumModes)
            return;
        setWeights(kModeWeights[mode][0], kModeWeights[mode][1], kModeWeights[mode][2]);
    }

    void setWeights(T w0, T w1, T w2) noexcept
    {
        m0 = w0;
        m1 = w1;
        m2 = w2;
    }

    void clearStates() noexcept { ic1L = ic2L = ic1R = ic2R = T(0); }

    // One sample of one channel. The left channel adds the offset to the first state and takes it
    // from the second; the right channel the other way round.
    T tickLeft(T x) noexcept { return tick(x, ic1L, ic2L, offset); }
    T tickRight(T x) noexcept { return tick(x, ic1R, ic2R, -offset); }
    // After both channels of a stereo sample.
    void flipOffset() noexcept { offset = -offset; }

    // The left channel with each new state held within [-2, 2] (the stereo delay's damping, whose
    // loop must stay bounded at any feedback).
    T tickLeftBounded(T x) noexcept
    {
        T p, q;
        const T y = terms(x, ic1L, ic2L, p, q);
        ic1L = std::clamp(ic1L + T(2) * p + offset, T(-2), T(2));
        ic2L = std::clamp(ic2L + T(2) * q - offset, T(-2), T(2));
        return y;
    }

    // One stereo sample, in place.
    void tick(T& left, T& right) noexcept
    {
        left = tickLeft(left);
        right = tickRight(right);
        flipOffset();
    }

    // A block of stereo samples in place at steady coefficients and weights; with Clip each output
    // is held within [-1, 1] and shaped by y (3 - y^2) / 2 (the "internalClipping" soft clipper).
    template <bool Clip = false> void process(T* left, T* right, int count) noexcept
    {
        for (int i = 0; i < count; ++i) {
            T l = tickLeft(left[i]);
            T r = tickRight(right[i]);
            flipOffset();
            if constexpr (Clip) {
                l = softClip(l);
                r = softClip(r);
            }
            left[i] = l;
            right[i] = r;
        }
    }

    static T softClip(T y) noexcept
    {
        y = std::clamp(y, T(-1), T(1));
        return y * (T(3) - y * y) * T(0.5);
    }

private:
    T terms(T x, T ic1, T ic2, T& p, T& q) const noexcept
    {
        const T x0 = m0 * x, x1 = m1 * x, x2 = m2 * x;
        p = c1 * x0 + c2 * x1 + c3 * x2 + c4 * ic1 + c5 * ic2;
        q = c6 * x0 + c7 * x1 + c8 * x2 + c9 * ic1 + c10 * ic2;
        return q + ic2 + x2;
    }

    T tick(T x, T& ic1, T& ic2, T t) noexcept
    {
        T p, q;
        const T y = terms(x, ic1, ic2, p, q);
        ic1 = ic1 + T(2) * p + t;
        ic2 = ic2 + T(2) * q - t;
        return y;
    }
};

// Two stages in series, always with the same cutoff, resonance and weights; a sample runs through
// stage B, then stage A.
template <typename T> class CytomicMixSVF24 {
public:
    CytomicMixSVF<T> stageA;
    CytomicMixSVF<T> stageB;

    CytomicMixSVF24() noexcept = default;

    // Each stage: resonance 0, low-pass weights, states 0, offset 1e-24, cutoff 0.05.
    void reset() noexcept
    {
        for (CytomicMixSVF<T>* s : {&stageA, &stageB}) {
            s->resonance = T(0);
            s->setMode(0);
            s->clearStates();
            s->offset = T(1e-24);
            s->cutoff = T(0.05);
            s->updateCoefficients();
        }
    }

    void setMode(int mode) noexcept
    {
        stageA.setMode(mode);
        stageB.setMode(mode);
    }

    void setWeights(T w0, T w1, T w2) noexcept
    {
        stageA.setWeights(w0, w1, w2);
        stageB.setWeights(w0, w1, w2);
    }

    // Both stages take the cutoff and resonance; the coefficients, the same for both, are computed
    // once.
    void setCutoffAndResonance(T cutoff, T resonance) noexcept
    {
        if (cutoff == stageA.cutoff && resonance == stageA.resonance && cutoff == stageB.cutoff &&
            resonance == stageB.resonance)
            return;
        stageA.setCutoffAndResonance(cutoff, resonance);
        copyCoefficients(stageA, stageB);
    }

    void clearStates() noexcept
    {
        stageA.clearStates();
        stageB.clearStates();
    }

    void tick(T& left, T& right) noexcept
    {
        stageB.tick(left, right);
        stageA.tick(left, right);
    }

    // The left channel only, each new state held within [-2, 2]; each stage's offset flips after
    // its sample (one channel per filter, as the stereo delay runs it).
    T tickLeftBounded(T x) noexcept
    {
        x = stageB.tickLeftBounded(x);
        stageB.flipOffset();
        x = stageA.tickLeftBounded(x);
        stageA.flipOffset();
        return x;
    }

    // A block in place at steady settings: all of stage B, then all of stage A (the same samples as
    // stepping both per sample; the stages share no state). With Clip, after each stage.
    template <bool Clip = false> void process(T* left, T* right, int count) noexcept
    {
        stageB.template process<Clip>(left, right, count);
        stageA.template process<Clip>(left, right, count);
    }

private:
    static void copyCoefficients(const CytomicMixSVF<T>& from, CytomicMixSVF<T>& to) noexcept
    {
        to.cutoff = from.cutoff;
        to.resonance = from.resonance;
        to.c1 = from.c1;
        to.c2 = from.c2;
        to.c3 = from.c3;
        to.c4 = from.c4;
        to.c5 = from.c5;
        to.c6 = from.c6;
        to.c7 = from.c7;
        to.c8 = from.c8;
        to.c9 = from.c9;
        to.c10 = from.c10;
    }
};

} // namespace Sunfold::Dsp
