#pragma once
// The instrument's waveform source: a ring of the last `points` (left, right) peak pairs that the
// plug-in's output meter published, oldest first, zeros until filled. Main thread: the meter
// publishes on its timer and the editor reads on the same thread.
#include "framework/display/SampleProvider.h"
#include "framework/meter/VuMeterProvider.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Krv {

class OutputLevelProvider : public Sunfold::SampleProvider, public VuMeterProvider::Listener {
public:
    // Registers with the meter when there is one; points must be at least 1.
    OutputLevelProvider(VuMeterProvider* meter, int points);
    ~OutputLevelProvider() override;
    OutputLevelProvider(const OutputLevelProvider&) = delete;
    OutputLevelProvider& operator=(const OutputLevelProvider&) = delete;

    // The stored values: 2 x points.
    std::int64_t getLength() override { return static_cast<std::int64_t>(values_.size()); }
    // The value at (oldest + channel + 2 x index) modulo the length; throws std::out_of_range at or
    // beyond getLength().
    float getSample(std::int64_t index) override;
    // 0 left (at creation), 1 right. The provider shows one channel at a time (the instrument
    // offers left and right as two waveforms), so it keeps the base's one channel.
    void setChannel(int channel) { channel_ = channel == 1 ? 1u : 0u; }

    void levelsChanged(VuMeterProvider* provider, const VuLevels& levels) override;
    void providerGone(VuMeterProvider* provider) override;

private:
    VuMeterProvider* meter_;
    std::vector<float> values_;
    std::size_t oldest_ = 0;
    std::size_t channel_ = 0;
};

} // namespace Krv
