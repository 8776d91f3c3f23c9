#pragma once
// The native object model inside one Duktape heap: one prototype per bound class, found by the
// class's type identity, and one script object per native object, found by its address.
//
// Everything lives in the heap (its stash and hidden properties), so destroying the heap frees it:
// - stash "dukglue_prototypes": every class prototype, sorted by the type identity of its record;
// - stash "dukglue_ref_map": holder of the native map address -> slot (its finalizer frees it);
// - stash "dukglue_ref_array": the slots; element 0 heads the free list, a used slot holds its
//   script object (so the collector keeps it while registered), a free one the next free slot.
// A registered script object keeps the native address under its hidden "obj_ptr"; it is the
// address of the class the object was pushed or constructed as, read back by every consumer as a
// pointer of its own class: bound classes reach each class they are pushed or read as through
// primary bases only.
//
// Every function here runs on the thread that runs the context and works on its value stack.
#include "duktape.h"

#include <cstdint>
#include <cstdlib>
#include <typeindex>
#include <unordered_map>

namespace ScriptBinding {

// Property names starting with the byte 0xFF: scripts can neither see nor enumerate them.
namespace HiddenKey {
inline constexpr char typeInfo[] = "\xFF" "type_info";
inline constexpr char typeInfoFinalizer[] = "\xFF" "type_info_finalizer";
inline constexpr char objectPointer[] = "\xFF" "obj_ptr";
inline constexpr char methodHolder[] = "\xFF" "method_holder";
inline constexpr char functionPointer[] = "\xFF" "func_ptr";
} // namespace HiddenKey

// Raises a script error of the given kind (DUK_ERR_ERROR, DUK_ERR_TYPE_ERROR ...) with a printf
// message. Duktape's own duk_error is not marked as not returning with this compiler.
template <class... Args>
[[noreturn]] void raiseError(duk_context* ctx, duk_errcode_t code, const char* format, Args... args)
{
    duk_error_raw(ctx, code, __FILE__, __LINE__, format, args...);
    std::abort(); // not reached: the engine unwinds to its catch point
}

// One per class prototype, on the native heap; freed by the finalizer of the prototype's holder.
struct TypeRecord {
    explicit TypeRecord(std::type_index t) : type(t) {}

    std::type_index type;
    // The record of the class's script base class, or null.
    TypeRecord* base = nullptr;

    // True when an object of this record's class can be read as the class of the given identity:
    // the record or one along its base chain has that identity.
    bool canReadAs(std::type_index wanted) const
    {
        for (const TypeRecord* r = this; r; r = r->base)
            if (r->type == wanted)
                return true;
        return false;
    }
};

class PrototypeRegistry {
public:
    // Pushes the sorted prototype array, creating it on first use.
    static void pushPrototypeArray(duk_context* ctx);
    // True with the class's prototype pushed, or false with nothing pushed.
    static bool findPrototype(duk_context* ctx, std::type_index type);
    // Puts the prototype on the stack top (whose record is given) at its sorted place; the stack
    // is left as it was.
    static void insertPrototype(duk_context* ctx, const TypeRecord* record);
    // Pushes the class's prototype, creating it (with its record and finalizer holder) when missing.
    static void pushPrototype(duk_context* ctx, std::type_index type);
    // The record under "type_info" of the value at idx; raises the engine's pointer-required
    // error when there is none.
    static TypeRecord* requireRecord(duk_context* ctx, duk_idx_t idx);
    // Gives the native object's script object at idx the record of the prototype on the stack top
    // as its own hidden "type_info" (the stack is left as it was). Every reader of a native object
    // reads the record and the pointer from the same object that way: a script that changes the
    // object's prototype (Object.setPrototypeOf, a constructor's replaced "prototype") cannot make
    // one class's object read as another's.
    static void stampRecord(duk_context* ctx, duk_idx_t idx);
};

class ObjectRegistry {
public:
    using Map = std::unordered_map<const void*, std::int32_t>;

    // The native map of this heap, created on first use.
    static Map& map(duk_context* ctx);
    // Pushes the slot array, creating it on first use.
    static void pushSlotArray(duk_context* ctx);
    // True with the registered script object pushed, or false with nothing pushed.
    static bool findObject(duk_context* ctx, const void* address);
    // Registers the script object on the stack top (it stays there); a null address does nothing.
    static void registerObject(duk_context* ctx, const void* address);
};

} // namespace ScriptBinding
