/*
 * Turns wheel steps, presses and drags into a value from 0 to 1. The user's actions all end in
 * moveTo, which limits the value, stores it and notifies, in that order. scrollerLength and
 * getScrollerRect turn the value and the two sizes into geometry, which drawing and hit testing
 * share, so what is painted is also what can be grabbed. A press records the point and value that
 * later moves are measured from.
 */
#include "gui/view/CScrollbar.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

CScrollbar::CScrollbar(const CRect& size, CControlListener* listener, std::int32_t tag, ScrollbarDirection direction,
                       const CRect& scrollSize)
    : CControl(size, listener, tag), direction_(direction), scrollSize_(scrollSize), visibleSize_(scrollSize)
{
    setMouseableArea(size);
    setWantsFocus(false);
}

void CScrollbar::setScrollSize(const CRect& scrollSize)
{
    scrollSize_ = scrollSize;
    invalid();
}

void CScrollbar::setVisibleSize(const CRect& visible)
{
    visibleSize_ = visible;
    invalid();
}

double CScrollbar::scrollerLength() const
{
    const bool horizontal = direction_ == ScrollbarDirection::kHorizontal;
    const double track = horizontal ? getWidth() : getHeight();
    const double content = horizontal ? scrollSize_.getWidth() : scrollSize_.getHeight();
    const double visible = horizontal ? visibleSize_.getWidth() : visibleSize_.getHeight();
    // Written as a negation so that a NaN content size also gives a full-length scroller and never
    // reaches the division.
    if (!(content > 0.0) || visible >= content)
        return track;
    // A track of 84 showing 84 of 150 gives 47.04. Very long content would shrink the scroller to
    // nothing, so it keeps 8 pixels, or the whole track if that is shorter.
    return std::max(track * visible / content, std::min(track, 8.0));
}

CRect CScrollbar::getScrollerRect() const
{
    const CRect& r = getViewSize();
    const double length = scrollerLength();
    const float v = std::isfinite(getValue()) ? std::clamp(getValue(), 0.0f, 1.0f) : 0.0f;
    if (direction_ == ScrollbarDirection::kHorizontal) {
        // The value spreads over the track minus the scroller, so at 1 the scroller's far edge
        // meets the track's end.
        const double left = r.left + (r.getWidth() - length) * v;
        return CRect(left, r.top, left + length, r.bottom);
    }
    const double top = r.top + (r.getHeight() - length) * v;
    return CRect(r.left, top, r.right, top + length);
}

void CScrollbar::draw(CDrawContext* context)
{
    if (drawer_) {
        drawer_->drawScrollbarBackground(context, getViewSize(), direction_, this);
        drawer_->drawScrollbarScroller(context, getScrollerRect(), direction_, this);
    }
    setDirty(false);
}

void CScrollbar::moveTo(float value)
{
    value = std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, 1.0f);
    // Pushing further against an end changes nothing and therefore notifies nobody.
    if (value == getValue())
        return;
    setValue(value);
    invalid();
    valueChanged();
}

bool CScrollbar::onWheel(const CPoint&, const CMouseWheelAxis& axis, const float& distance, const CButtonState&)
{
    const bool mine = (axis == kMouseWheelAxisX) == (direction_ == ScrollbarDirection::kHorizontal);
    if (!mine)
        return false;
    // Wheel up (positive) scrolls toward the start.
    moveTo(getValue() - distance * getWheelInc());
    // The wheel counts as handled even when the value is already at its end.
    return true;
}

CMouseEventResult CScrollbar::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    const CRect scroller = getScrollerRect();
    if (!scroller.pointInside(where)) {
        // A press on the bar pages toward the pointer.
        const bool before = direction_ == ScrollbarDirection::kHorizontal ? where.x < scroller.left : where.y < scroller.top;
        const double track = direction_ == ScrollbarDirection::kHorizontal ? getWidth() : getHeight();
        // A page is the scroller's share of the track: 47.04 of 84 moves the value by 0.56.
        const double step = track > 0 ? scrollerLength() / track : 1.0;
        moveTo(getValue() + static_cast<float>(before ? -step : step));
    }
    // Recorded after any paging, so a drag that follows a page step continues from the new value.
    downPoint_ = where;
    downValue_ = getValue();
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventHandled;
    const bool horizontal = direction_ == ScrollbarDirection::kHorizontal;
    const double travel = (horizontal ? getWidth() : getHeight()) - scrollerLength();
    // A scroller that fills the track has no travel, and dividing by it must be avoided.
    if (travel > 0.0) {
        const double moved = horizontal ? where.x - downPoint_.x : where.y - downPoint_.y;
        // Measured from the press and not from the previous move, so rounding does not add up.
        // With 36.96 pixels of travel, a drag of 18.48 adds 0.5.
        moveTo(downValue_ + static_cast<float>(moved / travel));
    }
    return kMouseEventHandled;
}

CMouseEventResult CScrollbar::onMouseUp(CPoint&, const CButtonState&)
{
    return kMouseEventHandled;
}

} // namespace VSTGUI
