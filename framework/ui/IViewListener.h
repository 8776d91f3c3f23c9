#pragma once
// The listener side of editor views, which objects outside the editor (modules watching their
// editor view) derive from. It sits in the framework because the module base implements it; the
// view layer (gui/view) installs the view operations below. Header-only, so that the engine builds
// without any GUI.

namespace VSTGUI {

class CView;

class IViewListener {
public:
    virtual ~IViewListener() = default;
    virtual void viewAttached(CView* view) { (void)view; }
    virtual void viewRemoved(CView* view) { (void)view; }
    virtual void viewLostFocus(CView* view) { (void)view; }
    virtual void viewTookFocus(CView* view) { (void)view; }
    // The view is about to be deleted: forget it.
    virtual void viewWillDelete(CView* view) { (void)view; }
};

// The two things a non-GUI object does to a view it watches when it lets it go. The view layer
// installs them when it is linked in; without an editor there are no views and they stay null.
struct ViewOperations {
    // Stops the listener from hearing of the view.
    static inline void (*unregisterListener)(CView* view, IViewListener* listener) = nullptr;
    // Takes the view out of its parent container (which releases it).
    static inline void (*removeFromParent)(CView* view) = nullptr;
};

} // namespace VSTGUI
