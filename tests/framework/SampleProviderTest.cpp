// Display sources: the peak search weighs points by the display mode, stays inside the points, and
// a point beyond the source fails.

#include "framework/display/SampleProvider.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

class VectorProvider : public Sunfold::SampleProvider {
public:
    explicit VectorProvider(std::vector<float> points) : points_(std::move(points)) {}
    std::int64_t size() override { return static_cast<std::int64_t>(points_.size()); }
    float sample(std::int64_t index) override
    {
        if (index < 0 || index >= size())
            throw std::out_of_range("sample");
        return points_[static_cast<std::size_t>(index)];
    }

private:
    std::vector<float> points_;
};

struct PeakCase {
    std::int32_t mode;
    std::int64_t from;
    std::int64_t to;
    std::int64_t peak;
};

TEST(SampleProvider, PeakSearchWeighsByDisplayMode)
{
    VectorProvider provider({0.1f, -0.9f, 0.5f, -0.2f, 0.5f});
    for (const PeakCase& c : {PeakCase{Sunfold::SampleProvider::kPositive, 0, 5, 2},
                              PeakCase{Sunfold::SampleProvider::kNegative, 0, 5, 1},
                              PeakCase{Sunfold::SampleProvider::kAbsolute, 0, 5, 1},
                              PeakCase{Sunfold::SampleProvider::kAbsolute, 2, 5, 2},
                              PeakCase{Sunfold::SampleProvider::kAbsolute, 3, 100, 4},
                              PeakCase{Sunfold::SampleProvider::kAbsolute, -5, 1, 0},
                              PeakCase{Sunfold::SampleProvider::kAbsolute, 4, 4, 4}}) {
        provider.setDisplayMode(c.mode);
        EXPECT_EQ(provider.findPeak(c.from, c.to), c.peak) << c.mode << " " << c.from << ".." << c.to;
    }
    EXPECT_THROW(provider.sample(5), std::out_of_range);
}

} // namespace
