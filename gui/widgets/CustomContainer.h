#pragma once
// The grid container item (script type "Panel"; the root UI is one too): a container whose look
// comes from its own name's style sets, whose children are placed by a grid, and which can make
// its children from a JSON description through the panel-item factory. GUI thread only.
#include "gui/style/BorderProperties.h"
#include "gui/style/NamedContainerProperties.h"
#include "gui/view/CBaseObject.h"
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/GridLayoutStrategy.h"
#include "gui/widgets/NamedContainer.h"
#include "gui/widgets/StrategyContainer.h"

#include <string_view>
#include <vector>

namespace Sunfold {

using CustomGridContainer = StrategyContainer<GridLayoutStrategy, NamedContainer<&CustomClassName>>;

class CustomContainer : public CustomPanelItemControl<CustomGridContainer> {
public:
    // The look of one container name in one variant, read once and kept until the teardown.
    class CustomProperties : public OverlayedContainerProperties, public BorderPropertiesBase, public Named::NamedProperties {
    public:
        CustomProperties(const Named& item, std::string_view variant);
    };

    // Without a name: no geometry until configured.
    CustomContainer();
    // Named: the geometry of the name at once.
    explicit CustomContainer(const std::string& name, std::int32_t parameter = -1);
    ~CustomContainer() override;

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;
    // Adds an item as a script does ("addView"): an item without a root is configured first
    // (empty description and folder, its own name) with the container's root, else the nearest
    // ancestor that is a root UI, else the container itself when it is one; without any it is
    // added unconfigured. False when the view cannot be added.
    bool addItem(CustomPanelItem* item);
    // The panel-item types children are made from.
    virtual const PanelItemFactory& getFactory() const;

    // Background, size, position and grid from the style under the container's name.
    void applyGeometry();

    const OverlayedContainerProperties* getContainerProperties(const char* variant) const override;
    const IBorderProperties* getBorderProperties() const override;
    const VSTGUI::CPoint* getSolidColorPolygon(std::size_t& count) const override
    {
        count = 0;
        return nullptr;
    }

    // Mouse: the children first; a press none of them takes calls the click hooks, and the
    // release of a press taken that way the release hooks.
    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseCancel() override;

    // Children described as modal: made and registered, not shown; held until the container dies.
    const std::vector<VSTGUI::SharedPointer<VSTGUI::CView>>& getModalChildren() const { return modalChildren_; }

protected:
    void releaseModalChildren() { modalChildren_.clear(); }

private:
    const CustomProperties* currentProperties() const;

    std::vector<VSTGUI::SharedPointer<VSTGUI::CView>> modalChildren_;
    bool ownPress_ = false; // the current press called the click hooks: its release is ours
};

} // namespace Sunfold
