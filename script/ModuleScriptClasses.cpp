#include "script/ModuleScriptClasses.h"

#include "script/public_util.h"

#include "engine/effect/KrvEffect.h"
#include "modules/fx/ParallelEffectChain.h"
#include "modules/mod/KrvFreedrawCurve.h"
#include "sampler/multisample/Region.h"

namespace Krv {

void registerModuleScriptClasses(duk_context* ctx)
{
    Region::registerScriptClass(ctx);
    KrvFreedrawCurve::registerScriptClass(ctx);
    ScriptBinding::setBaseClass<KrvEffect, ParallelEffectChain>(ctx);
}

} // namespace Krv
