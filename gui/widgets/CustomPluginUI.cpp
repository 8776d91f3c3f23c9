#include "gui/widgets/CustomPluginUI.h"

namespace Sunfold {

CustomPluginUI::~CustomPluginUI()
{
    removeAll(true);
    releaseModalChildren();
    registry.clear();
}

std::int32_t CustomPluginUI::getParameterIndex(const picojson::value& description) const
{
    const picojson::value& parameter = description.get("parameter");
    return parameter.is<std::int32_t>() ? parameter.get<std::int32_t>() : -1;
}

} // namespace Sunfold
