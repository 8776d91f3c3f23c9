#include "framework/display/SampleProvider.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

float SampleProvider::getPeak(std::int64_t start, std::int64_t count)
{
    if (count <= 0)
        return 0.0f;
    const std::int64_t length = getLength();
    // Only indexes inside the data are read; the rest count as 0 and cannot beat a positive
    // measure, so the scan simply stops at the end.
    const std::int64_t first = std::max<std::int64_t>(start, 0);
    const std::int64_t last = start > length - count ? length : start + count;
    float best = 0.0f;
    float bestMeasure = 0.0f;
    for (std::int64_t i = first; i < last; ++i) {
        const float v = getSample(i);
        float measure = 0.0f;
        switch (peakMode) {
        case kPositive:
            measure = v > 0.0f ? v : 0.0f;
            break;
        case kNegative:
            measure = v < 0.0f ? -v : 0.0f;
            break;
        case kAbsolute:
            measure = std::fabs(v);
            break;
        default:
            break;
        }
        if (measure > bestMeasure) {
            bestMeasure = measure;
            best = v;
        }
    }
    return best;
}

} // namespace Sunfold
