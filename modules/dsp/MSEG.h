#pragma once
// A multi-segment envelope generator stepped once per control tick: N segments, each a target
// level, a length in ticks and a curvature applied through Shape(position, curvature). One segment
// may hold while the gate is on (sustainSegment); the last segment is the release, after which the
// generator reports finished and outputs endLevel.
//
// Threads: owned by one voice; every operation runs on that voice's audio thread and never
// allocates.

#include <algorithm>
#include <cstdint>

namespace Sunfold::Dsp {

template <int N, typename T, T (*Shape)(T, T)> class MSEG {
public:
    static_assert(N >= 2, "an envelope needs at least one segment before its release");
    static constexpr int kReleaseSegment = N - 1;

    virtual ~MSEG() = default;

    bool holdAtSustain = false;
    bool finished = false;
    bool running = false;
    std::int32_t segment = 0;
    std::int32_t direction = 1;
    std::int32_t sustainSegment = -1;
    std::int32_t loopEnd = 9999999;
    bool pingPong = false;
    T rampStart = T(0);
    T rampEnd = T(0);
    T step = T(0);
    T shaped = T(0);
    T position = T(0);
    T curve = T(0);
    std::int32_t remaining = 0;
    T levels[N] = {};
    T curves[N] = {};
    std::int32_t lengths[N] = {};
    T segmentStartLevel = T(0);
    T delta = T(0);
    T initialLevel = T(0);
    T endLevel = T(0);

    // Starts again from the initial level. Zero-length segments whose level is 0 are skipped; the
    // first segment with a level is always entered, even with length 0.
    void start() noexcept
    {
        segment = 0;
        running = true;
        while (segment < kReleaseSegment && lengths[segment] == 0 && levels[segment] == T(0))
            ++segment;
        enterSegment();
        rampStart = shaped = initialLevel;
        rampEnd = levels[segment];
        segmentStartLevel = T(0);
        delta = levels[segment] - initialLevel;
        holdAtSustain = true;
        finished = false;
    }

    // One control tick; returns the new level.
    T tick() noexcept
    {
        if (!running)
            return initialLevel;
        if (segment == sustainSegment && holdAtSustain)
            return levels[segment];
        if (remaining > 0) {
            --remaining;
            position = T(1) - static_cast<T>(remaining) * step;
            shaped = rampStart + Shape(position, curve) * (rampEnd - rampStart);
            if (remaining > 0)
                return segmentStartLevel + shaped * delta;
        }
        // The segment has ended: on to the next one with a length (or the sustain segment).
        for (;;) {
            segmentStartLevel = levels[segment];
            if (segment >= kReleaseSegment) {
                finished = true;
                return endLevel;
            }
            ++segment;
            if (lengths[segment] != 0 || segment == sustainSegment)
                break;
        }
        enterSegment();
        rampStart = T(0);
        rampEnd = T(1);
        shaped = T(0);
        delta = levels[segment] - segmentStartLevel;
        return segmentStartLevel;
    }

    // Goes into the release segment from the level reached so far. A finished envelope (one that
    // ran through its release without a hold, as a one-shot does) stays at its end level: its
    // stored ramp is the spent release's, from which the level would come out below the end level.
    // The gate is cleared either way, so that the next gate on starts it again.
    void release() noexcept
    {
        holdAtSustain = false;
        if (finished)
            return;
        const T reached = level();
        segmentStartLevel = reached;
        delta = endLevel - reached;
        segment = kReleaseSegment;
        enterSegment();
        shaped = T(0);
        rampStart = T(0);
        rampEnd = T(1);
    }

    // The level the stored ramp stands at.
    T level() const noexcept { return segmentStartLevel + shaped * delta; }

    // Sets a segment's length; when that segment is running, it is stretched from where it stands,
    // keeping at least 16 ticks to run so that a change never cuts it off with a jump. A finished
    // envelope only stores the length: its release has run out and it stays at its end level
    // (stretching it again would ramp from the release's start level below the end level).
    void setSegmentLength(int index, std::int32_t newLength) noexcept
    {
        if (running && !finished && index == segment) {
            const std::int32_t left = std::max<std::int32_t>(16, remaining - lengths[index] + newLength);
            beginRamp(left); // the running segment keeps the curvature it was entered with
            rampStart = shaped;
            rampEnd = T(1);
        }
        lengths[index] = newLength;
    }

private:
    void enterSegment() noexcept
    {
        curve = curves[segment];
        beginRamp(lengths[segment]);
    }

    // A ramp of `ticks` ticks. The step is formed only for a ramp that has ticks to run: a
    // zero-length segment ends at its first tick without using it.
    void beginRamp(std::int32_t ticks) noexcept
    {
        remaining = ticks;
        position = T(0);
        step = ticks > 0 ? T(1) / static_cast<T>(ticks) : T(0);
    }
};

} // namespace Sunfold::Dsp
