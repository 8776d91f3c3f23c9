#pragma once
// Conversion of values between scripts and native code: one reader and one pusher per native
// type. A reader takes the value-stack index of its value and raises a script error naming that
// index and the value's type when the value does not fit; nothing is converted silently except
// what the table of each type says (numbers are clamped and cut toward zero).
#include "script/detail_types.h"

#include "duktape.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace ScriptBinding {

// The name of a Duktape type number, as the binding's messages show it.
const char* typeName(duk_int_t type) noexcept;

// Raises an Error "<format with index and the type name of the value at idx>".
[[noreturn]] void raiseArgumentError(duk_context* ctx, duk_idx_t idx, const char* format);

// The native-object reader: null for null or undefined, else the native address of a script
// object whose class can be read as the wanted type. Raises the binding's argument errors.
void* readNativeObject(duk_context* ctx, duk_idx_t idx, const std::type_info& wanted);

// Defined for every native type the binding converts; T* for bound classes.
template <class T, class Enable = void>
struct ValueConverter;

template <>
struct ValueConverter<bool> {
    static bool read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_boolean(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected bool, got %s");
        return duk_get_boolean(ctx, idx) != 0;
    }
    static void push(duk_context* ctx, bool value) { duk_push_boolean(ctx, value); }
};

template <>
struct ValueConverter<std::uint8_t> {
    static std::uint8_t read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_number(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected uint8_t, got %s");
        return static_cast<std::uint8_t>(duk_get_uint(ctx, idx) & 0xFFu);
    }
    static void push(duk_context* ctx, std::uint8_t value) { duk_push_uint(ctx, value); }
};

template <>
struct ValueConverter<std::uint32_t> {
    static std::uint32_t read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_number(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected uint32_t, got %s");
        return static_cast<std::uint32_t>(duk_get_uint(ctx, idx));
    }
    static void push(duk_context* ctx, std::uint32_t value) { duk_push_uint(ctx, value); }
};

template <>
struct ValueConverter<std::int32_t> {
    static std::int32_t read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_number(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected int32_t, got %s");
        return static_cast<std::int32_t>(duk_get_int(ctx, idx));
    }
    static void push(duk_context* ctx, std::int32_t value) { duk_push_int(ctx, value); }
};

template <>
struct ValueConverter<float> {
    static float read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_number(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected float, got %s");
        return static_cast<float>(duk_get_number(ctx, idx));
    }
    static void push(duk_context* ctx, float value) { duk_push_number(ctx, value); }
};

// Pushed only (hook arguments with two values).
template <>
struct ValueConverter<double> {
    static void push(duk_context* ctx, double value) { duk_push_number(ctx, value); }
};

// The text stays valid while the value stays on the stack, that is during the call.
template <>
struct ValueConverter<const char*> {
    static const char* read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_string(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected string, got %s");
        return duk_get_string(ctx, idx);
    }
    static void push(duk_context* ctx, const char* value)
    {
        if (value)
            duk_push_string(ctx, value);
        else
            duk_push_null(ctx);
    }
};

// Copies the text up to its first NUL byte.
template <>
struct ValueConverter<std::string> {
    static std::string read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_string(ctx, idx))
            raiseArgumentError(ctx, idx, "Argument %d: expected std::string, got %s");
        return std::string(duk_get_string(ctx, idx));
    }
    static void push(duk_context* ctx, const std::string& value) { duk_push_string(ctx, value.c_str()); }
};

template <>
struct ValueConverter<std::vector<std::string>> {
    // Each element is read where it sits when pushed (just above the call's values), so a bad
    // element is reported with that stack position.
    static std::vector<std::string> read(duk_context* ctx, duk_idx_t idx)
    {
        if (!duk_is_array(ctx, idx)) {
            const duk_int_t type = duk_get_type(ctx, idx);
            raiseError(ctx, DUK_ERR_TYPE_ERROR, "Argument %d: expected array, got %s", static_cast<int>(idx),
                      typeName(type));
        }
        const duk_idx_t array = duk_normalize_index(ctx, idx);
        const auto length = static_cast<duk_uarridx_t>(duk_get_length(ctx, array));
        std::vector<std::string> texts;
        texts.reserve(length);
        for (duk_uarridx_t i = 0; i < length; ++i) {
            duk_get_prop_index(ctx, array, i);
            texts.push_back(ValueConverter<std::string>::read(ctx, duk_get_top_index(ctx)));
            duk_pop(ctx);
        }
        return texts;
    }
    static void push(duk_context* ctx, const std::vector<std::string>& texts)
    {
        const duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            duk_push_string(ctx, texts[i].c_str());
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
    }
};

template <class T>
void pushObject(duk_context* ctx, T* object);

// Pointers to bound classes: read through the native-object reader, pushed as their registered
// script object.
template <class T>
struct ValueConverter<T*, std::enable_if_t<std::is_class_v<T>>> {
    static T* read(duk_context* ctx, duk_idx_t idx)
    {
        return static_cast<T*>(readNativeObject(ctx, idx, typeid(T)));
    }
    static void push(duk_context* ctx, T* object) { pushObject(ctx, object); }
};

// Results only: a new array of the objects' script objects.
template <class T>
struct ValueConverter<std::vector<T*>, std::enable_if_t<std::is_class_v<T>>> {
    static void push(duk_context* ctx, const std::vector<T*>& objects)
    {
        const duk_idx_t array = duk_push_array(ctx);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            pushObject(ctx, objects[i]);
            duk_put_prop_index(ctx, array, static_cast<duk_uarridx_t>(i));
        }
    }
};

// The converter of a parameter or result type as written in a signature: references and
// top-level const are dropped (results returned by reference are copied before they are pushed).
template <class T>
using ConverterOf = ValueConverter<std::remove_cv_t<std::remove_reference_t<T>>>;

// Reads the arguments of a call, the first at index 0, into values that live for the call.
template <class T>
using ArgumentStorage = std::remove_cv_t<std::remove_reference_t<T>>;

} // namespace ScriptBinding
