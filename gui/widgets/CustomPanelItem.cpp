#include "gui/widgets/CustomPanelItem.h"

#include "gui/view/CView.h"
#include "gui/widgets/CustomPluginUI.h"

namespace Sunfold {

CustomPanelItem::~CustomPanelItem()
{
    if (root && root != static_cast<CustomPanelItem*>(this))
        root->registry.remove(this);
}

VSTGUI::CView* CustomPanelItem::configure(const picojson::value& description, const std::string&,
                                          const std::string& name, CustomPluginUI* newRoot)
{
    // Configured again: one entry under the new name only.
    if (root && root != static_cast<CustomPanelItem*>(this))
        root->registry.remove(this);
    setStyleName(name);
    root = newRoot;
    if (root) {
        if (tag == -1)
            tag = root->getParameterIndex(description);
        if (root != static_cast<CustomPanelItem*>(this))
            root->registry.add(name, this);
    }
    vstParameter = tag;
    wantAutomationNotifications = false;
    wantChangesNotifications = true;
    return getItemView();
}

VSTGUI::CView* CustomPanelItem::getItemView()
{
    return dynamic_cast<VSTGUI::CView*>(this);
}

void CustomPanelItem::refresh()
{
    if (VSTGUI::CView* view = getItemView())
        view->invalid();
}

} // namespace Sunfold
