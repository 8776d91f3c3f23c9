#pragma once
// The product's "pluginDescription.json" and "parameters.json" as content/product held them when
// the library was built (made by the build: BuiltInDescriptions.cpp in the build folder). The
// descriptions fall back on them when the product archive cannot be read, so that a host still
// sees the product it saved a project with.

#include <string>

namespace Krv::BuiltIn {

const std::string& pluginDescriptionText();
const std::string& parametersText();

} // namespace Krv::BuiltIn
