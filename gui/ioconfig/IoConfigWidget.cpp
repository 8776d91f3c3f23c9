#include "gui/ioconfig/IoConfigWidget.h"

#include "plugin/shell/VstPlugin.h"

namespace Krv {

IoConfigWidget::IoConfigWidget(Sunfold::VstPlugin& plugin, picojson::value& configuration)
    : plugin(plugin), configuration(configuration), model(plugin, configuration)
{
}

IoConfigWidget::~IoConfigWidget() = default;

void IoConfigWidget::applyConfig()
{
    model.applyConfig();
}

} // namespace Krv
