#pragma once
// Calls of native code from scripts: reading a call's arguments, calling, pushing the result, and
// the global-function trampoline.
//
// Duktape is compiled with C++ exceptions, so a script error raised by a reader unwinds through
// these frames and destroys the values already read (texts, arrays). A native exception thrown by
// the called code is turned into a script Error carrying its text, which the script can catch:
// only std::exception is caught; every other exception, Duktape's own unwinding included, passes.
#include "script/detail_primitive_types.h"
#include "script/detail_types.h"

#include "duktape.h"

#include <cstddef>
#include <exception>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace ScriptBinding {

// Raises an Error whose message is the text.
[[noreturn]] void raiseNativeError(duk_context* ctx, const std::string& text);
// Raises a script error of that kind (DUK_ERR_RANGE_ERROR ...) whose message is the text.
[[noreturn]] void raiseNativeError(duk_context* ctx, duk_errcode_t code, const std::string& text);

// Thrown by bound native code that wants a script error of a given kind rather than a plain Error
// (a RangeError for an index outside its list). Nothing of the call's work may be done before it.
class ScriptError : public std::exception {
public:
    ScriptError(duk_errcode_t code, std::string text) : code_(code), text_(std::move(text)) {}
    const char* what() const noexcept override { return text_.c_str(); }
    duk_errcode_t code() const noexcept { return code_; }

private:
    duk_errcode_t code_;
    std::string text_;
};

// Runs a native entry's body; a ScriptError it throws becomes a script error of its kind, any
// other std::exception a script Error.
template <class Body>
duk_ret_t runNative(duk_context* ctx, Body&& body)
{
    std::string failure;
    duk_errcode_t code = DUK_ERR_ERROR;
    try {
        return body();
    } catch (const ScriptError& e) {
        failure = e.what();
        code = e.code();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    raiseNativeError(ctx, code, failure);
}

template <class... Args, std::size_t... I>
std::tuple<ArgumentStorage<Args>...> readArgumentsAt(duk_context* ctx, std::index_sequence<I...>)
{
    static_cast<void>(ctx); // unused without arguments
    // Braced initialisation reads the arguments in order, the first (index 0) first.
    std::tuple<ArgumentStorage<Args>...> values{ConverterOf<Args>::read(ctx, static_cast<duk_idx_t>(I))...};
    return values;
}

// The call's arguments read as the parameter types, each at its own index.
template <class... Args>
std::tuple<ArgumentStorage<Args>...> readArguments(duk_context* ctx)
{
    return readArgumentsAt<Args...>(ctx, std::index_sequence_for<Args...>{});
}

// Reads the arguments, calls, pushes the result; answers the number of results.
template <class R, class... Args, class Call>
duk_ret_t callNative(duk_context* ctx, Call&& call)
{
    auto values = readArguments<Args...>(ctx);
    if constexpr (std::is_void_v<R>) {
        std::apply(call, std::move(values));
        return 0;
    } else {
        const ArgumentStorage<R> result = std::apply(call, std::move(values));
        ConverterOf<R>::push(ctx, result);
        return 1;
    }
}

// The address under the running function's hidden key; raises Error with the message when there
// is none.
void* readFunctionPointer(duk_context* ctx, const char* key, const char* missingMessage);

// The entry of a bound global function of signature R(Args...).
template <class R, class... Args>
duk_ret_t functionTrampoline(duk_context* ctx)
{
    using Function = R (*)(Args...);
    auto function = reinterpret_cast<Function>(readFunctionPointer(ctx, HiddenKey::functionPointer, "what even"));
    return runNative(ctx, [&] { return callNative<R, Args...>(ctx, function); });
}

// Stores a global function `name` that calls the native function; extra script arguments are
// dropped and missing ones read as undefined. Leaves the stack as it was.
template <class R, class... Args>
void registerFunction(duk_context* ctx, const char* name, R (*function)(Args...))
{
    duk_push_c_function(ctx, &functionTrampoline<R, Args...>, static_cast<duk_idx_t>(sizeof...(Args)));
    duk_push_pointer(ctx, reinterpret_cast<void*>(function));
    duk_put_prop_string(ctx, -2, HiddenKey::functionPointer);
    duk_put_global_string(ctx, name);
}

} // namespace ScriptBinding
