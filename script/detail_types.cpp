/*
 * Ties native data to a Duktape heap through its stash, whose containers are made on first use.
 * Prototypes sit in an array that insertion keeps sorted, so a class is found by binary search.
 * Script objects sit in numbered slots, and a native hash map leads from an address to its slot.
 * Native allocations hang on script objects whose finalizers delete them. The push functions leave
 * just their result on the value stack, removing the stash or array they went through.
 */
#include "script/detail_types.h"

namespace ScriptBinding {

namespace {

constexpr char kPrototypes[] = "dukglue_prototypes";
constexpr char kRefMap[] = "dukglue_ref_map";
constexpr char kRefArray[] = "dukglue_ref_array";

// The finalizer of a prototype's holder: frees the class's type record.
duk_ret_t finalizeTypeRecord(duk_context* ctx)
{
    // The pointer is set to null after the delete, so a second run would delete null, which does
    // nothing.
    duk_get_prop_string(ctx, 0, HiddenKey::typeInfo);
    delete static_cast<TypeRecord*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, HiddenKey::typeInfo);
    return 0;
}

duk_ret_t finalizeRefMap(duk_context* ctx)
{
    duk_get_prop_string(ctx, 0, "ptr");
    delete static_cast<ObjectRegistry::Map*>(duk_get_pointer(ctx, -1));
    duk_pop(ctx);
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, "ptr");
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Prototypes

void PrototypeRegistry::pushPrototypeArray(duk_context* ctx)
{
    duk_push_heap_stash(ctx);
    if (!duk_has_prop_string(ctx, -1, kPrototypes)) {
        duk_push_array(ctx);
        duk_put_prop_string(ctx, -2, kPrototypes);
    }
    duk_get_prop_string(ctx, -1, kPrototypes);
    duk_remove(ctx, -2);
}

TypeRecord* PrototypeRegistry::requireRecord(duk_context* ctx, duk_idx_t idx)
{
    duk_get_prop_string(ctx, idx, HiddenKey::typeInfo);
    // A value that is no pointer raises here; the check below catches a pointer that is null, as a
    // finalizer leaves behind.
    auto* record = static_cast<TypeRecord*>(duk_require_pointer(ctx, -1));
    duk_pop(ctx);
    if (!record)
        raiseError(ctx, DUK_ERR_TYPE_ERROR, "prototype without a type record");
    return record;
}

void PrototypeRegistry::stampRecord(duk_context* ctx, duk_idx_t idx)
{
    // Made absolute before the pushes below, because an index such as -2 would otherwise shift
    // with the key and the value.
    idx = duk_normalize_index(ctx, idx);
    TypeRecord* record = requireRecord(ctx, -1);
    duk_push_string(ctx, HiddenKey::typeInfo);
    duk_push_pointer(ctx, record);
    duk_def_prop(ctx, idx, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
}

bool PrototypeRegistry::findPrototype(duk_context* ctx, std::type_index type)
{
    pushPrototypeArray(ctx);
    // Signed bounds matter: an empty array gives hi = -1 and skips the loop, and a search that
    // ends below element 0 also drives hi to -1.
    duk_int_t lo = 0;
    duk_int_t hi = static_cast<duk_int_t>(duk_get_length(ctx, -1)) - 1;
    while (lo <= hi) {
        const duk_int_t mid = lo + (hi - lo) / 2;
        duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(mid));
        const TypeRecord* record = requireRecord(ctx, -1);
        if (record->type == type) {
            duk_remove(ctx, -2);
            return true;
        }
        if (record->type < type)
            lo = mid + 1;
        else
            hi = mid - 1;
        // Drops the prototype that did not match, so the array is back at -1 for the next round.
        duk_pop(ctx);
    }
    duk_pop(ctx);
    return false;
}

// Works as one step of an insertion sort, from the end down. Inserting B into A, C, D moves D to 3
// and C to 2, stops at A and stores B at 1. findPrototype depends on this order.
void PrototypeRegistry::insertPrototype(duk_context* ctx, const TypeRecord* record)
{
    const duk_idx_t prototype = duk_normalize_index(ctx, -1);
    pushPrototypeArray(ctx);
    auto i = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
    while (i > 0) {
        duk_get_prop_index(ctx, -1, i - 1);
        const TypeRecord* other = requireRecord(ctx, -1);
        if (!(record->type < other->type)) {
            duk_pop(ctx);
            break;
        }
        duk_put_prop_index(ctx, -2, i);
        --i;
    }
    // Storing consumes the value on top, so a copy is stored and the caller's prototype stays.
    duk_dup(ctx, prototype);
    duk_put_prop_index(ctx, -2, i);
    duk_pop(ctx);
}

void PrototypeRegistry::pushPrototype(duk_context* ctx, std::type_index type)
{
    if (findPrototype(ctx, type))
        return;
    duk_push_object(ctx);
    // The record is owned by the holder's finalizer from the moment the holder has it; until
    // then a failing push would leak it, so the holder is made first.
    duk_push_object(ctx);
    auto* record = new TypeRecord(type);
    duk_push_pointer(ctx, record);
    duk_put_prop_string(ctx, -2, HiddenKey::typeInfo);
    // The finalizer sits on a separate holder because Duktape finds finalizers along the prototype
    // chain: on the prototype itself it would also run for each instance and delete the shared
    // record.
    duk_push_c_function(ctx, finalizeTypeRecord, 1);
    duk_set_finalizer(ctx, -2);
    duk_put_prop_string(ctx, -2, HiddenKey::typeInfoFinalizer);
    duk_push_pointer(ctx, record);
    duk_put_prop_string(ctx, -2, HiddenKey::typeInfo);
    // Comes after the record is set, since searches call requireRecord on the array's elements.
    insertPrototype(ctx, record);
}

// ---------------------------------------------------------------------------------------------
// Objects

ObjectRegistry::Map& ObjectRegistry::map(duk_context* ctx)
{
    duk_push_heap_stash(ctx);
    if (!duk_has_prop_string(ctx, -1, kRefMap)) {
        duk_push_object(ctx);
        duk_push_c_function(ctx, finalizeRefMap, 1);
        duk_set_finalizer(ctx, -2);
        duk_push_pointer(ctx, new Map());
        duk_put_prop_string(ctx, -2, "ptr");
        // Stored in the stash last, so a failure before this leaves no half-built holder for the
        // next call.
        duk_put_prop_string(ctx, -2, kRefMap);
    }
    duk_get_prop_string(ctx, -1, kRefMap);
    duk_get_prop_string(ctx, -1, "ptr");
    auto* registry = static_cast<Map*>(duk_require_pointer(ctx, -1));
    duk_pop_3(ctx);
    if (!registry)
        raiseError(ctx, DUK_ERR_TYPE_ERROR, "object registry without its map");
    return *registry;
}

void ObjectRegistry::pushSlotArray(duk_context* ctx)
{
    duk_push_heap_stash(ctx);
    if (!duk_has_prop_string(ctx, -1, kRefArray)) {
        duk_push_array(ctx);
        // Zero in element 0 means that no slot is free. It can mark the end of the list because
        // objects start at slot 1.
        duk_push_uint(ctx, 0);
        duk_put_prop_index(ctx, -2, 0);
        duk_put_prop_string(ctx, -2, kRefArray);
    }
    duk_get_prop_string(ctx, -1, kRefArray);
    duk_remove(ctx, -2);
}

bool ObjectRegistry::findObject(duk_context* ctx, const void* address)
{
    Map& registry = map(ctx);
    const auto found = registry.find(address);
    if (found == registry.end())
        return false;
    pushSlotArray(ctx);
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(found->second));
    duk_remove(ctx, -2);
    return true;
}

void ObjectRegistry::registerObject(duk_context* ctx, const void* address)
{
    if (!address)
        return;
    const duk_idx_t object = duk_normalize_index(ctx, -1);
    Map& registry = map(ctx);
    pushSlotArray(ctx);
    duk_get_prop_index(ctx, -1, 0);
    // Anything but a number counts as an empty free list.
    const duk_uint_t head = duk_is_number(ctx, -1) ? duk_get_uint(ctx, -1) : 0;
    duk_pop(ctx);
    duk_uarridx_t slot;
    if (head != 0) {
        // Takes the first free slot and moves its link to the head: with head 5 and slot 5 holding
        // 2, the object gets slot 5 and element 0 becomes 2.
        slot = head;
        duk_get_prop_index(ctx, -1, slot);
        duk_put_prop_index(ctx, -2, 0);
    } else {
        // Element 0 exists already, so the length is at least 1 and appending cannot hit the list
        // head.
        slot = static_cast<duk_uarridx_t>(duk_get_length(ctx, -1));
    }
    // The map entry last, so that a failing push leaves no entry pointing at an empty slot.
    duk_dup(ctx, object);
    duk_put_prop_index(ctx, -2, slot);
    duk_pop(ctx);
    registry[address] = static_cast<std::int32_t>(slot);
}

} // namespace ScriptBinding
