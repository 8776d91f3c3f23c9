/*
 * Pushes the prototype for KrvModulator and pops it again, adding no members.
 */
#include "script/ModulatorScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void KrvModulator::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(KrvModulator));
    duk_pop(ctx);
}

} // namespace Krv
