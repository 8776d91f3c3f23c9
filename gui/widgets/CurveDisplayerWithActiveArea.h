/*
 * Paints a range over a cached curve and lets the mouse change it. The range is two floats,
 * activeAreaStart and activeAreaEnd, which draw converts to pixels on each pass, so a drag needs
 * only a repaint while scrolling must also drop the cache. A press chooses a drag mode and hands
 * over to onMouseMoved, which does the moving and reports the new limits through the virtual
 * hooks.
 */
#pragma once
// A sample display with an active area (a selected range, 0..1 of the visible part) painted over
// the cached curve, which the user drags by an edge or as a whole.
//
// GUI thread only.
#include "gui/view/CButtonState.h"
#include "gui/view/CColor.h"
#include "gui/view/CDrawContext.h"
#include "gui/widgets/IScrollable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Sunfold {

// SD has to supply the drawing cache (dropCache) and the conversions between positions, values and
// pixels, including getYMin and getYMax.
template <class SD>
class CurveDisplayerWithActiveArea : public SD, public IScrollable {
public:
    enum DragMode : std::int32_t { kDragNone = 0, kDragStart = 1, kDragArea = 2, kDragEnd = 3 };

    // A press that drags the area: the left button alone.
    virtual bool isMenuClick(const VSTGUI::CButtonState& buttons) { return buttons == VSTGUI::CButtonState(VSTGUI::kLButton); }
    virtual void activeAreaStartChanged(float value) { (void)value; }
    virtual void activeAreaEndChanged(float value) { (void)value; }
    virtual void activeAreaChanged() {}
    virtual bool isActiveAreaShown() { return activeAreaShown; }
    virtual bool canResizeActiveArea() { return true; }
    virtual bool canMoveActiveArea() { return true; }
    // In pixels.
    virtual double getMinActiveAreaWidth() { return 0.0; }

    void scrollPositionChanged() override
    {
        // The cached bitmap shows the old scroll position; marking the view dirty alone would blit
        // it again.
        this->dropCache();
        this->setDirty(true);
    }

    // The cached curve, then the active area over it.
    void draw(VSTGUI::CDrawContext* context) override
    {
        SD::draw(context);
        // Written as a negated comparison, so an empty range and a NaN limit both draw nothing.
        if (!isActiveAreaShown() || !(activeAreaEnd > activeAreaStart))
            return;
        VSTGUI::CRect area(this->positionToPixel(activeAreaStart), this->valueToPixel(this->getYMax()),
                           this->positionToPixel(activeAreaEnd), this->valueToPixel(this->getYMin()));
        // Puts the edges in order, whichever way the value axis runs, before the width is
        // measured.
        area.normalize();
        // A narrow area is widened to the right in the picture only; the stored limits stay as
        // they are.
        const double minimum = getMinActiveAreaWidth();
        if (area.getWidth() < minimum)
            area.right = area.left + minimum;
        // The conversions count from the view's own corner, while drawing uses the parent's
        // coordinates.
        area.offset(this->getViewSize().left, this->getViewSize().top);
        context->setFillColor(activeAreaColor);
        context->drawRect(area, VSTGUI::kDrawFilled);
        this->setDirty(false);
    }

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        if (!isActiveAreaShown() || !isMenuClick(buttons)) {
            dragMode = kDragNone;
            return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
        const double x = positionAt(where);
        const double dStart = std::fabs(x - activeAreaStart);
        const double dEnd = std::fabs(x - activeAreaEnd);
        // The nearest of start, end and centre wins. With an area of 0.2 to 0.6, a press at 0.35
        // is 0.05 from the centre and moves the whole area, while one at 0.25 is 0.05 from the
        // start and drags that edge. Equal distances to both edges take the end, and an area no
        // wider than 0.01 can only be resized here.
        if (canResizeActiveArea()) {
            dragMode = dEnd > dStart ? kDragStart : kDragEnd;
            const double centre = (activeAreaStart + activeAreaEnd) / 2.0;
            const double dCentre = std::fabs(x - centre);
            if (canMoveActiveArea() && activeAreaEnd - activeAreaStart > 0.01 && dCentre < dStart && dCentre < dEnd)
                dragMode = kDragArea;
        } else if (canMoveActiveArea()) {
            dragMode = kDragArea;
        }
        // Applies the press as a first move, so the edge jumps to the pointer, or the area centres
        // on it, without waiting for motion.
        return onMouseMoved(where, buttons);
    }

    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override
    {
        // An exact match: a modifier key held with the button pauses the drag, and dragMode is
        // kept so that it can go on.
        if (buttons != VSTGUI::CButtonState(VSTGUI::kLButton))
            return VSTGUI::kMouseEventHandled;
        const auto x = static_cast<float>(positionAt(where));
        switch (dragMode) {
        case kDragStart:
            // An edge stops at the opposite one, which keeps the start at or below the end.
            activeAreaStart = std::min(activeAreaEnd, x);
            activeAreaStartChanged(activeAreaStart);
            activeAreaChanged();
            this->invalid();
            break;
        case kDragEnd:
            activeAreaEnd = std::max(activeAreaStart, x);
            activeAreaEndChanged(activeAreaEnd);
            activeAreaChanged();
            this->invalid();
            break;
        // The area is centred on the pointer with its width kept. For a width of 0.4 and a pointer
        // at 0.9, the start would be 0.7; it is cut to 0.6, so the end lands on 1.0.
        case kDragArea: {
            const float w = activeAreaEnd - activeAreaStart;
            float s = std::max(0.0f, x - w / 2.0f);
            if (s > 1.0f - w)
                s = 1.0f - w;
            activeAreaStart = std::min(activeAreaEnd, s);
            this->invalid();
            activeAreaEnd = std::max(activeAreaStart, s + w);
            this->invalid();
            activeAreaStartChanged(activeAreaStart);
            activeAreaEndChanged(activeAreaEnd);
            break;
        }
        default:
            break;
        }
        return VSTGUI::kMouseEventHandled;
    }

    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint&, const VSTGUI::CButtonState&) override
    {
        return VSTGUI::kMouseEventNotHandled;
    }

    VSTGUI::CColor activeAreaColor = VSTGUI::kTransparentCColor;
    // Both limits are fractions of the visible part, not pixels or sample positions.
    float activeAreaStart = 0.0f;
    float activeAreaEnd = 1.0f;
    bool activeAreaShown = true;
    std::int32_t dragMode = kDragNone;

protected:
    // The position (0..1) under a point in the parent's coordinates.
    double positionAt(const VSTGUI::CPoint& where) { return this->pixelToPosition(where.x - this->getViewSize().left); }
};

} // namespace Sunfold
