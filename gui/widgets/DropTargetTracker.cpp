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
    VSTGUI::CView* found = frame->getViewAt(p, true);
    return found ? found : frame->getViewAt(p, false);
}

namespace {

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
    const VSTGUI::SharedPointer<VSTGUI::CView> found(viewUnder(source, where));
    for (VSTGUI::CView* view = found.get(); view; view = view->getParentView()) {
        // A plain container would hand the drop back down to its children: only items and plain
        // leaf views are asked.
        if (!dynamic_cast<IDropable*>(view) && view->asViewContainer())
            continue;
        const VSTGUI::SharedPointer<VSTGUI::CView> guard(view);
        if (view->onDrop(data, where))
            return true;
    }
    return false;
}

} // namespace Sunfold
