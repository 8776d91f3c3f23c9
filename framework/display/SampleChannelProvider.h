#pragma once
// One channel of a provider of interleaved data: value i is the source's value at
// i × channelCount + channel.
//
// Threads: editor (main) thread only, like its source.

#include "framework/display/SampleProvider.h"

namespace Sunfold {

class SampleChannelProvider : public SampleProvider {
public:
    // source's length / channelCount; 1 when channelCount is 0 (or less); 0 without a source.
    std::int64_t getLength() override;
    // 0 at or beyond getLength() (or below 0): the source is never read out of its range.
    float getSample(std::int64_t index) override;
    std::int32_t getNumChannels() override { return channelCount; }
    // Takes c only when 0 <= c < channelCount.
    void selectChannel(std::int32_t c) override;
    std::int32_t getSelectedChannel() override { return channel; }
    // As the base's, with the bounds found once for the whole range.
    float getPeak(std::int64_t start, std::int64_t count) override;
    // Stores the mode and passes it on to the source.
    void setPeakMode(std::int32_t mode) override;

    SampleProvider* source = nullptr; // not owned
    std::int32_t channel = 0;
    std::int32_t channelCount = 1;
};

} // namespace Sunfold
