/*
 * Answers for a property's missing getter or setter by raising a TypeError.
 */
#include "script/register_property.h"

namespace ScriptBinding {

duk_ret_t throwNoAccessor(duk_context* ctx)
{
    raiseError(ctx, DUK_ERR_TYPE_ERROR, "Property does not have getter or setter.");
}

} // namespace ScriptBinding
