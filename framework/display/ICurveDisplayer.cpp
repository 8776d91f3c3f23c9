/*
 * Deforms a curve by changing where it is read, what it returns, or both. update stores the drag;
 * map applies it without altering state, so points can be asked for in any order.
 */
#include "framework/display/ICurveDisplayer.h"

#include <algorithm>

namespace Sunfold {

void ICurveDisplayer::PwmDeformer::init(float x, float startValue)
{
    pivot = x;
    reference = startValue;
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
    // Two straight pieces meet at x = width, which reads the curve at pivot: with width 0.5 and
    // pivot 0.25, x = 0.75 reads 0.625.
    const float moved = x <= width ? x / width * pivot : (x - width) * (1.0f - pivot) / (1.0f - width) + pivot;
    const float d = x - pivot;
    // Full height at pivot, half of it 0.05 away.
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
    // With ratio 0.25, x = 0.625 reads the curve at 0.5.
    return f((x - ratio) / (1.0f - ratio));
}

void ICurveDisplayer::ClipDeformer::update(float, float b)
{
    level = b;
}

float ICurveDisplayer::ClipDeformer::map(float x, const Curve& f)
{
    const float y = f(x);
    // Level 0 counts as an upper limit, flattening positive values to 0.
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
