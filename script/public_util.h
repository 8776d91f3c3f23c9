#pragma once
// What native code uses to meet scripts: pushing native objects as their script objects, cutting
// an object off, linking a class to its script base class, calling a named method of an object's
// script object, and the exceptions of a failed call.
//
// Script entries are for the main thread only (the thread holding the main lock): no lock guards
// a context, so a call from a marked audio thread or from a thread without the main lock runs no
// script code; it is refused and counted. Nested entries on the main thread are allowed.
#include "script/ScriptLimits.h"
#include "script/ScriptOrigin.h"
#include "script/detail_primitive_types.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace Krv {
class DukglueContextOwner;
}

// The error type of the script layer.
class DukException : public std::exception {
public:
    DukException() = default;
    explicit DukException(std::string text) : message(std::move(text)) {}
    ~DukException() override = default;
    const char* what() const noexcept override { return message.c_str(); }

protected:
    std::string message;
};

// A failed protected call: the text is the "stack" property of the error value (for an Error its
// name, message and traceback lines; "undefined" for a thrown value without one).
class DukErrorException : public DukException {
public:
    // With a non-zero code, takes the text from the error value on the stack top and pops that
    // value; with 0 the text is empty and the stack untouched.
    DukErrorException(duk_context* ctx, duk_int_t code);
};

namespace ScriptBinding {

// ---- Entry rule (any thread) ----
// True on the main thread unless it is marked as an audio thread.
bool isEntryAllowed() noexcept;
// Counts one refused entry.
void refuseEntry() noexcept;
// Entries refused since the process started.
std::uint64_t refusedEntryCount() noexcept;
// Counts one script error or native exception that a hook caller dropped.
void dropError() noexcept;
std::uint64_t droppedErrorCount() noexcept;

// ---- Object operations (the thread that runs the context) ----

// The identity whose prototype an object gets: its most derived class when T is polymorphic.
template <class T>
std::type_index dynamicType(T* object)
{
    if constexpr (std::is_polymorphic_v<T>)
        return std::type_index(typeid(*object));
    else
        return std::type_index(typeid(T));
}

// Pushes the script object of a native object (null for a null pointer): its registered object,
// else a new one with the prototype of its most derived class when that class is registered, or
// else of T, registered for the address.
template <class T>
void pushObject(duk_context* ctx, T* object)
{
    if (!object) {
        duk_push_null(ctx);
        return;
    }
    if (ObjectRegistry::findObject(ctx, object))
        return;
    duk_push_object(ctx);
    duk_push_pointer(ctx, const_cast<std::remove_const_t<T>*>(object));
    duk_put_prop_string(ctx, -2, HiddenKey::objectPointer);
    if (!PrototypeRegistry::findPrototype(ctx, dynamicType(object)))
        PrototypeRegistry::pushPrototype(ctx, typeid(T));
    PrototypeRegistry::stampRecord(ctx, -2);
    duk_set_prototype(ctx, -2);
    ObjectRegistry::registerObject(ctx, object);
}

// Cuts a native object off from its script object: the object loses its native pointer and its
// slot is freed, so the address may be registered afresh. Nothing for an unregistered address.
// Runs protected: it never raises into the caller.
void invalidateObject(duk_context* ctx, const void* address) noexcept;

// Links Derived's prototype and type record to Base's: Derived objects find Base's methods and
// are accepted where a Base is expected. A registration: run it where the other registrations
// run, inside a protected call.
void setBaseClass(duk_context* ctx, std::type_index base, std::type_index derived);
template <class Base, class Derived>
void setBaseClass(duk_context* ctx)
{
    static_assert(std::is_base_of_v<Base, Derived>, "the script base must be a native base");
    setBaseClass(ctx, typeid(Base), typeid(Derived));
}

// ---- Calls into scripts (main thread) ----

// Around the call of a script function from native code: what the function does is of the package
// whose script compiled it, wherever it is called from (Krv::DukglueContextOwner, which defines
// this). Nothing in a heap no context owner made, or for a function of no package.
class CalleeScope {
public:
    // The function at index `function` of the context's stack, about to be called.
    CalleeScope(duk_context* ctx, duk_idx_t function);
    ~CalleeScope();
    CalleeScope(const CalleeScope&) = delete;
    CalleeScope& operator=(const CalleeScope&) = delete;

private:
    Krv::DukglueContextOwner* owner_ = nullptr;
    Krv::ScriptOriginPtr previous_;
};

// The converter that pushes an argument of a call into a script: texts given as character arrays
// or pointers push as strings.
template <class A>
struct PushTypeOf {
    using type = std::decay_t<A>;
};
template <std::size_t N>
struct PushTypeOf<char[N]> {
    using type = const char*;
};
template <>
struct PushTypeOf<char*> {
    using type = const char*;
};

// The record handed to the protected call's body.
template <class T, class R, class... Args>
struct SafeCallData {
    T* const* object;
    const char* method;
    std::tuple<const Args&...> arguments;
    std::conditional_t<std::is_void_v<R>, void*, ArgumentStorage<R>*> result;
    // When set, a missing method is answered here instead of raised: an optional hook costs
    // no error object and no unwinding.
    bool* missing = nullptr;
};

// Pushes the receiver of a call: the object's script object (made when it has none). An untyped
// address can only name an object that is registered already: false, with nothing pushed, when
// it is not.
template <class T>
bool pushReceiver(duk_context* ctx, T* object)
{
    if constexpr (std::is_void_v<T>) {
        return ObjectRegistry::findObject(ctx, object);
    } else {
        pushObject(ctx, object);
        return true;
    }
}

template <class T, class R, class... Args>
duk_ret_t callMethodBody(duk_context* ctx, void* udata)
{
    auto& data = *static_cast<SafeCallData<T, R, Args...>*>(udata);
    const bool found = pushReceiver(ctx, *data.object);
    if (found)
        duk_get_prop_string(ctx, -1, data.method);
    else
        duk_push_undefined(ctx);
    if (duk_is_undefined(ctx, -1)) {
        if (data.missing) {
            *data.missing = true;
            return 1;
        }
        raiseError(ctx, DUK_ERR_REFERENCE_ERROR, "Method does not exist");
    }
    if (!duk_is_callable(ctx, -1))
        raiseError(ctx, DUK_ERR_TYPE_ERROR, "Property is not callable");
    const CalleeScope callee(ctx, -1);
    duk_swap_top(ctx, -2);
    std::apply(
        [&](const Args&... values) { (ValueConverter<typename PushTypeOf<Args>::type>::push(ctx, values), ...); },
        data.arguments);
    duk_call_method(ctx, static_cast<duk_idx_t>(sizeof...(Args)));
    if constexpr (!std::is_void_v<R>)
        *data.result = ConverterOf<R>::read(ctx, -1);
    return 1;
}

// Calls the named method of the object's script object (own property or along its prototype
// chain) with the object as `this`, inside a protected call. A missing method raises
// ReferenceError "Method does not exist", a value that cannot be called TypeError "Property is not
// callable", a result of the wrong type the reader's message with index -1; any failure comes back
// as DukErrorException, with the value stack as it was. Refused off the main thread (counted, and
// thrown as DukException). The call runs under the deadline of a call (ScriptLimits::kCallTime)
// unless it is nested in an entry already running; an abandoned call is shown naming the method.
template <class R = void, class T, class... Args>
R callMethod(duk_context* ctx, T* object, const char* method, const Args&... args)
{
    if (!isEntryAllowed()) {
        refuseEntry();
        throw DukException("script call refused outside the main thread");
    }
    if (!ctx)
        throw DukException("no script context");
    std::conditional_t<std::is_void_v<R>, char, ArgumentStorage<R>> result{};
    SafeCallData<T, R, Args...> data{&object, method, std::tuple<const Args&...>(args...), nullptr};
    if constexpr (!std::is_void_v<R>)
        data.result = &result;
    Krv::ScriptLimits::Run run(ctx, Krv::ScriptLimits::kCallTime, method);
    const duk_int_t code = duk_safe_call(ctx, &callMethodBody<T, R, Args...>, &data, 0, 1);
    if (code != DUK_EXEC_SUCCESS)
        throw DukErrorException(ctx, code);
    duk_pop(ctx);
    if constexpr (!std::is_void_v<R>)
        return result;
}

// A hook that the script may leave undefined: as callMethod without a result, but a missing
// method answers false instead of failing. Every other failure throws as in callMethod.
template <class T, class... Args>
bool callMethodIfDefined(duk_context* ctx, T* object, const char* method, const Args&... args)
{
    if (!isEntryAllowed()) {
        refuseEntry();
        throw DukException("script call refused outside the main thread");
    }
    if (!ctx)
        throw DukException("no script context");
    bool missing = false;
    SafeCallData<T, void, Args...> data{&object, method, std::tuple<const Args&...>(args...), nullptr, &missing};
    Krv::ScriptLimits::Run run(ctx, Krv::ScriptLimits::kCallTime, method);
    const duk_int_t code = duk_safe_call(ctx, &callMethodBody<T, void, Args...>, &data, 0, 1);
    if (code != DUK_EXEC_SUCCESS)
        throw DukErrorException(ctx, code);
    duk_pop(ctx);
    return !missing;
}

} // namespace ScriptBinding
