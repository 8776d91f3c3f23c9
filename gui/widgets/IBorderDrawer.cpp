/*
 * Draws a border with one-pixel strokes, leaving without touching the context when the drawer
 * declines, has no style set or has a zero border.
 */
#include "gui/widgets/IBorderDrawer.h"

#include "gui/view/CDrawContext.h"

namespace Sunfold {

void IBorderDrawer::drawBorder(VSTGUI::CDrawContext* context, const VSTGUI::CRect& rect) const
{
    if (!context || !wantsBorder())
        return;
    const IBorderProperties* p = getBorderProperties();
    if (!p || p->border == 0)
        return;
    context->setFrameColor(p->borderColor);
    context->setLineWidth(1);
    context->setDrawMode(VSTGUI::kAliasing);
    // Pen width stays 1 even for thick borders; in a partial border this value only shifts lines.
    // With right 100 and border 3 the right line runs at x 97.
    const VSTGUI::CCoord w = p->border;
    if (p->borderMask == kBorderAll) {
        VSTGUI::CRect r = rect;
        // Each pass moves one pixel inward: border 2 on 0..100 strokes 0..100 and then 1..99.
        for (std::int32_t i = 0; i < p->border; ++i) {
            context->drawRect(r, VSTGUI::kDrawStroked);
            r.inset(1, 1);
        }
        return;
    }
    using VSTGUI::CPoint;
    if (p->borderMask & kBorderLeft)
        context->drawLine(CPoint(rect.left, rect.top), CPoint(rect.left, rect.bottom));
    if (p->borderMask & kBorderTop)
        context->drawLine(CPoint(rect.left, rect.top), CPoint(rect.right + w, rect.top));
    if (p->borderMask & kBorderRight)
        context->drawLine(CPoint(rect.right - w, rect.top), CPoint(rect.right - w, rect.bottom));
    if (p->borderMask & kBorderBottom)
        context->drawLine(CPoint(rect.left, rect.bottom - w), CPoint(rect.right + w, rect.bottom - w));
}

} // namespace Sunfold
