/*
 * Turns a value into strip, fill and handle rectangles, and pointer positions back into a value.
 * updateRects is the centre: changes of value, size or polarity run it, and drawing and hit
 * testing only read the rectangles it stored. The mouse handlers run mouseDown and mouseMoved
 * through guardGesture, and the dragging flag ties a press to its moves and release. An edit
 * opened by a press is closed by the release, a cancel or the removal of the view.
 */
#include "gui/widgets/AbstractSlider.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/widgets/ControlGestures.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace Sunfold {

namespace {

// Truncation toward zero, as the geometry is specified in whole pixels.
double trunc(double v)
{
    // Drops the fraction on both sides of zero (-3.7 becomes -3); a NaN or infinity becomes 0 and
    // so cannot reach a rectangle.
    return std::isfinite(v) ? std::trunc(v) : 0.0;
}

double roundHalfUp(double v)
{
    // Halves always go up, 2.5 to 3 and -2.5 to -2, whereas std::round would give -3 for the
    // latter.
    return std::floor(v + 0.5);
}

// A value that is not finite places the handle and fill as 0.
double finiteOrZero(float v)
{
    return std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

} // namespace

// The rectangles are not computed here, because getGeometry is pure virtual until the subclass is
// constructed. The first change of value or size, or a call of updateRects from the subclass,
// fills them.
AbstractSlider::AbstractSlider(const VSTGUI::CRect& rect, std::int32_t tag) : CControl(rect, nullptr, tag)
{
    // So that the first set always takes effect.
    value_ = -1.0f;
    setMouseableArea(rect);
}

void AbstractSlider::setBipolar(bool value)
{
    if (value == bipolar)
        return;
    bipolar = value;
    updateRects();
}

void AbstractSlider::setCaption(const std::string& text)
{
    caption = text;
    invalid();
}

void AbstractSlider::setValue(float value)
{
    if (value == getValue())
        return;
    // The base class stores the value first, since updateRects reads it back through getValue.
    CControl::setValue(value);
    updateRects();
}

void AbstractSlider::setValueAndNotify(float value)
{
    setValue(value);
    valueChanged();
}

void AbstractSlider::setViewSize(const VSTGUI::CRect& rect, bool invalidate)
{
    // The new size has to be in place before updateRects, which derives everything from the view's
    // rectangle.
    CControl::setViewSize(rect, invalidate);
    updateRects();
}

VSTGUI::CRect AbstractSlider::getRangeRect() const
{
    const IGlobalProperties* g = getGeometry();
    const VSTGUI::CRect& v = getViewSize();
    if (!g)
        return v;
    const VSTGUI::CRect& h = g->handleRange;
    // handleRange is relative to the view's top left corner, so it is shifted into parent
    // coordinates here.
    return VSTGUI::CRect(v.left + h.left, v.top + h.top, v.left + h.right, v.top + h.bottom);
}

void AbstractSlider::updateRects()
{
    const IGlobalProperties* g = getGeometry();
    if (!g)
        return;
    const VSTGUI::CRect r = getRangeRect();
    const double hw = g->handleSize.x;
    const double hh = g->handleSize.y;
    const double value = finiteOrZero(getValue());

    // The strip.
    VSTGUI::CRect s = r;
    if (g->isHorizontal) {
        // A bipolar strip is shortened by half a handle at each end, so its ends lie where the
        // handle's centre stops: a handle 20 wide takes 10 off each side.
        const double e = bipolar ? trunc(hw * 0.5) : g->stripInset;
        s.left += e;
        s.right -= e;
        if (g->stripOffset != 0) {
            s.top = r.top + g->stripOffset;
            s.bottom = s.top + g->stripWidth - 1;
        } else {
            // A stripOffset of 0 means centred. Truncating the margin can make the strip a pixel
            // thicker than stripWidth: a range 21 high and a width of 4 give a margin of 8 and a
            // strip 5 high.
            const double t = trunc((r.bottom - r.top - g->stripWidth) * 0.5);
            s.top = r.top + t;
            s.bottom = r.bottom - t;
        }
    } else {
        const double e = bipolar ? trunc(hh * 0.5) : g->stripInset;
        s.top += e;
        s.bottom -= e;
        if (g->stripOffset != 0) {
            s.left = r.left + g->stripOffset;
            s.right = s.left + g->stripWidth - 1;
        } else {
            const double t = trunc((getWidth() - g->stripWidth) * 0.5);
            s.left = r.left + t;
            s.right = r.right - t;
        }
    }
    stripRect = s;

    // The handle: centred in the range, then placed along the travel.
    const double cx = (r.left + r.right) / 2.0;
    const double cy = (r.top + r.bottom) / 2.0;
    VSTGUI::CRect h(roundHalfUp(cx - hw / 2.0), roundHalfUp(cy - hh / 2.0), roundHalfUp(cx + hw / 2.0),
                    roundHalfUp(cy + hh / 2.0));
    // The handle's edge travels the range less the handle's own length: range 0 to 200, handle 20
    // and value 0.25 put its left edge at 45. Vertically the travel is measured up from the
    // bottom, so 0 is the lowest position.
    if (g->isHorizontal)
        h.moveTo(r.left + trunc(value * (r.right - hw - r.left)), h.top);
    else
        h.moveTo(h.left, r.bottom - hh - trunc(value * (r.bottom - hh - r.top)));
    handleRect = h;

    // The fill.
    VSTGUI::CRect f = s;
    // The fill spans from s0, the middle or the start, to the fill value, both as fractions of the
    // strip.
    const double s0 = bipolar ? 0.5 : 0.0;
    const double a = finiteOrZero(getFillValue());
    if (g->isHorizontal) {
        // A unipolar fill is scaled to end under the handle. With strip and range 0 to 200 and a
        // handle 20 wide, value 1 fills to 190, the handle's centre there.
        if (!bipolar)
            f.right -= trunc(hw * 0.5);
        const double w = f.right - f.left;
        const double left = f.left;
        f.right = left + trunc(a * w);
        f.left = left + trunc(s0 * w);
    } else {
        if (!bipolar)
            f.top += trunc(hh * 0.5);
        const double hgt = f.bottom - f.top;
        const double top = f.top;
        const double bottom = f.bottom;
        // y grows downwards, so the fill rises from the bottom: height 100, top 0 and a = 0.3 give
        // 70 to 100.
        f.top = top + hgt - trunc(a * hgt);
        f.bottom = bottom - trunc(s0 * hgt);
    }
    // A bipolar value below the middle yields reversed edges: width 200 and a = 0.25 give left 100
    // and right 50, swapped to 50 to 100.
    if (f.left > f.right)
        std::swap(f.left, f.right);
    if (f.top > f.bottom)
        std::swap(f.top, f.bottom);
    fillRect = f;
    invalid();
}

// ---- Drawing ----

void AbstractSlider::draw(VSTGUI::CDrawContext* context)
{
    const IProperties* p = getCurrentProperties();
    if (p) {
        if (p->backgroundBitmap) {
            context->drawBitmap(p->backgroundBitmap.get(), getViewSize());
        } else {
            context->setDrawMode(VSTGUI::kAliasing);
            context->setLineWidth(1);
            context->setFrameColor(p->borderColor);
            context->setFillColor(p->backgroundColor);
            context->drawRect(getViewSize(), VSTGUI::kDrawFilledAndStroked);
        }
        // Later parts cover earlier ones, so the handle lies over the end of the fill and the
        // caption over both.
        drawFill(context);
        drawHandle(context);
        if (!caption.empty())
            drawCaption(context, caption, p->textAlign);
    }
    setDirty(false);
}

void AbstractSlider::drawFill(VSTGUI::CDrawContext* context)
{
    if (VSTGUI::CBitmap* fill = getFillBitmap()) {
        const IGlobalProperties* g = getGeometry();
        VSTGUI::CPoint offset;
        // The offset holds the picture still against the strip while the fill uncovers it. A
        // vertical strip 100 high with a fill of 30 shows the picture from 70 down; a unipolar
        // horizontal fill starts at the strip's left edge and needs no offset.
        if (bipolar)
            offset = VSTGUI::CPoint(fillRect.left - stripRect.left, fillRect.top - stripRect.top);
        else if (g && !g->isHorizontal)
            offset = VSTGUI::CPoint(0, stripRect.getHeight() - fillRect.getHeight());
        context->drawBitmap(fill, fillRect, offset);
        return;
    }
    context->setDrawMode(VSTGUI::kAliasing);
    context->setFillColor(getFillColor());
    context->drawRect(fillRect, VSTGUI::kDrawFilled);
}

void AbstractSlider::drawHandle(VSTGUI::CDrawContext* context)
{
    const IProperties* p = getCurrentProperties();
    if (!p)
        return;
    if (p->handleBitmap) {
        context->drawBitmap(p->handleBitmap.get(), handleRect);
        return;
    }
    // A handle without width is left out, as the stroke would still draw a line for it.
    if (handleRect.getWidth() == 0)
        return;
    context->setDrawMode(VSTGUI::kAliasing);
    context->setLineWidth(1);
    context->setFillColor(p->handleBackgroundColor);
    context->setFrameColor(p->handleBorderColor);
    context->drawRect(handleRect, VSTGUI::kDrawFilledAndStroked);
}

void AbstractSlider::drawCaption(VSTGUI::CDrawContext* context, const std::string& text, VSTGUI::CHoriTxtAlign align)
{
    const IProperties* p = getCurrentProperties();
    if (!p)
        return;
    VSTGUI::CRect r = getViewSize();
    r.left += 1;
    r.right -= 1;
    context->setFont(p->font.get(), 0, -1);
    context->setFontColor(p->textColor);
    context->drawString(text, r, align, true);
}

// ---- Mouse ----

VSTGUI::CMouseEventResult AbstractSlider::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    const VSTGUI::CMouseEventResult result = guardGesture(*this, true, [&] { return mouseDown(where, buttons); });
    // A press refused or failed gets no moves and no release.
    if (result != VSTGUI::kMouseEventHandled)
        dragging = false;
    return result;
}

VSTGUI::CMouseEventResult AbstractSlider::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    const VSTGUI::CMouseEventResult result = guardGesture(*this, false, [&] { return mouseMoved(where, buttons); });
    // mouseMoved in this class always reports the event as handled, so this answer comes from
    // guardGesture or an override.
    if (result == VSTGUI::kMouseEventNotHandled)
        dragging = false;
    return result;
}

VSTGUI::CMouseEventResult AbstractSlider::onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    // A Ctrl-click or a refused press leaves the flag false, so its release does not end an edit
    // that is not open.
    if (dragging) {
        dragging = false;
        endEdit();
    }
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult AbstractSlider::onMouseCancel()
{
    dragging = false;
    // No release will end the drag after a cancel, so whatever edits are open are closed here.
    endAllEdits(*this);
    return VSTGUI::kMouseEventHandled;
}

bool AbstractSlider::removed(VSTGUI::CView* parent)
{
    dragging = false;
    // Removal in the middle of a drag must not leave an edit open; this runs before the base class
    // takes the view off its parent.
    endAllEdits(*this);
    return CControl::removed(parent);
}

VSTGUI::CMouseEventResult AbstractSlider::mouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return VSTGUI::kMouseEventNotHandled;
    if (buttons & VSTGUI::kControl) {
        setValueAndNotify(getDefaultValue());
        invalid();
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    }
    beginEdit();
    VSTGUI::CRect active = getRangeRect();
    active.inset(kRangeMargin, kRangeMargin);
    // The handle counts over its whole area, even where it reaches into the range's margin. The
    // edit is already open at this point, so refusing the press has to close it.
    if (!handleRect.pointInside(where) && !active.pointInside(where)) {
        endEdit();
        return VSTGUI::kMouseEventNotHandled;
    }
    // Must be set before mouseMoved, which ignores moves without it. That call makes the value
    // jump to the pointer on the press itself.
    dragging = true;
    mouseMoved(where, buttons);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult AbstractSlider::mouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // Only the drag this fader's own press began moves it (a Ctrl-click begins none).
    if (!dragging || !buttons.isLeftButton())
        return VSTGUI::kMouseEventHandled;
    const IGlobalProperties* g = getGeometry();
    const VSTGUI::CRect r = getRangeRect();
    const bool horizontal = !g || g->isHorizontal;
    const double travel = horizontal ? (r.right - kRangeMargin) - (r.left + kRangeMargin)
                                     : (r.bottom - kRangeMargin) - (r.top + kRangeMargin);
    // A range with no travel inside its margins leaves the value where it is.
    if (!(travel > 0.0))
        return VSTGUI::kMouseEventHandled;
    // For a range 0 to 200 the travel is 196, so x = 51 gives 49 / 196 = 0.25. Vertically the
    // result is inverted to make the top 1. Pointers beyond the ends are clamped.
    double p = horizontal ? (where.x - (r.left + kRangeMargin)) / travel
                          : 1.0 - (where.y - (r.top + kRangeMargin)) / travel;
    p = std::clamp(p, 0.0, 1.0);
    if (numSteps > 1) {
        const double n = numSteps - 1;
        // Snaps to the nearest position: 5 steps make n = 4, and 0.3 gives 1.7, cut to 1, so 0.25.
        p = std::trunc(n * p + 0.5) / n;
    } else if (buttons & VSTGUI::kShift) {
        const double v = finiteOrZero(getValue());
        // Shift covers a tenth of the remaining distance with each move: from 0.5 towards 0.7 the
        // value goes to 0.52, then 0.538. It has no effect on a quantised slider.
        p = v + (p - v) * 0.1;
    }
    // The change hook behind this may remove the fader.
    const VSTGUI::CViewContainer* owner = getOwningContainer();
    setValueAndNotify(static_cast<float>(p));
    if (getOwningContainer() == owner)
        invalid();
    return VSTGUI::kMouseEventHandled;
}

// ---- Hover ----

void AbstractSlider::setHovered(bool value)
{
    if (!hasHover || hovered == value)
        return;
    // getVariant reads this flag to choose the property set, so it changes before the hook asks
    // for a redraw.
    hovered = value;
    hoverChanged();
}

VSTGUI::CMouseEventResult AbstractSlider::onMouseEntered(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(true);
    return VSTGUI::kMouseEventHandled;
}

VSTGUI::CMouseEventResult AbstractSlider::onMouseExited(VSTGUI::CPoint&, const VSTGUI::CButtonState&)
{
    setHovered(false);
    return VSTGUI::kMouseEventHandled;
}

} // namespace Sunfold
