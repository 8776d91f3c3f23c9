/*
 * Enters the concrete module classes one by one, pairing each with a base kind (KrvOsc, KrvEffect
 * or KrvModulator) and a descriptor. The kind is the second template argument and decides which
 * factory receives the class. Descriptors come from the class's own static info() or, for three of
 * the effects, from a lookup by id. A new module class needs its header included above and a line
 * in the group of its kind.
 */
#include "modules/registry/ModuleList.h"

#include "engine/effect/KrvEffect.h"
#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "modules/filter/KrvButterFilter.h"
#include "modules/filter/KrvSvf.h"
#include "modules/fx/BusSendEffect.h"
#include "modules/fx/CompressorEffect.h"
#include "modules/fx/EffectsBus.h"
#include "modules/fx/GainEffect.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/fx/KrvPhaser.h"
#include "modules/fx/KrvWaveguide.h"
#include "modules/fx/LimiterEffect.h"
#include "modules/fx/MonoEffect.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/fx/SineShaperEffect.h"
#include "modules/mod/KrvADSR.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "modules/mod/KrvLFO.h"
#include "modules/mod/KrvMidiModulator.h"
#include "modules/mod/KrvSmoother.h"
#include "modules/mod/KrvXYControl.h"
#include "modules/osc/SingleCycleOsc.h"

namespace Krv {

void registerModuleClasses()
{
    // The returned reference is dropped: the call is here so that the factory exists before the
    // first registration, whatever the caller did earlier.
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators.
    registerModule<Osc::SingleCycleOsc, KrvOsc>(Osc::SingleCycleOsc::info());

    registerModule<CompressorEffect, KrvEffect>(CompressorEffect::info());
    registerModule<GainEffect, KrvEffect>(GainEffect::info());
    registerModule<LimiterEffect, KrvEffect>(LimiterEffect::info());
    registerModule<KrvPhaser, KrvEffect>(KrvPhaser::info());
    registerModule<KrvOrtoVerb, KrvEffect>(KrvOrtoVerb::info());
    registerModule<SineShaperEffect, KrvEffect>(SineShaperEffect::info());
    registerModule<MonoEffect, KrvEffect>(MonoEffect::info());
    registerModule<KrvChorus, KrvEffect>(KrvChorus::info());
    registerModule<KrvDelay, KrvEffect>(KrvDelay::info());
    registerModule<KrvWaveguide, KrvEffect>(KrvWaveguide::info());
    // This class and the next two take their descriptors by id instead of from info(). Each result
    // is dereferenced at once, so the id here must match one that findModuleDescriptor knows.
    registerModule<ParallelEffectChain, KrvEffect>(*findModuleDescriptor("@ParallelChain"));
    registerModule<EffectsBus, KrvEffect>(*findModuleDescriptor("@FxBus"));
    registerModule<BusSendEffect, KrvEffect>(*findModuleDescriptor("@BusSend"));
    // Filters have no kind of their own: they register as KrvEffect, so they share a factory with
    // the effects above. The 12 and 24 variants are separate classes, each with its own
    // descriptor.
    registerModule<Filter::KrvSvf12, KrvEffect>(Filter::KrvSvf12::info());
    registerModule<Filter::KrvSvf24, KrvEffect>(Filter::KrvSvf24::info());
    registerModule<KrvButterFilter::ButterFilter24, KrvEffect>(KrvButterFilter::ButterFilter24::info());
    registerModule<KrvButterFilter::ButterFilter12, KrvEffect>(KrvButterFilter::ButterFilter12::info());

    // From here on the kind is KrvModulator.
    registerModule<KrvADSR, KrvModulator>(KrvADSR::info());
    registerModule<KrvLFO, KrvModulator>(KrvLFO::info());
    registerModule<KrvMidiCC, KrvModulator>(KrvMidiCC::info());
    registerModule<KrvNoteCount, KrvModulator>(KrvNoteCount::info());
    registerModule<KrvNoteVelocity, KrvModulator>(KrvNoteVelocity::info());
    registerModule<KrvNoteOffVelocity, KrvModulator>(KrvNoteOffVelocity::info());
    registerModule<KrvFreedrawCurve, KrvModulator>(KrvFreedrawCurve::info());
    registerModule<KrvSmoother, KrvModulator>(KrvSmoother::info());
    registerModule<KrvXYControl, KrvModulator>(KrvXYControl::info());
}

} // namespace Krv
