#pragma once
// Finds where a panel item dragged with the mouse would land: the deepest view under the point
// (over an empty part of a container, the container), or its nearest parent, that accepts drops.
// The target hears enter, move and leave, and a release drops on it; a view that does not accept
// hears none of them. The dragged view never becomes its own target. GUI thread only.
#include "gui/view/CBaseObject.h"
#include "gui/view/CRect.h"

namespace VSTGUI {
class CView;
class IDataPackage;
} // namespace VSTGUI

namespace Sunfold {

class DropTargetTracker {
public:
    virtual ~DropTargetTracker() = default;

    // where: in the source view's coordinates (those of its rectangle); so are the points the
    // target receives.
    void dragMove(VSTGUI::CView* source, const VSTGUI::CPoint& where, VSTGUI::IDataPackage* data);
    // True when the target took the drop.
    bool drop(VSTGUI::CView* source, const VSTGUI::CPoint& where, VSTGUI::IDataPackage* data);

    VSTGUI::CView* getCurrentTarget() const { return currentTarget.get(); }

protected:
    // The deepest view under the point (where: in the source's coordinates), a container when
    // the point is over none of its children; null without a frame.
    static VSTGUI::CView* viewUnder(VSTGUI::CView* source, const VSTGUI::CPoint& where);

    // Held, so that a target removed during the drag stays valid until it hears its leave.
    VSTGUI::SharedPointer<VSTGUI::CView> currentTarget;
};

} // namespace Sunfold
