#include "gui/widgets/DropTargetTracker.h"

#include "gui/view/CFrame.h"
#include "gui/view/CView.h"
#include "gui/widgets/IDropable.h"

namespace Sunfold {

VSTGUI::CView* DropTargetTracker::viewUnder(VSTGUI::CView* source, const VSTGUI::CPoint& where)
{
    if (!source)
        return nullptr;
    VSTGUI::CFrame* frame = source->getFrame();
    if (!frame)
        return nullptr;
    VSTGUI::CPoint p(where);
    source->localToFrame(p);
    // The frame's deep search answers nothing over an empty part of a container, where the drop
    // belongs to that container (a panel that takes drops): descend one level at a time and stop
    // at the container that has no child at the point. The point is kept in the coordinates of
    // the next container's parent, as its search takes it.
    VSTGUI::CView* found = frame;
    while (const VSTGUI::CViewContainer* container = found->asViewContainer()) {
        VSTGUI::CView* child = container->getViewAt(p, false);
        if (!child)
            break;
        const VSTGUI::CRect& size = container->getViewSize();
        p.offset(-size.left, -size.top);
        found = child;
    }
    return found;
}

namespace {

// The view itself or its nearest parent that takes dropped items now; null when none does.
VSTGUI::CView* acceptingTarget(VSTGUI::CView* view)
{
    for (; view; view = view->getParentView()) {
        if (const auto* dropable = dynamic_cast<const IDropable*>(view); dropable && dropable->acceptsDrop())
            return view;
    }
    return nullptr;
}

} // namespace

void DropTargetTracker::dragMove(VSTGUI::CView* source, const VSTGUI::CPoint& where, VSTGUI::IDataPackage* data)
{
    VSTGUI::CView* target = acceptingTarget(viewUnder(source, where));
    if (target && target == currentTarget.get())
        target->onDragMove(data, where);
    if (currentTarget && currentTarget.get() != target) {
        const VSTGUI::SharedPointer<VSTGUI::CView> left = currentTarget;
        currentTarget = nullptr;
        left->onDragLeave(data, where);
    }
    if (target != source && target != currentTarget.get()) {
        currentTarget = target;
        if (target)
            target->onDragEnter(data, where);
    }
}

bool DropTargetTracker::drop(VSTGUI::CView* source, const VSTGUI::CPoint& where, VSTGUI::IDataPackage* data)
{
    currentTarget = nullptr;
    // The target a move there would enter: a view that does not take drops never hears one, and
    // the dragged view is never dropped on itself.
    const VSTGUI::SharedPointer<VSTGUI::CView> target(acceptingTarget(viewUnder(source, where)));
    if (!target || target.get() == source)
        return false;
    return target->onDrop(data, where);
}

} // namespace Sunfold
