#include "engine/factory/PluginFactory.h"

#include "engine/effect/KrvEffect.h"
#include "engine/midi/KrvMidiPlayer.h"
#include "engine/modulator/KrvModulator.h"
#include "engine/osc/KrvOsc.h"

namespace Krv {

PluginFactory::PluginFactory()
{
    // The module classes register here, kind by kind, as they join the engine: oscillators,
    // then effects and filters, then modulators. No MIDI-player class is registered.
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
