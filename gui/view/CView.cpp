/*
 * Supplies a view's default behaviour: it draws the background, passes redraw requests up the
 * parent chain, answers events as unhandled and tells listeners of focus, attachment and deletion.
 * The parent and frame pointers are set by attached and cleared by removed; outside that span, or
 * while the view is hidden, invalidRect goes nowhere. Background bitmaps are reference counted, so
 * the setters and the destructor keep remember and forget in balance. A static object also fills
 * in the ViewOperations hooks when the program starts.
 */
#include "gui/view/CView.h"

#include "gui/view/CBitmap.h"
#include "gui/view/CDrawContext.h"
#include "gui/view/CFrame.h"
#include "gui/view/CViewContainer.h"

#include <algorithm>

namespace VSTGUI {

bool CView::kDirtyCallAlwaysOnMainThread = true;

namespace {

// Installs what objects outside the editor (modules watching their editor view) do to a view
// they let go, as soon as the view layer is part of the program.
struct InstallViewOperations {
    InstallViewOperations()
    {
        ViewOperations::unregisterListener = [](CView* view, IViewListener* listener) {
            if (view)
                view->unregisterViewListener(listener);
        };
        ViewOperations::removeFromParent = [](CView* view) {
            if (!view)
                return;
            // Goes by the owning container, not the parent view, because the owner is known even
            // while the tree is not attached.
            if (CViewContainer* container = view->getOwningContainer())
                container->removeView(view, true);
        };
    }
};
const InstallViewOperations installViewOperations;

} // namespace

CView::CView(const CRect& size) : size_(size), mouseableArea_(size)
{
}

// Listeners, owner, parent, frame and the idle wish are not copied: the copy starts outside any
// tree.
CView::CView(const CView& other)
    : CBaseObject(other),
      size_(other.size_),
      mouseableArea_(other.mouseableArea_),
      alpha_(other.alpha_),
      mouseEnabled_(other.mouseEnabled_),
      visible_(other.visible_),
      transparent_(other.transparent_),
      wantsFocus_(other.wantsFocus_)
{
    // The setters take a reference for the copy, which its destructor later gives back.
    setBackground(other.background_);
    setDisabledBackground(other.disabledBackground_);
}

CView::~CView()
{
    // Derived parts are already destroyed here, so a virtual call that a listener makes on the
    // view reaches CView's own version.
    forEachListener([this](IViewListener* listener) { listener->viewWillDelete(this); });
    if (background_)
        background_->forget();
    if (disabledBackground_)
        disabledBackground_->forget();
}

// ---- Drawing ----

void CView::draw(CDrawContext* context)
{
    if (CBitmap* background = getDrawBackground())
        background->draw(context, size_);
    setDirty(false);
}

void CView::drawRect(CDrawContext* context, const CRect& /*updateRect*/)
{
    draw(context);
    // An overriding draw may not clear the flag, so it is cleared here too.
    setDirty(false);
}

void CView::setDirty(bool dirty)
{
    if (kDirtyCallAlwaysOnMainThread) {
        if (dirty)
            invalidRect(size_);
        // With immediate invalidation the request has already gone out, so the flag stays false
        // even after setDirty(true).
        dirty_ = false;
    } else {
        dirty_ = dirty;
    }
}

void CView::invalidRect(const CRect& rect)
{
    if (attached_ && visible_ && parent_)
        parent_->invalidRect(rect);
}

// ---- Events: the defaults ----

CMouseEventResult CView::onMouseDown(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseUp(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseMoved(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseEntered(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseExited(CPoint&, const CButtonState&)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseCancel()
{
    return kMouseEventNotImplemented;
}

bool CView::onWheel(const CPoint&, const CMouseWheelAxis&, const float&, const CButtonState&)
{
    return false;
}

bool CView::hitTest(const CPoint& where, const CButtonState&)
{
    return mouseableArea_.pointInside(where);
}

std::int32_t CView::onKeyDown(KeyCode&)
{
    return -1;
}

std::int32_t CView::onKeyUp(KeyCode&)
{
    return -1;
}

bool CView::onDrop(IDataPackage*, const CPoint&)
{
    return false;
}

void CView::onDragEnter(IDataPackage*, const CPoint&) {}
void CView::onDragLeave(IDataPackage*, const CPoint&) {}
void CView::onDragMove(IDataPackage*, const CPoint&) {}

// ---- Geometry ----

void CView::setViewSize(const CRect& rect, bool invalid)
{
    if (rect == size_)
        return;
    // setDirty works on the current size_, so it is called before the change for the old place and
    // after it for the new one.
    if (invalid)
        setDirty(true);
    size_ = rect;
    if (invalid)
        setDirty(true);
    if (parent_)
        parent_->notify(this, kMsgViewSizeChanged);
}

CPoint& CView::localToFrame(CPoint& point) const
{
    // A plain view has no coordinate system of its own and adds no offset; containers add theirs
    // on the way up.
    if (parent_)
        return parent_->localToFrame(point);
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const
{
    if (parent_)
        return parent_->frameToLocal(point);
    return point;
}

// ---- Flags ----

void CView::setVisible(bool visible)
{
    if (visible == visible_)
        return;
    // invalidRect ignores a hidden view, so hiding has to ask for the redraw before the flag
    // changes, and showing after it.
    if (!visible)
        invalidRect(size_);
    visible_ = visible;
    if (visible)
        invalidRect(size_);
}

void CView::setTransparency(bool transparent)
{
    if (transparent != transparent_) {
        transparent_ = transparent;
        setDirty(true);
    }
}

void CView::setAlphaValue(float alpha)
{
    if (alpha != alpha_) {
        alpha_ = alpha;
        setDirty(true);
    }
}

void CView::takeFocus()
{
    forEachListener([this](IViewListener* listener) { listener->viewTookFocus(this); });
}

void CView::looseFocus()
{
    forEachListener([this](IViewListener* listener) { listener->viewLostFocus(this); });
}

// ---- Background ----

void CView::setBackground(CBitmap* background)
{
    if (background == background_)
        return;
    // Null is accepted and leaves the view without a background.
    if (background)
        background->remember();
    if (background_)
        background_->forget();
    background_ = background;
    setDirty(true);
}

void CView::setDisabledBackground(CBitmap* background)
{
    if (background == disabledBackground_)
        return;
    if (background)
        background->remember();
    if (disabledBackground_)
        disabledBackground_->forget();
    disabledBackground_ = background;
    setDirty(true);
}

CBitmap* CView::getDrawBackground() const
{
    if (disabledBackground_ && !mouseEnabled_)
        return disabledBackground_;
    return background_;
}

// ---- Tree ----

bool CView::attached(CView* parent)
{
    // A second attach is refused, and overrides use the false answer to leave their own work
    // undone.
    if (attached_ || !parent)
        return false;
    parent_ = parent;
    frame_ = parent->getFrame();
    attached_ = true;
    // A wish for idle calls made before attaching is only stored, and is registered with the frame
    // here.
    if (wantsIdle_ && frame_)
        frame_->addIdleView(this);
    forEachListener([this](IViewListener* listener) { listener->viewAttached(this); });
    return true;
}

void CView::setWantsIdle(bool wants)
{
    if (wants == wantsIdle_)
        return;
    wantsIdle_ = wants;
    // A detached view just keeps the wish for attached to act on. A frame is not entered in its
    // own idle list.
    if (!attached_ || !frame_ || frame_ == this)
        return;
    if (wants)
        frame_->addIdleView(this);
    else
        frame_->removeIdleView(this);
}

bool CView::removed(CView* /*parent*/)
{
    if (!attached_)
        return false;
    // The frame is told while the parent and frame pointers still stand. Listeners hear after they
    // are cleared, when isAttached already answers false.
    if (frame_)
        frame_->onViewRemoved(this);
    parent_ = nullptr;
    frame_ = nullptr;
    attached_ = false;
    forEachListener([this](IViewListener* listener) { listener->viewRemoved(this); });
    return true;
}

void CView::setRootAttached(bool attached)
{
    if (attached == attached_)
        return;
    attached_ = attached;
    parent_ = nullptr;
    // getFrame is virtual: the base version would only return the current frame_, so the root has
    // to override it to supply a frame.
    frame_ = attached ? getFrame() : nullptr;
    forEachListener([this, attached](IViewListener* listener) {
        if (attached)
            listener->viewAttached(this);
        else
            listener->viewRemoved(this);
    });
}

void CView::registerViewListener(IViewListener* listener)
{
    // A repeated registration is ignored, so each event reaches a listener once.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void CView::unregisterViewListener(IViewListener* listener)
{
    // forEachListener looks a listener up here again before calling it, so one that is removed
    // during a round is not called afterwards.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

} // namespace VSTGUI
