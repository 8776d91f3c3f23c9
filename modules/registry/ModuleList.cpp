#include "modules/registry/ModuleList.h"

#include "engine/effect/KrvEffect.h"
#include "engine/factory/PluginFactory.h"
#include "modules/filter/KrvButterFilter.h"
#include "modules/filter/KrvSvf.h"
#include "modules/fx/CompressorEffect.h"
#include "modules/fx/GainEffect.h"
#include "modules/fx/KrvChorus.h"
#include "modules/fx/KrvDelay.h"
#include "modules/fx/KrvPhaser.h"
#include "modules/fx/KrvWaveguide.h"
#include "modules/fx/LimiterEffect.h"
#include "modules/fx/MonoEffect.h"
#include "modules/fx/SineShaperEffect.h"

namespace Krv {

void registerModuleClasses()
{
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators, each kind in the order it appears
    // in the module menus.
    registerModule<CompressorEffect, KrvEffect>(CompressorEffect::info());
    registerModule<GainEffect, KrvEffect>(GainEffect::info());
    registerModule<LimiterEffect, KrvEffect>(LimiterEffect::info());
    registerModule<KrvPhaser, KrvEffect>(KrvPhaser::info());
    registerModule<SineShaperEffect, KrvEffect>(SineShaperEffect::info());
    registerModule<MonoEffect, KrvEffect>(MonoEffect::info());
    registerModule<KrvChorus, KrvEffect>(KrvChorus::info());
    registerModule<KrvDelay, KrvEffect>(KrvDelay::info());
    registerModule<KrvWaveguide, KrvEffect>(KrvWaveguide::info());
    registerModule<Filter::KrvSvf12, KrvEffect>(Filter::KrvSvf12::info());
    registerModule<Filter::KrvSvf24, KrvEffect>(Filter::KrvSvf24::info());
    registerModule<KrvButterFilter::ButterFilter24, KrvEffect>(KrvButterFilter::ButterFilter24::info());
    registerModule<KrvButterFilter::ButterFilter12, KrvEffect>(KrvButterFilter::ButterFilter12::info());
}

} // namespace Krv
