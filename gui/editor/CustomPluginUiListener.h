#pragma once
// The outer listener of the front end's root UI: a user edit of a bound control becomes the hub's
// parameter-value event, sent by the control. The shell's handler then sets the engine's
// parameter and automates the host; the front end's own handler sets every control bound to that
// parameter. Begin and end of an edit reach the host through the frame (VSTGUI), not here.
// GUI thread only.
#include "framework/ui/CControlListener.h"

namespace Krv {

class FrontEndEngine;

class CustomPluginUiListener : public VSTGUI::CControlListener {
public:
    explicit CustomPluginUiListener(FrontEndEngine& engine) : engine_(engine) {}

    // A negative tag raises nothing.
    void valueChanged(VSTGUI::CControl* control) override;
    std::int32_t controlModifierClicked(VSTGUI::CControl*, std::int32_t) override { return 0; }
    void controlBeginEdit(VSTGUI::CControl*) override {}
    void controlEndEdit(VSTGUI::CControl*) override {}

private:
    FrontEndEngine& engine_; // not owned
};

} // namespace Krv
