#include "engine/events/PluginEvents.h"

namespace Krv {

PluginEvents::PluginEvents(Sunfold::IHostPlugin* hostPlugin) : Sunfold::LocalEvents(hostPlugin) {}

PluginEvents::~PluginEvents() = default;

KrvProject* PluginEvents::lookupProject()
{
    KrvProject* project = nullptr;
    projectLookup.notify(this, project);
    return project;
}

KrvInstrument* PluginEvents::lookupActiveInstrument()
{
    KrvInstrument* instrument = nullptr;
    activeInstrumentLookup.notify(this, instrument);
    return instrument;
}

} // namespace Krv
