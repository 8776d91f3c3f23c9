/*
 * Keeps a list of tab views and puts one of them at a time into the container as its child. Each
 * tab has one reference for the list, and the shown one a second for being a child, so a switch
 * leaves the hidden view alive. setActiveTab() records the wish in requested_ and, when attached,
 * makes the swap and updates shown_; attached() carries out a swap asked for earlier.
 * CustomTabContainer fills the list from a description, after applying its own look.
 */
#include "gui/widgets/TabbedContainer.h"

#include "gui/view/CBitmap.h"
#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/DescribedChild.h"

namespace Sunfold {

TabbedContainer<VSTGUI::CViewContainer>::~TabbedContainer()
{
    // The child reference goes first, while the list still keeps the view alive; the loop then
    // gives up the list's own references.
    if (shown_ >= 0 && shown_ < getNumTabs())
        removeView(tabs_[static_cast<std::size_t>(shown_)], true);
    for (VSTGUI::CView* tab : tabs_)
        tab->forget();
}

void TabbedContainer<VSTGUI::CViewContainer>::addTab(VSTGUI::CView* tab)
{
    if (tab)
        tabs_.push_back(tab);
}

VSTGUI::CView* TabbedContainer<VSTGUI::CViewContainer>::getTab(std::int32_t index) const
{
    return index >= 0 && index < getNumTabs() ? tabs_[static_cast<std::size_t>(index)] : nullptr;
}

void TabbedContainer<VSTGUI::CViewContainer>::setActiveTab(std::int32_t index)
{
    if (index == shown_ || index < 0 || index >= getNumTabs())
        return;
    // Stored before the attach test, so that attached() can show the tab later. It also stays set
    // when adding the view fails, and the next attach then tries again.
    requested_ = index;
    if (!isAttached())
        return;
    if (VSTGUI::CView* old = getTab(shown_))
        removeView(old, true); // drops the child reference; the tab list keeps its own
    VSTGUI::CView* tab = tabs_[static_cast<std::size_t>(index)];
    tab->remember(); // the container's reference as a child; the tab list keeps its own
    if (!addView(tab)) {
        tab->forget();
        shown_ = -1;
        return;
    }
    shown_ = index;
    // The two modes work in opposite directions: one sizes the container to the tab, the other
    // sizes the tab to the container.
    if (sizingMode == kFitToTab)
        sizeToFit();
    else if (sizingMode == kStretchTab)
        stretch(tab);
}

void TabbedContainer<VSTGUI::CViewContainer>::stretch(VSTGUI::CView* tab)
{
    // A child's rectangle is relative to its container, so it starts at 0, 0 wherever the
    // container itself lies.
    const VSTGUI::CRect r(0, 0, getWidth(), getHeight());
    tab->setViewSize(r, true);
    tab->setMouseableArea(r);
}

bool TabbedContainer<VSTGUI::CViewContainer>::attached(VSTGUI::CView* parent)
{
    const bool done = CViewContainer::attached(parent);
    // Comes after the base call because setActiveTab() swaps views only once isAttached() is true.
    if (done && requested_ != shown_) {
        const std::int32_t wanted = requested_;
        setActiveTab(wanted);
    }
    return done;
}

void TabbedContainer<VSTGUI::CViewContainer>::setViewSize(const VSTGUI::CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    if (sizingMode != kStretchTab)
        return;
    if (VSTGUI::CView* tab = getTab(isAttached() ? shown_ : requested_))
        stretch(tab);
}

CustomTabContainer::CustomTabContainer(const std::string& name)
    : CustomPanelItem(name), TabbedContainer(VSTGUI::CRect(0, 0, 1, 1))
{
}

VSTGUI::CView* CustomTabContainer::configure(const picojson::value& description, const std::string& folder,
                                             const std::string& name, CustomPluginUI* newRoot)
{
    CustomPanelItem::configure(description, folder, name, newRoot);
    applyLook();
    loadDescribedAssets(description);

    const picojson::value& items = description.get("items");
    if (items.is<picojson::value::array>()) {
        const PanelItemFactory& factory = root ? root->getFactory() : *PanelItemGlobalFactory::instance();
        for (const picojson::value& entry : items.get<picojson::value::array>())
            addDescribedTab(factory, entry, folder);
        // If no entry produced a tab, index 0 is out of range and the call does nothing.
        setActiveTab(0);
    }
    setMouseableArea(getViewSize());
    return this;
}

void CustomTabContainer::applyLook()
{
    setBackgroundColor(Named::getVariantProperty<VSTGUI::CColor>("backgroundColor", VARIANT_NONE));
    VSTGUI::CBitmap* bitmap = Named::getVariantProperty<VSTGUI::CBitmap*>("backgroundBitmap", VARIANT_NONE);
    setBackground(bitmap);
    // The bitmap wins over "size": one of 120 by 80 at position 10, 20 gives the rectangle 10, 20,
    // 130, 100.
    const VSTGUI::CPoint size = bitmap ? VSTGUI::CPoint(bitmap->getWidth(), bitmap->getHeight())
                                       : Named::getProperty<VSTGUI::CPoint>("size", VSTGUI::CPoint(0, 0));
    const VSTGUI::CPoint position =
        Named::getVariantProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0), VARIANT_NONE);
    setViewSize(VSTGUI::CRect(position.x, position.y, position.x + size.x, position.y + size.y), true);
}

void CustomTabContainer::addDescribedTab(const PanelItemFactory& factory, const picojson::value& entry,
                                         const std::string& folder)
{
    // The description requires objects with a text "type"; anything else is passed over.
    const picojson::value& type = entry.get("type");
    if (!entry.is<picojson::object>() || !type.is<std::string>() || !factory.isRegistered(type.get<std::string>()))
        return;
    const std::string childName = describedChildName(entry, getStyleName(), getNbViews());
    VSTGUI::CView* view =
        makeDescribedChild(factory, type.get<std::string>(), entry, PanelItemArguments{folder, childName, root});
    if (!view)
        return;
    // The list takes over the reference to the new view, which becomes a child only when
    // setActiveTab() picks it.
    addTab(view);
    placeDescribedChild(*view, entry);
}

} // namespace Sunfold
