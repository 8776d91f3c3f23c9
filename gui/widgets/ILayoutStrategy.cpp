/*
 * Keeps a view's drawn and mouse rectangles equal when it is moved.
 */
#include "gui/widgets/ILayoutStrategy.h"

#include "gui/view/CView.h"

namespace Sunfold {

bool ILayoutStrategy::setViewRect(VSTGUI::CView* view, const VSTGUI::CRect& rect)
{
    if (!view)
        return false;
    // Copied before the move, so the comparison at the end sees the former rectangle.
    const VSTGUI::CRect old = view->getViewSize();
    view->setMouseableArea(rect);
    view->setViewSize(rect, true);
    view->setDirty(true);
    return old != rect;
}

} // namespace Sunfold
