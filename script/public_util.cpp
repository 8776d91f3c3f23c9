#include "script/public_util.h"

#include "framework/thread/MainThread.h"

#include <atomic>

namespace {

std::atomic<std::uint64_t> refusedEntries{0};
std::atomic<std::uint64_t> droppedErrors{0};

// Reads "stack" of the value at index 0 (the one argument) and answers it as text. A thrown value
// that is null or undefined has no properties to read; a getter that throws fails this call,
// which the caller then reports with the failure's text.
duk_ret_t readErrorStack(duk_context* ctx, void*)
{
    if (duk_is_null_or_undefined(ctx, 0))
        duk_push_undefined(ctx);
    else
        duk_get_prop_string(ctx, 0, "stack");
    duk_to_string(ctx, -1);
    return 1;
}

duk_ret_t invalidateBody(duk_context* ctx, void* udata)
{
    using ScriptBinding::ObjectRegistry;
    const void* address = udata;
    ObjectRegistry::Map& map = ObjectRegistry::map(ctx);
    const auto found = map.find(address);
    if (found == map.end())
        return 0;
    const auto slot = static_cast<duk_uarridx_t>(found->second);
    ObjectRegistry::pushSlotArray(ctx);
    duk_get_prop_index(ctx, -1, slot);
    if (duk_is_object(ctx, -1)) {
        // Forced, so that an object a script froze loses its pointer all the same.
        duk_push_string(ctx, ScriptBinding::HiddenKey::objectPointer);
        duk_push_undefined(ctx);
        duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
    }
    duk_pop(ctx);
    duk_get_prop_index(ctx, -1, 0);
    duk_put_prop_index(ctx, -2, slot);
    duk_push_uint(ctx, slot);
    duk_put_prop_index(ctx, -2, 0);
    duk_pop(ctx);
    map.erase(address);
    return 0;
}

} // namespace

DukErrorException::DukErrorException(duk_context* ctx, duk_int_t code)
{
    if (code == 0)
        return;
    // The error value becomes the argument of a protected read, which replaces it by its result.
    duk_safe_call(ctx, readErrorStack, nullptr, 1, 1);
    message = duk_safe_to_string(ctx, -1);
    duk_pop(ctx);
}

namespace ScriptBinding {

bool isEntryAllowed() noexcept
{
    return Sunfold::MainThread::isMainThread() && !Sunfold::MainThread::isAudioThread();
}

void refuseEntry() noexcept
{
    refusedEntries.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t refusedEntryCount() noexcept
{
    return refusedEntries.load(std::memory_order_relaxed);
}

void dropError() noexcept
{
    droppedErrors.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t droppedErrorCount() noexcept
{
    return droppedErrors.load(std::memory_order_relaxed);
}

void invalidateObject(duk_context* ctx, const void* address) noexcept
{
    if (!ctx || !address)
        return;
    try {
        if (duk_safe_call(ctx, invalidateBody, const_cast<void*>(address), 0, 1) != DUK_EXEC_SUCCESS)
            dropError();
        duk_pop(ctx);
    } catch (...) {
        dropError();
    }
}

void setBaseClass(duk_context* ctx, std::type_index base, std::type_index derived)
{
    PrototypeRegistry::pushPrototype(ctx, derived);
    TypeRecord* derivedRecord = PrototypeRegistry::requireRecord(ctx, -1);
    PrototypeRegistry::pushPrototype(ctx, base);
    derivedRecord->base = PrototypeRegistry::requireRecord(ctx, -1);
    duk_set_prototype(ctx, -2);
    duk_pop(ctx);
}

} // namespace ScriptBinding
