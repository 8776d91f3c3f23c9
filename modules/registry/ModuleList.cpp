#include "modules/registry/ModuleList.h"

#include "engine/factory/PluginFactory.h"
#include "modules/fx/KrvOrtoVerb.h"

namespace Krv {

void registerModuleClasses()
{
    PluginFactory::instance();
    // Oscillators, then effects and filters, then modulators, each kind in the order it appears
    // in the module menus.
    registerModule<KrvOrtoVerb, KrvEffect>(KrvOrtoVerb::info());
}

} // namespace Krv
