#pragma once
// What the containers share when they build from their JSON description: the assets, and for a
// child of "items" its name, its making through the panel-item factory and its place. GUI thread
// only.
#include "gui/view/CView.h"
#include "gui/widgets/CustomPanelItem.h"

#include <cstddef>
#include <string>

namespace Sunfold {

// Loads each text of the description's "assets" as a UI asset, in order.
void loadDescribedAssets(const picojson::value& description);

// The child's name: the entry's "class" text when it has one, else the container's name, ".",
// and the container's view count plus one; empty when the container has no name.
std::string describedChildName(const picojson::value& entry, const std::string& containerName, std::size_t views);

// Makes the entry's child of the given type with the factory and answers its view; none (the
// item deleted) when the creator makes no item or an item without a widget.
VSTGUI::CView* makeDescribedChild(const PanelItemFactory& factory, const std::string& type, const picojson::value& entry,
                                  const PanelItemArguments& arguments);

// Moves the view so that its top-left corner is the entry's ("x", "y"), keeping its size, when
// the entry has both as integers; its mouseable area follows.
void placeDescribedChild(VSTGUI::CView& view, const picojson::value& entry);

} // namespace Sunfold
