/*
 * Paints a box from the style record of the current variant and turns mouse entry and exit into a
 * change of that variant. draw runs drawBox, which fetches the record, puts the bitmap down first
 * and then draws a shape chosen by the radius over it. Both mouse handlers meet in setHovered,
 * whose call to hoverChanged asks for the redraw that picks up the other record.
 */
#include "gui/widgets/AbstractVectorBox.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CGraphicsPath.h"

namespace Sunfold {

AbstractVectorBox::AbstractVectorBox(const VSTGUI::CRect& rect, std::int32_t tag)
    : CControl(rect, nullptr, tag, nullptr)
{
    setMouseableArea(rect);
}

// The hover flags are copied along, so a copy of a hovered box starts out in the hover variant.
AbstractVectorBox::AbstractVectorBox(const AbstractVectorBox& other)
    : CControl(other), IHoverable(), hovered(other.hovered), hasHover(other.hasHover)
{
}

VSTGUI::CBitmap* AbstractVectorBox::getBitmap() const
{
    const IProperties* p = getCurrentProperties();
    return p ? p->backgroundBitmap.get() : nullptr;
}

void AbstractVectorBox::drawBitmap(VSTGUI::CDrawContext* context)
{
    VSTGUI::CBitmap* bitmap = getBitmap();
    if (!bitmap)
        return;
    VSTGUI::CRect dest = getViewSize();
    // Without stretching, a 20 x 10 bitmap in a box at (5, 5) covers (5, 5) to (25, 15), whatever
    // the size of the box.
    if (!stretchBitmap()) {
        dest.right = dest.left + bitmap->getWidth();
        dest.bottom = dest.top + bitmap->getHeight();
    }
    context->drawBitmap(bitmap, dest, getBitmapOffset(), 1.0f);
}

void AbstractVectorBox::setValue(float value)
{
    value_ = value;
    setDirty(true);
}

void AbstractVectorBox::drawBox(VSTGUI::CDrawContext* context)
{
    const IProperties* p = getCurrentProperties();
    if (!p)
        return;
    // Local copies, so that adjustColors changes this one draw and leaves the style record as it
    // was.
    VSTGUI::CColor frame = p->borderColor;
    VSTGUI::CColor fill = p->backgroundColor;
    // Drawn before the early return below, so a box with two transparent colours still shows its
    // bitmap.
    drawBitmap(context);
    adjustColors(frame, fill);
    // Tested after adjustColors, because the adjusted colours decide what is drawn. A border in
    // the fill's own colour is left out.
    const bool stroke = frame != VSTGUI::kTransparentCColor && p->borderWidth != 0.0 && frame != fill;
    const bool filling = fill != VSTGUI::kTransparentCColor;
    if (!stroke && !filling)
        return;
    const VSTGUI::CDrawStyle style = stroke && filling ? VSTGUI::kDrawFilledAndStroked
                                     : stroke          ? VSTGUI::kDrawStroked
                                                       : VSTGUI::kDrawFilled;
    if (stroke) {
        context->setLineWidth(p->borderWidth);
        context->setFrameColor(frame);
    }
    if (filling)
        context->setFillColor(fill);
    const VSTGUI::CRect& r = getViewSize();
    // The sign of the radius selects the shape: 0 gives a plain rectangle, a negative value an
    // ellipse, a positive one rounded corners.
    if (p->radius == 0) {
        context->setDrawMode(VSTGUI::kAliasing);
        context->drawRect(r, style);
    } else if (p->radius < 0) {
        context->setDrawMode(VSTGUI::kAntiAliasing);
        context->drawEllipse(r, style);
    } else {
        context->setDrawMode(VSTGUI::kAntiAliasing);
        VSTGUI::CGraphicsPath* path = context->createRoundRectGraphicsPath(r, p->radius);
        if (path) {
            // Fill before stroke, or the fill would cover the inner half of the border.
            if (filling)
                context->drawGraphicsPath(path, VSTGUI::CDrawContext::kPathFilled);
            if (stroke)
                context->drawGraphicsPath(path, VSTGUI::CDrawContext::kPathStroked);
            path->forget();
        }
    }
}

void AbstractVectorBox::draw(VSTGUI::CDrawContext* context)
{
    drawBox(context);
    setDirty(false);
}

void AbstractVectorBox::setHovered(bool value)
{
    // Repeated entries or exits stop here, so hoverChanged runs once per real change.
    if (!hasHover || hovered == value)
        return;
    hovered = value;
    hoverChanged();
}

VSTGUI::CMouseEventResult AbstractVectorBox::onMouseEntered(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(true);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult AbstractVectorBox::onMouseExited(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(false);
    return VSTGUI::kMouseEventHandled;
}

} // namespace Sunfold
