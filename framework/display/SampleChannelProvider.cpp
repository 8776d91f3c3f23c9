/*
 * Presents one channel of interleaved data as a plain run of values. Single reads and peak scans
 * use the same mapping onto the source and the same selected channel, so a new selection affects
 * both from the next call. The source is borrowed and may be null, which reads as silence of
 * length 0.
 */
#include "framework/display/SampleChannelProvider.h"

namespace Sunfold {

std::int64_t SampleChannelProvider::getLength()
{
    if (!source)
        return 0;
    if (channelCount <= 0)
        return 1;
    // The division drops an incomplete last frame: 7 values in 2 channels give length 3.
    return source->getLength() / channelCount;
}

float SampleChannelProvider::getSample(std::int64_t index)
{
    if (!source || index < 0 || index >= getLength())
        return 0.0f;
    const std::int64_t at = index * (channelCount <= 0 ? 1 : channelCount) + channel;
    // A channel count of 0 (or a channel past the count) could still point past the source.
    if (at >= source->getLength())
        return 0.0f;
    return source->getSample(at);
}

float SampleChannelProvider::getPeak(std::int64_t start, std::int64_t count)
{
    if (!source)
        return 0.0f;
    const std::int64_t sourceLength = source->getLength();
    const std::int64_t step = channelCount <= 0 ? 1 : channelCount;
    const std::int64_t length = channelCount <= 0 ? 1 : sourceLength / channelCount;
    std::int64_t first = 0;
    std::int64_t last = 0;
    peakRange(start, count, length, first, last);
    float best = 0.0f;
    float bestMeasure = 0.0f;
    for (std::int64_t i = first; i < last; ++i) {
        // For channel 1 of 2, frames 3 and 4 read source values 7 and 9.
        const std::int64_t at = i * step + channel;
        if (at >= sourceLength)
            break;
        const float v = source->getSample(at);
        const float measure = peakMeasure(peakMode, v);
        // A NaN fails this comparison, so it is never picked as the peak.
        if (measure > bestMeasure) {
            bestMeasure = measure;
            best = v;
        }
    }
    return best;
}

void SampleChannelProvider::selectChannel(std::int32_t c)
{
    if (c >= 0 && c < channelCount)
        channel = c;
}

void SampleChannelProvider::setPeakMode(std::int32_t mode)
{
    peakMode = mode;
    if (source)
        source->setPeakMode(mode);
}

} // namespace Sunfold
