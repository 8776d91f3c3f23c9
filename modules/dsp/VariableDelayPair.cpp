/*
 * Sizes the two delay lines alike for a sample rate and restarts the high-pass, with reserve and
 * prepare sharing one length formula so that the room made matches the length set.
 */
#include "modules/dsp/VariableDelayPair.h"

#include <algorithm>

namespace Sunfold::Dsp {

std::int32_t VariableDelayPair::lineLengthFor(float rate) const noexcept
{
    // The product is truncated before the 1 is added.
    const std::int32_t samples = VariableDelay::samplesFor(static_cast<float>(rate * maxDelaySeconds), 1.0);
    // Capping before the 1 is added keeps the result within kMaxSamples; 2 s at 44100 gives 88201.
    return std::min(samples, VariableDelay::kMaxSamples - 1) + 1;
}

void VariableDelayPair::reserve(float rate)
{
    const std::int32_t length = lineLengthFor(rate);
    lineA.reserve(length);
    lineB.reserve(length);
}

void VariableDelayPair::prepare(float rate) noexcept
{
    const std::int32_t length = lineLengthFor(rate);
    lineA.setLength(length);
    lineB.setLength(length);
    sampleRate = rate;
    rcRatio = 0.15915494f / (20.0f / rate);
    highPassA = 1.0f / (rcRatio + 1.0f);
    highPassOneMinusA = 1.0f - highPassA;
    highPassX1 = 0.0f;
    highPassY1 = 0.0f;
}

} // namespace Sunfold::Dsp
