#include "framework/display/SampleDisplayAdapter.h"

#include <cmath>
#include <stdexcept>

namespace Sunfold {

SampleDisplayAdapter::SampleDisplayAdapter(std::unique_ptr<SampleProvider> inner, std::int64_t points)
    : inner_(std::move(inner)), points_(points < 0 ? 0 : points), factor_(1)
{
    const std::int64_t innerSize = inner_ ? inner_->size() : 0;
    if (points_ != 0 && innerSize / points_ != 0)
        factor_ = innerSize / points_;
}

float SampleDisplayAdapter::sample(std::int64_t index)
{
    if (index < 0 || index >= points_)
        throw std::out_of_range("SampleDisplayAdapter::sample");
    const std::int64_t innerSize = inner_ ? inner_->size() : 0;
    const std::int64_t first = index * factor_;
    const std::int64_t last = std::min(first + factor_, innerSize);
    float best = 0.0f;
    float bestMagnitude = -1.0f;
    for (std::int64_t i = first; i < last; ++i) {
        const float v = inner_->sample(i);
        if (std::fabs(v) > bestMagnitude) {
            bestMagnitude = std::fabs(v);
            best = v;
        }
    }
    return best;
}

} // namespace Sunfold
