/*
 * Builds a panel whose look, size and child grid come from styles stored under its own name, and
 * which fills itself with children made from a JSON description. configure sets the name first,
 * then applyGeometry turns the styles into a rectangle and a grid, and only then are the described
 * children made, so that they land in a grid that is ready. Mouse events go to the children first;
 * a press on an empty spot calls the panel's click hooks instead. ownPress_ links such a press to
 * the moves that follow, until a release or a cancel ends it.
 */
#include "gui/widgets/CustomContainer.h"

#include "gui/view/CBitmap.h"
#include "gui/widgets/DescribedChild.h"
#include "gui/widgets/CustomPluginUI.h"

namespace Sunfold {

// One reader, tied to the item's style name and one variant, fills both the container part and the
// border part, so the two belong to the same state of the same name.
CustomContainer::CustomProperties::CustomProperties(const Named& item, std::string_view variant)
{
    const StyleLookup::StyleReader reader(item.getStyleName(), variant);
    readNamedContainerProperties(*this, reader);
    readBorderProperties(*this, reader);
    // The named container's polygon is a class-wide look; a panel never has one.
    solidColorPolygon.clear();
}

// Skips applyGeometry because an empty name has no style to look up; configure does it once the
// name is known.
CustomContainer::CustomContainer() : CustomPanelItemControl(std::string(), -1, VSTGUI::CRect(0, 0, 0, 0)) {}

CustomContainer::CustomContainer(const std::string& name, std::int32_t parameter)
    : CustomPanelItemControl(name, parameter, VSTGUI::CRect(0, 0, 0, 0))
{
    applyGeometry();
}

CustomContainer::~CustomContainer() = default;

// Follows the variant of the moment, so the border changes with the panel's state, while
// applyGeometry reads the plain variant and the size stays put.
const CustomContainer::CustomProperties* CustomContainer::currentProperties() const
{
    return getNamedProperties<CustomProperties>(getVariant());
}

const OverlayedContainerProperties* CustomContainer::getContainerProperties(const char* variant) const
{
    return getNamedProperties<CustomProperties>(variant);
}

const IBorderDrawer::IBorderProperties* CustomContainer::getBorderProperties() const { return currentProperties(); }

// The fallback for a panel without a root: configure prefers the factory of the root, which may
// override this method.
const PanelItemFactory& CustomContainer::getFactory() const { return *PanelItemGlobalFactory::instance(); }

// Needs the style name to be set already, since each lookup here goes by it. It can run again
// after a name change: it replaces the rectangle and switches the grid on or off to match.
void CustomContainer::applyGeometry()
{
    const CustomProperties* look = getNamedProperties<CustomProperties>(VARIANT_NONE);
    applyContainerBackground(*this, *look);

    VSTGUI::CRect rect = getViewSize();
    VSTGUI::CPoint size;
    // A background bitmap decides the size and "size" is then not read. A 200 by 100 bitmap at
    // position 10, 20 gives the rectangle 10, 20, 210, 120.
    if (VSTGUI::CBitmap* bitmap = look->backgroundBitmap.get())
        size = VSTGUI::CPoint(bitmap->getWidth(), bitmap->getHeight());
    else
        size = Named::getProperty<VSTGUI::CPoint>("size", VSTGUI::CPoint(0, 0));
    const VSTGUI::CPoint position = Named::getVariantProperty<VSTGUI::CPoint>("position", VSTGUI::CPoint(0, 0), VARIANT_NONE);
    rect = VSTGUI::CRect(position.x, position.y, position.x + size.x, position.y + size.y);
    // Written as is: no relayout of the children and no notification.
    size_ = rect;

    // x is the number of columns and y the number of rows, with fractions dropped: 4.9 and 2 give
    // 4 columns and 2 rows. Both must be positive, so 4 and 0 turn the grid off.
    const VSTGUI::CPoint grid = Named::getProperty<VSTGUI::CPoint>("grid", VSTGUI::CPoint(0, 0));
    const auto columns = static_cast<std::int32_t>(grid.x);
    const auto rows = static_cast<std::int32_t>(grid.y);
    // A negative count is as good as none: it would give cells of negative size.
    if (columns > 0 && rows > 0) {
        strategy.enabled = true;
        strategy.setGrid(columns, rows);
        strategy.setPadding(Named::getProperty<std::int32_t>("paddingLeft", 0), Named::getProperty<std::int32_t>("paddingTop", 0),
                            Named::getProperty<std::int32_t>("paddingRight", 0), Named::getProperty<std::int32_t>("paddingBottom", 0));
    } else {
        strategy.enabled = false;
    }
    // The mouse area has to be set by hand, because size_ was written directly and not through
    // setViewSize.
    setMouseableArea(rect);
    invalid();
}

namespace {

// Only the two refusals count as not handled. A child that wants no moves or release has still
// taken the press.
bool isHandled(VSTGUI::CMouseEventResult result)
{
    return result != VSTGUI::kMouseEventNotHandled && result != VSTGUI::kMouseEventNotImplemented;
}

} // namespace

// An item that already has a root keeps its configuration and is just added. The search stops at
// the first root found, and the container tests itself last.
bool CustomContainer::addItem(CustomPanelItem* item)
{
    VSTGUI::CView* view = item ? item->getItemView() : nullptr;
    if (!view)
        return false;
    if (!item->getRoot()) {
        CustomPluginUI* found = root;
        for (VSTGUI::CView* ancestor = getParentView(); !found && ancestor; ancestor = ancestor->getParentView())
            found = dynamic_cast<CustomPluginUI*>(ancestor);
        if (!found)
            found = dynamic_cast<CustomPluginUI*>(this);
        const std::string name = item->getStyleName();
        // The empty object holds no "items", so an item that is itself a panel gets its look and
        // geometry here but no described children.
        if (found)
            item->configure(picojson::value(picojson::object()), std::string(), name, found);
    }
    return addView(view);
}

// Clears ownPress_ first, so that a press a child takes is not mistaken for one of the panel's
// own.
VSTGUI::CMouseEventResult CustomContainer::onMouseDown(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    ownPress_ = false;
    // A child's handler or a hook may run a script that drops the panel; this reference keeps the
    // object alive until the method has returned.
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(this);
    const VSTGUI::CMouseEventResult result = VSTGUI::CViewContainer::onMouseDown(where, buttons);
    if (isHandled(result))
        return result;
    // A press on a child that refused it (a knob's right button) is not a press on the empty
    // area: the panel hears only presses where it shows no child.
    if (getViewAt(where) == nullptr && callClickHooks(buttons, where)) {
        ownPress_ = true;
        return VSTGUI::kMouseEventHandled;
    }
    // A press that was refused as not implemented is reported as taken, without moves or release
    // to follow; a plain "not handled" goes back unchanged.
    if (result == VSTGUI::kMouseEventNotImplemented)
        return VSTGUI::kMouseDownEventHandledButDontNeedMovedOrUpEvents;
    return result;
}

VSTGUI::CMouseEventResult CustomContainer::onMouseUp(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    const VSTGUI::SharedPointer<VSTGUI::CView> keep(this);
    // A child that took the press also gets its release, and the panel's hooks stay silent.
    if (getMouseDownView())
        return VSTGUI::CViewContainer::onMouseUp(where, buttons);
    ownPress_ = false;
    return callReleaseHooks(buttons, where) ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
}

VSTGUI::CMouseEventResult CustomContainer::onMouseMoved(VSTGUI::CPoint& where, const VSTGUI::CButtonState& buttons)
{
    if (getMouseDownView())
        return VSTGUI::CViewContainer::onMouseMoved(where, buttons);
    // A press of our own keeps its release, whatever the mouse does meanwhile.
    return ownPress_ ? VSTGUI::kMouseEventHandled : VSTGUI::kMouseEventNotHandled;
}

// A cancelled press is forgotten without calling the release hooks.
VSTGUI::CMouseEventResult CustomContainer::onMouseCancel()
{
    ownPress_ = false;
    return VSTGUI::CViewContainer::onMouseCancel();
}

// Entries are handled in the order of the array, which is also the order in which they use up the
// grid. An entry that does not fit the expected form is skipped and the rest still load.
VSTGUI::CView* CustomContainer::configure(const picojson::value& description, const std::string& folder,
                                          const std::string& name, CustomPluginUI* newRoot)
{
    CustomPanelItem::configure(description, std::string(), name, newRoot);
    applyGeometry();

    loadDescribedAssets(description);

    const picojson::value& items = description.get("items");
    if (!items.is<picojson::value::array>())
        return this;
    for (const picojson::value& entry : items.get<picojson::value::array>()) {
        // The description requires objects with a text "type"; anything else is passed over.
        if (!entry.is<picojson::object>())
            continue;
        const picojson::value& type = entry.get("type");
        if (!type.is<std::string>())
            continue;
        // "none" makes no view; it only moves the grid strategy on, so the next child is placed
        // one step further.
        if (type.get<std::string>() == "none") {
            strategy.advance();
            continue;
        }
        const PanelItemFactory& factory = root ? root->getFactory() : getFactory();
        if (!factory.isRegistered(type.get<std::string>()))
            continue;
        // A missing "class" is fine, but one that is present and not text rules the entry out.
        const picojson::value& className = entry.get("class");
        if (entry.contains("class") && !className.is<std::string>())
            continue;
        const std::string childName = describedChildName(entry, getStyleName(), getNbViews());
        VSTGUI::CView* view = makeDescribedChild(factory, type.get<std::string>(), entry,
                                                 PanelItemArguments{folder, childName, root});
        if (!view)
            continue;
        // Only a JSON true makes a child modal: a value such as 1 or a text fails the is<bool>
        // test, and the child is added normally.
        if (entry.get("modal").evaluate_as_boolean() && entry.get("modal").is<bool>())
            modalChildren_.emplace_back(view, true);
        else if (!addView(view))
            continue;
        // Modal children get here too, though they were never added to the panel; a view that
        // addView refused does not.
        placeDescribedChild(*view, entry);
    }
    return this;
}

} // namespace Sunfold
