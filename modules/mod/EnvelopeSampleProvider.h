#pragma once
// The points of an envelope's curve for the editor's envelope display: delay, a rising attack,
// hold, a falling decay to the sustain level, a sustain plateau and a falling release, spread over
// the drawn width by their times. A subclass supplies the times, the sustain level and the curves.
//
// Threads: made and read on the caller's thread (editor or host); reads only stored module values.

#include "framework/display/SampleProvider.h"

#include <cstdint>

namespace Krv {

class EnvelopeSampleProvider : public Sunfold::SampleProvider {
public:
    struct SegmentTimes {
        float delay = 0.0f;
        float attack = 0.0f;
        float hold = 0.0f;
        float decay = 0.0f;
        // Below 0: the plateau takes (sum of the other times + 1) x 0.2.
        float sustain = -1.0f;
        float release = 0.0f;
    };

    // A subclass calls update() at the end of its constructor.
    explicit EnvelopeSampleProvider(std::int64_t points);

    std::int64_t getLength() override { return points_; }
    // Point i at x = i / (n - 1); with one point (or none) the only point is the start, x = 0.
    float getSample(std::int64_t index) override;

    // Takes the times and recomputes the segment boundaries.
    virtual void update();
    virtual float getFallCurve(float x) = 0;
    virtual float getRiseCurve(float x) = 0;
    virtual SegmentTimes getSegmentTimes() = 0;
    virtual float getSustainLevel() = 0;

    // The boundaries as fractions of the drawn width, and the plateau's width in seconds.
    float delayEnd = 0.0f;
    float attackEnd = 0.0f;
    float holdEnd = 0.0f;
    float decayEnd = 0.0f;
    float releaseStart = 1.0f;
    float sustainWidth = 0.0f;

private:
    std::int64_t points_;
};

} // namespace Krv
