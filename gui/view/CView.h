#pragma once
// The base of every view: a rectangle in its parent container's coordinates, a separate mouseable
// area (the hit-test rectangle), visibility and mouse flags, an optional background bitmap and
// the event handlers. GUI thread only.
//
// Lifetime: a view starts with one reference; a container that adds it takes that reference
// over and drops it when the view is removed with forget. The layer keeps a view alive (one more
// reference) while any of its handlers runs, so a handler may remove its own view or parent.
#include "gui/view/CBaseObject.h"
#include "gui/view/CButtonState.h"
#include "gui/view/CRect.h"
#include "framework/ui/IViewListener.h"
#include "gui/view/ViewTypes.h"

#include <vector>

namespace VSTGUI {

class CBitmap;
class CDrawContext;
class CFrame;
class CViewContainer;
class IDataPackage;

class CView : public CBaseObject {
public:
    explicit CView(const CRect& size);
    CView(const CView& other);
    ~CView() override;

    VSTGUI_CLASS_METHODS(CView, CBaseObject)

    // When true (the default), marking a view dirty invalidates its rectangle at once; when
    // false, dirty views are collected and invalidated by the frame's idle.
    static bool kDirtyCallAlwaysOnMainThread;

    // ---- Drawing ----
    virtual void draw(CDrawContext* context);
    // Draws the part of the view within updateRect (parent coordinates); the default draws all.
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);
    // Whether the view lies in the update rectangle.
    virtual bool checkUpdate(const CRect& updateRect) const { return updateRect.rectOverlap(size_); }
    virtual bool isDirty() const { return dirty_; }
    virtual void setDirty(bool dirty = true);
    // Asks the platform to redraw the view's rectangle (or a part of it, in parent coordinates).
    virtual void invalid() { invalidRect(size_); }
    virtual void invalidRect(const CRect& rect);

    // ---- Mouse (points in parent coordinates) ----
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons);
    // A press was cancelled (the platform lost the mouse); the default answers not implemented.
    virtual CMouseEventResult onMouseCancel();
    virtual bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons);
    // Whether the point hits the view: inside the mouseable area.
    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = -1);

    // ---- Keys: 1 when handled, -1 when not ----
    virtual std::int32_t onKeyDown(KeyCode& keyCode);
    virtual std::int32_t onKeyUp(KeyCode& keyCode);

    // ---- Drag and drop (points in parent coordinates) ----
    virtual bool onDrop(IDataPackage* drag, const CPoint& where);
    virtual void onDragEnter(IDataPackage* drag, const CPoint& where);
    virtual void onDragLeave(IDataPackage* drag, const CPoint& where);
    virtual void onDragMove(IDataPackage* drag, const CPoint& where);

    // ---- Geometry ----
    const CRect& getViewSize() const { return size_; }
    CRect& getViewSize(CRect& rect) const { return rect = size_; }
    CCoord getWidth() const { return size_.getWidth(); }
    CCoord getHeight() const { return size_.getHeight(); }
    // Changes the rectangle (redrawing the old and new places when invalid is true) and tells
    // the parent with kMsgViewSizeChanged. The mouseable area is not changed.
    virtual void setViewSize(const CRect& rect, bool invalid = true);
    const CRect& getMouseableArea() const { return mouseableArea_; }
    CRect& getMouseableArea(CRect& rect) const { return rect = mouseableArea_; }
    virtual void setMouseableArea(const CRect& rect) { mouseableArea_ = rect; }
    // Resizes the view to its content; false when it has no notion of one.
    virtual bool sizeToFit() { return false; }

    // Points local to this view (for a plain view: its parent's coordinates) to and from frame
    // coordinates.
    virtual CPoint& localToFrame(CPoint& point) const;
    virtual CPoint& frameToLocal(CPoint& point) const;

    // ---- Flags ----
    virtual void setMouseEnabled(bool enabled) { mouseEnabled_ = enabled; }
    bool getMouseEnabled() const { return mouseEnabled_; }
    virtual void setVisible(bool visible);
    bool isVisible() const { return visible_; }
    virtual void setTransparency(bool transparent);
    bool getTransparency() const { return transparent_; }
    virtual void setAlphaValue(float alpha);
    float getAlphaValue() const { return alpha_; }

    // ---- Focus ----
    void setWantsFocus(bool wants) { wantsFocus_ = wants; }
    bool wantsFocus() const { return wantsFocus_; }
    virtual void takeFocus();
    virtual void looseFocus();

    // ---- Background ----
    virtual void setBackground(CBitmap* background);
    CBitmap* getBackground() const { return background_; }
    virtual void setDisabledBackground(CBitmap* background);
    CBitmap* getDisabledBackground() const { return disabledBackground_; }
    // The disabled background when there is one and the view does not take the mouse.
    CBitmap* getDrawBackground() const;

    // ---- Tree ----
    virtual bool attached(CView* parent);
    virtual bool removed(CView* parent);

    // ---- Idle ----
    // While the view wants idle and is attached to a frame, each of the frame's idle passes calls
    // onIdle (the editor's tick: every host idle, or every 16 ms while the host sends none).
    void setWantsIdle(bool wants);
    bool wantsIdle() const { return wantsIdle_; }
    virtual void onIdle() {}
    bool isAttached() const { return attached_; }
    CView* getParentView() const { return parent_; }
    // The container holding the view, attached or not (null when it is in none).
    CViewContainer* getOwningContainer() const { return owner_; }
    virtual CFrame* getFrame() const { return frame_; }
    virtual CViewContainer* asViewContainer() { return nullptr; }
    virtual const CViewContainer* asViewContainer() const { return nullptr; }

    // ---- Listeners (not owned; a listener unregisters itself before it dies) ----
    void registerViewListener(IViewListener* listener);
    void unregisterViewListener(IViewListener* listener);

protected:
    template <class F>
    void forEachListener(F&& f);
    // The root of a tree (a frame) attaches and detaches itself without a parent.
    void setRootAttached(bool attached);

    CRect size_;
    CRect mouseableArea_;

private:
    friend class CViewContainer;
    CViewContainer* owner_ = nullptr;
    CView* parent_ = nullptr;
    CFrame* frame_ = nullptr;
    CBitmap* background_ = nullptr;
    CBitmap* disabledBackground_ = nullptr;
    std::vector<IViewListener*> listeners_;
    float alpha_ = 1.0f;
    bool attached_ = false;
    bool wantsIdle_ = false;
    bool dirty_ = false;
    bool mouseEnabled_ = true;
    bool visible_ = true;
    bool transparent_ = false;
    bool wantsFocus_ = false;
};

template <class F>
void CView::forEachListener(F&& f)
{
    // A listener may unregister itself (or others) while it hears: walk a copy, and skip those
    // that left meanwhile.
    const std::vector<IViewListener*> copy = listeners_;
    for (IViewListener* listener : copy) {
        for (IViewListener* current : listeners_) {
            if (current == listener) {
                f(listener);
                break;
            }
        }
    }
}

} // namespace VSTGUI
