#include "framework/display/SampleProvider.h"

namespace Sunfold {

float SampleProvider::getPeak(std::int64_t start, std::int64_t count)
{
    // Only indexes inside the data are read; the rest count as 0 and cannot beat a positive
    // measure, so the scan simply stops at the end.
    std::int64_t first = 0;
    std::int64_t last = 0;
    peakRange(start, count, getLength(), first, last);
    float best = 0.0f;
    float bestMeasure = 0.0f;
    for (std::int64_t i = first; i < last; ++i) {
        const float v = getSample(i);
        const float measure = peakMeasure(peakMode, v);
        if (measure > bestMeasure) {
            bestMeasure = measure;
            best = v;
        }
    }
    return best;
}

} // namespace Sunfold
