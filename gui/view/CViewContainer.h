#pragma once
// A view holding child views, drawn in order (the last on top). Children's rectangles are in the
// container's own coordinates (its top-left is their origin). The container owns one reference
// of each child. Mouse presses go to the topmost child under the point; a child that handles a
// press becomes the mouse-down view and receives the moves and the release that follow.
//
// Every call into a child is guarded: the child stays alive while it runs (it may remove itself
// or this container), and an exception is reported once per text ("Style Error") and counts
// as not handled; a child whose draw throws draws nothing more that frame.
#include "gui/view/CColor.h"
#include "gui/view/CView.h"

#include <deque>
#include <unordered_set>
#include <vector>

namespace VSTGUI {

class CViewContainer : public CView {
public:
    explicit CViewContainer(const CRect& size);
    ~CViewContainer() override;
    CViewContainer(const CViewContainer&) = delete;
    CViewContainer& operator=(const CViewContainer&) = delete;

    VSTGUI_CLASS_METHODS(CViewContainer, CView)

    CViewContainer* asViewContainer() override { return this; }
    const CViewContainer* asViewContainer() const override { return this; }

    // ---- Children ----
    // Each takes over the caller's reference on success; a null view, or one that already has
    // a parent, is refused (false, the caller keeps its reference).
    virtual bool addView(CView* view);
    // Inserted below `before` (at the end when before is not a child).
    virtual bool addView(CView* view, CView* before);
    // Added with its mouseable area set and mouse input on or off.
    virtual bool addView(CView* view, const CRect& mouseableArea, bool mouseEnabled = true);
    // Takes the view out; with forget, drops the container's reference (which may delete it).
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    bool changeViewZOrder(CView* view, std::size_t newIndex);

    bool isChild(const CView* view, bool deep = false) const;
    std::size_t getNbViews() const { return children_.size(); }
    bool hasChildren() const { return !children_.empty(); }
    CView* getView(std::size_t index) const { return index < children_.size() ? children_[index] : nullptr; }

    // The topmost visible child whose mouseable area holds the point (parent coordinates).
    // deep: a hit container is searched in turn and answers for the point (null when none of
    // its children is there). mustbeMouseEnabled skips views that take no mouse input.
    CView* getViewAt(const CPoint& where, bool deep = false, bool mustbeMouseEnabled = false) const;

    // ---- Look ----
    virtual void setBackgroundColor(const CColor& color);
    virtual CColor getBackgroundColor() const { return backgroundColor_; }
    void setBackgroundOffset(const CPoint& offset) { backgroundOffset_ = offset; }
    const CPoint& getBackgroundOffset() const { return backgroundOffset_; }
    // Draws the background in local coordinates: the background bitmap, else (unless
    // transparent) the background colour.
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& updateRect);

    // ---- CView ----
    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    void invalid() override;
    // rect in the container's own coordinates.
    void invalidRect(const CRect& rect) override;

    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance, const CButtonState& buttons) override;

    bool onDrop(IDataPackage* drag, const CPoint& where) override;
    void onDragEnter(IDataPackage* drag, const CPoint& where) override;
    void onDragLeave(IDataPackage* drag, const CPoint& where) override;
    void onDragMove(IDataPackage* drag, const CPoint& where) override;

    // Grows or shrinks the container to its children: their bounds, with right and bottom
    // margins equal to the left and top ones. False without children.
    bool sizeToFit() override;

    CPoint& localToFrame(CPoint& point) const override;
    CPoint& frameToLocal(CPoint& point) const override;

    bool attached(CView* parent) override;
    bool removed(CView* parent) override;

    // Gives focus to the focusable view after oldFocus (before it when reverse) among this
    // container's descendants, depth first; the first one when oldFocus is null or not found.
    // False when there is none after it.
    virtual bool advanceNextFocusView(CView* oldFocus, bool reverse = false);

    // The child that received the current press (null when none).
    CView* getMouseDownView() const { return mouseDownView_; }
    void setMouseDownView(CView* view) { mouseDownView_ = view; }

protected:
    // Local coordinates of a point given in this container's parent coordinates.
    CPoint toLocal(const CPoint& where) const { return CPoint(where.x - size_.left, where.y - size_.top); }
    CView* childForDrag(const CPoint& local) const;
    void collectFocusable(std::vector<CView*>& out) const;

private:
    void drawChild(CDrawContext* context, CView* child, const CRect& clip);
    void forgetTracking(CView* view);

    // In drawing order. A deque: the container's teardown takes its children from the front one
    // by one, each at no cost to the others (a script may have added tens of thousands).
    std::deque<CView*> children_;
    // The same children, by address (isChild).
    std::unordered_set<const CView*> childSet_;
    CView* mouseDownView_ = nullptr;
    CView* dragView_ = nullptr;
    CColor backgroundColor_ = kBlackCColor;
    CPoint backgroundOffset_;
};

} // namespace VSTGUI
