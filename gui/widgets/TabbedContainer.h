#pragma once
// A container that shows one of its tab views at a time (TabbedContainer), and the panel item a
// UI script makes ("TabbedPanel", CustomTabContainer). A tab chosen while detached is shown on
// attach. The container owns its tabs. GUI thread only.
#include "gui/view/CViewContainer.h"
#include "gui/widgets/CustomPanelItem.h"

#include <vector>

namespace Sunfold {

template <class Base>
class TabbedContainer;

template <>
class TabbedContainer<VSTGUI::CViewContainer> : public VSTGUI::CViewContainer {
public:
    enum SizingMode : std::int32_t { kLeaveAsIs = 0, kFitToTab = 1, kStretchTab = 2 };

    explicit TabbedContainer(const VSTGUI::CRect& rect) : CViewContainer(rect) {}
    // Takes the shown tab out and releases every tab.
    ~TabbedContainer() override;

    // Shows the tab; an index already shown, negative or beyond the tabs is ignored. While
    // detached the index is only remembered.
    virtual void setActiveTab(std::int32_t index);
    // Appends a tab (the container takes the caller's reference).
    void addTab(VSTGUI::CView* tab);
    std::int32_t getNumTabs() const { return static_cast<std::int32_t>(tabs_.size()); }
    VSTGUI::CView* getTab(std::int32_t index) const;
    // The shown index when attached, else the requested one.
    std::int32_t getActiveTab() const { return isAttached() ? shown_ : requested_; }

    bool attached(VSTGUI::CView* parent) override;
    void setViewSize(const VSTGUI::CRect& rect, bool invalid = true) override;

    std::int32_t sizingMode = kLeaveAsIs;

private:
    void stretch(VSTGUI::CView* tab);

    std::int32_t shown_ = -1;
    std::int32_t requested_ = -1;
    std::vector<VSTGUI::CView*> tabs_; // one reference each
};

class CustomTabContainer : public CustomPanelItem, public TabbedContainer<VSTGUI::CViewContainer> {
public:
    explicit CustomTabContainer(const std::string& name = std::string());

    // Its look and geometry under its name, the description's assets, and each of its "items"
    // made through the factory as a tab (placed at its "x" and "y"); the first tab is shown.
    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

private:
    // Background colour (magenta when unset), background bitmap, which gives the size (else
    // "size"), and "position".
    void applyLook();
    void addDescribedTab(const PanelItemFactory& factory, const picojson::value& entry, const std::string& folder);
};

} // namespace Sunfold
