#pragma once
// Bound accessor properties: a getter and a setter member on a class prototype, either of which
// may be missing (nullptr).
#include "script/detail_method.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <cstddef>
#include <typeinfo>

namespace ScriptBinding {

// The missing half of an accessor: raises TypeError "Property does not have getter or setter.".
duk_ret_t throwNoAccessor(duk_context* ctx);

namespace Detail {

template <class Method>
void pushAccessor(duk_context* ctx, Method method, duk_idx_t argumentCount)
{
    pushMethodFunction(ctx, method, argumentCount);
}

inline void pushAccessor(duk_context* ctx, std::nullptr_t, duk_idx_t)
{
    duk_push_c_function(ctx, throwNoAccessor, 1);
}

} // namespace Detail

// Defines the accessor property `name` on class T's prototype: not configurable (scripts can
// neither delete nor redefine it), not enumerable, replacing whatever property of that name the
// prototype had. Leaves the stack as it was.
template <class T, class Getter, class Setter>
void registerProperty(duk_context* ctx, const char* name, Getter getter, Setter setter)
{
    PrototypeRegistry::pushPrototype(ctx, typeid(T));
    duk_push_string(ctx, name);
    Detail::pushAccessor(ctx, getter, 0);
    Detail::pushAccessor(ctx, setter, 1);
    duk_def_prop(ctx, -4,
                 DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_HAVE_CONFIGURABLE |
                     DUK_DEFPROP_FORCE);
    duk_pop(ctx);
}

} // namespace ScriptBinding
