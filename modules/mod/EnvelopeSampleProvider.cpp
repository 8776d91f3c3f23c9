/*
 * Turns an envelope's segment times into a drawn curve: update() stores the segment boundaries as
 * fractions of the width, and getSample() finds the segment a point falls in and scales the
 * subclass's curve to it. update() must run again when the times change.
 */
#include "modules/mod/EnvelopeSampleProvider.h"

#include <stdexcept>

namespace Krv {

EnvelopeSampleProvider::EnvelopeSampleProvider(std::int64_t points) : points_(points < 0 ? 0 : points)
{
    peakMode = kAbsolute;
}

void EnvelopeSampleProvider::update()
{
    const SegmentTimes t = getSegmentTimes();
    const float sum = t.delay + t.attack + t.hold + t.decay + t.release;
    // Other times of 4 s give a plateau of (4 + 1) x 0.2 = 1 s, a fifth of the 5 s drawn.
    sustainWidth = t.sustain >= 0.0f ? t.sustain : (sum + 1.0f) * 0.2f;
    const float total = sum + sustainWidth;
    if (!(total > 0.0f)) {
        delayEnd = attackEnd = holdEnd = decayEnd = 0.0f;
        releaseStart = 1.0f;
        return;
    }
    delayEnd = t.delay / total;
    attackEnd = (t.delay + t.attack) / total;
    holdEnd = (t.delay + t.attack + t.hold) / total;
    decayEnd = (t.delay + t.attack + t.hold + t.decay) / total;
    releaseStart = (total - t.release) / total;
}

float EnvelopeSampleProvider::getSample(std::int64_t index)
{
    if (index < 0 || index >= points_)
        throw std::out_of_range("EnvelopeSampleProvider::sample");
    // One point has no width to spread over: it shows the start (no 0 / 0).
    const float x = points_ > 1 ? static_cast<float>(index) / static_cast<float>(points_ - 1) : 0.0f;
    const float s = getSustainLevel();
    // Strict comparisons skip a segment of zero width, so the divisions below never have a zero
    // divisor.
    if (x < delayEnd)
        return 0.0f;
    if (x < attackEnd)
        return getRiseCurve((x - delayEnd) / (attackEnd - delayEnd));
    if (x < holdEnd)
        return 1.0f;
    if (x < decayEnd)
        return 1.0f - (1.0f - s) * getFallCurve((x - holdEnd) / (decayEnd - holdEnd));
    if (x < releaseStart)
        return s;
    if (releaseStart >= 1.0f)
        return s;
    return s * (1.0f - getFallCurve((x - releaseStart) / (1.0f - releaseStart)));
}

} // namespace Krv
