/*
 * Pushes the prototype for KrvExpansion and pops it again, adding no members.
 */
#include "script/ExpansionScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void KrvExpansion::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(KrvExpansion));
    duk_pop(ctx);
}

} // namespace Krv
