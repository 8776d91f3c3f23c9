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

void* readOwnPointer(duk_context* ctx, duk_idx_t idx, const char* key)
{
    // Allocates nothing (a finalizer runs it at the teardown of a full heap, where an allocation
    // fails): the object's own pointer is the one its prototype chain does not give. Each
    // function holds a pointer of its own, so what an object only inherits reads the same through
    // its prototype.
    idx = duk_normalize_index(ctx, idx);
    duk_get_prop_string(ctx, idx, key);
    void* pointer = duk_get_pointer(ctx, -1);
    duk_pop(ctx);
    if (!pointer)
        return nullptr;
    duk_get_prototype(ctx, idx);
    void* inherited = nullptr;
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, key);
        inherited = duk_get_pointer(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return pointer == inherited ? nullptr : pointer;
}

} // namespace ScriptBinding
