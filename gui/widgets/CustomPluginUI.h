#pragma once
// The root of a scripted plug-in UI: a grid container item that keeps the registry of every
// panel item by name and answers which host parameter a description binds to. (Parameter
// binding, script hooks and item drags build on this.) GUI thread only.
#include "gui/widgets/CustomContainer.h"
#include "gui/widgets/MultiRegistry.h"

namespace Sunfold {

class CustomPluginUI : public CustomContainer {
public:
    using CustomContainer::CustomContainer;
    // The children go first: their items leave the registry while it still exists.
    ~CustomPluginUI() override;

    // The host parameter an item description binds to: its integer "parameter", else -1.
    virtual std::int32_t getParameterIndex(const picojson::value& description) const;

    MultiRegistry<CustomPanelItem> registry;
};

} // namespace Sunfold
