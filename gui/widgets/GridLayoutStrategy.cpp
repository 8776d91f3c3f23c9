/*
 * Computes fixed cell sizes when the grid is set, then centres each added view in the cell under a
 * cursor that moves on after every placement.
 */
#include "gui/widgets/GridLayoutStrategy.h"

#include "gui/view/CViewContainer.h"

#include <cmath>

namespace Sunfold {

GridLayoutStrategy::GridLayoutStrategy(VSTGUI::CViewContainer* owner) : ILayoutStrategy(owner)
{
    setGrid(2, 2);
}

void GridLayoutStrategy::setGrid(std::int32_t newColumns, std::int32_t newRows)
{
    columns = newColumns;
    rows = newRows;
    column = 0;
    row = 0;
    // Sizes are taken once, from the container and spacing as they are now; a later change of
    // either needs another setGrid, which also restarts the cursor.
    const double width = container ? container->getWidth() : 0.0;
    const double height = container ? container->getHeight() : 0.0;
    // A grid without columns or rows has no cells (callers disable it).
    cellWidth = columns > 0 ? std::trunc((width - (columns - 1) * spacingX) / columns) : 0.0;
    // Whole pixels: height 101, 3 rows and spacing 5 give (101 - 10) / 3, cut to 30.
    cellHeight = rows > 0 ? std::trunc((height - (rows - 1) * spacingY) / rows) : 0.0;
}

void GridLayoutStrategy::setPadding(double left, double top, double right, double bottom)
{
    paddingLeft = left;
    paddingTop = top;
    paddingRight = right;
    paddingBottom = bottom;
}

VSTGUI::CRect GridLayoutStrategy::getCellRect(std::int32_t c, std::int32_t r) const
{
    // Padding shrinks the cell but not the distance between cells: width 30 and spacing 5 put
    // column 2 at 70 plus originX.
    const double x = (cellWidth + spacingX) * c + originX;
    const double y = (cellHeight + spacingY) * r + originY;
    return VSTGUI::CRect(x + paddingLeft, y + paddingTop, x + cellWidth - paddingRight, y + cellHeight - paddingBottom);
}

void GridLayoutStrategy::advance()
{
    if (++column >= columns) {
        column = 0;
        ++row;
    }
}

void GridLayoutStrategy::viewAdded(VSTGUI::CView* view)
{
    // Leaves before advance, so no cell is used up.
    if (!enabled || !view)
        return;
    const VSTGUI::CRect cell = getCellRect(column, row);
    const double w = view->getWidth();
    const double h = view->getHeight();
    // Rounds to whole pixels: a cell from 35 to 65 and a child 21 wide give left 40. A child
    // larger than the cell overhangs on both sides.
    const double left = std::floor(cell.left + (cell.getWidth() - w) / 2.0 + 0.5);
    const double top = std::floor(cell.top + (cell.getHeight() - h) / 2.0 + 0.5);
    setViewRect(view, VSTGUI::CRect(left, top, left + w, top + h));
    advance();
}

} // namespace Sunfold
