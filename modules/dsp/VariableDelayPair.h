#pragma once
// The waveguide's two-line unit: two delay lines read at one delay, the coupling and return gains
// of the loop through them, and a 20 Hz DC-blocking high-pass for the unit's output.
//
// Threads: a unit belongs to one voice. reserve runs on the main thread while the owner keeps the
// audio thread away (the instrument lock); the rest runs on the thread that renders the voice and
// never allocates.

#include "modules/dsp/VariableDelay.h"

#include <cstdint>

namespace Sunfold::Dsp {

class VariableDelayPair {
public:
    VariableDelay lineA;
    VariableDelay lineB;
    float coupling = 1.0f;
    float lastReturn = 0.0f;       // last sample read from the second line
    float maxDelaySeconds = 2.0f;  // longest delay the unit must hold; set before reserve / prepare
    float delay = 0.0f;            // present delay of both lines, in samples
    float sampleRate = 44100.0f;
    float returnGain = 1.0f;
    float outputGain = 1.0f;
    std::int32_t glideCount = 0;
    float glideStep = 0.0f;
    float highPassA = 0.0f;
    float highPassOneMinusA = 1.0f;
    float highPassX1 = 0.0f;       // the high-pass's previous input
    float rcRatio = 0.0f;          // sampleRate / (2 pi 20)
    float highPassY1 = 0.0f;       // the high-pass's previous output

    // Samples per line at a sample rate: the longest delay plus one.
    std::int32_t lineLengthFor(float rate) const noexcept;

    // ---- Main thread ----
    // Makes room in both lines for the length prepare gives them at `rate`.
    void reserve(float rate);

    // ---- Audio thread of the owning voice ----
    // Sizes both lines for a sample rate (within the reservation) and sets the high-pass
    // coefficients; the high-pass memory starts at 0.
    void prepare(float rate) noexcept;

    // The DC-blocking high-pass at 20 Hz: y = (x + y1 - x1 + 1e-24) (1 - a).
    float highPass(float x) noexcept
    {
        const float y = (x + highPassY1 - highPassX1 + 1e-24f) * highPassOneMinusA;
        highPassX1 = x;
        highPassY1 = y;
        return y;
    }
};

} // namespace Sunfold::Dsp
