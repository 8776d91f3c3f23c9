#include "modules/registry/ModuleList.h"

#include "engine/factory/PluginFactory.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvLFO.h"
#include "modules/osc/SingleCycleOsc.h"

namespace Krv {

void registerModuleClasses()
{
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators, each kind in the order it appears
    // in the module menus.
    registerModule<Osc::SingleCycleOsc, KrvOsc>(Osc::SingleCycleOsc::info());
    registerModule<KrvADSR, KrvModulator>(KrvADSR::info());
    registerModule<KrvLFO, KrvModulator>(KrvLFO::info());
}

} // namespace Krv
