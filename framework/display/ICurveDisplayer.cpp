#include "framework/display/ICurveDisplayer.h"

#include <algorithm>

namespace Sunfold {

void ICurveDisplayer::PwmDeformer::init(float x, float y)
{
    pivotX = x;
    pivotY = y;
}

void ICurveDisplayer::PwmDeformer::update(float x, float y)
{
    // The edges would squeeze one side of the cycle to nothing (a division by 0 in map).
    if (x != 0.0f && x != 1.0f)
        width = x;
    currentY = y;
}

float ICurveDisplayer::PwmDeformer::map(float position, const ICurveDisplayer::Deformer::Curve& f)
{
    const float x = position <= width ? position * pivotX / width
                                      : (position - width) * (1.0f - pivotX) / (1.0f - width) + pivotX;
    const float d = position - pivotX;
    const float bend = (currentY - pivotY) * 0.0025f / (d * d + 0.0025f);
    return std::clamp(f(x) + bend, -1.0f, 1.0f);
}

void ICurveDisplayer::SyncDeformer::update(float x, float)
{
    point = x;
}

float ICurveDisplayer::SyncDeformer::map(float position, const ICurveDisplayer::Deformer::Curve& f)
{
    if (position <= point)
        return f(position);
    return f((position - point) / (1.0f - point));
}

void ICurveDisplayer::ClipDeformer::update(float, float y)
{
    level = y;
}

float ICurveDisplayer::ClipDeformer::map(float position, const ICurveDisplayer::Deformer::Curve& f)
{
    const float v = f(position);
    return level < 0.0f ? std::max(level, v) : std::min(level, v);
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
