#pragma once
// What paints a scrollbar instead of its own look: the bar's background and its scroller.
// GUI thread only.
#include "gui/view/CRect.h"

#include <cstdint>

namespace VSTGUI {

class CDrawContext;
class CScrollbar;

enum class ScrollbarDirection : std::int32_t { kHorizontal = 0, kVertical = 1 };

class IScrollbarDrawer {
public:
    virtual ~IScrollbarDrawer() = default;
    // The bar's whole rectangle.
    virtual void drawScrollbarBackground(CDrawContext* context, const CRect& size, ScrollbarDirection direction,
                                         CScrollbar* bar) = 0;
    // The scroller's rectangle.
    virtual void drawScrollbarScroller(CDrawContext* context, const CRect& size, ScrollbarDirection direction,
                                       CScrollbar* bar) = 0;
};

} // namespace VSTGUI
