/*
 * Asks the registry for KrvPlugin's prototype by its typeid and defines no members on it.
 */
#include "script/PluginScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void KrvPlugin::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::PrototypeRegistry::pushPrototype(ctx, typeid(KrvPlugin));
    duk_pop(ctx);
}

} // namespace Krv
