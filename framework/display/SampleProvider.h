#pragma once
// A source of display values for a waveform or curve widget. Modules make them for the editor
// (ISampleDataProviderInterface::getWaveformProvider); whoever builds a display chain owns its
// providers, the widgets only point to them.
//
// Threads: made, read and deleted on the editor (main) thread. Module providers read engine data
// that other threads write; each decides how it reads.

#include <cstdint>

namespace Sunfold {

class SampleProvider {
public:
    // Which peaks getPeak looks for.
    enum PeakMode : std::int32_t {
        kPositive = 0, // the largest positive value
        kNegative = 1, // the most negative value
        kAbsolute = 2, // the value of largest magnitude (what module providers use)
    };

    virtual ~SampleProvider() = default;

    // The number of values.
    virtual std::int64_t getLength() = 0;
    // Value index; module providers throw std::out_of_range at or beyond getLength().
    virtual float getSample(std::int64_t index) = 0;
    // Writes a value of one channel (editable providers only).
    virtual void setSample(std::int32_t channel, std::int64_t index, float value)
    {
        (void)channel;
        (void)index;
        (void)value;
    }
    // Rotates an editable provider's values by one; answers the rotation before the step.
    virtual std::int64_t shiftSamples() { return 0; }
    virtual std::int32_t getNumChannels() { return 1; }
    virtual void selectChannel(std::int32_t channel) { (void)channel; }
    virtual std::int32_t getSelectedChannel() { return 0; }
    // The signed value of largest measure among [start, start + count) (see PeakMode; 0 for any
    // other mode). Indexes at or beyond getLength() read as 0 without calling getSample; the first
    // of equal values wins; 0 when no value has a positive measure.
    virtual float getPeak(std::int64_t start, std::int64_t count);
    virtual void setPeakMode(std::int32_t mode) { peakMode = mode; }
    // Which envelopes the data has: 0 positive only, 1 negative only, 2 both.
    virtual std::int32_t getPeakPolarity() { return 2; }
    // Re-reads the data the provider shows (providers that copy their data).
    virtual void refresh() {}

    std::int32_t peakMode = kPositive;

protected:
    // How large value v counts in mode (0 for any unknown mode).
    static float peakMeasure(std::int32_t mode, float v)
    {
        switch (mode) {
        case kPositive:
            return v > 0.0f ? v : 0.0f;
        case kNegative:
            return v < 0.0f ? -v : 0.0f;
        case kAbsolute:
            return v < 0.0f ? -v : v;
        default:
            return 0.0f;
        }
    }
    // The indexes [first, last) of [start, start + count) that lie inside a length.
    static void peakRange(std::int64_t start, std::int64_t count, std::int64_t length, std::int64_t& first,
                          std::int64_t& last)
    {
        first = start < 0 ? 0 : start;
        last = count <= 0 ? first : (start > length - count ? length : start + count);
    }
};

} // namespace Sunfold
