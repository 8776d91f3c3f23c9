#include "framework/display/ICurveDisplayer.h"

#include <algorithm>

namespace Sunfold {

double ICurveDisplayer::positionToPixel(double x)
{
    const double span = getXMax() - getXMin();
    const std::int32_t n = getNumPoints();
    if (span == 0.0 || n <= 1)
        return marginX;
    return (x - getXMin()) / span * static_cast<double>(n - 1) + marginX;
}

double ICurveDisplayer::valueToPixel(double value, double height)
{
    const double h = height - 1.0 - marginY;
    const double span = getYMax() - getYMin();
    if (span == 0.0)
        return h;
    return h - (h - marginY) * (value - getYMin()) / span;
}

double ICurveDisplayer::pixelToPosition(double px)
{
    const std::int32_t n = getNumPoints();
    if (n <= 1)
        return getXMin();
    const double b = std::clamp((px - marginX) / static_cast<double>(n - 1), 0.0, 1.0);
    return getXMin() + (getXMax() - getXMin()) * b;
}

double ICurveDisplayer::pixelToValue(double py, double height)
{
    const double h = height - 1.0 - marginY;
    if (h - marginY == 0.0)
        return getYMin();
    const double t = std::clamp((h - py) / (h - marginY), 0.0, 1.0);
    return getYMin() + (getYMax() - getYMin()) * t;
}

void ICurveDisplayer::PwmDeformer::init(float x, float value_)
{
    pivot = x;
    reference = value_;
}

void ICurveDisplayer::PwmDeformer::update(float a, float b)
{
    // The edges would squeeze one side of the cycle to nothing (a division by 0 in map).
    if (a != 0.0f && a != 1.0f)
        width = a;
    value = b;
}

float ICurveDisplayer::PwmDeformer::map(float x, const Curve& f)
{
    const float moved = x <= width ? x / width * pivot : (x - width) * (1.0f - pivot) / (1.0f - width) + pivot;
    const float d = x - pivot;
    const float bump = (value - reference) * 0.0025f / (d * d + 0.0025f);
    return std::clamp(f(moved) + bump, -1.0f, 1.0f);
}

void ICurveDisplayer::SyncDeformer::update(float a, float)
{
    ratio = a;
}

float ICurveDisplayer::SyncDeformer::map(float x, const Curve& f)
{
    if (x <= ratio)
        return f(x);
    return f((x - ratio) / (1.0f - ratio));
}

void ICurveDisplayer::ClipDeformer::update(float, float b)
{
    level = b;
}

float ICurveDisplayer::ClipDeformer::map(float x, const Curve& f)
{
    const float y = f(x);
    return level < 0.0f ? std::max(level, y) : std::min(level, y);
}

std::unique_ptr<ICurveDisplayer::Deformer> ICurveDisplayer::makeDeformer(int index)
{
    switch (index) {
    case 0:
        return std::make_unique<PwmDeformer>();
    case 1:
        return std::make_unique<SyncDeformer>();
    case 2:
        return std::make_unique<ClipDeformer>();
    default:
        return nullptr;
    }
}

} // namespace Sunfold
