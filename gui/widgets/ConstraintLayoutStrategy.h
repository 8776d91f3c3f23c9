#pragma once
// The editor frame's strategy: it places nothing (no constraints are set in this system) and
// redraws the frame whenever its children change. GUI thread only.
#include "gui/widgets/ILayoutStrategy.h"

namespace Sunfold {

class ConstraintLayoutStrategy : public ILayoutStrategy {
public:
    explicit ConstraintLayoutStrategy(VSTGUI::CViewContainer* owner) : ILayoutStrategy(owner) {}

    // Marks the container dirty; false while disabled.
    bool layoutView(VSTGUI::CView* view) override;
    void viewAdded(VSTGUI::CView* view) override;
    void viewChanged(VSTGUI::CView* view) override { (void)view; }
    void viewRemoved(VSTGUI::CView* view) override { (void)view; }
    void clear() override {}
    bool addsBeforePlacing() const override { return true; }
};

} // namespace Sunfold
