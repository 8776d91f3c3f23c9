/*
 * Ties KrvLayer to its base class KrvPlugin, registering no members.
 */
#include "script/LayerScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void KrvLayer::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::setBaseClass<KrvPlugin, KrvLayer>(ctx);
}

} // namespace Krv
