/*
 * Manages an ordered list of children and passes drawing, events and attachment on to them. List
 * order is drawing order, so the last child is on top and hit tests walk backwards. Points are
 * converted to the container's own coordinates on the way down, and redraw rectangles to the
 * parent's on the way up. A handled press sets mouseDownView_, which gets the moves and the
 * release that follow, while dragView_ remembers the child under a drag. children_ and childSet_
 * must hold the same views, and both tracking pointers must let go of a view that leaves.
 * Children's event handlers run under a reference guard and inside guardedCall, which supplies a
 * fallback answer when one fails.
 */
#include "gui/view/CViewContainer.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CControl.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/ViewFailure.h"

#include <algorithm>
#include <limits>

namespace VSTGUI {

namespace {

// A view that keeps the default handlers answers not implemented, which counts as unhandled, so a
// press can go on to the view beneath.
bool isHandled(CMouseEventResult result)
{
    return result != kMouseEventNotHandled && result != kMouseEventNotImplemented;
}

} // namespace

CViewContainer::CViewContainer(const CRect& size) : CView(size)
{
}

CViewContainer::~CViewContainer()
{
    removeAll(true);
}

// ---- Children ----

bool CViewContainer::addView(CView* view)
{
    return addView(view, static_cast<CView*>(nullptr));
}

bool CViewContainer::addView(CView* view, CView* before)
{
    // A view belongs to one container at a time. The owner test also catches a child of a detached
    // container, for which isAttached is still false.
    if (!view || view->owner_ || view->isAttached() || view == this)
        return false;
    // When before is not a child, find gives the end, so the view is appended just as with null.
    children_.insert(before ? std::find(children_.begin(), children_.end(), before) : children_.end(), view);
    childSet_.insert(view);
    view->owner_ = this;
    // In a detached container the view is only stored; attached passes the call on to it later.
    if (isAttached()) {
        view->attached(this);
        view->invalid();
    }
    return true;
}

bool CViewContainer::addView(CView* view, const CRect& mouseableArea, bool mouseEnabled)
{
    if (!addView(view))
        return false;
    view->setMouseEnabled(mouseEnabled);
    view->setMouseableArea(mouseableArea);
    return true;
}

void CViewContainer::forgetTracking(CView* view)
{
    if (mouseDownView_ == view)
        mouseDownView_ = nullptr;
    if (dragView_ == view)
        dragView_ = nullptr;
}

bool CViewContainer::removeView(CView* view, bool withForget)
{
    auto it = std::find(children_.begin(), children_.end(), view);
    if (it == children_.end())
        return false;
    // Holds the view to the end of the method, as a listener hearing of the removal may drop a
    // reference.
    CBaseObjectGuard guard(view);
    // Has to come while the view still has its parent, since afterwards the request would go
    // nowhere.
    view->invalid();
    children_.erase(it);
    childSet_.erase(view);
    view->owner_ = nullptr;
    forgetTracking(view);
    if (isAttached())
        view->removed(this);
    // Without forget, the reference the container held passes to the caller.
    if (withForget)
        view->forget();
    return true;
}

bool CViewContainer::removeAll(bool withForget)
{
    mouseDownView_ = nullptr;
    dragView_ = nullptr;
    // Takes the front child until none is left instead of iterating, because a handler called by
    // removed may change children_ itself.
    while (!children_.empty()) {
        CView* view = children_.front();
        children_.pop_front();
        childSet_.erase(view);
        view->owner_ = nullptr;
        CBaseObjectGuard guard(view);
        if (isAttached())
            view->removed(this);
        if (withForget)
            view->forget();
    }
    return true;
}

bool CViewContainer::changeViewZOrder(CView* view, std::size_t newIndex)
{
    auto it = std::find(children_.begin(), children_.end(), view);
    if (it == children_.end() || newIndex >= children_.size())
        return false;
    children_.erase(it);
    // The index counts in the list without the view: moving A to 2 in A B C D leaves B C D, then
    // gives B C A D. The largest index allowed, 3 here, puts it on top.
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(newIndex), view);
    view->invalid();
    return true;
}

bool CViewContainer::isChild(const CView* view, bool deep) const
{
    // Only the address is looked up, never the view: a caller may ask about a view an earlier
    // handler removed and freed. A set, not a walk over the children: a walk per child made
    // attaching, and every press on, a container of many children quadratic.
    if (childSet_.contains(view))
        return true;
    if (deep) {
        for (CView* child : children_) {
            if (const CViewContainer* container = child->asViewContainer(); container && container->isChild(view, true))
                return true;
        }
    }
    return false;
}

CView* CViewContainer::getViewAt(const CPoint& where, bool deep, bool mustbeMouseEnabled) const
{
    const CPoint local = toLocal(where);
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CView* view = *it;
        if (!view->isVisible() || !view->getMouseableArea().pointInside(local))
            continue;
        if (mustbeMouseEnabled && !view->getMouseEnabled())
            continue;
        if (deep) {
            // The answer of a container that is hit is final, even when null: neither the
            // container itself nor the children beneath it are tried.
            if (const CViewContainer* container = view->asViewContainer())
                return container->getViewAt(local, deep, mustbeMouseEnabled);
        }
        return view;
    }
    return nullptr;
}

// ---- Look ----

void CViewContainer::setBackgroundColor(const CColor& color)
{
    if (color != backgroundColor_) {
        backgroundColor_ = color;
        setDirty(true);
    }
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    if (CBitmap* background = getDrawBackground()) {
        CRect oldClip;
        context->getClipRect(oldClip);
        CRect newClip(updateRect);
        // The bitmap is drawn at the container's full size, so the clip is what keeps it inside
        // the part being updated.
        newClip.bound(oldClip);
        context->setClipRect(newClip);
        background->draw(context, CRect(0, 0, getWidth(), getHeight()), backgroundOffset_);
        context->setClipRect(oldClip);
    } else if (!getTransparency()) {
        // Reached only without a bitmap and when not transparent; a transparent container paints
        // nothing here and lets what is beneath show.
        context->setDrawMode(kAliasing);
        context->setFillColor(getBackgroundColor());
        context->drawRect(updateRect, kDrawFilled);
    }
}

// ---- Drawing ----

void CViewContainer::draw(CDrawContext* context)
{
    drawRect(context, size_);
}

void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    CRect update(updateRect);
    update.bound(size_);
    // For a container at 100, 50, 300, 150 and an update of 150, 60, 400, 100, the overlap is 150,
    // 60, 300, 100, which is 50, 10, 200, 50 in local coordinates.
    CRect local(update);
    local.offset(-size_.left, -size_.top);

    context->saveGlobalState();
    {
        CDrawContext::Transform transform(*context, CGraphicsTransform().translate(size_.left, size_.top));
        CRect clip;
        context->getClipRect(clip);
        clip.bound(local);
        context->setClipRect(clip);

        drawBackgroundRect(context, local);

        // A child may remove views (itself included) while it draws: walk a guarded copy.
        std::vector<CView*> children(children_.begin(), children_.end());
        // Each child in the copy gets one reference here and gives it back in the loop below,
        // whether it is drawn or skipped.
        for (CView* child : children)
            child->remember();
        for (CView* child : children) {
            // The parent test passes over a child that an earlier one removed while drawing, since
            // removed clears its parent.
            if (child->isVisible() && child->getParentView() == this && child->checkUpdate(clip))
                drawChild(context, child, clip);
            child->forget();
        }
    }
    context->restoreGlobalState();
    CView::setDirty(false);
}

void CViewContainer::drawChild(CDrawContext* context, CView* child, const CRect& clip)
{
    CRect childClip(child->getViewSize());
    childClip.bound(clip);
    if (childClip.isEmpty())
        return;
    // The depths are noted first so that a child failing midway, with states, transforms or pixels
    // still pushed, can be unwound to exactly this point.
    const std::size_t depth = context->getGlobalStateDepth();
    const std::size_t transforms = context->getTransformDepth();
    const std::size_t pixels = context->getPixelDepth();
    context->saveGlobalState();
    context->setClipRect(childClip);
    // Alpha multiplies down the tree: a child at 0.5 inside a container drawn at 0.5 ends up at
    // 0.25.
    context->setGlobalAlpha(context->getGlobalAlpha() * child->getAlphaValue());
    // A child that fails draws nothing this time: what was under it is put back.
    const bool drawn = guardedCall([&] {
        context->pushPixels(childClip);
        child->drawRect(context, childClip);
    });
    context->popPixelsTo(pixels, !drawn);
    // The failed child may not have reached its own clearing of the flag and would otherwise stay
    // marked dirty.
    if (!drawn)
        child->setDirty(false);
    context->popTransformTo(transforms);
    context->restoreGlobalStateTo(depth);
}

void CViewContainer::invalid()
{
    if (!isVisible())
        return;
    // Here invalidRect takes the container's own coordinates, so the whole area starts at 0, 0 and
    // not at size_.
    invalidRect(CRect(0, 0, getWidth(), getHeight()));
}

void CViewContainer::invalidRect(const CRect& rect)
{
    if (!isAttached() || !isVisible() || !getParentView())
        return;
    CRect r(rect);
    r.offset(size_.left, size_.top);
    // A rectangle 10, 10, 50, 30 in a container at 100, 50 becomes 110, 60, 150, 80; whatever
    // sticks out of the container is cut off.
    r.bound(size_);
    if (!r.isEmpty())
        getParentView()->invalidRect(r);
}

// ---- Mouse ----

CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    const CPoint local = toLocal(where);
    // Handlers may add or remove children, so the loop walks a copy and asks isChild before it
    // touches a view.
    std::vector<CView*> children(children_.begin(), children_.end());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* view = *it;
        if (!isChild(view))
            continue; // removed by an earlier handler of this press
        if (!view->isVisible() || !view->getMouseEnabled() || !view->hitTest(local, buttons))
            continue;
        CBaseObjectGuard guard(view);
        if (auto* control = dynamic_cast<CControl*>(view)) {
            if (control->getListener() && (buttons & (kAlt | kShift | kControl | kApple | kRButton))) {
                // With a modifier or the right button the control's listener is asked first. A
                // nonzero answer ends the press here, with no focus change and no tracking; a
                // failure counts as 0 and the press goes on.
                const std::int32_t answer = guardedCall(
                    [&] { return control->getListener()->controlModifierClicked(control, buttons); }, std::int32_t{0});
                if (answer != 0)
                    return kMouseEventHandled;
            }
        }
        if (view->wantsFocus()) {
            if (CFrame* frame = getFrame())
                frame->setFocusView(view);
        }
        // Each child gets a fresh point, so a handler that alters it does not shift the press for
        // the next one.
        CPoint p(local);
        const CMouseEventResult result = guardedCall([&] { return view->onMouseDown(p, buttons); }, kMouseEventNotHandled);
        if (isHandled(result)) {
            // Only the plain handled answer starts tracking. The child test matters because a
            // handler may remove its own view, and forgetTracking would then have run before the
            // pointer is set.
            if (result == kMouseEventHandled && isChild(view))
                mouseDownView_ = view;
            return result;
        }
        // An opaque view stops the press even when it did not handle it; a transparent one lets it
        // through to the view beneath.
        if (!view->getTransparency())
            return result;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    CView* view = mouseDownView_;
    if (!view)
        return kMouseEventNotHandled;
    CBaseObjectGuard guard(view);
    CPoint p = toLocal(where);
    // The release goes to the pressed view wherever the pointer is now, and counts as handled
    // whatever that view answers.
    guardedCall([&] { return view->onMouseUp(p, buttons); }, kMouseEventNotHandled);
    if (mouseDownView_ == view)
        mouseDownView_ = nullptr;
    return kMouseEventHandled;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CView* view = mouseDownView_;
    if (!view)
        return kMouseEventNotHandled;
    CBaseObjectGuard guard(view);
    CPoint p = toLocal(where);
    const CMouseEventResult result = guardedCall([&] { return view->onMouseMoved(p, buttons); }, kMouseEventNotHandled);
    // Not implemented counts as handled here, so a view without a move handler stays tracked and
    // still gets its release.
    if (result == kMouseEventHandled || result == kMouseEventNotImplemented)
        return kMouseEventHandled;
    // Any other answer ends the tracking, so a later release finds no view and is reported as not
    // handled.
    if (mouseDownView_ == view)
        mouseDownView_ = nullptr;
    return result == kMouseMoveEventHandledButDontNeedMoreEvents ? kMouseEventHandled : kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseCancel()
{
    CView* view = mouseDownView_;
    if (!view)
        return kMouseEventNotHandled;
    CBaseObjectGuard guard(view);
    // Cleared before the call, so events the handler sets off no longer find a pressed view in
    // this container.
    mouseDownView_ = nullptr;
    guardedCall([&] { return view->onMouseCancel(); }, kMouseEventNotHandled);
    return kMouseEventHandled;
}

bool CViewContainer::onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                             const CButtonState& buttons)
{
    const CPoint local = toLocal(where);
    std::vector<CView*> children(children_.begin(), children_.end());
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        CView* view = *it;
        if (!isChild(view) || !view->isVisible() || !view->getMouseEnabled() || !view->hitTest(local, buttons))
            continue;
        CBaseObjectGuard guard(view);
        if (guardedCall([&] { return view->onWheel(local, axis, distance, buttons); }, false))
            return true;
        // As with a press, an opaque view ends the search even when it ignores the wheel.
        if (!view->getTransparency())
            return false;
    }
    return false;
}

// ---- Drag and drop ----

CView* CViewContainer::childForDrag(const CPoint& local) const
{
    for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
        CView* view = *it;
        // Drags go by the mouseable area alone; the view's own hitTest is not asked.
        if (view->isVisible() && view->getMouseEnabled() && view->getMouseableArea().pointInside(local))
            return view;
    }
    return nullptr;
}

bool CViewContainer::onDrop(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toLocal(where);
    CView* view = childForDrag(local);
    // The drop ends the drag. Its target is looked up from the drop point, not taken from the last
    // move.
    dragView_ = nullptr;
    if (!view)
        return false;
    CBaseObjectGuard guard(view);
    return guardedCall([&] { return view->onDrop(drag, local); }, false);
}

void CViewContainer::onDragEnter(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toLocal(where);
    dragView_ = childForDrag(local);
    if (CView* view = dragView_) {
        CBaseObjectGuard guard(view);
        guardedCall([&] { view->onDragEnter(drag, local); });
    }
}

void CViewContainer::onDragLeave(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toLocal(where);
    CView* view = dragView_;
    dragView_ = nullptr;
    if (view) {
        CBaseObjectGuard guard(view);
        guardedCall([&] { view->onDragLeave(drag, local); });
    }
}

void CViewContainer::onDragMove(IDataPackage* drag, const CPoint& where)
{
    const CPoint local = toLocal(where);
    CView* view = childForDrag(local);
    // The same child gets a move, and on empty ground, where both are null, nothing happens. On a
    // change the old child hears leave before the new one hears enter.
    if (view == dragView_) {
        if (view) {
            CBaseObjectGuard guard(view);
            guardedCall([&] { view->onDragMove(drag, local); });
        }
        return;
    }
    if (CView* old = dragView_) {
        dragView_ = nullptr;
        CBaseObjectGuard guard(old);
        guardedCall([&] { old->onDragLeave(drag, local); });
    }
    dragView_ = view;
    if (view) {
        CBaseObjectGuard guard(view);
        guardedCall([&] { view->onDragEnter(drag, local); });
    }
}

// ---- Geometry ----

bool CViewContainer::sizeToFit()
{
    if (children_.empty())
        return false;
    // Starts inside out, so the first child's edges replace all four values.
    CRect bounds(std::numeric_limits<CCoord>::max(), std::numeric_limits<CCoord>::max(),
                 std::numeric_limits<CCoord>::lowest(), std::numeric_limits<CCoord>::lowest());
    for (CView* child : children_) {
        const CRect& r = child->getViewSize();
        bounds.left = std::min(bounds.left, r.left);
        bounds.top = std::min(bounds.top, r.top);
        bounds.right = std::max(bounds.right, r.right);
        bounds.bottom = std::max(bounds.bottom, r.bottom);
    }
    CRect size(size_);
    // Repeats the left margin on the right and the top one at the bottom: children spanning 10 to
    // 90 give a width of 90 + 10 = 100.
    size.right = size.left + bounds.right + bounds.left;
    size.bottom = size.top + bounds.bottom + bounds.top;
    setViewSize(size);
    // setViewSize leaves the mouseable area alone, so it has to follow here.
    setMouseableArea(size);
    return true;
}

CPoint& CViewContainer::localToFrame(CPoint& point) const
{
    // Without a parent the container counts as the root, and the point is taken to be in frame
    // coordinates already.
    if (!getParentView())
        return point;
    point.offset(size_.left, size_.top);
    return getParentView()->localToFrame(point);
}

CPoint& CViewContainer::frameToLocal(CPoint& point) const
{
    if (!getParentView())
        return point;
    // The parents' offsets come off first and the container's own last, the reverse of
    // localToFrame. With a container at 100, 50 in one at 10, 10, the frame point 115, 70 becomes
    // 105, 60 and then 5, 10.
    getParentView()->frameToLocal(point);
    return point.offset(-size_.left, -size_.top);
}

// ---- Tree ----

bool CViewContainer::attached(CView* parent)
{
    // The container attaches first, because a child takes its frame from the parent at that
    // moment.
    if (!CView::attached(parent))
        return false;
    std::vector<CView*> children(children_.begin(), children_.end());
    for (CView* child : children) {
        CBaseObjectGuard guard(child);
        // A child that a listener added during the call above is attached already and must not be
        // attached twice.
        if (isChild(child) && !child->isAttached())
            child->attached(this);
    }
    return true;
}

bool CViewContainer::removed(CView* parent)
{
    if (!isAttached())
        return false;
    mouseDownView_ = nullptr;
    dragView_ = nullptr;
    std::vector<CView*> children(children_.begin(), children_.end());
    for (CView* child : children) {
        CBaseObjectGuard guard(child);
        if (child->isAttached())
            child->removed(this);
    }
    // Comes last, so that the children are detached while this container still has its parent and
    // frame.
    return CView::removed(parent);
}

// ---- Focus ----

void CViewContainer::collectFocusable(std::vector<CView*>& out) const
{
    for (CView* child : children_) {
        if (!child->isVisible())
            continue;
        // A container contributes its children in place and is not listed itself, even if it wants
        // the focus.
        if (const CViewContainer* container = child->asViewContainer())
            container->collectFocusable(out);
        else if (child->wantsFocus() && child->getMouseEnabled())
            out.push_back(child);
    }
}

bool CViewContainer::advanceNextFocusView(CView* oldFocus, bool reverse)
{
    CFrame* frame = getFrame();
    if (!frame)
        return false;
    std::vector<CView*> focusable;
    collectFocusable(focusable);
    if (reverse)
        std::reverse(focusable.begin(), focusable.end());
    auto it = std::find(focusable.begin(), focusable.end(), oldFocus);
    // A view not in the list, null included, leads to the first entry. With A, B and C and the
    // focus on B, forward gives C and reverse gives A.
    auto next = it == focusable.end() ? focusable.begin() : it + 1;
    // There is no wrap-around: after the last entry, or with nothing focusable, the answer is
    // false and the focus stays where it was.
    if (next == focusable.end())
        return false;
    frame->setFocusView(*next);
    return true;
}

} // namespace VSTGUI
