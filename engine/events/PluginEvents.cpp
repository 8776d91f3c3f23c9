/*
 * Raises the hub's lookup events and returns what subscribers wrote into the argument, which works
 * because notify passes it by reference and calls them before it returns.
 */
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

std::string PluginEvents::lookupPadByNote(int note)
{
    // Notes wrap rather than fail: 316 asks for note 60.
    PadLookup lookup(static_cast<Poco::UInt8>(note & 0xFF), std::string());
    if (padLookup.isEnabled())
        padLookup.notify(this, lookup);
    return lookup.get<1>();
}

} // namespace Krv
