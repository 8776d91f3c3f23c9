#pragma once
// A naive (not band-limited) phase ramp and the low-frequency oscillator built on it. The phase
// runs over [-1, 1): one cycle advances it by 2. The LFO modulator steps it once per control tick,
// the chorus once per sample.
//
// Threads: owned by one voice (or one display provider); no operation allocates.

#include <cmath>
#include <cstdint>

namespace Sunfold::Dsp {

template <typename T> class NaiveSawOscillator {
public:
    T increment = T(0); // phase change per step; a full cycle is 2
    T phase = T(0);     // in [-1, 1)

    // One step: the phase moves on by the increment and is brought back by 2 (once) when it
    // reaches 1.
    void advance() noexcept
    {
        phase += increment;
        if (phase >= T(1))
            phase -= T(2);
    }
};

template <typename T> class SimpleLfo : public NaiveSawOscillator<T> {
public:
    enum Shape : std::int32_t { RampDown = 0, RampUp = 1, Triangle = 2, Sine = 3, Square = 4 };
    static constexpr int kNumShapes = 5;

    explicit SimpleLfo(std::int32_t initialShape = RampDown) noexcept : shape(initialShape) {}
    virtual ~SimpleLfo() = default;

    std::int32_t shape;

    // The waveform at phase x, in 0..1; a shape outside 0-4 gives 0.
    T getValue(T x) const noexcept
    {
        switch (shape) {
        case RampDown:
            return T(1) - (x + T(1)) * T(0.5);
        case RampUp:
            return (x + T(1)) * T(0.5);
        case Triangle:
            return std::abs(x);
        case Sine: // a parabola per half cycle: 0.5 at 0, 1 at 0.5, 0 at -0.5
            return x > T(0) ? (T(1) - x) * x * T(2) + T(0.5) : (x + T(1)) * x * T(2) + T(0.5);
        case Square:
            return x >= T(0) ? T(1) : T(0);
        default:
            return T(0);
        }
    }

    // The value at the current phase, then one step.
    T next() noexcept
    {
        const T value = getValue(this->phase);
        this->advance();
        return value;
    }
};

} // namespace Sunfold::Dsp
