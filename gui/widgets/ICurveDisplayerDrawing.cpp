// The drawing side of ICurveDisplayer: the curve, its fill and its axes. Defined here, with the
// editor, so that engine code that only uses the display interfaces links without it.
#include "framework/display/ICurveDisplayer.h"

#include "framework/dsp/ProcessRandom.h"
#include "gui/style/CurveDisplayerProperties.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CRect.h"

#include <cmath>
#include <cstdlib>

namespace Sunfold {

namespace {

// A gradient draw in [0, 1) from a generator state.
float unitDraw(std::uint32_t state)
{
    // The upper 16 bits become -1 up to just below 1, then 0 up to just below 1: state 0x80000000
    // gives 0, then 0.5. The lower bits play no part.
    const float bipolar = static_cast<float>(static_cast<std::int32_t>(state >> 16) - 32768) / 32768.0f;
    return (bipolar + 1.0f) / 2.0f;
}

// At t 0 the result is from, at t 1 it is to; fractions are cut off, so 10 and 21 at 0.5 give 15.
// Keep t within 0..1, or a channel can leave the byte range.
VSTGUI::CColor blend(const VSTGUI::CColor& from, const VSTGUI::CColor& to, float t)
{
    auto channel = [t](std::uint8_t a, std::uint8_t b) {
        const float v = (static_cast<float>(b) - static_cast<float>(a)) * t + static_cast<float>(a);
        return static_cast<std::uint8_t>(static_cast<int>(v));
    };
    return VSTGUI::CColor(channel(from.red, to.red), channel(from.green, to.green), channel(from.blue, to.blue),
                          channel(from.alpha, to.alpha));
}

VSTGUI::CPoint rounded(double x, double y)
{
    // Halves go up for negative values too: -0.5 becomes 0, where std::round would give -1.
    return VSTGUI::CPoint(std::floor(x + 0.5), std::floor(y + 0.5));
}

} // namespace

void ICurveDisplayer::drawCurve(VSTGUI::CDrawContext* context, const CurveDisplayerPropertiesRecord& record)
{
    using VSTGUI::CPoint;
    const std::int32_t n = getNumPoints();
    // One point makes no curve (and no step between points).
    if (n < 2)
        return;
    const VSTGUI::CRect r = getViewRect();
    const double height = r.getHeight();
    // The pixel row of value 0, mapped as the curve's values are; the fill runs between this row
    // and the curve.
    const double baseline = valueToPixel(mapValue(0.0), height) + r.top;
    double x = r.left + marginX;
    // Positions include both ends: 5 points give a step of 0.25 and sample 0 to 1.
    const double step = 1.0 / static_cast<double>(n - 1);
    // The transparent colour switches a part off, here and for the axes below.
    const bool fill = record.fillColor != VSTGUI::kTransparentCColor;
    const bool line = record.curveColor != VSTGUI::kTransparentCColor && record.curveLineWidth != 0.0;
    const float g = record.gradientRandomization;

    context->setLineWidth(1);
    context->setLineStyle(VSTGUI::kLineSolid);
    context->setDrawMode(VSTGUI::kAntiAliasing);
    CPoint previous(0, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const float v = getValueAt(static_cast<double>(i) * step);
        const double y = valueToPixel(mapValue(v), height) + r.top;
        const CPoint p = rounded(x, y);
        if (fill) {
            if (!record.fillWithGradient) {
                // Set again for each point, because the curve segment of the previous point may
                // have left its own width in the context.
                context->setLineWidth(1);
                context->setFrameColor(record.fillColor);
                context->drawLine(CPoint(x, baseline), p);
            } else {
                // Signed whole distance from the baseline: baseline 50.4 and a curve point at 40
                // give d -10, so s is -1 and k is 10. Zero distance is handled apart, which keeps
                // k from dividing as zero.
                const int d = static_cast<int>(p.y - baseline);
                const int s = d < 0 ? -1 : 1;
                const int k = std::abs(d);
                if (d == 0) {
                    VSTGUI::CColor colour = record.fillColor;
                    if (g != 0.0f)
                        colour = blend(record.fillColor, record.fillColorGradientEnd,
                                       unitDraw(Dsp::ProcessRandom::next()) * g);
                    context->drawPoint(p, colour);
                } else {
                    float t = 0.0f;
                    // Without randomization 4 pixels get t 0, 0.25, 0.5 and 0.75, so the end
                    // colour itself is not reached.
                    float dt = 1.0f / static_cast<float>(k);
                    if (g != 0.0f) {
                        // One draw shifts the start of the gradient up, the other its end down.
                        // With g 0.2, both draws 0.5 and k 8, t starts at 0.1 and grows by 0.1 to
                        // 0.8 at the last pixel. A g within 0..1 keeps t in the range blend needs.
                        t = unitDraw(Dsp::ProcessRandom::next()) * g;
                        const float second = unitDraw(Dsp::ProcessRandom::advance(2));
                        dt = (1.0f - second * g - t) / static_cast<float>(k);
                    }
                    for (int j = 1; j <= k; ++j) {
                        context->drawPoint(CPoint(x, baseline + s * j),
                                           blend(record.fillColor, record.fillColorGradientEnd, t));
                        t += dt;
                    }
                }
            }
        }
        // The first point has no predecessor; previous holds only a placeholder until then.
        // Drawing after the fill puts the segment on top of this column.
        if (i > 0 && line) {
            context->setLineWidth(record.curveLineWidth);
            context->setFrameColor(record.curveColor);
            context->drawLine(previous, p);
        }
        // One pixel per point, whatever the view's width: the curve spans n - 1 pixels.
        x += 1.0;
        previous = p;
    }

    // The loop may have left another width behind. The axes come last and so lie over fill and
    // curve.
    context->setLineWidth(record.axisLineWidth);
    context->setLineStyle(VSTGUI::kLineSolid);
    if (record.horizontalAxisColor != VSTGUI::kTransparentCColor) {
        const double yAxis = valueToPixel(mapValue(record.horizontalAxisValue), height) + r.top;
        context->setFrameColor(record.horizontalAxisColor);
        context->drawLine(rounded(positionToPixel(getXMin()) + r.left, yAxis),
                          rounded(positionToPixel(getXMax()) + r.left, yAxis));
    }
    if (record.verticalAxisColor != VSTGUI::kTransparentCColor) {
        const double xAxis = positionToPixel(record.verticalAxisValue) + r.left;
        context->setFrameColor(record.verticalAxisColor);
        context->drawLine(rounded(xAxis, valueToPixel(getYMin(), height) + r.top),
                          rounded(xAxis, valueToPixel(getYMax(), height) + r.top));
    }
}

} // namespace Sunfold
