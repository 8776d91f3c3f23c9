#pragma once
// The edit-pair rules every control keeps: a mouse handler that fails on a style value answers
// "not handled" and closes the edit its gesture opened, and a control leaving its container
// closes any edit still open, so the host never sees a begin without its end. GUI thread only.
#include "gui/view/CControl.h"
#include "gui/view/ViewFailure.h"

namespace Sunfold {

inline void endAllEdits(VSTGUI::CControl& control)
{
    while (control.isEditing())
        control.endEdit();
}

// Runs a mouse handler. On an exception: reported, and the gesture's edit ends (a press ends only
// the edits it began itself).
template <class F>
VSTGUI::CMouseEventResult guardGesture(VSTGUI::CControl& control, bool isPress, F&& handler) noexcept
{
    const bool wasEditing = control.isEditing();
    try {
        return handler();
    } catch (...) {
        VSTGUI::reportCurrentException();
        if (!isPress || !wasEditing)
            endAllEdits(control);
        return VSTGUI::kMouseEventNotHandled;
    }
}

} // namespace Sunfold
