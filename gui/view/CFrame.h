#pragma once
// The root of a view tree: the container that a platform frame (window or image) draws and
// feeds with events. It holds the editor interface, one modal view (which alone receives the
// mouse while it is set), the focus view, the cursor and the views under the mouse (told when
// the mouse enters and leaves them). A press goes to one view; the moves with a button held and
// the release go to the view that took it, and to no view when it took none or wants no moves.
// GUI thread only.
//
// Every platform callback is guarded: an exception from a view is reported once per text
// ("Style Error"), the event counts as not handled, and nothing reaches the host.
#include "gui/view/CViewContainer.h"
#include "gui/view/IPlatformFrame.h"
#include "gui/view/VSTGUIEditorInterface.h"

#include <vector>

namespace VSTGUI {

class CFrame : public CViewContainer, public IPlatformFrameCallback {
public:
    CFrame(const CRect& size, VSTGUIEditorInterface* editor);
    ~CFrame() override;

    VSTGUI_CLASS_METHODS(CFrame, CViewContainer)

    // Makes the platform frame (a child window of parent, or an image for kOffscreen) and
    // attaches the view tree. False when the platform frame cannot be made.
    bool open(void* parent, PlatformType type = PlatformType::kDefaultNative);
    // Ends a press still in progress, takes every view out, lets the platform frame go and
    // releases the frame (forget).
    void close();
    bool isOpen() const { return platformFrame_ != nullptr; }
    IPlatformFrame* getPlatformFrame() const { return platformFrame_; }

    VSTGUIEditorInterface* getEditor() const { return editor_; }
    void setEditor(VSTGUIEditorInterface* editor) { editor_ = editor; }

    // Runs the editor-idle work: calls onIdle of every view that wants idle (views removed by an
    // earlier one in the same pass are skipped), then, with the immediate redraw switch off,
    // invalidates dirty views.
    virtual void idle();
    // The views wanting idle register here while they are attached (CView::setWantsIdle).
    void addIdleView(CView* view);
    void removeIdleView(CView* view);

    // ---- Modal view ----
    // Shows the view above everything (added to the frame) or, with null, takes the current
    // one out without releasing it. A view that is already in a container is refused.
    virtual bool setModalView(CView* view);
    CView* getModalView() const { return modalView_; }

    // ---- Focus ----
    virtual void setFocusView(CView* view);
    CView* getFocusView() const { return focusView_; }
    bool advanceNextFocusView(CView* oldFocus, bool reverse = false) override;

    // ---- Mouse ----
    bool setCursor(CCursorType type);
    CCursorType getCursor() const { return cursor_; }
    bool getCurrentMouseLocation(CPoint& where) const;
    CButtonState getCurrentMouseButtons() const;
    // Tells the views under the mouse about a move: exits (innermost first) for those it left,
    // enters (outermost first) for those it reached. Only views that take the mouse count.
    void checkMouseViews(const CPoint& where, const CButtonState& buttons);
    // Forgets the views under the mouse, telling them the mouse left when callMouseExit is true.
    void clearMouseViews(const CPoint& where, const CButtonState& buttons, bool callMouseExit = true);
    // Outermost first.
    const std::vector<CView*>& getMouseViews() const { return mouseViews_; }

    // ---- Editor ----
    void beginEdit(std::int32_t index);
    void endEdit(std::int32_t index);
    // Resizes the frame when the editor agrees (beforeSizeChange).
    bool setSize(CCoord width, CCoord height);

    // A view is leaving the tree: every record of it goes (mouse views, focus, modal).
    void onViewRemoved(CView* view);

    // ---- CView / CViewContainer ----
    CFrame* getFrame() const override { return const_cast<CFrame*>(this); }
    void setViewSize(const CRect& rect, bool invalid = true) override;
    void invalidRect(const CRect& rect) override;
    void invalid() override { invalidRect(CRect(0, 0, getWidth(), getHeight())); }
    CPoint& localToFrame(CPoint& point) const override { return point; }
    CPoint& frameToLocal(CPoint& point) const override { return point; }
    bool attached(CView* parent) override;
    bool removed(CView* parent) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons) override;
    std::int32_t onKeyDown(KeyCode& keyCode) override;
    std::int32_t onKeyUp(KeyCode& keyCode) override;

    // ---- IPlatformFrameCallback ----
    bool platformDrawRect(CDrawContext* context, const CRect& rect) override;
    CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) override;
    void platformOnMouseCancel() override;
    bool platformOnMouseWheel(const CPoint& where, const CMouseWheelAxis& axis, const float& distance,
                              const CButtonState& buttons) override;
    bool platformOnDrop(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragEnter(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragLeave(IDataPackage* drag, const CPoint& where) override;
    void platformOnDragMove(IDataPackage* drag, const CPoint& where) override;
    bool platformOnKeyDown(KeyCode& keyCode) override;
    bool platformOnKeyUp(KeyCode& keyCode) override;
    void platformOnActivate(bool active) override;

protected:
    // The view the frame routes the mouse to alone; a frame that keeps a stack of modal views
    // sets it directly.
    CView* modalView_ = nullptr;

private:
    // The chain of views under the point, outermost first.
    std::vector<CView*> viewsUnder(const CPoint& where) const;
    // Sends a mouse-up to the view that received the press, when there is one; then, unless
    // the frame is closing, updates the views under the mouse.
    void endPressInProgress(bool updateMouseViews);
    void invalidateDirtyViews(CViewContainer* container);

    VSTGUIEditorInterface* editor_;
    IPlatformFrame* platformFrame_ = nullptr;
    CView* focusView_ = nullptr;
    std::vector<CView*> mouseViews_; // each remembered
    std::vector<CView*> idleViews_;  // not remembered: a view leaves when it is removed
    CCursorType cursor_ = kCursorDefault;
    CPoint lastMouse_;
    CButtonState lastButtons_;
};

} // namespace VSTGUI
