#pragma once
// What places the children of a strategy container: it hears every child added, changed,
// removed or resized. GUI thread only.
#include "gui/view/CRect.h"

namespace VSTGUI {
class CView;
class CViewContainer;
} // namespace VSTGUI

namespace Sunfold {

class ILayoutStrategy {
public:
    explicit ILayoutStrategy(VSTGUI::CViewContainer* owner) : container(owner) {}
    virtual ~ILayoutStrategy() = default;

    // Places (or re-places) one view; false when the container should handle it instead.
    virtual bool layoutView(VSTGUI::CView* view) = 0;
    virtual void viewAdded(VSTGUI::CView* view)
    {
        if (enabled)
            layoutView(view);
    }
    virtual void viewChanged(VSTGUI::CView* view) { (void)view; }
    virtual void viewRemoved(VSTGUI::CView* view) { (void)view; }
    virtual void clear() {}
    // True: the view is added to the container first and placed after.
    virtual bool addsBeforePlacing() const { return false; }

    // Moves the view (view size and mouseable area) and marks it dirty; true when the
    // rectangle changed.
    static bool setViewRect(VSTGUI::CView* view, const VSTGUI::CRect& rect);

    VSTGUI::CViewContainer* container; // the owner (not owned)
    bool enabled = true;
};

} // namespace Sunfold
