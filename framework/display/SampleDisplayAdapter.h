#pragma once
// Shows `length` points over a larger source: point i is the source's peak (in the peak mode)
// among the `stride` values from stride × (i + offset), so narrow peaks stay visible when
// thousands of values are drawn in a few hundred pixel columns. The waveform view scrolls and
// zooms by changing offset and stride; a wavetable display sets length = points,
// stride = max(1, size / points), offset 0 and the largest-magnitude mode.
//
// Threads: editor (main) thread only; the source must stay valid while the adapter reads it.

#include "framework/display/SampleProvider.h"

#include <cstdint>

namespace Sunfold {

class SampleDisplayAdapter : public SampleProvider {
public:
    SampleDisplayAdapter() = default;
    SampleDisplayAdapter(SampleProvider* source, std::uint64_t length, std::uint64_t stride = 1,
                         std::uint64_t offset = 0);

    std::int64_t getLength() override;
    // The source's peak over the point's stride values; 0 outside [0, length) or without a source.
    float getSample(std::int64_t index) override;
    std::int32_t getNumChannels() override;
    void selectChannel(std::int32_t channel) override;
    std::int32_t getSelectedChannel() override;
    // Stores the mode and passes it on to the source.
    void setPeakMode(std::int32_t mode) override;

    SampleProvider* source = nullptr; // not owned
    std::uint64_t length = 0;
    std::uint64_t stride = 1;
    std::uint64_t offset = 0;
};

} // namespace Sunfold
