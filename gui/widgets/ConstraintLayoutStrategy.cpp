/*
 * Answers layout requests by marking the container dirty, and a newly added child triggers the
 * same request; disabled, it does nothing.
 */
#include "gui/widgets/ConstraintLayoutStrategy.h"

#include "gui/view/CViewContainer.h"

namespace Sunfold {

bool ConstraintLayoutStrategy::layoutView(VSTGUI::CView* view)
{
    (void)view;
    if (!enabled)
        return false;
    if (container)
        container->setDirty(true);
    return true;
}

void ConstraintLayoutStrategy::viewAdded(VSTGUI::CView* view)
{
    layoutView(view);
    layoutView(container);
}

} // namespace Sunfold
