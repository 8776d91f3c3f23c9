#pragma once
// Bound constructors: `new Name(...)` in a script makes a native object and its script object.
// The native side owns the object: the script object has no finalizer, and whoever deletes the
// object invalidates its script object first.
#include "script/detail_function.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <tuple>
#include <typeinfo>
#include <utility>

namespace ScriptBinding {

template <class T, class... Args>
duk_ret_t constructorTrampoline(duk_context* ctx)
{
    if (!duk_is_constructor_call(ctx))
        raiseError(ctx, DUK_ERR_ERROR, "Constructor must be called with new T().");
    return runNative(ctx, [&]() -> duk_ret_t {
        auto values = readArguments<Args...>(ctx);
        T* object = std::apply([](auto&&... args) { return new T(std::forward<decltype(args)>(args)...); },
                               std::move(values));
        // The object the engine made for the call has the prototype the script gave the
        // constructor, which may be any object: it reads as a T whatever that prototype is.
        duk_push_this(ctx);
        PrototypeRegistry::pushPrototype(ctx, typeid(T));
        PrototypeRegistry::stampRecord(ctx, -2);
        duk_pop(ctx);
        duk_push_pointer(ctx, object);
        duk_put_prop_string(ctx, -2, HiddenKey::objectPointer);
        ObjectRegistry::registerObject(ctx, object);
        duk_pop(ctx);
        return 0;
    });
}

// Stores a global constructor `name` whose "prototype" is class T's prototype. Leaves the stack as
// it was.
template <class T, class... Args>
void registerConstructor(duk_context* ctx, const char* name)
{
    duk_push_c_function(ctx, &constructorTrampoline<T, Args...>, static_cast<duk_idx_t>(sizeof...(Args)));
    PrototypeRegistry::pushPrototype(ctx, typeid(T));
    duk_put_prop_string(ctx, -2, "prototype");
    duk_put_global_string(ctx, name);
}

} // namespace ScriptBinding
