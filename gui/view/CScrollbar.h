#pragma once
// A scrollbar: its value (0 to 1) is the scroll position; the scroller's length shows the visible
// share of the content. The wheel moves the value by its wheel step per unit; dragging the
// scroller or pressing the bar moves it too. Each user change tells the listener. A drawer, when
// set, paints it. GUI thread only.
#include "gui/view/CControl.h"
#include "gui/view/IScrollbarDrawer.h"

namespace VSTGUI {

class CScrollbar : public CControl {
public:
    CScrollbar(const CRect& size, CControlListener* listener, std::int32_t tag, ScrollbarDirection direction,
               const CRect& scrollSize);

    VSTGUI_CLASS_METHODS(CScrollbar, CControl)

    ScrollbarDirection getDirection() const { return direction_; }
    // The content area scrolled and the visible part of it.
    void setScrollSize(const CRect& scrollSize);
    const CRect& getScrollSize() const { return scrollSize_; }
    void setVisibleSize(const CRect& visible);
    // Not owned; null draws the plain look (nothing).
    void setDrawer(IScrollbarDrawer* drawer) { drawer_ = drawer; }
    IScrollbarDrawer* getDrawer() const { return drawer_; }
    // The scroller's rectangle (parent coordinates).
    CRect getScrollerRect() const;

    void draw(CDrawContext* context) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;

private:
    double scrollerLength() const;
    void moveTo(float value);

    ScrollbarDirection direction_;
    CRect scrollSize_;
    CRect visibleSize_;
    IScrollbarDrawer* drawer_ = nullptr;
    CPoint downPoint_;
    float downValue_ = 0.0f;
};

} // namespace VSTGUI
