#pragma once
// A source of display points for a waveform or curve widget. Modules make them for the editor
// (ISampleDataProviderInterface::getWaveformProvider); the widget owns and deletes them.

#include <cstdint>

namespace Sunfold {

class SampleProvider {
public:
    // How findPeak weighs a point.
    enum DisplayMode : std::int32_t {
        kPositive = 0, // the positive part
        kNegative = 1, // the negative part
        kAbsolute = 2, // the absolute value (what module providers use)
    };

    virtual ~SampleProvider() = default;

    // The number of points.
    virtual std::int64_t size() = 0;
    // Point index; throws std::out_of_range at or beyond size().
    virtual float sample(std::int64_t index) = 0;
    // The point of largest weight (see DisplayMode) among [from, to), clamped to the points; the
    // first such point on ties, from itself when the range is empty.
    virtual std::int64_t findPeak(std::int64_t from, std::int64_t to);
    virtual void setDisplayMode(std::int32_t mode) { displayMode = mode; }

    std::int32_t displayMode = kPositive;

protected:
    float weigh(float value) const;
};

} // namespace Sunfold
