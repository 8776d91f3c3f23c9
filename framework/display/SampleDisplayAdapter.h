#pragma once
// Shows a requested number of points over a larger source: each point is the sample of largest
// absolute value among the source samples it covers, so narrow peaks stay visible when a table of
// thousands of samples is drawn in a few hundred pixels.
//
// Threads: made and read on the caller's thread (editor); the inner source must stay valid for the
// adapter's life.

#include "framework/display/SampleProvider.h"

#include <memory>

namespace Sunfold {

class SampleDisplayAdapter : public SampleProvider {
public:
    // Owns inner. factor = inner size / points (integer division), or 1 when points is 0 or that
    // quotient is 0.
    SampleDisplayAdapter(std::unique_ptr<SampleProvider> inner, std::int64_t points);

    std::int64_t size() override { return points_; }
    // The sample of largest absolute value among the factor samples from factor x index (a range
    // that runs past the inner source is cut at its end).
    float sample(std::int64_t index) override;

    std::int64_t getFactor() const { return factor_; }
    SampleProvider& getInner() const { return *inner_; }

private:
    std::unique_ptr<SampleProvider> inner_;
    std::int64_t points_;
    std::int64_t factor_;
};

} // namespace Sunfold
