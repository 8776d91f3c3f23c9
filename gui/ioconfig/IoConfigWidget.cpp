/*
 * Binds a widget to the shared configuration through its own model and forwards sending to that
 * model.
 */
#include "gui/ioconfig/IoConfigWidget.h"

namespace Krv {

IoConfigWidget::IoConfigWidget(AudioEffectX& plugin, picojson::value& configuration)
    : plugin(plugin), configuration(configuration), model(plugin, configuration)
{
}

IoConfigWidget::~IoConfigWidget() = default;

void IoConfigWidget::applyConfig()
{
    model.applyConfig();
}

} // namespace Krv
