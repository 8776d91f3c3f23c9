#include "framework/display/SampleProvider.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

float SampleProvider::weigh(float value) const
{
    switch (displayMode) {
    case kNegative:
        return value < 0.0f ? -value : 0.0f;
    case kAbsolute:
        return std::fabs(value);
    default:
        return value > 0.0f ? value : 0.0f;
    }
}

std::int64_t SampleProvider::findPeak(std::int64_t from, std::int64_t to)
{
    const std::int64_t n = size();
    from = std::clamp<std::int64_t>(from, 0, n);
    to = std::clamp<std::int64_t>(to, from, n);
    std::int64_t best = from;
    float bestWeight = -1.0f;
    for (std::int64_t i = from; i < to; ++i) {
        const float w = weigh(sample(i));
        if (w > bestWeight) {
            bestWeight = w;
            best = i;
        }
    }
    return best;
}

} // namespace Sunfold
