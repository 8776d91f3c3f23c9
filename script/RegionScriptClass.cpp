/*
 * Pops the Region prototype it pushes, so the caller's Duktape stack stays balanced.
 */
#include "script/RegionScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void Region::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(Region));
    duk_pop(ctx);
}

} // namespace Krv
