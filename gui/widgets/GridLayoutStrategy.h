#pragma once
// Places each added child in the next cell of a grid, centred at its own size, row by row.
// Rows are not bounded: children past the last row go below it. GUI thread only.
#include "gui/widgets/ILayoutStrategy.h"

#include <cstdint>

namespace Sunfold {

class GridLayoutStrategy : public ILayoutStrategy {
public:
    explicit GridLayoutStrategy(VSTGUI::CViewContainer* owner);

    bool layoutView(VSTGUI::CView* view) override
    {
        (void)view;
        return true;
    }
    void viewAdded(VSTGUI::CView* view) override;
    bool addsBeforePlacing() const override { return true; }
    // The cell rectangle (container coordinates) inside the paddings.
    virtual VSTGUI::CRect getCellRect(std::int32_t column, std::int32_t row) const;

    // Sets the grid over the container's current size and restarts at the first cell.
    void setGrid(std::int32_t columns, std::int32_t rows);
    void setPadding(double left, double top, double right, double bottom);
    // Moves the cursor one cell on, as adding a child does.
    void advance();

    double cellWidth = 0;
    double cellHeight = 0;
    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t column = 0; // the next free cell
    std::int32_t row = 0;
    double paddingLeft = 0;
    double paddingTop = 0;
    double paddingRight = 0;
    double paddingBottom = 0;
    double spacingX = 0;
    double spacingY = 0;
    double originX = 0;
    double originY = 0;
};

} // namespace Sunfold
