#pragma once
// Bound member functions (or plain functions taking the object first): the holder of a member
// pointer, the method trampoline (also the getter and setter halves of accessor properties) and
// its finalizer.
#include "script/detail_function.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <memory>
#include <typeinfo>

namespace ScriptBinding {

// The member function of one bound method or accessor half, on the native heap. Owned by its
// script function: stored under the function's hidden "method_holder", freed by its finalizer.
template <class Method>
struct MethodHolder {
    Method method;
};

template <class Class_, class R, class... Args>
struct MethodSignature {
    using Class = Class_;
    using Result = R;
    static constexpr duk_idx_t arity = static_cast<duk_idx_t>(sizeof...(Args));

    template <class Object, class Method>
    static duk_ret_t invoke(duk_context* ctx, Object* object, Method method)
    {
        return callNative<R, Args...>(ctx, [&](auto&&... args) -> R {
            return (object->*method)(std::forward<decltype(args)>(args)...);
        });
    }
};

// A plain function bound as a method: the native object behind `this` comes first, so members
// can be written beside the binding instead of on the class.
template <class Class_, class R, class... Args>
struct FreeMethodSignature {
    using Class = Class_;
    using Result = R;
    static constexpr duk_idx_t arity = static_cast<duk_idx_t>(sizeof...(Args));

    template <class Object, class Function>
    static duk_ret_t invoke(duk_context* ctx, Object* object, Function function)
    {
        return callNative<R, Args...>(ctx, [&](auto&&... args) -> R {
            return function(object, std::forward<decltype(args)>(args)...);
        });
    }
};

template <class Method>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (*)(C*, A...)> : FreeMethodSignature<C, R, A...> {};
template <class C, class R, class... A>
struct MethodTraits<R (*)(C*, A...) noexcept> : FreeMethodSignature<C, R, A...> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> : MethodSignature<C, R, A...> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodSignature<const C, R, A...> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MethodSignature<C, R, A...> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MethodSignature<const C, R, A...> {};

// The native object behind `this`; raises Error "Invalid native object for 'this'" when there is
// none (a plain object, an invalidated one) and when `this` is a native object of a class that
// cannot be read as the wanted one: a method taken from one class's prototype and called on an
// object of another would otherwise treat that object as a wrong class. Every member function
// written by hand reads its `this` here too.
void* readThisObject(duk_context* ctx, const std::type_info& wanted);

// The pointer under the hidden key when it is an own property of the object at idx; null when the
// object has none of its own (whatever its prototypes hold).
void* readOwnPointer(duk_context* ctx, duk_idx_t idx, const char* key);

// The finalizer of a method's function: frees its holder. The collector also runs a finalizer for
// an object that only inherits it (a script's Object.create(plugin.getModule), or a function whose
// prototype a script set to a method): such an object reaches the function's holder only through
// its prototype and frees nothing.
template <class Method>
duk_ret_t finalizeMethod(duk_context* ctx)
{
    auto* holder = static_cast<MethodHolder<Method>*>(readOwnPointer(ctx, 0, HiddenKey::methodHolder));
    if (!holder)
        return 0;
    delete holder;
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, HiddenKey::methodHolder);
    return 0;
}

template <class Method>
duk_ret_t methodTrampoline(duk_context* ctx)
{
    using Traits = MethodTraits<Method>;
    auto* object = static_cast<typename Traits::Class*>(readThisObject(ctx, typeid(typename Traits::Class)));
    const auto* holder =
        static_cast<const MethodHolder<Method>*>(readFunctionPointer(ctx, HiddenKey::methodHolder, "Method pointer missing?!"));
    return runNative(ctx, [&] { return Traits::invoke(ctx, object, holder->method); });
}

// Pushes a new script function calling the member, with the given argument count.
template <class Method>
void pushMethodFunction(duk_context* ctx, Method method, duk_idx_t argumentCount)
{
    duk_push_c_function(ctx, &methodTrampoline<Method>, argumentCount);
    // The finalizer first: from then on the function frees whatever holder it gets.
    duk_push_c_function(ctx, &finalizeMethod<Method>, 1);
    duk_set_finalizer(ctx, -2);
    auto holder = std::make_unique<MethodHolder<Method>>(MethodHolder<Method>{method});
    duk_push_pointer(ctx, holder.get());
    duk_put_prop_string(ctx, -2, HiddenKey::methodHolder);
    holder.release();
}

// Stores a method `name` on class T's prototype (a plain property; registering a name again
// replaces it). Leaves the stack as it was.
template <class T, class Method>
void registerMethod(duk_context* ctx, const char* name, Method method)
{
    PrototypeRegistry::pushPrototype(ctx, typeid(T));
    pushMethodFunction(ctx, method, MethodTraits<Method>::arity);
    duk_put_prop_string(ctx, -2, name);
    duk_pop(ctx);
}

} // namespace ScriptBinding
