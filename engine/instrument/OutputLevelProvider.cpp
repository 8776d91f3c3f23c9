/*
 * Keeps a ring of left and right peak pairs, overwriting the oldest as the meter publishes, and
 * hands out one channel of it by index. The meter is only referenced: the destructor unregisters
 * unless providerGone has already cleared the pointer.
 */
#include "engine/instrument/OutputLevelProvider.h"

#include <stdexcept>

namespace Krv {

OutputLevelProvider::OutputLevelProvider(VuMeterProvider* meter, int points)
    : meter_(meter), values_(static_cast<std::size_t>(points) * 2, 0.0f)
{
    if (meter_)
        meter_->addListener(this);
}

OutputLevelProvider::~OutputLevelProvider()
{
    if (meter_)
        meter_->removeListener(this);
}

float OutputLevelProvider::getSample(std::int64_t index)
{
    if (index < 0 || index >= getLength())
        throw std::out_of_range("OutputLevelProvider::sample");
    // With 4 points and oldest_ at 6, channel 1 at index 1 reads (6 + 1 + 2) % 8 = 1.
    return values_[(oldest_ + channel_ + 2 * static_cast<std::size_t>(index)) % values_.size()];
}

void OutputLevelProvider::levelsChanged(VuMeterProvider*, const VuLevels& levels)
{
    const float left = levels.count > 0 && levels.values ? levels.values[0] : 0.0f;
    const float right = levels.count > 1 && levels.values ? levels.values[1] : left;
    // The oldest pair makes way.
    values_[oldest_] = left;
    values_[oldest_ + 1] = right;
    oldest_ = (oldest_ + 2) % values_.size();
}

void OutputLevelProvider::providerGone(VuMeterProvider*)
{
    meter_ = nullptr;
}

} // namespace Krv
