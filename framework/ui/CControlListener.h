#pragma once
// What a control tells its listener. Header-only and free of drawing, so that engine objects
// (modules following a control) can listen without linking the view layer.
#include <cstdint>

namespace VSTGUI {

class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    // The user (or a script acting as one) changed the control's value.
    virtual void valueChanged(CControl* control) = 0;
    // A click with modifier keys (the CButtonState bits); non-zero when the listener handled it.
    virtual std::int32_t controlModifierClicked(CControl* control, std::int32_t buttons)
    {
        (void)control;
        (void)buttons;
        return 0;
    }
    virtual void controlBeginEdit(CControl* control) { (void)control; }
    virtual void controlEndEdit(CControl* control) { (void)control; }
    virtual void controlTagWillChange(CControl* control) { (void)control; }
    virtual void controlTagDidChange(CControl* control) { (void)control; }
};

// What a listener outside the editor reads of a control. The view layer installs these when it is
// linked in; without an editor there are no controls and they stay null.
struct ControlOperations {
    static inline std::int32_t (*getTag)(CControl* control) = nullptr;
    static inline float (*getValue)(CControl* control) = nullptr;
};

} // namespace VSTGUI
