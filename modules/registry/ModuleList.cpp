#include "modules/registry/ModuleList.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "modules/fx/BusSendEffect.h"
#include "modules/fx/CompressorEffect.h"
#include "modules/fx/EffectsBus.h"
#include "modules/fx/GainEffect.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/fx/KrvPhaser.h"
#include "modules/fx/LimiterEffect.h"
#include "modules/fx/MonoEffect.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/fx/SineShaperEffect.h"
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
    registerModule<CompressorEffect, KrvEffect>(CompressorEffect::info());
    registerModule<GainEffect, KrvEffect>(GainEffect::info());
    registerModule<LimiterEffect, KrvEffect>(LimiterEffect::info());
    registerModule<KrvPhaser, KrvEffect>(KrvPhaser::info());
    registerModule<KrvOrtoVerb, KrvEffect>(KrvOrtoVerb::info());
    registerModule<SineShaperEffect, KrvEffect>(SineShaperEffect::info());
    registerModule<MonoEffect, KrvEffect>(MonoEffect::info());
    registerModule<ParallelEffectChain, KrvEffect>(*findModuleDescriptor("@ParallelChain"));
    registerModule<EffectsBus, KrvEffect>(*findModuleDescriptor("@FxBus"));
    registerModule<BusSendEffect, KrvEffect>(*findModuleDescriptor("@BusSend"));
    registerModule<KrvADSR, KrvModulator>(KrvADSR::info());
    registerModule<KrvLFO, KrvModulator>(KrvLFO::info());
}

} // namespace Krv
