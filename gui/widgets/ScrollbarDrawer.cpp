/*
 * Turns style sheet values into scrollbar drawing. load() copies the colours, the round flag and
 * the extra width into members, and the two draw methods use them on each paint, reading the
 * colours through virtual getters that a subclass can override. The scroller goes through
 * scrollerShape(), which builds on getScrollerWidth() and getScrollerHeight() and gives back
 * rectangle and radius together. Until load() runs the colour members are transparent, and with
 * the stock getters nothing is painted.
 */
#include "gui/widgets/ScrollbarDrawer.h"

#include "gui/style/GuiProperties.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CGraphicsPath.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

namespace {

bool invisible(const VSTGUI::CColor& c)
{
    return c.alpha == 0;
}

// Halves go towards positive infinity: 2.5 gives 3 and -2.5 gives -2, so an edge on a half moves
// the same way on either side of zero.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}

} // namespace

void ScrollbarDrawer::load(const std::string& name)
{
    GuiProperties& sheet = *GuiProperties::instance();
    // The sheet's top-level value is looked up first and handed in as the default, so a key
    // missing under the name falls back to it, and then to transparent.
    const auto color = [&](const char* key) {
        return sheet.getColor(name, key, sheet.readColor(key, VSTGUI::kTransparentCColor));
    };
    roundStyle = sheet.getBool(name, "scrollbarRoundStyle", sheet.readBool("scrollbarRoundStyle", false));
    backgroundColor = color("scrollbarBackgroundColor");
    frameColor = color("scrollbarFrameColor");
    scrollerColor = color("scrollerColor");
    scrollerExtraWidth = sheet.getInt(name, "scrollerExtraWidth", sheet.readInt("scrollerExtraWidth", 0));
    scrollerFrameColor = color("scrollerFrameColor");
}

VSTGUI::CCoord ScrollbarDrawer::getScrollerWidth(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction) const
{
    VSTGUI::CCoord w = size.getWidth();
    // Only the length along the bar grows: a horizontal 12 by 10 scroller becomes 20 wide, which
    // leaves room for both rounded ends.
    if (roundStyle && direction == VSTGUI::ScrollbarDirection::kHorizontal)
        w = std::max(w, size.getHeight() * 2);
    return w;
}

VSTGUI::CCoord ScrollbarDrawer::getScrollerHeight(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction) const
{
    VSTGUI::CCoord h = size.getHeight();
    if (roundStyle && direction == VSTGUI::ScrollbarDirection::kVertical)
        h = std::max(h, size.getWidth() * 2);
    return h;
}

void ScrollbarDrawer::drawScrollbarBackground(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                                              VSTGUI::ScrollbarDirection, VSTGUI::CScrollbar*)
{
    if (invisible(getBackgroundColor()) && invisible(getFrameColor()))
        return;
    context->setDrawMode(VSTGUI::kAliasing);
    context->setLineWidth(1);
    context->setFillColor(getBackgroundColor());
    context->setFrameColor(getFrameColor());
    context->setLineStyle(VSTGUI::kLineSolid);
    context->drawRect(size, VSTGUI::kDrawFilledAndStroked);
}

VSTGUI::CRect ScrollbarDrawer::scrollerShape(const VSTGUI::CRect& size, VSTGUI::ScrollbarDirection direction,
                                             double& radius) const
{
    const double w = getScrollerWidth(size, direction);
    const double h = getScrollerHeight(size, direction);
    VSTGUI::CRect r(size.left, size.top, size.left + w, size.top + h);
    if (direction == VSTGUI::ScrollbarDirection::kHorizontal) {
        // The extra goes on both sides, so the thickness grows by twice its value: 0 to 10 with an
        // extra of 2 becomes -2 to 12.
        r.top -= scrollerExtraWidth;
        r.bottom += scrollerExtraWidth;
    } else {
        r.left -= scrollerExtraWidth;
        r.right += scrollerExtraWidth;
    }
    r = VSTGUI::CRect(roundHalfUp(r.left), roundHalfUp(r.top), roundHalfUp(r.right), roundHalfUp(r.bottom));
    // Taken from the size before widening: 20 by 10 gives 5 whatever the extra width is.
    radius = roundStyle ? std::min(w, h) * 0.5 : 0.0;
    return r;
}

void ScrollbarDrawer::drawScrollbarScroller(VSTGUI::CDrawContext* context, const VSTGUI::CRect& size,
                                            VSTGUI::ScrollbarDirection direction, VSTGUI::CScrollbar*)
{
    const VSTGUI::CColor fill = getScrollerColor();
    const VSTGUI::CColor frame = getScrollerFrameColor();
    if (invisible(fill) && invisible(frame))
        return;
    double radius = 0.0;
    const VSTGUI::CRect r = scrollerShape(size, direction, radius);
    context->setDrawMode(VSTGUI::kAntiAliasing);
    context->setLineWidth(1);
    context->setFillColor(fill);
    context->setFrameColor(frame);
    // The square style gives exactly 0, as does a round scroller of no thickness; both take the
    // plain rectangle below.
    if (radius != 0.0) {
        VSTGUI::SharedPointer<VSTGUI::CGraphicsPath> path(context->createRoundRectGraphicsPath(r, radius), true);
        if (!path)
            return;
        if (!invisible(fill))
            context->drawGraphicsPath(path.get(), VSTGUI::CDrawContext::kPathFilled);
        if (!invisible(frame))
            context->drawGraphicsPath(path.get(), VSTGUI::CDrawContext::kPathStroked);
        return;
    }
    context->drawRect(r, VSTGUI::kDrawFilledAndStroked);
}

} // namespace Sunfold
