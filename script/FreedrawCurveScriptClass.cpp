/*
 * Ties KrvFreedrawCurve to its base class KrvModulator and registers no members.
 */
#include "script/FreedrawCurveScriptClass.h"

#include "script/public_util.h"

namespace Krv {

void KrvFreedrawCurve::registerScriptClass(duk_context* ctx)
{
    ScriptBinding::setBaseClass<KrvModulator, KrvFreedrawCurve>(ctx);
}

} // namespace Krv
