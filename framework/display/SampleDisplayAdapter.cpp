/*
 * Reduces a long source to a row of display points, each answered by one getPeak call on the
 * source. The source does the searching, so the peak mode is forwarded to it, as channel selection
 * is.
 */
#include "framework/display/SampleDisplayAdapter.h"

#include <limits>

namespace Sunfold {

SampleDisplayAdapter::SampleDisplayAdapter(SampleProvider* from, std::uint64_t points, std::uint64_t step,
                                           std::uint64_t first)
    : source(from), length(points), stride(step), offset(first)
{
}

std::int64_t SampleDisplayAdapter::getLength()
{
    // A length above the signed maximum would turn negative in the cast, so it is capped.
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(length > kMax ? kMax : length);
}

float SampleDisplayAdapter::getSample(std::int64_t index)
{
    if (!source || index < 0 || static_cast<std::uint64_t>(index) >= length)
        return 0.0f;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // This unsigned sum can wrap, which shows as a point below offset.
    const std::uint64_t point = static_cast<std::uint64_t>(index) + offset;
    // A start beyond what the source can index lies past its end: nothing there.
    if (point < offset || (stride != 0 && point > kMax / stride) || stride > kMax)
        return 0.0f;
    // With stride 100 and offset 5, index 2 asks for the peak of 100 values from 700.
    return source->getPeak(static_cast<std::int64_t>(point * stride), static_cast<std::int64_t>(stride));
}

std::int32_t SampleDisplayAdapter::getNumChannels()
{
    return source ? source->getNumChannels() : 1;
}

void SampleDisplayAdapter::selectChannel(std::int32_t channel)
{
    if (source)
        source->selectChannel(channel);
}

std::int32_t SampleDisplayAdapter::getSelectedChannel()
{
    return source ? source->getSelectedChannel() : 0;
}

void SampleDisplayAdapter::setPeakMode(std::int32_t mode)
{
    peakMode = mode;
    if (source)
        source->setPeakMode(mode);
}

} // namespace Sunfold
