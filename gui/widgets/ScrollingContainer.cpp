/*
 * Implements scroll views whose bars are styled and can be driven from code, and the panel item
 * built from a description. configure() works in order: base item setup, geometry, bar style and
 * drawer, then at most one child made from "content" through the root's factory. A mouse press
 * goes to the scroll view first and reaches the item's hooks only when it was not handled there;
 * ownPress_ carries that outcome from onMouseDown() to onMouseUp().
 */
#include "gui/widgets/ScrollingContainer.h"

#include "gui/widgets/CustomPluginUI.h"
#include "gui/widgets/DescribedChild.h"
#include "gui/widgets/ItemHooks.h"

#include <algorithm>
#include <cmath>

namespace Sunfold {

// ---- IScrollingContainer ----

void IScrollingContainer::setContainerSize(const VSTGUI::CRect& size, bool keepVisibleArea)
{
    CScrollView::setContainerSize(size, keepVisibleArea);
    // A view 200 high on content 800 high shows a quarter of it, so one wheel step is 0.25 * 0.05
    // = 0.0125. A content extent of zero leaves the step as it was, which avoids dividing by zero.
    if (VSTGUI::CScrollbar* bar = getVerticalScrollbar(); bar && size.getHeight() != 0)
        bar->setWheelInc(static_cast<float>(getHeight() / size.getHeight() * 0.05));
    if (VSTGUI::CScrollbar* bar = getHorizontalScrollbar(); bar && size.getWidth() != 0)
        bar->setWheelInc(static_cast<float>(getWidth() / size.getWidth() * 0.05));
}

float IScrollingContainer::getScroll(VSTGUI::ScrollbarDirection direction) const
{
    const VSTGUI::CScrollbar* bar =
        direction == VSTGUI::ScrollbarDirection::kVertical ? getVerticalScrollbar() : getHorizontalScrollbar();
    return bar ? bar->getValue() : 0.0f;
}

void IScrollingContainer::setScroll(VSTGUI::ScrollbarDirection direction, float value)
{
    VSTGUI::CScrollbar* bar =
        direction == VSTGUI::ScrollbarDirection::kVertical ? getVerticalScrollbar() : getHorizontalScrollbar();
    // The finite test has to come before the clamp, because std::clamp would let NaN through to
    // the bar.
    if (!bar || !std::isfinite(value))
        return;
    bar->setValue(std::clamp(value, 0.0f, 1.0f));
    bar->invalid();
    valueChanged(bar);
}

void IScrollingContainer::setScrollbarDrawer(VSTGUI::IScrollbarDrawer* drawer)
{
    // Both bars exist whatever the style; a bar shown later keeps its drawer.
    const std::int32_t style = getStyle();
    // Both flags are switched on first because the next two lines use the bars without a null
    // test; the former style comes back afterwards.
    setStyle(style | kHorizontalScrollbar | kVerticalScrollbar);
    getVerticalScrollbar()->setDrawer(drawer);
    getHorizontalScrollbar()->setDrawer(drawer);
    setStyle(style);
}

// ---- CustomScrollingContainer ----

CustomScrollingContainer::CustomScrollingContainer(const std::string& name) : CustomPanelItem(name) {}

VSTGUI::CView* CustomScrollingContainer::configure(const picojson::value& description, const std::string& folder,
                                                   const std::string& name, CustomPluginUI* newRoot)
{
    VSTGUI::CView* view = CustomPanelItem::configure(description, folder, name, newRoot);
    const VSTGUI::CRect rect = Named::getRect();
    setViewSize(rect, true);
    setMouseableArea(rect);
    // The content starts as large as the view, so there is nothing to scroll yet. The view size
    // must be set before this, since the wheel steps are worked out from it.
    setContainerSize(VSTGUI::CRect(0, 0, rect.getWidth(), rect.getHeight()));
    setStyle(kHorizontalScrollbar | kVerticalScrollbar | kDontDrawFrame);
    const std::int32_t width = Named::getVariantProperty<std::int32_t>("scrollbarWidth", 10, VARIANT_NONE);
    if (width != getScrollbarWidth())
        setScrollbarWidth(width);
    setBackgroundColor(Named::getVariantProperty<VSTGUI::CColor>("backgroundColor", VSTGUI::kTransparentCColor,
                                                                 VARIANT_NONE));
    drawer.load(name);
    setScrollbarDrawer(&drawer);

    const picojson::value& content = description.get("content");
    // The look is complete at this point, so a panel with no usable content, or no root to supply
    // a factory, is still returned styled and empty.
    if (!content.is<picojson::object>() || !newRoot)
        return view;
    const picojson::value& type = content.get("type");
    const PanelItemFactory& factory = newRoot->getFactory();
    if (!type.is<std::string>() || !factory.isRegistered(type.get<std::string>()))
        return view;
    const std::string childName = describedChildName(content, getStyleName(), getContainer()->getNbViews());
    VSTGUI::CView* child =
        makeDescribedChild(factory, type.get<std::string>(), content, PanelItemArguments{folder, childName, newRoot});
    if (!child)
        return view;
    if (content.get("modal").is<bool>() && content.get("modal").get<bool>()) {
        modalContent_.emplace_back(child, true);
        return view;
    }
    if (!addView(child))
        return view;
    placeDescribedChild(*child, content);
    return view;
}

void CustomScrollingContainer::removeItem(CustomPanelItem* item)
{
    if (!item)
        return;
    // The item leaves the registry before its view is removed, because dropping the view's
    // reference may destroy the item.
    if (root)
        root->registry.removeItem(item);
    if (VSTGUI::CView* view = item->getItemView())
        removeView(view, true);
}

void CustomScrollingContainer::setHasScrollbar(VSTGUI::ScrollbarDirection direction, bool on)
{
    const std::int32_t flag =
        direction == VSTGUI::ScrollbarDirection::kVertical ? kVerticalScrollbar : kHorizontalScrollbar;
    // Only this bar's flag changes; the other style flags keep their state.
    setStyle(on ? (getStyle() | flag) : (getStyle() & ~flag));
}

VSTGUI::CMouseEventResult CustomScrollingContainer::onMouseDown(VSTGUI::CPoint& where,
                                                                 const VSTGUI::CButtonState& buttons)
{
    // Cleared before anything else, so that a press handled by the scroll view is not mistaken for
    // one taken by the hooks when the button comes up.
    ownPress_ = false;
    const VSTGUI::CMouseEventResult result = ScrollingContainer::onMouseDown(where, buttons);
    if (result != VSTGUI::kMouseEventNotHandled && result != VSTGUI::kMouseEventNotImplemented)
        return result;
    ItemHooks::Scope scope(this);
    if (ItemHooks::click(*this, buttons, where)) {
        ownPress_ = true;
        return VSTGUI::kMouseEventHandled;
    }
    return result;
}

VSTGUI::CMouseEventResult CustomScrollingContainer::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    // The release hook runs only for a press the hooks took, so click and release stay paired.
    if (!ownPress_)
        return ScrollingContainer::onMouseUp(where, buttons);
    ownPress_ = false;
    ItemHooks::release(*this, buttons, where);
    return VSTGUI::kMouseEventHandled;
}

} // namespace Sunfold
