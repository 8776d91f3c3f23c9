#pragma once
// What a control tells its listener. Header-only, so that code outside the editor (plug-in
// editors, engine objects) can listen without linking the view layer.
#include "gui/view/CButtonState.h"

#include <cstdint>

namespace VSTGUI {

class CControl;

class CControlListener {
public:
    virtual ~CControlListener() = default;
    // The user (or a script acting as one) changed the control's value.
    virtual void valueChanged(CControl* control) = 0;
    // A click with modifier keys; non-zero when the listener handled it.
    virtual std::int32_t controlModifierClicked(CControl* control, CButtonState button)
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

} // namespace VSTGUI
