#include "modules/registry/ModuleList.h"

#include "engine/factory/ModuleDescriptors.h"
#include "engine/factory/PluginFactory.h"
#include "modules/fx/BusSendEffect.h"
#include "modules/fx/EffectsBus.h"
#include "modules/fx/KrvOrtoVerb.h"
#include "modules/fx/ParallelEffectChain.h"

namespace Krv {

void registerModuleClasses()
{
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators, each kind in the order it appears
    // in the module menus.
    registerModule<ParallelEffectChain, KrvEffect>(*findModuleDescriptor("@ParallelChain"));
    registerModule<EffectsBus, KrvEffect>(*findModuleDescriptor("@FxBus"));
    registerModule<BusSendEffect, KrvEffect>(*findModuleDescriptor("@BusSend"));
    registerModule<KrvOrtoVerb, KrvEffect>(KrvOrtoVerb::info());
}

} // namespace Krv
