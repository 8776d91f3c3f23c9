/*
 * Builds parts of a container from its JSON description through four independent helpers that keep
 * no state between calls. Loading goes through the shared GuiProperties instance, while naming,
 * making and placing each work from one entry of the description. Input of the wrong JSON type is
 * passed over rather than reported.
 */
#include "gui/widgets/DescribedChild.h"

#include "gui/style/GuiProperties.h"

namespace Sunfold {

void loadDescribedAssets(const picojson::value& description)
{
    const picojson::value& assets = description.get("assets");
    if (!assets.is<picojson::value::array>())
        return;
    // An element that is not a text is skipped and the ones after it still load.
    for (const picojson::value& asset : assets.get<picojson::value::array>())
        if (asset.is<std::string>())
            GuiProperties::instance()->loadAsset(asset.get<std::string>());
}

std::string describedChildName(const picojson::value& entry, const std::string& containerName, std::size_t views)
{
    const picojson::value& className = entry.get("class");
    if (className.is<std::string>())
        return className.get<std::string>();
    if (containerName.empty())
        return std::string();
    // A container named "Main" that holds 2 views gives "Main.3".
    return containerName + "." + std::to_string(views + 1);
}

VSTGUI::CView* makeDescribedChild(const PanelItemFactory& factory, const std::string& type, const picojson::value& entry,
                                  const PanelItemArguments& arguments)
{
    CustomPanelItem* item = factory.create(&entry, type, arguments);
    VSTGUI::CView* view = item ? item->getItemView() : nullptr;
    if (!view)
        delete item; // an item without a widget is no view of ours
    return view;
}

void placeDescribedChild(VSTGUI::CView& view, const picojson::value& entry)
{
    const picojson::value& x = entry.get("x");
    const picojson::value& y = entry.get("y");
    if (!x.is<std::int32_t>() || !y.is<std::int32_t>())
        return;
    VSTGUI::CRect moved = view.getViewSize();
    moved.moveTo(x.get<std::int32_t>(), y.get<std::int32_t>());
    view.setViewSize(moved, true);
    // The mouseable area is separate from the view's rectangle, so without this line clicks would
    // still be taken at the old place.
    view.setMouseableArea(moved);
}

} // namespace Sunfold
