#pragma once
// A view showing part of a larger content area, with optional horizontal and vertical
// scrollbars (each hidden while the content fits when the style asks). Views added to it go into
// its content container; the scrollbars' values place the content. GUI thread only.
#include "gui/view/CScrollbar.h"
#include "gui/view/CViewContainer.h"

namespace VSTGUI {

class CScrollView : public CViewContainer, public CControlListener {
public:
    enum Style : std::int32_t {
        kHorizontalScrollbar = 1 << 0, // 1
        kVerticalScrollbar = 1 << 1,   // 2
        kDontDrawFrame = 1 << 2,       // 4
        kOverlayScrollbars = 1 << 4,   // 16
        kAutoHideScrollbars = 1 << 6,  // 64
    };

    CScrollView(const CRect& size, const CRect& containerSize, std::int32_t style, CCoord scrollbarWidth = 16,
                CBitmap* background = nullptr);
    ~CScrollView() override;

    VSTGUI_CLASS_METHODS(CScrollView, CViewContainer)

    // The content area (its own coordinates start at 0, 0).
    virtual void setContainerSize(const CRect& size, bool keepVisibleArea = false);
    const CRect& getContainerSize() const { return containerSize_; }
    void setStyle(std::int32_t style);
    std::int32_t getStyle() const { return style_; }
    void setScrollbarWidth(CCoord width);
    CCoord getScrollbarWidth() const { return scrollbarWidth_; }
    // Null while the style has no such scrollbar.
    CScrollbar* getVerticalScrollbar() const;
    CScrollbar* getHorizontalScrollbar() const;
    CViewContainer* getContainer() const { return content_; }
    // How far the content is scrolled (positive: moved left and up).
    CPoint getScrollOffset() const;
    // The visible part of the content area, in scroll-view coordinates.
    const CRect& getVisibleArea() const { return visible_; }

    // ---- Children go into the content ----
    bool addView(CView* view) override;
    bool addView(CView* view, CView* before) override;
    bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;

    // A colour with alpha below 255 makes the view transparent.
    void setBackgroundColor(const CColor& color) override;
    void setBackground(CBitmap* background) override;
    void setViewSize(const CRect& rect, bool invalid = true) override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                 const CButtonState& buttons) override;

    // ---- CControlListener: a scrollbar moved ----
    void valueChanged(CControl* control) override;

protected:
    // Places the scrollbars, the visible area and the content.
    void recalculateSubViews();
    void placeContent();

private:
    std::int32_t style_;
    CCoord scrollbarWidth_;
    CRect containerSize_;
    CRect visible_;
    CViewContainer* clip_ = nullptr;    // the visible area; holds the content
    CViewContainer* content_ = nullptr; // the content area, moved by the scroll offset
    CScrollbar* vertical_ = nullptr;
    CScrollbar* horizontal_ = nullptr;
};

} // namespace VSTGUI
