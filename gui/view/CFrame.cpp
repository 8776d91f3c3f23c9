/*
 * Roots the view tree: it takes events from the platform window, sends them to the views that
 * should get them, and passes size changes and dirty areas back to the window. The platform
 * callbacks hold a reference to the frame and run the matching handler inside guardedCall; several
 * also record the mouse position. The handlers choose their targets from shared state: the modal
 * view, the focus view, the view holding the press and the chain of views under the mouse. Since a
 * handler may remove views, the code works on copies and extra references, while onViewRemoved
 * clears the frame's own pointers.
 */
#include "gui/view/CFrame.h"

#include "gui/view/CTextEdit.h"
#include "gui/view/ViewFailure.h"

#include <algorithm>

namespace VSTGUI {

namespace {

bool contains(const std::vector<CView*>& views, const CView* view)
{
    return std::find(views.begin(), views.end(), view) != views.end();
}

// A frame point in the coordinates the view's handlers take (its parent's).
CPoint inParentCoordinates(const CView* view, const CPoint& where)
{
    CPoint p(where);
    if (CView* parent = view->getParentView())
        parent->frameToLocal(p);
    return p;
}

} // namespace

CFrame::CFrame(const CRect& size, VSTGUIEditorInterface* editor) : CViewContainer(size), editor_(editor)
{
}

CFrame::~CFrame()
{
    // Children leave while the frame is whole: their removal reaches onViewRemoved.
    modalView_ = nullptr;
    removeAll(true);
    // Views still listed here hold one reference each, taken by checkMouseViews, which has to be
    // given back.
    for (CView* view : mouseViews_)
        view->forget();
    mouseViews_.clear();
    if (platformFrame_) {
        platformFrame_->onFrameClosed();
        platformFrame_->forget();
        platformFrame_ = nullptr;
    }
}

// Returns false when the frame is already open or no platform frame can be made. The platform
// frame must be stored before attached and invalid run, because invalidRect does nothing without
// one.
bool CFrame::open(void* parent, PlatformType type)
{
    if (platformFrame_)
        return false;
    platformFrame_ = IPlatformFrame::create(this, getViewSize(), parent, type);
    if (!platformFrame_)
        return false;
    attached(this);
    invalid();
    return true;
}

void CFrame::close()
{
    // The final forget may drop the last reference, so the guard keeps the frame valid until this
    // method returns.
    CBaseObjectGuard guard(this);
    // The press ends without a new look at the views under the mouse, and the mouse views go
    // without exit calls: no view should be entered or left in a tree that is being taken down.
    endPressInProgress(false);
    clearMouseViews(lastMouse_, lastButtons_, false);
    // The modal view goes as setModalView(nullptr) takes it away: its reference is not the
    // frame's (a panel that releases itself when removed would be released twice).
    if (CView* modal = modalView_) {
        modalView_ = nullptr;
        removeView(modal, false);
    }
    // Done before removeAll so that a focus view still in the tree gets its looseFocus call;
    // onViewRemoved would only clear the pointer.
    setFocusView(nullptr);
    removeAll(true);
    removed(nullptr);
    if (platformFrame_) {
        platformFrame_->onFrameClosed();
        platformFrame_->forget();
        platformFrame_ = nullptr;
    }
    // Gives up the reference that the frame's user held, so the caller must not release the frame
    // again after close.
    forget();
}

void CFrame::idle()
{
    CBaseObjectGuard guard(this);
    guardedCall([&] {
        // A view's idle may remove views (its own among them): walk a copy and keep each view
        // alive while it runs, skipping those that left meanwhile.
        const std::vector<CView*> views = idleViews_;
        for (CView* view : views) {
            // The copy holds plain pointers, so a view that left may be gone already. The pointer
            // is only compared here and is not followed until the list confirms it.
            if (std::find(idleViews_.begin(), idleViews_.end(), view) == idleViews_.end())
                continue;
            CBaseObjectGuard keep(view);
            view->onIdle();
        }
    });
    // A guarded call of its own, so that a failure in a view's onIdle does not stop the dirty
    // views from being redrawn.
    guardedCall([&] {
        if (!CView::kDirtyCallAlwaysOnMainThread)
            invalidateDirtyViews(this);
    });
}

// Ignores null and a view already listed, so a view gets one onIdle per round. The list takes no
// reference; onViewRemoved takes the view out when it leaves.
void CFrame::addIdleView(CView* view)
{
    if (view && std::find(idleViews_.begin(), idleViews_.end(), view) == idleViews_.end())
        idleViews_.push_back(view);
}

void CFrame::removeIdleView(CView* view)
{
    idleViews_.erase(std::remove(idleViews_.begin(), idleViews_.end(), view), idleViews_.end());
}

// A dirty visible view is invalidated as a whole and its children are not visited, since its area
// covers them. Otherwise the search goes down into containers.
void CFrame::invalidateDirtyViews(CViewContainer* container)
{
    for (std::size_t i = 0; i < container->getNbViews(); ++i) {
        CView* view = container->getView(i);
        if (view->isDirty() && view->isVisible())
            view->invalid();
        else if (CViewContainer* child = view->asViewContainer())
            invalidateDirtyViews(child);
    }
}

// ---- Modal view ----

bool CFrame::setModalView(CView* view)
{
    // A modal view must come in free, because the frame adds it as a child itself; one that
    // already has a container is refused and the present modal view stays.
    if (view && (view->isAttached() || view->getOwningContainer()))
        return false;
    if (modalView_) {
        // The pointer is cleared before the removal, so code that runs during it no longer finds
        // the old modal view. Passing false leaves the view's reference to its owner.
        CView* old = modalView_;
        modalView_ = nullptr;
        removeView(old, false);
    }
    modalView_ = view;
    if (!view) {
        // With the modal view gone, the views it kept from the mouse can be reached again, so the
        // chain is worked out afresh from the current position instead of waiting for the next
        // move.
        CPoint where;
        getCurrentMouseLocation(where);
        checkMouseViews(where, getCurrentMouseButtons());
        return true;
    }
    // modalView_ is already set while the view is being added. If adding fails there is no modal
    // view at all, as the former one has been removed by now.
    if (!addView(view)) {
        modalView_ = nullptr;
        return false;
    }
    // The views behind the modal view get their exit calls now, since viewsUnder will not report
    // them while it is up.
    clearMouseViews(lastMouse_, lastButtons_, true);
    if (CViewContainer* container = view->asViewContainer())
        container->advanceNextFocusView(nullptr);
    else if (view->wantsFocus())
        setFocusView(view);
    return true;
}

// ---- Focus ----

void CFrame::setFocusView(CView* view)
{
    // Setting the same view again calls neither looseFocus nor takeFocus.
    if (view == focusView_)
        return;
    // focusView_ changes before any handler runs, so looseFocus already sees the new focus view.
    CView* old = focusView_;
    focusView_ = view;
    if (old) {
        CBaseObjectGuard guard(old);
        guardedCall([&] { old->looseFocus(); });
    }
    // The old view's looseFocus may have moved the focus on or removed the new view, which makes
    // onViewRemoved clear focusView_. Then takeFocus must not be called.
    if (view && focusView_ == view) {
        CBaseObjectGuard guard(view);
        guardedCall([&] { view->takeFocus(); });
    }
}

bool CFrame::advanceNextFocusView(CView* oldFocus, bool reverse)
{
    // While a modal view is up the focus moves only inside it; a modal view that is no container
    // has nowhere to move it, hence false.
    if (modalView_) {
        if (CViewContainer* container = modalView_->asViewContainer())
            return container->advanceNextFocusView(oldFocus, reverse);
        return false;
    }
    return CViewContainer::advanceNextFocusView(oldFocus, reverse);
}

// ---- Mouse ----

bool CFrame::setCursor(CCursorType type)
{
    // The type is kept even when there is no platform frame to show it; the result tells whether
    // the platform took it.
    cursor_ = type;
    return platformFrame_ && platformFrame_->setMouseCursor(type);
}

// Returns false when the platform gives no position; where then holds the last one a mouse
// callback recorded.
bool CFrame::getCurrentMouseLocation(CPoint& where) const
{
    if (platformFrame_ && platformFrame_->getCurrentMousePosition(where))
        return true;
    where = lastMouse_;
    return false;
}

CButtonState CFrame::getCurrentMouseButtons() const
{
    CButtonState buttons = lastButtons_;
    if (platformFrame_)
        platformFrame_->getCurrentMouseButtons(buttons);
    return buttons;
}

// Returns the chain of views at a frame point, outermost first and without the frame itself. The
// walk takes one view per level and stops where no child takes the point or the view hit is not a
// container.
std::vector<CView*> CFrame::viewsUnder(const CPoint& where) const
{
    std::vector<CView*> chain;
    const CViewContainer* container = this;
    CPoint p(where.x - size_.left, where.y - size_.top);
    // Captures p by reference, so each test uses the point as moved into the container being
    // searched.
    auto takes = [&](const CView* view) {
        return view->isVisible() && view->getMouseEnabled() && view->getMouseableArea().pointInside(p);
    };
    // A modal view replaces the frame's other children as the start of the chain; a point outside
    // it gives an empty chain.
    if (modalView_) {
        if (!takes(modalView_))
            return chain;
        chain.push_back(modalView_);
        container = modalView_->asViewContainer();
        if (!container)
            return chain;
        // Children are placed relative to their container's top-left: with the modal view at (100,
        // 50), the point (130, 70) becomes (30, 20) for its children.
        p.offset(-modalView_->getViewSize().left, -modalView_->getViewSize().top);
    }
    while (container) {
        CView* hit = nullptr;
        // Goes from the last child to the first, so where children overlap the one added later
        // wins.
        for (std::size_t i = container->getNbViews(); i-- > 0;) {
            CView* view = container->getView(i);
            if (takes(view)) {
                hit = view;
                break;
            }
        }
        if (!hit)
            break;
        chain.push_back(hit);
        container = hit->asViewContainer();
        if (container)
            p.offset(-hit->getViewSize().left, -hit->getViewSize().top);
    }
    return chain;
}

// Compares the old chain with the one now under the mouse and tells only the views that differ.
// Going from A, B to A, C calls exit on B, then enter on C; A hears nothing. Exits run innermost
// first and enters outermost first.
void CFrame::checkMouseViews(const CPoint& where, const CButtonState& buttons)
{
    CBaseObjectGuard frameGuard(this);
    const std::vector<CView*> old = mouseViews_;
    std::vector<CView*> now = viewsUnder(where);
    // Both lists are held by references of their own, because an exit or enter handler may remove
    // views that the loops below still have to look at.
    for (CView* view : old)
        view->remember();
    for (CView* view : now)
        view->remember();

    for (auto it = old.rbegin(); it != old.rend(); ++it) {
        CView* view = *it;
        if (contains(now, view) || !view->isAttached())
            continue;
        CPoint p = inParentCoordinates(view, where);
        guardedCall([&] { return view->onMouseExited(p, buttons); }, kMouseEventNotHandled);
    }

    // Keep (with one reference each) the views still in this tree.
    for (CView* view : mouseViews_)
        view->forget();
    mouseViews_.clear();
    for (CView* view : now) {
        // An exit handler may have removed a view since the chain was worked out; keeping it would
        // leave a stale entry that onViewRemoved has no later chance to clear.
        if (view->isAttached() && view->getFrame() == this) {
            view->remember();
            mouseViews_.push_back(view);
        }
    }

    // Walks a copy, since an enter handler that removes a view makes onViewRemoved erase from
    // mouseViews_.
    const std::vector<CView*> entered = mouseViews_;
    for (CView* view : entered) {
        if (contains(old, view) || !view->isAttached())
            continue;
        CPoint p = inParentCoordinates(view, where);
        guardedCall([&] { return view->onMouseEntered(p, buttons); }, kMouseEventNotHandled);
    }

    for (CView* view : now)
        view->forget();
    for (CView* view : old)
        view->forget();
}

void CFrame::clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callMouseExit)
{
    CBaseObjectGuard frameGuard(this);
    std::vector<CView*> old;
    // The swap empties mouseViews_ before any handler runs. A view removed by its exit handler is
    // then not found by onViewRemoved, so its reference is released once, by the loop at the end.
    old.swap(mouseViews_);
    for (auto it = old.rbegin(); it != old.rend(); ++it) {
        CView* view = *it;
        if (callMouseExit && view->isAttached()) {
            CPoint p = inParentCoordinates(view, where);
            guardedCall([&] { return view->onMouseExited(p, buttons); }, kMouseEventNotHandled);
        }
    }
    for (CView* view : old)
        view->forget();
}

// Makes the frame forget a view that leaves the tree, so no later event reaches it. The idle,
// modal and focus entries hold no reference and are just cleared; the mouse chain holds one, which
// is given back here.
void CFrame::onViewRemoved(CView* view)
{
    if (view == this)
        return;
    removeIdleView(view);
    if (modalView_ == view)
        modalView_ = nullptr;
    if (focusView_ == view)
        focusView_ = nullptr;
    auto it = std::find(mouseViews_.begin(), mouseViews_.end(), view);
    if (it != mouseViews_.end()) {
        mouseViews_.erase(it);
        view->forget();
    }
}

CMouseEventResult CFrame::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // A press outside the focus view takes the focus away.
    if (focusView_) {
        CPoint p = inParentCoordinates(focusView_, where);
        if (!focusView_->getMouseableArea().pointInside(p))
            setFocusView(nullptr);
    }
    // The press goes to one view alone, which takes the release when it handles the press and is
    // still there.
    auto pressOnly = [&](CView* view) {
        // The guard matters because the press may remove the view, and isChild is asked about it
        // afterwards.
        CBaseObjectGuard guard(view);
        // A copy, so that a handler changing the point does not change the caller's.
        CPoint p(where);
        const CMouseEventResult result =
            guardedCall([&] { return view->onMouseDown(p, buttons); }, kMouseEventNotHandled);
        // Only a view that handled the press and is still a child of the frame becomes the
        // mouse-down view, to which later moves and the release go.
        if (result == kMouseEventHandled && isChild(view))
            setMouseDownView(view);
        return result;
    };
    // A text field of the frame stands in for the platform's edit control, a window of its own laid
    // over the frame: a press inside it is its own, over a modal view too.
    if (auto* field = dynamic_cast<CTextEdit*>(focusView_); field && field->getParentView() == this)
        return pressOnly(field);
    if (modalView_)
        return modalView_->isVisible() && modalView_->getMouseEnabled() ? pressOnly(modalView_) : kMouseEventNotHandled;
    return CViewContainer::onMouseDown(where, buttons);
}

CMouseEventResult CFrame::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // The press is finished first, then the chain is brought up to date. The button bits are
    // dropped for that step because the buttons count as released by now.
    const CMouseEventResult result = CViewContainer::onMouseUp(where, buttons);
    checkMouseViews(where, CButtonState(buttons.getModifierState()));
    return result;
}

CMouseEventResult CFrame::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (getMouseDownView())
        return CViewContainer::onMouseMoved(where, buttons);
    // A move with a button held belongs to the press that holds it: with no view tracking that
    // press (none took it, it wanted no moves, or its view gave them up), the moves until the
    // release reach no view, so that a hand that slips after a click turns nothing it passes.
    // The release brings the views under the mouse up to date.
    if (buttons.getButtonState() != 0)
        return kMouseEventNotHandled;
    checkMouseViews(where, buttons);
    // Moves without a press go to the views under the mouse, innermost first.
    const std::vector<CView*> views = mouseViews_;
    // A handler may remove views further along the list, so each is held until the loop is over;
    // those no longer attached are skipped.
    for (CView* view : views)
        view->remember();
    CMouseEventResult result = kMouseEventNotHandled;
    for (auto it = views.rbegin(); it != views.rend(); ++it) {
        CView* view = *it;
        if (!view->isAttached())
            continue;
        CPoint p = inParentCoordinates(view, where);
        result = guardedCall([&] { return view->onMouseMoved(p, buttons); }, kMouseEventNotHandled);
        // The first view that handles the move ends the walk, so its outer containers do not see
        // it. Otherwise the result is that of the last view asked.
        if (result == kMouseEventHandled)
            break;
    }
    for (CView* view : views)
        view->forget();
    return result;
}

CMouseEventResult CFrame::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    clearMouseViews(where, buttons, true);
    return kMouseEventHandled;
}

// Offers the key to the focus view, then to the modal view, and last uses Tab to move the focus. A
// result of -1 means not handled and passes the key on; any other value stops it there.
std::int32_t CFrame::onKeyDown(KeyCode& keyCode)
{
    std::int32_t result = -1;
    if (CView* focus = focusView_) {
        CBaseObjectGuard guard(focus);
        // A focus view with the mouse disabled gets no keys either; they go straight on to the
        // next taker.
        if (focus->getMouseEnabled())
            result = guardedCall([&] { return focus->onKeyDown(keyCode); }, std::int32_t{-1});
    }
    if (result == -1 && modalView_) {
        CView* modal = modalView_;
        CBaseObjectGuard guard(modal);
        result = guardedCall([&] { return modal->onKeyDown(keyCode); }, std::int32_t{-1});
    }
    // Tab moves the focus only when no view wanted the key, so a view can use Tab for itself.
    // Shift reverses the direction.
    if (result == -1 && keyCode.virt == VKEY_TAB)
        result = advanceNextFocusView(focusView_, (keyCode.modifier & MODIFIER_SHIFT) != 0) ? 1 : -1;
    return result;
}

// Same order as onKeyDown but without the Tab step, so one Tab press moves the focus once.
std::int32_t CFrame::onKeyUp(KeyCode& keyCode)
{
    std::int32_t result = -1;
    if (CView* focus = focusView_) {
        CBaseObjectGuard guard(focus);
        if (focus->getMouseEnabled())
            result = guardedCall([&] { return focus->onKeyUp(keyCode); }, std::int32_t{-1});
    }
    if (result == -1 && modalView_) {
        CView* modal = modalView_;
        CBaseObjectGuard guard(modal);
        result = guardedCall([&] { return modal->onKeyUp(keyCode); }, std::int32_t{-1});
    }
    return result;
}

// Stands in for a release the platform did not send, at the last known position. Without a view
// holding the press it does nothing.
void CFrame::endPressInProgress(bool updateMouseViews)
{
    if (!getMouseDownView())
        return;
    CPoint where(lastMouse_);
    // The frame's own onMouseUp also refreshes the mouse chain and may call enter and exit
    // handlers; the base version only ends the press, as close needs.
    if (updateMouseViews)
        onMouseUp(where, lastButtons_);
    else
        CViewContainer::onMouseUp(where, lastButtons_);
    // The buttons count as up from here on; only the modifier keys are kept.
    lastButtons_ = CButtonState(lastButtons_.getModifierState());
}

// ---- Editor ----

void CFrame::beginEdit(std::int32_t index)
{
    // A negative index is no parameter: the host never hears of it.
    if (editor_ && index >= 0)
        editor_->beginEdit(index);
}

void CFrame::endEdit(std::int32_t index)
{
    if (editor_ && index >= 0)
        editor_->endEdit(index);
}

// Keeps the top-left corner and changes only width and height. An unchanged size succeeds without
// asking the editor, which can otherwise refuse through beforeSizeChange, leaving the frame as it
// was.
bool CFrame::setSize(CCoord width, CCoord height)
{
    const CRect newSize(size_.left, size_.top, size_.left + width, size_.top + height);
    if (newSize == size_)
        return true;
    if (editor_ && !editor_->beforeSizeChange(newSize, size_))
        return false;
    setViewSize(newSize);
    return true;
}

void CFrame::setViewSize(const CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    // The mouseable area follows the new size; left at the old one, a grown frame would not cover
    // its new part.
    setMouseableArea(rect);
    if (platformFrame_)
        platformFrame_->setSize(rect);
    if (invalidate)
        invalid();
}

void CFrame::invalidRect(const CRect& rect)
{
    if (!platformFrame_ || !isVisible())
        return;
    CRect r(rect);
    // Cuts the area to the frame in its own coordinates: in a 400 by 300 frame, (380, 290, 420,
    // 310) becomes (380, 290, 400, 300). An area wholly outside is not passed on.
    r.bound(CRect(0, 0, getWidth(), getHeight()));
    if (!r.isEmpty())
        platformFrame_->invalidRect(r);
}

bool CFrame::attached(CView* /*parent*/)
{
    if (isAttached())
        return false;
    // The frame counts as attached before its children do, so a child's attached handler finds a
    // root that is ready. A second call returns false and changes nothing.
    setRootAttached(true);
    for (std::size_t i = 0; i < getNbViews(); ++i) {
        CView* child = getView(i);
        CBaseObjectGuard guard(child);
        // The test skips a child that an earlier child's handler has attached in the meantime.
        if (!child->isAttached())
            child->attached(this);
    }
    return true;
}

bool CFrame::removed(CView* /*parent*/)
{
    if (!isAttached())
        return false;
    // The reverse order of attached: children are told first, while the frame still counts as
    // attached.
    for (std::size_t i = 0; i < getNbViews(); ++i) {
        CView* child = getView(i);
        CBaseObjectGuard guard(child);
        if (child->isAttached())
            child->removed(this);
    }
    setRootAttached(false);
    return true;
}

// ---- Platform callbacks: nothing gets out ----

bool CFrame::platformDrawRect(CDrawContext* context, const CRect& rect)
{
    // As in the callbacks below, the guard keeps the frame alive if a handler closes it. The
    // result comes from guardedCall, since drawRect's own is not used.
    CBaseObjectGuard guard(this);
    return guardedCall([&] { drawRect(context, rect); });
}

CMouseEventResult CFrame::platformOnMouseDown(CPoint& where, const CButtonState& buttons)
{
    CBaseObjectGuard guard(this);
    lastMouse_ = where;
    // Kept for endPressInProgress and as the fallback of getCurrentMouseButtons.
    lastButtons_ = buttons;
    return guardedCall([&] { return onMouseDown(where, buttons); }, kMouseEventNotHandled);
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint& where, const CButtonState& buttons)
{
    CBaseObjectGuard guard(this);
    lastMouse_ = where;
    lastButtons_ = buttons;
    return guardedCall([&] { return onMouseMoved(where, buttons); }, kMouseEventNotHandled);
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint& where, const CButtonState& buttons)
{
    CBaseObjectGuard guard(this);
    lastMouse_ = where;
    // The recorded state drops the buttons before the handler runs, while the handler still gets
    // them as the platform reported them.
    lastButtons_ = CButtonState(buttons.getModifierState());
    return guardedCall([&] { return onMouseUp(where, buttons); }, kMouseEventNotHandled);
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint& where, const CButtonState& buttons)
{
    CBaseObjectGuard guard(this);
    lastMouse_ = where;
    return guardedCall([&] { return onMouseExited(where, buttons); }, kMouseEventNotHandled);
}

void CFrame::platformOnMouseCancel()
{
    CBaseObjectGuard guard(this);
    // The views get an ordinary release, so a control being dragged is not left holding the press.
    guardedCall([&] { endPressInProgress(true); });
}

bool CFrame::platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                                  const CButtonState& buttons)
{
    CBaseObjectGuard guard(this);
    lastMouse_ = where;
    return guardedCall(
        [&] {
            // A modal view takes the wheel alone, wherever the mouse is; false from it does not
            // pass the event to the views behind.
            if (modalView_) {
                CView* modal = modalView_;
                CBaseObjectGuard modalGuard(modal);
                return modal->onWheel(where, axis, distance, buttons);
            }
            return onWheel(where, axis, distance, buttons);
        },
        false);
}

bool CFrame::platformOnDrop(IDataPackage* drag, const CPoint& where)
{
    CBaseObjectGuard guard(this);
    return guardedCall([&] { return onDrop(drag, where); }, false);
}

void CFrame::platformOnDragEnter(IDataPackage* drag, const CPoint& where)
{
    CBaseObjectGuard guard(this);
    guardedCall([&] { onDragEnter(drag, where); });
}

void CFrame::platformOnDragLeave(IDataPackage* drag, const CPoint& where)
{
    CBaseObjectGuard guard(this);
    guardedCall([&] { onDragLeave(drag, where); });
}

void CFrame::platformOnDragMove(IDataPackage* drag, const CPoint& where)
{
    CBaseObjectGuard guard(this);
    guardedCall([&] { onDragMove(drag, where); });
}

bool CFrame::platformOnKeyDown(KeyCode& keyCode)
{
    CBaseObjectGuard guard(this);
    // Only a result of 1 counts as handled for the platform; -1, which a failure also gives,
    // returns false.
    return guardedCall([&] { return onKeyDown(keyCode); }, std::int32_t{-1}) == 1;
}

bool CFrame::platformOnKeyUp(KeyCode& keyCode)
{
    CBaseObjectGuard guard(this);
    return guardedCall([&] { return onKeyUp(keyCode); }, std::int32_t{-1}) == 1;
}

void CFrame::platformOnActivate(bool active)
{
    CBaseObjectGuard guard(this);
    // Losing activation may mean the release never arrives, so the press is ended now. Becoming
    // active needs nothing.
    if (!active)
        guardedCall([&] { endPressInProgress(true); });
}

} // namespace VSTGUI
