#include "script/detail_method.h"

namespace ScriptBinding {

void* readThisObject(duk_context* ctx)
{
    duk_push_this(ctx);
    void* object = nullptr;
    // A plain call has no object as `this`: nothing to read, and no property access to fail.
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, HiddenKey::objectPointer);
        object = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    if (!object)
        raiseError(ctx, DUK_ERR_ERROR, "Invalid native object for 'this'");
    return object;
}

} // namespace ScriptBinding
