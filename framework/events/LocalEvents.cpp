#include "framework/events/LocalEvents.h"

namespace Sunfold
{

LocalEvents::LocalEvents(IHostPlugin* hostPlugin)
    : hostPlugin_(hostPlugin)
{
}

LocalEvents::~LocalEvents() = default;

} // namespace Sunfold
