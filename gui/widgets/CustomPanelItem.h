#pragma once
// The panel item: what a UI script or a JSON description adds to one widget. Its name is also
// the widget's style class; it belongs to a root UI, may be bound to a host parameter, carries
// the notification switches of the script hooks, a style variant override and a free integer.
// The item and its widget are one object (CustomPanelItemControl); the item is the script's
// handle, the widget is what the container holds. GUI thread only.
#include "framework/factory/Factory.h"
#include "framework/json/Json.h"
#include "gui/style/Named.h"
#include "gui/widgets/IDropable.h"

#include <cstdint>
#include <string>

namespace VSTGUI {
class CView;
}

namespace Sunfold {

class CustomPluginUI;

class CustomPanelItem : public Named, public IDropable {
public:
    explicit CustomPanelItem(const std::string& name = std::string(), std::int32_t parameter = -1)
        : Named(name), tag(parameter)
    {
    }
    // Leaves the root's registry (a root UI keeps itself).
    ~CustomPanelItem() override;
    CustomPanelItem(const CustomPanelItem&) = delete;
    CustomPanelItem& operator=(const CustomPanelItem&) = delete;

    // Takes the name and the root, binds to the description's parameter when the item has none,
    // registers under the name and resets the two notification switches. The folder is the
    // content folder the description came from, passed on to the creators of children.
    virtual VSTGUI::CView* configure(const picojson::value& description, const std::string& folder,
                                     const std::string& name, CustomPluginUI* root);
    // Redraws the whole widget.
    virtual void refresh();

    bool acceptsDrop() const override { return acceptDrop; }

    // The widget this item is joined with (null for an item without one).
    VSTGUI::CView* getItemView();
    CustomPluginUI* getRoot() const { return root; }

    std::int32_t tag = -1;          // bound host parameter: vstParameter + the script's offset; -1 none
    std::int32_t vstParameter = -1; // the base index
    bool wantAutomationNotifications = false; // "whenAutomated" on host changes and refreshes
    bool wantChangesNotifications = true;     // the change hook on user edits
    bool acceptDrop = false;                  // may be the target of an item drag
    std::string variant;                      // not empty: the style variant drawn instead
    std::int32_t userData = 0;                // for scripts only

protected:
    CustomPluginUI* root = nullptr; // not owned; none until configured
};

// The arguments of a panel-item creator beside the description entry.
struct PanelItemArguments {
    std::string folder;
    std::string name;
    CustomPluginUI* root = nullptr;
};

// What a registered panel-item type says of itself (nothing yet).
struct PanelItemInfo {};

// The panel-item type factory: creators take (entry of "items", {folder, name, root}) and answer
// the new item, or null. Nothing is registered by the editor itself.
using PanelItemFactory = Factory<CustomPanelItem, PanelItemInfo, std::string, const picojson::value*, PanelItemArguments>;
using PanelItemGlobalFactory =
    GlobalFactory<CustomPanelItem, PanelItemInfo, std::string, const picojson::value*, PanelItemArguments>;

// An item joined with its widget W in one object; the widget's constructor takes the rest.
template <class W>
class CustomPanelItemControl : public CustomPanelItem, public W {
public:
    template <class... Args>
    explicit CustomPanelItemControl(const std::string& name, std::int32_t parameter, Args&&... args)
        : CustomPanelItem(name, parameter), W(std::forward<Args>(args)...)
    {
    }
};

} // namespace Sunfold
