#include "script/detail_method.h"

namespace ScriptBinding {

void* readThisObject(duk_context* ctx, const std::type_info& wanted)
{
    duk_push_this(ctx);
    void* object = nullptr;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, HiddenKey::objectPointer);
        object = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
        if (object) {
            // Stamped on the object beside its pointer (PrototypeRegistry::stampRecord).
            duk_get_prop_string(ctx, -1, HiddenKey::typeInfo);
            const auto* record = static_cast<const TypeRecord*>(duk_get_pointer(ctx, -1));
            duk_pop(ctx);
            if (!record || !record->canReadAs(std::type_index(wanted)))
                object = nullptr;
        }
    }
    duk_pop(ctx);
    if (!object)
        raiseError(ctx, DUK_ERR_ERROR, "Invalid native object for 'this'");
    return object;
}

} // namespace ScriptBinding
