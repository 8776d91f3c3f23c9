/*
 * Raises native text as script errors and reads pointers stored on bound functions.
 */
#include "script/detail_function.h"

namespace ScriptBinding {

void raiseNativeError(duk_context* ctx, const std::string& text)
{
    // Passed as an argument, so percent signs stay literal.
    raiseError(ctx, DUK_ERR_ERROR, "%s", text.c_str());
}

void raiseNativeError(duk_context* ctx, duk_errcode_t code, const std::string& text)
{
    raiseError(ctx, code, "%s", text.c_str());
}

void* readFunctionPointer(duk_context* ctx, const char* key, const char* missingMessage)
{
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, key);
    void* pointer = duk_require_pointer(ctx, -1);
    duk_pop_2(ctx);
    // Catches a stored null; an absent key has already raised duk_require_pointer's type error.
    if (!pointer)
        raiseError(ctx, DUK_ERR_ERROR, "%s", missingMessage);
    return pointer;
}

} // namespace ScriptBinding
