#include "modules/registry/ModuleList.h"

#include "engine/factory/PluginFactory.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "modules/mod/KrvMidiModulator.h"
#include "modules/mod/KrvSmoother.h"
#include "modules/mod/KrvXYControl.h"

namespace Krv {

void registerModuleClasses()
{
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators, each kind in the order it appears
    // in the module menus.
    registerModule<KrvMidiCC, KrvModulator>(KrvMidiCC::info());
    registerModule<KrvNoteCount, KrvModulator>(KrvNoteCount::info());
    registerModule<KrvNoteVelocity, KrvModulator>(KrvNoteVelocity::info());
    registerModule<KrvNoteOffVelocity, KrvModulator>(KrvNoteOffVelocity::info());
    registerModule<KrvFreedrawCurve, KrvModulator>(KrvFreedrawCurve::info());
    registerModule<KrvSmoother, KrvModulator>(KrvSmoother::info());
    registerModule<KrvXYControl, KrvModulator>(KrvXYControl::info());
}

} // namespace Krv
