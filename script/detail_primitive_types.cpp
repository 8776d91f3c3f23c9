/*
 * Turns a script value into the native address it carries, after checking its class, and words the
 * errors for values that do not fit.
 */
#include "script/detail_primitive_types.h"

namespace ScriptBinding {

const char* typeName(duk_int_t type) noexcept
{
    // Indexed by Duktape's type number, so the order must follow its DUK_TYPE constants: 6 gives
    // "object", 10 is past the end.
    static const char* const names[] = {"none",   "undefined", "null",    "boolean",  "number",
                                        "string", "object",    "buffer",  "pointer", "lightfunc"};
    if (type < 0 || type >= static_cast<duk_int_t>(sizeof(names) / sizeof(names[0])))
        return "unknown";
    return names[type];
}

// The format must take the index as %d first, then the type name as %s.
void raiseArgumentError(duk_context* ctx, duk_idx_t idx, const char* format)
{
    const duk_int_t type = duk_get_type(ctx, idx);
    raiseError(ctx, DUK_ERR_ERROR, format, static_cast<int>(idx), typeName(type));
}

void* readNativeObject(duk_context* ctx, duk_idx_t idx, const std::type_info& wanted)
{
    if (duk_is_null_or_undefined(ctx, idx))
        return nullptr;
    if (!duk_is_object(ctx, idx))
        raiseArgumentError(ctx, idx, "Argument %d: expected native object, got %s");

    duk_get_prop_string(ctx, idx, HiddenKey::typeInfo);
    if (!duk_is_pointer(ctx, -1))
        raiseError(ctx, DUK_ERR_ERROR, "Argument %d: expected native object (missing type_info)",
                  static_cast<int>(idx));
    const auto* record = static_cast<const TypeRecord*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    // Checked before the address is fetched, because ValueConverter casts the returned pointer to
    // T without another check.
    if (!record || !record->canReadAs(std::type_index(wanted)))
        raiseError(ctx, DUK_ERR_ERROR, "Argument %d: wrong type of native object", static_cast<int>(idx));

    duk_get_prop_string(ctx, idx, HiddenKey::objectPointer);
    // A stored null is still a pointer value: it passes and is returned as null.
    if (!duk_is_pointer(ctx, -1))
        raiseError(ctx, DUK_ERR_ERROR, "Argument %d: invalid native object.", static_cast<int>(idx));
    void* object = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    return object;
}

} // namespace ScriptBinding
