/*
 * Turns a control's edit into one hub event carrying its tag as the parameter index and its
 * current value; a null control, negative tag or missing hub sends nothing.
 */
#include "gui/editor/CustomPluginUiListener.h"

#include "engine/events/PluginEvents.h"
#include "gui/editor/FrontEndEngine.h"
#include "gui/view/CControl.h"

namespace Krv {

void CustomPluginUiListener::valueChanged(VSTGUI::CControl* control)
{
    if (control == nullptr || control->getTag() < 0)
        return;
    PluginEvents* hub = engine_.getFrontEndHub();
    if (hub == nullptr)
        return;
    const Sunfold::LocalEvents::ParameterChange change(control->getTag(), control->getValue());
    hub->parameterChanged.notify(control, change);
}

} // namespace Krv
