#pragma once
// Scrolling panels: a scroll view whose wheel steps follow its content size
// (IScrollingContainer), its class-styled form ScrollingContainer<C> with a styled scrollbar
// drawer, and the panel item a UI script makes ("ScrollingPanel", CustomScrollingContainer).
// GUI thread only.
#include "gui/view/CBitmap.h"
#include "gui/view/CScrollView.h"
#include "gui/style/NamedObject.h"
#include "gui/widgets/CustomPanelItem.h"
#include "gui/widgets/ScrollbarDrawer.h"

#include <vector>

namespace Sunfold {

class IScrollingContainer : public VSTGUI::CScrollView {
public:
    using CScrollView::CScrollView;

    // The content size, then the wheel steps: a twentieth of the visible share of the content.
    void setContainerSize(const VSTGUI::CRect& size, bool keepVisibleArea = false) override;
    // The scroll position of a bar (0 without it); a set clamps to 0..1, ignores a value that is
    // no finite number, and scrolls as a user move would.
    float getScroll(VSTGUI::ScrollbarDirection direction) const;
    void setScroll(VSTGUI::ScrollbarDirection direction, float value);
    void setScrollbarDrawer(VSTGUI::IScrollbarDrawer* drawer);
};

template <const char* const* C>
class ScrollingContainer : public IScrollingContainer, public NamedObject<C> {
public:
    ScrollingContainer()
        : IScrollingContainer(NamedObject<C>::getRect(), contentArea(), 0, scrollbarWidthOf())
    {
        drawer.load(*C);
        if (VSTGUI::CBitmap* bitmap = NamedObject<C>::template getProperty<VSTGUI::CBitmap*>(
                "workspaceBackgroundBitmap", nullptr)) {
            setContainerSize(VSTGUI::CRect(0, 0, bitmap->getWidth(), bitmap->getHeight()));
            setBackground(bitmap);
            getContainer()->setBackground(bitmap);
        }
        if (NamedObject<C>::getProperty("autohideScrollbars", false))
            setStyle(getStyle() | kAutoHideScrollbars);
        setBackgroundColor(NamedObject<C>::getProperty("backgroundColor", VSTGUI::kTransparentCColor));
        setScrollbarDrawer(&drawer);
    }

    ScrollbarDrawer drawer;

private:
    static VSTGUI::CCoord scrollbarWidthOf()
    {
        GuiProperties& sheet = *GuiProperties::instance();
        return NamedObject<C>::getProperty("scrollbarWidth", sheet.readInt("scrollbarWidth", 10));
    }
    static VSTGUI::CRect contentArea()
    {
        const VSTGUI::CPoint workspace = NamedObject<C>::getProperty("workspaceSize", VSTGUI::CPoint(0, 0));
        if (workspace.x * workspace.y != 0)
            return VSTGUI::CRect(0, 0, workspace.x, workspace.y);
        return NamedObject<C>::getRect();
    }
};

class CustomScrollingContainer : public CustomPanelItem, public ScrollingContainer<&CustomClassName> {
public:
    explicit CustomScrollingContainer(const std::string& name = std::string());

    VSTGUI::CView* configure(const picojson::value& description, const std::string& folder, const std::string& name,
                             CustomPluginUI* root) override;

    // Takes the item out of the root's registry and releases it.
    void removeItem(CustomPanelItem* item);
    // The horizontal and vertical scrollbars on (or off), re-laying the view.
    void setHasScrollbar(VSTGUI::ScrollbarDirection direction, bool on);

    VSTGUI::CMouseEventResult onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;
    VSTGUI::CMouseEventResult onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons) override;

private:
    // A "content" marked modal: made and kept, not shown.
    std::vector<VSTGUI::SharedPointer<VSTGUI::CView>> modalContent_;
    bool ownPress_ = false; // the press went to the item's hooks, not to a child
};

} // namespace Sunfold
