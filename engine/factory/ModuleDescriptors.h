#pragma once
// The descriptors of the engine's module classes. Each module class returns its row from
// getPluginInfo; the factories copy it when the class is registered.

#include "engine/plugin/KrvPluginInfo.h"

#include <string>
#include <vector>

namespace Krv {

// Every row, in table order.
const std::vector<KrvPluginInfo>& moduleDescriptors();

// The row of a type id; null for an id that is not in the table.
const KrvPluginInfo* findModuleDescriptor(const std::string& id);

} // namespace Krv
