#include "engine/factory/PluginFactory.h"

#include "engine/effect/KrvEffect.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"

namespace Krv {

PluginFactory::PluginFactory()
{
    // The kinds. The concrete classes are listed above the engine, in
    // modules/registry/ModuleList.cpp; no MIDI-player class is registered.
    ModulePluginFactory<KrvOsc>::instance();
    ModulePluginFactory<KrvEffect>::instance();
    ModulePluginFactory<KrvModulator>::instance();
    ModulePluginFactory<KrvMidiPlayer>::instance();
}

PluginFactory* PluginFactory::instance(bool onlyLook)
{
    return Executionner<PluginFactory>::instance(onlyLook);
}

} // namespace Krv
