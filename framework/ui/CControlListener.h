#pragma once
// The listener side of editor controls, which objects outside the editor (modules following a
// control) derive from. Header-only, so that the engine builds without any GUI.

namespace VSTGUI {

class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    virtual void valueChanged(CControl* control) = 0;
    // A click with modifier keys; 0 = not handled.
    virtual int controlModifierClicked(CControl* control, long button)
    {
        (void)control;
        (void)button;
        return 0;
    }
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
    virtual void controlTagWillChange(CControl* control) { (void)control; }
    virtual void controlTagDidChange(CControl* control) { (void)control; }
};

// What a non-GUI listener reads of a control. The view layer installs these when it is linked in;
// without an editor there are no controls and they stay null.
struct ControlOperations {
    static inline int (*getTag)(CControl* control) = nullptr;
    static inline float (*getValue)(CControl* control) = nullptr;
};

} // namespace VSTGUI
