/*
 * Builds a scrolling view out of nested containers: a clip container the size of the visible area
 * holds a content container, which is moved to negative coordinates to scroll. Size, style and
 * bar-width changes go through recalculateSubViews, which lays out the bars and the clip and then
 * calls placeContent. A scrollbar reports a move through valueChanged, which runs placeContent
 * alone. The bars' values are the one record of the scroll position; the pixel offset is computed
 * from them on demand. The public addView and removeView calls are passed on to the content, so
 * the view's own parts must be inserted through the base class.
 */
#include "gui/view/CScrollView.h"

#include "gui/view/CBitmap.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI {

CScrollView::CScrollView(const CRect& size, const CRect& containerSize, std::int32_t style, CCoord scrollbarWidth,
                         CBitmap* background)
    : CViewContainer(size), style_(style), scrollbarWidth_(scrollbarWidth), containerSize_(containerSize)
{
    setMouseableArea(size);
    clip_ = new CViewContainer(CRect(0, 0, size.getWidth(), size.getHeight()));
    clip_->setTransparency(true);
    content_ = new CViewContainer(containerSize);
    content_->setTransparency(true);
    // The base's own insertion: this view's addView puts views into the content.
    clip_->addView(content_);
    CViewContainer::addView(clip_, static_cast<CView*>(nullptr));
    // Both bars are created whatever the style says, so later code can use them without a null
    // check. The 1 by 1 rectangle is a placeholder until recalculateSubViews runs at the end.
    vertical_ = new CScrollbar(CRect(0, 0, 1, 1), this, 0, ScrollbarDirection::kVertical, containerSize);
    horizontal_ = new CScrollbar(CRect(0, 0, 1, 1), this, 0, ScrollbarDirection::kHorizontal, containerSize);
    CViewContainer::addView(vertical_, static_cast<CView*>(nullptr));
    CViewContainer::addView(horizontal_, static_cast<CView*>(nullptr));
    if (background)
        setBackground(background);
    recalculateSubViews();
}

CScrollView::~CScrollView() = default;

CScrollbar* CScrollView::getVerticalScrollbar() const
{
    // The bar itself exists even when this answers null; the style bit decides whether callers get
    // to see it.
    return (style_ & kVerticalScrollbar) ? vertical_ : nullptr;
}

CScrollbar* CScrollView::getHorizontalScrollbar() const
{
    return (style_ & kHorizontalScrollbar) ? horizontal_ : nullptr;
}

void CScrollView::setStyle(std::int32_t style)
{
    if (style == style_)
        return;
    style_ = style;
    recalculateSubViews();
}

void CScrollView::setScrollbarWidth(CCoord width)
{
    if (width == scrollbarWidth_)
        return;
    scrollbarWidth_ = width;
    recalculateSubViews();
}

void CScrollView::setContainerSize(const CRect& size, bool keepVisibleArea)
{
    (void)keepVisibleArea;
    containerSize_ = size;
    vertical_->setScrollSize(size);
    horizontal_->setScrollSize(size);
    recalculateSubViews();
}

void CScrollView::setViewSize(const CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    // The layout dereferences the child views, so it is skipped while the clip container is still
    // null.
    if (clip_)
        recalculateSubViews();
}

void CScrollView::recalculateSubViews()
{
    const CCoord w = getWidth();
    const CCoord h = getHeight();
    const bool autoHide = (style_ & kAutoHideScrollbars) != 0;
    const bool overlay = (style_ & kOverlayScrollbars) != 0;
    bool showV = (style_ & kVerticalScrollbar) != 0;
    bool showH = (style_ & kHorizontalScrollbar) != 0;
    if (autoHide) {
        showV = showV && containerSize_.getHeight() > h - (showH && !overlay ? scrollbarWidth_ : 0);
        showH = showH && containerSize_.getWidth() > w - (showV && !overlay ? scrollbarWidth_ : 0);
    }
    // The visible area is what the bars leave free. In a 200 by 100 view with 16 pixel bars, both
    // shown, it is 184 by 84; overlay bars lie on top of the content and take nothing away.
    visible_ = CRect(0, 0, w, h);
    if (!overlay) {
        if (showV)
            visible_.right -= scrollbarWidth_;
        if (showH)
            visible_.bottom -= scrollbarWidth_;
    }
    // When both bars show, each stops short of the shared corner. In the 200 by 100 example the
    // vertical bar is (184, 0, 200, 84) and the horizontal one (0, 84, 184, 100).
    vertical_->setViewSize(CRect(w - scrollbarWidth_, 0, w, showH ? h - scrollbarWidth_ : h), false);
    vertical_->setMouseableArea(vertical_->getViewSize());
    vertical_->setVisible(showV);
    horizontal_->setViewSize(CRect(0, h - scrollbarWidth_, showV ? w - scrollbarWidth_ : w, h), false);
    horizontal_->setMouseableArea(horizontal_->getViewSize());
    horizontal_->setVisible(showH);
    vertical_->setVisibleSize(visible_);
    horizontal_->setVisibleSize(visible_);
    clip_->setViewSize(visible_, false);
    clip_->setMouseableArea(visible_);
    // Must follow the update of visible_, because the scroll range is derived from it.
    placeContent();
    invalid();
}

CPoint CScrollView::getScrollOffset() const
{
    // The range is the part of the content that does not fit, and a bar's value is a fraction of
    // it. Content 300 wide in a visible width of 184 gives a range of 116, so a value of 0.5
    // scrolls by 58 pixels. Content that fits has range 0 and stays at the start.
    const double rangeX = std::max(0.0, containerSize_.getWidth() - visible_.getWidth());
    const double rangeY = std::max(0.0, containerSize_.getHeight() - visible_.getHeight());
    const auto value = [](const CScrollbar* bar) {
        const float v = bar->getValue();
        // A NaN would pass through clamp and end up in the content's rectangle, so a value that is
        // not finite counts as 0.
        return std::isfinite(v) ? std::clamp(static_cast<double>(v), 0.0, 1.0) : 0.0;
    };
    const double x = (style_ & kHorizontalScrollbar) ? std::round(value(horizontal_) * rangeX) : 0.0;
    const double y = (style_ & kVerticalScrollbar) ? std::round(value(vertical_) * rangeY) : 0.0;
    return CPoint(x, y);
}

void CScrollView::placeContent()
{
    const CPoint offset = getScrollOffset();
    CRect r(0, 0, containerSize_.getWidth(), containerSize_.getHeight());
    // Scrolling by (58, 33) puts a 300 by 150 content at (-58, -33, 242, 117).
    r.offset(-offset.x, -offset.y);
    content_->setViewSize(r, false);
    content_->setMouseableArea(r);
    clip_->invalid();
}

bool CScrollView::addView(CView* view)
{
    return content_->addView(view);
}

bool CScrollView::addView(CView* view, CView* before)
{
    return content_->addView(view, before);
}

bool CScrollView::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled)
{
    return content_->addView(view, mouseableArea, mouseEnabled);
}

bool CScrollView::removeView(CView* view, bool withForget)
{
    return content_->removeView(view, withForget);
}

bool CScrollView::removeAll(bool withForget)
{
    return content_->removeAll(withForget);
}

void CScrollView::setBackgroundColor(const CColor& color)
{
    CViewContainer::setBackgroundColor(color);
    setTransparency(color.alpha != 255);
}

void CScrollView::setBackground(CBitmap* background)
{
    CViewContainer::setBackground(background);
}

bool CScrollView::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                          const CButtonState& buttons)
{
    // The views inside get the wheel first; the bar moves only if none of them used it.
    if (CViewContainer::onWheel(where, axis, distance, buttons))
        return true;
    CScrollbar* bar = axis == kMouseWheelAxisX ? getHorizontalScrollbar() : getVerticalScrollbar();
    if (!bar || !bar->isVisible())
        return false;
    return bar->onWheel(where, axis, distance, buttons);
}

void CScrollView::valueChanged(CControl* control)
{
    // Both bars carry tag 0, so the sender is recognised by its pointer.
    if (control == vertical_ || control == horizontal_)
        placeContent();
}

} // namespace VSTGUI
