#pragma once
// Base of objects that contain modules (the layer).

#include "framework/module/InternalPlugin.h"

namespace Sunfold {

class PluginsContainer {
public:
    virtual ~PluginsContainer() = default;

    InternalPluginRegistry& getModuleRegistry() { return moduleRegistry_; }

protected:
    InternalPluginRegistry moduleRegistry_;
};

} // namespace Sunfold
