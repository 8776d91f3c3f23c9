#include "engine/instrument/KrvInstrument.h"

#include "engine/events/PluginEvents.h"
#include "framework/queue/GlobalEventsQueue.h"

#include <algorithm>

namespace Krv {

KrvInstrument::~KrvInstrument() = default;

void KrvInstrument::removeBus(KrvPlugin* bus)
{
    buses_.erase(std::remove(buses_.begin(), buses_.end(), bus), buses_.end());
}

void KrvInstrument::notifyModulesChanged(bool deferred)
{
    if (!engineEvents_)
        return;
    KrvInstrument* self = this;
    Sunfold::GlobalEventsQueue::instance()->notify(engineEvents_->modulesChanged, this, self, deferred);
}

} // namespace Krv
