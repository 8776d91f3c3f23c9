#pragma once
// A resonant Butterworth low- or high-pass: one second-order section designed from cutoff and
// resonance, run as N identical sections in series (N = 1: 12 dB per octave, N = 2: 24 dB).
// Resonance lowers each section's 1/Q from sqrt(2) (Butterworth) towards 0.05 (N = 1) or 0.2 (N = 2).
//
// Threads: owned by one voice; every operation runs on that voice's audio thread and never
// allocates.

#include "modules/dsp/BiquadFilter.h"

#include <algorithm>
#include <cmath>

namespace Sunfold::Dsp {

template <typename T, int N> class ButterFilter {
public:
    static_assert(N == 1 || N == 2, "the design is tuned for one or two sections");

    // The design holds the cutoff strictly inside (0, 0.5): at 0 the low-pass term cot(pi fc), and
    // at 0.5 the high-pass term tan(pi fc), would be unbounded. 0.499 is above every cutoff the
    // filters ask for at 44100 Hz and more (21951.74 Hz / 44100 Hz = 0.49777).
    static constexpr T kMinCutoff = T(1e-5);
    static constexpr T kMaxCutoff = T(0.499);
    // How far resonance 1 lowers 1/Q from sqrt(2).
    static constexpr T kResonanceDepth = N == 2 ? T(1.2142135) : T(1.3642136);

    BiquadFilter<T> sections[N];
    T cutoff = T(0);    // fraction of the sample rate
    T resonance = T(0); // 0 to 1
    bool highPass = false;

    ButterFilter() noexcept { updateCoefficients(T(0.12), T(0)); }

    // 1/Q of each section at a resonance r.
    static T inverseQ(T r) noexcept { return T(1.4142135) - r * kResonanceDepth; }

    // Designs the section for the cutoff (held within kMinCutoff..kMaxCutoff) and resonance (held
    // within 0..1), for the current pass type, and gives it to every section.
    void updateCoefficients(T fc, T r) noexcept
    {
        // Written so that a cutoff that is not a number lands on the lowest one.
        fc = fc > kMinCutoff ? std::min(fc, kMaxCutoff) : kMinCutoff;
        r = std::clamp(r, T(0), T(1));
        cutoff = fc;
        resonance = r;
        constexpr double kPi = 3.14159265358979323846;
        const T sinAtCutoff = std::sin(static_cast<T>(static_cast<double>(fc) * kPi));
        const T sinBelowNyquist = std::sin(static_cast<T>(static_cast<double>(T(0.5) - fc) * kPi));
        const T c = highPass ? sinAtCutoff / sinBelowNyquist : sinBelowNyquist / sinAtCutoff;
        const T cc = c * c;
        const T d = inverseQ(r) * c;
        const T h = T(1) / (d + T(1) + cc);
        const T sign = highPass ? T(-1) : T(1);
        for (BiquadFilter<T>& s : sections) {
            s.b0 = h;
            s.b1 = sign * T(2) * h;
            s.b2 = h;
            s.a1 = sign * T(2) * (T(1) - cc) * h;
            s.a2 = (T(1) - d + cc) * h;
        }
    }

    void setSampleRate(float rate) noexcept
    {
        for (BiquadFilter<T>& s : sections)
            s.setSampleRate(rate);
    }

    void clearStates() noexcept
    {
        for (BiquadFilter<T>& s : sections)
            s.clearStates();
    }

    // One stereo sample through every section, in place.
    void tick(T& left, T& right) noexcept
    {
        for (BiquadFilter<T>& s : sections)
            s.tick(left, right);
    }

    // A block in place, one whole section after the other (the same samples as stepping every
    // section per sample; the sections share no state).
    void process(T* left, T* right, int count) noexcept
    {
        for (BiquadFilter<T>& s : sections)
            s.process(left, right, count);
    }
};

} // namespace Sunfold::Dsp
